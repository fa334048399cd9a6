#pragma once
// A report sink for the tests: every line of every report, kept in order with
// the rule and the row it came with.
#include <cstdint>
#include <string>
#include <vector>

#include "normprox.h"

namespace testsupport {

class CapturedReports {
 public:
  struct Line {
    normprox::Rule rule;
    std::int32_t row;
    std::string text;
  };

  // A sink that adds to this record, for as long as the record lives.
  normprox::ReportSink sink() { return {deliver, this}; }

  // The text of every line since the last take, as a console shows it; clears the record.
  std::string take() {
    std::string text;
    for (const Line& line : lines) text += line.text;
    lines.clear();
    return text;
  }

  std::vector<Line> lines;

 private:
  static void deliver(void* state, const normprox::Report& report) {
    static_cast<CapturedReports*>(state)->lines.push_back({report.rule, report.row, report.text});
  }
};

}  // namespace testsupport
