// One timed solve for bench/covariance_bench.py: reads a p x p covariance
// (raw doubles) and prints the time, objective, iterations and optimality.
//   covariance_solve <file> <p> <lambda> <tolerance> [threads [diagonal [progress]]]
// The penalty is lambda off the diagonal, as scikit-learn and glasso's
// penalize.diagonal = FALSE have it, and on it too when diagonal is 1 (as
// huge has it); progress 1 prints the solver's progress lines to stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "covariance.h"

int main(int argc, char** argv) {
  if (argc < 5 || argc > 8) {
    std::fprintf(stderr, "usage: covariance_solve <file> <p> <lambda> <tolerance> [threads [diagonal [progress]]]\n");
    return 2;
  }
  const int p = std::atoi(argv[2]);
  const double lambda = std::atof(argv[3]);
  const std::size_t count = static_cast<std::size_t>(p) * p;
  std::vector<double> S(count), Lambda(count, lambda), X(count), W(count);
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr || std::fread(S.data(), sizeof(double), count, file) != count) {
    std::fprintf(stderr, "cannot read %zu doubles from %s\n", count, argv[1]);
    return 1;
  }
  std::fclose(file);
  const bool diagonal = argc > 6 && std::atoi(argv[6]) != 0;
  for (int i = 0; i < p && !diagonal; ++i) Lambda[i + static_cast<std::size_t>(i) * p] = 0.0;
  covariance::Options options;
  options.tolerance = std::atof(argv[4]);
  if (argc > 5) options.threads = std::atoi(argv[5]);
  if (argc > 7 && std::atoi(argv[7]) != 0) {
    options.progress = [](const covariance::Progress& line) {
      std::fprintf(stderr, "component %d (%d variables) iteration %d objective %.12g optimality %.2e active %lld sweeps %d step %g at %.3f s\n",
                   line.component, line.variables, line.iteration, line.objective, line.optimality,
                   static_cast<long long>(line.activeEntries), line.sweeps, line.step, line.seconds);
    };
  }
  const covariance::Problem problem{p, 1, S.data(), Lambda.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  const covariance::Info info = covariance::solve(X.data(), W.data(), problem, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %.17g %d %.3e %s\n", seconds, info.objective, info.iterations, info.optimality,
              covariance::reasonName(info.reason));
  return 0;
}
