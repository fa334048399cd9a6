#pragma once
// Pairs every kernel benchmark with the benchmark of its limit, both run by
// Google Benchmark in the same process, and prints one table on standard
// output: shape, parameter, kernel time, limit time, their ratio. The usual
// console report goes to standard error as the runs finish.
// With --benchmark_repetitions each figure is the fastest repetition, since
// noise only ever adds time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "timing.h"

namespace bench {

struct Row {
  std::string shape;
  std::string parameter;
  std::string kernel;  // benchmark name of the kernel
  std::string limit;   // benchmark name of its limit
  std::string limitKind;
};

class RatioTable : public benchmark::ConsoleReporter {
 public:
  RatioTable(std::string parameterHeading, std::vector<Row> rows)
      : parameterHeading_(std::move(parameterHeading)), rows_(std::move(rows)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto found = seconds_.find(run.run_name.function_name);
      if (found == seconds_.end()) {
        seconds_.emplace(run.run_name.function_name, seconds);
      } else {
        found->second = std::min(found->second, seconds);
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n| shape | %s | time | limit | ratio |\n|---|---|---:|---:|---:|\n",
                parameterHeading_.c_str());
    for (const Row& row : rows_) {
      const auto kernel = seconds_.find(row.kernel);
      const auto limit = seconds_.find(row.limit);
      if (kernel == seconds_.end() || limit == seconds_.end()) continue;
      std::printf("| %s | %s | %s | %s %s | %.2f |\n", row.shape.c_str(), row.parameter.c_str(),
                  format(kernel->second).c_str(), row.limitKind.c_str(),
                  format(limit->second).c_str(), kernel->second / limit->second);
    }
    std::fflush(stdout);
  }

 private:
  static std::string format(double seconds) { return formatTime(seconds); }

  std::string parameterHeading_;
  std::vector<Row> rows_;
  std::map<std::string, double> seconds_;
};

// Runs the registered benchmarks through the table; the body of main().
inline int runWithTable(int argc, char** argv, const std::string& parameterHeading,
                        std::vector<Row> rows) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioTable table(parameterHeading, std::move(rows));
  table.SetOutputStream(&std::cerr);
  table.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
