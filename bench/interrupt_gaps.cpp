// The longest waits between two interrupt queries of the sparse inverse
// covariance solver, the bound on how late it honours Ctrl-C: one solve of
// the p = 3000, n = 1000, lambda = 0.01 problem of bench/ctrl_c_bench.m on
// one thread, whose query notes the time since its last ask and stops the
// solve after the given seconds. Prints the five longest waits and when each
// ended.
//   interrupt_gaps [seconds [p]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "covariance.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
  Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  double limit = 60.0;
  std::vector<std::pair<double, double>> waits;  // (wait, seconds at its end)

  static bool ask(void* state) {
    auto& self = *static_cast<Watch*>(state);
    const Clock::time_point now = Clock::now();
    const double at = std::chrono::duration<double>(now - self.start).count();
    self.waits.emplace_back(std::chrono::duration<double>(now - self.last).count(), at);
    self.last = now;
    return at >= self.limit;
  }
};

}  // namespace

int main(int argc, char** argv) {
  Watch watch;
  if (argc > 1) watch.limit = std::atof(argv[1]);
  const int p = argc > 2 ? std::atoi(argv[2]) : 3000;
  const int n = 1000;
  std::mt19937_64 generator(0);
  std::normal_distribution<double> normal;
  std::vector<double> Z(static_cast<std::size_t>(n) * p);
  for (double& z : Z) z = normal(generator);
  for (int j = 0; j < p; ++j) {
    double mean = 0.0;
    for (int i = 0; i < n; ++i) mean += Z[i + static_cast<std::size_t>(j) * n];
    mean /= n;
    for (int i = 0; i < n; ++i) Z[i + static_cast<std::size_t>(j) * n] -= mean;
  }
  const std::size_t count = static_cast<std::size_t>(p) * p;
  std::vector<double> S(count), Lambda(count, 0.01), X(count), W(count);
  for (int b = 0; b < p; ++b) {
    for (int a = 0; a <= b; ++a) {
      double sum = 0.0;
      for (int i = 0; i < n; ++i) sum += Z[i + static_cast<std::size_t>(a) * n] * Z[i + static_cast<std::size_t>(b) * n];
      S[a + static_cast<std::size_t>(b) * p] = S[b + static_cast<std::size_t>(a) * p] = sum / n;
    }
  }
  covariance::Options options;
  options.threads = 1;
  options.maxIterations = 1000;
  options.interrupt = {Watch::ask, &watch};
  const covariance::Problem problem{p, 1, S.data(), Lambda.data(), nullptr};
  watch.start = watch.last = Clock::now();
  try {
    covariance::solve(X.data(), W.data(), problem, options);
    std::printf("the solve ended before %g s\n", watch.limit);
  } catch (const covariance::Interrupted&) {
  }
  const double total = std::chrono::duration<double>(Clock::now() - watch.start).count();
  std::sort(watch.waits.begin(), watch.waits.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::printf("%zu queries in %.1f s; the longest waits between two:\n", watch.waits.size(), total);
  std::printf("| wait (s) | ended at (s) |\n|---:|---:|\n");
  for (std::size_t k = 0; k < watch.waits.size() && k < 5; ++k) {
    std::printf("| %.3f | %.1f |\n", watch.waits[k].first, watch.waits[k].second);
  }
  return 0;
}
