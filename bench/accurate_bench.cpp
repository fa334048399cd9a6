// The accurate general-q rule (the row driver's 'accurate' method) against the
// default rule and against one pow per element of the matrix, all timed in
// this run (fastest of nine, of three for the default rule, whose runs are
// long), and
// the accuracy of both rules and of the default call (which certifies the
// default rule's rows) against the long double reference across scales of the
// data from 1e-12 to 1e12. Prints two Markdown tables on standard output.
//
// V is uniform in [-1, 1] and rho_i half of row i's dual norm, as in
// normprox_bench. q = 1.5 and 3 both make the accurate rule's element
// exponent 2, which needs no pow; q = 1.7 and 2.6 take a logarithm and an
// exponential per element in every iteration.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "accurate.h"
#include "lq_reference.h"
#include "normprox.h"
#include "timing.h"

namespace {

using bench::bestSeconds;
using bench::formatTime;
int reports = 0;
}

// The default rule's failure reports, counted instead of printed.
const normprox::ReportSink countingSink{[](void*, const normprox::Report&) { ++reports; }, nullptr};

namespace {

double dualNorm(const std::vector<double>& row, double q) {
  return static_cast<double>(lqreference::norm(lqreference::widen(row), static_cast<long double>(q) / (q - 1)));
}

void speedTable() {
  struct Shape {
    std::int32_t M, N;
  };
  std::printf("| shape | q | accurate | default | one pow per element | accurate / pow | default / accurate |\n");
  std::printf("|---|---|---:|---:|---:|---:|---:|\n");
  for (const Shape shape : {Shape{20000, 10}, Shape{300, 300}, Shape{10, 20000}}) {
    const std::size_t count = static_cast<std::size_t>(shape.M) * shape.N;
    std::vector<double> V(count), out(count);
    std::mt19937_64 generator(2024);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (double& value : V) value = uniform(generator);
    for (const double q : {1.5, 3.0, 1.7, 2.6}) {
      std::vector<double> rho(shape.M);
      for (std::int32_t i = 0; i < shape.M; ++i) {
        std::vector<double> row(shape.N);
        for (std::int32_t k = 0; k < shape.N; ++k) row[k] = V[i + static_cast<std::int64_t>(k) * shape.M];
        rho[i] = 0.5 * dualNorm(row, q);
      }
      normprox::RowOptions options;
      options.method = normprox::Method::accurate;
      const double accurate = bestSeconds(
          [&] { normprox::shrinkRows(out.data(), V.data(), shape.M, shape.N, rho.data(), q, options, countingSink); },
          9);
      const double standard =
          bestSeconds([&] { normprox::shrinkRows(out.data(), V.data(), shape.M, shape.N, rho.data(), q, countingSink); }, 3);
      volatile double sink = 0;
      const double pow = bestSeconds([&] {
        double sum = 0;
        for (double value : V) sum += std::pow(std::fabs(value), q - 1);
        sink = sum;
      }, 9);
      std::printf("| %dx%d | %g | %s | %s | %s | %.2f | %.1f |\n", shape.M, shape.N, q, formatTime(accurate).c_str(),
                  formatTime(standard).c_str(), formatTime(pow).c_str(), accurate / pow, standard / accurate);
      std::fflush(stdout);
    }
  }
}

void accuracyTable() {
  constexpr int rows = 12;
  constexpr std::int32_t N = 10;
  const double scales[] = {1e-12, 1e-6, 1e-3, 1, 1e3, 1e6, 1e12};
  std::printf("\n| q | rule |");
  for (double scale : scales) std::printf(" %g |", scale);
  std::printf(" reports |\n|---|---|");
  for (std::size_t i = 0; i < sizeof scales / sizeof scales[0]; ++i) std::printf("---:|");
  std::printf("---:|\n");
  for (const double q : {1.001, 1.5, 3.0, 100.0}) {
    std::mt19937_64 generator(99);
    std::normal_distribution<double> normal;
    std::vector<std::vector<double>> unitRows(rows, std::vector<double>(N));
    for (auto& row : unitRows) {
      for (double& value : row) value = normal(generator);
    }
    // The accurate rule, the general rule alone (shrinkLq) and the default
    // call, which certifies the general rule's rows and mends the wrong ones.
    for (const int rule : {0, 1, 2}) {
      reports = 0;
      const char* names[] = {"accurate", "general rule alone", "default call"};
      std::printf("| %g | %s |", q, names[rule]);
      for (const double scale : scales) {
        double worst = 0;
        for (const auto& unitRow : unitRows) {
          std::vector<double> v(unitRow);
          for (double& value : v) value *= scale;
          const double rho = 0.5 * dualNorm(v, q);
          std::vector<double> x(N);
          double multiplier;
          std::int32_t steps[2];
          if (rule == 0) {
            normprox::shrinkLqAccurate(x.data(), &multiplier, steps, v.data(), N, rho, q);
          } else if (rule == 1) {
            std::vector<double> work(v);
            normprox::shrinkLq(x.data(), &multiplier, steps, work.data(), N, rho, q, countingSink);
          } else {
            normprox::shrinkRows(x.data(), v.data(), 1, N, &rho, q, countingSink);
          }
          worst = std::max(worst, lqreference::relativeError(x, lqreference::shrink(v, rho, q)));
        }
        std::printf(" %.1e |", worst);
      }
      std::printf(" %d |\n", reports);
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main() {
  speedTable();
  accuracyTable();
  return 0;
}
