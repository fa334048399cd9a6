// What the certificate of the default general-q rows costs: the default call
// of shrinkRows (the rule, each row's certificate, and the accurate rule on the
// rows it sends there) beside the rule alone (shrinkLq on each row, the rows
// copied out beforehand, so that the default call's share also holds its
// gathering of rows), both timed in this run. On the shapes of the
// performance tables V is uniform in [-1, 1] and rho_i half of row i's dual
// norm, as in normprox_bench; the last rows scale each row of 2000 by a
// power of ten from 1e-3 to 1e3, where the rule gets many rows wrong. The two
// run in turn, the fastest of three runs of each counting. Prints
// one Markdown table on standard output.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "normprox.h"
#include "timing.h"

namespace {

int reports = 0;
const normprox::ReportSink countingSink{[](void*, const normprox::Report&) { ++reports; }, nullptr};

double dualNorm(const std::vector<double>& row, double q) {
  const double exponent = q / (q - 1);
  double largest = 0.0, sum = 0.0;
  for (double value : row) largest = std::max(largest, std::fabs(value));
  for (double value : row) sum += std::pow(std::fabs(value) / largest, exponent);
  return largest * std::pow(sum, 1 / exponent);
}

// The default call and the rule alone on V (M x N, column-major) at q.
void timeBoth(const char* label, const std::vector<double>& V, std::int32_t M, std::int32_t N, double q) {
  std::vector<double> rho(M);
  std::vector<std::vector<double>> rows(M, std::vector<double>(N));
  for (std::int32_t i = 0; i < M; ++i) {
    for (std::int32_t k = 0; k < N; ++k) rows[i][k] = V[i + static_cast<std::int64_t>(k) * M];
    rho[i] = 0.5 * dualNorm(rows[i], q);
  }
  std::vector<double> x(N), out(V.size());
  std::vector<normprox::RowOutcome> outcomes(static_cast<std::size_t>(M));
  normprox::RowOptions options;
  options.outcomes = outcomes.data();
  // In turn, so that a change in the machine's load reaches both.
  double ruleAlone = INFINITY, certified = INFINITY;
  for (int repetition = 0; repetition < 3; ++repetition) {
    ruleAlone = std::min(ruleAlone, bench::bestSeconds([&] {
      double multiplier;
      std::int32_t steps[2];
      for (std::int32_t i = 0; i < M; ++i) {
        normprox::shrinkLq(x.data(), &multiplier, steps, rows[i].data(), N, rho[i], q, countingSink);
      }
    }, 1));
    certified = std::min(certified, bench::bestSeconds([&] {
      normprox::shrinkRows(out.data(), V.data(), M, N, rho.data(), q, options, countingSink);
    }, 1));
  }
  const auto mended = std::count_if(outcomes.begin(), outcomes.end(),
                                    [](const normprox::RowOutcome& outcome) { return outcome.mended; });
  std::printf("| %s | %g | %s | %s | %+.1f%% | %ld |\n", label, q, bench::formatTime(ruleAlone).c_str(),
              bench::formatTime(certified).c_str(), 100 * (certified / ruleAlone - 1), static_cast<long>(mended));
  std::fflush(stdout);
}

}  // namespace

int main() {
  struct Shape {
    std::int32_t M, N;
  };
  std::printf("| data | q | rule alone | default call | certificate | mended rows |\n");
  std::printf("|---|---|---:|---:|---:|---:|\n");
  std::mt19937_64 generator(2024);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (const Shape shape : {Shape{100000, 10}, Shape{300, 3000}, Shape{1, 1000000}}) {
    std::vector<double> V(static_cast<std::size_t>(shape.M) * shape.N);
    for (double& value : V) value = uniform(generator);
    const std::string label = std::to_string(shape.M) + "x" + std::to_string(shape.N);
    for (const double q : {3.0, 1.5}) timeBoth(label.c_str(), V, shape.M, shape.N, q);
  }
  constexpr std::int32_t M = 2000, N = 10;
  std::vector<double> V(static_cast<std::size_t>(M) * N);
  std::uniform_real_distribution<double> exponent(-3.0, 3.0);
  for (std::int32_t i = 0; i < M; ++i) {
    const double scale = std::pow(10.0, exponent(generator));
    for (std::int32_t k = 0; k < N; ++k) V[i + static_cast<std::int64_t>(k) * M] = scale * uniform(generator);
  }
  for (const double q : {1.3, 4.0, 8.0}) timeBoth("2000x10, rows 1e-3 to 1e3", V, M, N, q);
  return 0;
}
