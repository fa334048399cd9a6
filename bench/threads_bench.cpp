// Thread scaling of the row driver: every rule (q = 1, 2, the maximum norm,
// q = 3 by the default method and q = 1.5 by the accurate one) on 1, 2, 4, 8
// and all cores, in both memory orders (F: column-major, C: row-major, the
// same values), beside a copy of the same bytes (std::copy of the M x N
// doubles into a second matrix), all timed in this run. Prints one Markdown
// table on standard output; its last column is the speed of the slowest of 2,
// 4 and 8 threads relative to one thread.
//
// V is uniform in [-1, 1]; rho_i cuts about half of each row, as in
// normprox_bench: the row's median magnitude for q = 1 and the maximum norm,
// half its dual norm for q = 2 and general q. The general rule by the default
// method runs on a tenth of the rows of the larger shapes (its rows are alike,
// so the speed-ups do not depend on their number, and the run takes a tenth of
// the time); its copy is of the same tenth. A figure is the fastest of three
// runs (one run past a second, fifteen under 50 ms).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "normprox.h"
#include "timing.h"

namespace {

// Up to three runs, but one where a run takes more than a second, and fifteen
// where a run takes under 50 ms, whose times other work disturbs the most.
double bestSeconds(const std::function<void()>& run) {
  const double first = bench::bestSeconds(run, 1);
  if (first > 1.0) return first;
  return std::min(first, bench::bestSeconds(run, first < 0.05 ? 14 : 2));
}

using bench::formatTime;

struct Rule {
  const char* name;
  double q;
  normprox::Method method;
  bool tenthOfRows;
};

// rho for q: the median magnitude of each row, or half its dual norm.
std::vector<double> thresholds(const std::vector<double>& V, std::int32_t M, std::int32_t N, double q) {
  std::vector<double> rho(M), row(N);
  for (std::int32_t i = 0; i < M; ++i) {
    for (std::int32_t k = 0; k < N; ++k) row[k] = std::fabs(V[i + static_cast<std::int64_t>(k) * M]);
    if (q == 1 || q >= normprox::maxNormThreshold) {
      std::nth_element(row.begin(), row.begin() + N / 2, row.end());
      rho[i] = row[N / 2];
    } else {
      const double dual = q / (q - 1);
      double sum = 0;
      for (double value : row) sum += std::pow(value, dual);
      rho[i] = 0.5 * std::pow(sum, 1 / dual);
    }
  }
  return rho;
}

}  // namespace

int main() {
  struct Shape {
    std::int32_t M, N;
  };
  const Rule rules[] = {{"q = 1", 1, normprox::Method::standard, false},
                        {"q = 2", 2, normprox::Method::standard, false},
                        {"max norm", 1e6, normprox::Method::standard, false},
                        {"q = 3, default", 3, normprox::Method::standard, true},
                        {"q = 1.5, accurate", 1.5, normprox::Method::accurate, false}};
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int threadCounts[] = {1, 2, 4, 8, 0};
  const normprox::ReportSink quiet{[](void*, const normprox::Report&) {}, nullptr};

  std::printf("| shape | order | rule | copy | 1 thread | 2 | 4 | 8 | all %d | 8 / 1 | 1 / slowest of 2-8 |\n", cores);
  std::printf("|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Shape shape : {Shape{1000000, 10}, Shape{3000, 3000}, Shape{20000, 10}, Shape{300, 300},
                            Shape{10, 20000}}) {
    for (const Rule& rule : rules) {
      const std::int32_t M = rule.tenthOfRows && shape.M >= 1000 ? shape.M / 10 : shape.M;
      const std::int32_t N = shape.N;
      const std::size_t count = static_cast<std::size_t>(M) * N;
      std::vector<double> V(count), rowMajorV(count), out(count);
      std::mt19937_64 generator(2024);
      std::uniform_real_distribution<double> uniform(-1.0, 1.0);
      for (double& value : V) value = uniform(generator);
      for (std::int32_t k = 0; k < N; ++k) {
        for (std::int32_t i = 0; i < M; ++i) rowMajorV[i * static_cast<std::size_t>(N) + k] = V[i + static_cast<std::size_t>(k) * M];
      }
      const std::vector<double> rho = thresholds(V, M, N, rule.q);
      const double copy = bestSeconds([&] { std::copy(V.begin(), V.end(), out.begin()); });
      for (const bool rowMajor : {false, true}) {
        const normprox::MatrixView outView{out.data(), M, N, rowMajor ? N : 1, rowMajor ? 1 : M};
        const normprox::ConstMatrixView vView{rowMajor ? rowMajorV.data() : V.data(), M, N, rowMajor ? N : 1,
                                              rowMajor ? 1 : M};
        double seconds[5];
        for (int t = 0; t < 5; ++t) {
          normprox::RowOptions options;
          options.threads = threadCounts[t];
          options.method = rule.method;
          seconds[t] = bestSeconds([&] { normprox::shrinkRows(outView, vView, rho.data(), rule.q, options, quiet); });
        }
        std::printf("| %dx%d | %s | %s | %s |", M, N, rowMajor ? "C" : "F", rule.name, formatTime(copy).c_str());
        for (double time : seconds) std::printf(" %s |", formatTime(time).c_str());
        std::printf(" %.1f | %.2f |\n", seconds[0] / seconds[3], seconds[0] / *std::max_element(seconds + 1, seconds + 4));
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
