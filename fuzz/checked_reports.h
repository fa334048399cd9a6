#pragma once
// The report sink of the normprox fuzz targets: each report is checked and
// dropped, since a fuzz run would print thousands. A line begins with its
// newline and ends without one, and carries the row of the driver's call
// (rows > 0) or none (-1).
#include <cstdint>
#include <cstring>

#include "fuzz_input.h"
#include "normprox.h"

namespace fuzzinput {

class CheckedReports {
 public:
  explicit CheckedReports(std::int32_t rows = 0) : rows_(rows) {}
  normprox::ReportSink sink() { return {check, this}; }

 private:
  static void check(void* state, const normprox::Report& report) {
    const std::int32_t rows = static_cast<const CheckedReports*>(state)->rows_;
    const std::size_t length = std::strlen(report.text);
    require(length > 1 && report.text[0] == '\n' && report.text[length - 1] != '\n',
            "a report line begins with its newline and ends without one");
    require(rows == 0 ? report.row == -1 : report.row >= 0 && report.row < rows, "a report carries its row");
  }

  std::int32_t rows_;
};

}  // namespace fuzzinput
