// One timed solve for bench/covariance_bench.py: reads a p x p covariance
// (raw doubles) and prints the time, objective, iterations, optimality and
// how the solve ended.
//   covariance_solve <file> <p> <lambdas> <tolerance> [threads [diagonal [progress [method]]]]
// The penalty is lambda off the diagonal, as scikit-learn and glasso's
// penalize.diagonal = FALSE have it, and on it too when diagonal is 1 (as
// huge has it). Several comma-separated lambdas (decreasing) solve the path
// (solvePath): the time is the whole path's, the objectives are listed with
// commas, the iterations summed, the optimality and ending the last solve's.
// progress 1 prints the solver's progress lines to stderr; method is auto,
// newton or columns (Options::method).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "covariance.h"

int main(int argc, char** argv) {
  if (argc < 5 || argc > 9) {
    std::fprintf(stderr,
                 "usage: covariance_solve <file> <p> <lambdas> <tolerance> [threads [diagonal [progress [method]]]]\n");
    return 2;
  }
  const int p = std::atoi(argv[2]);
  std::vector<double> lambdas;
  for (const char* at = argv[3];;) {
    char* end = nullptr;
    lambdas.push_back(std::strtod(at, &end));
    if (*end != ',') break;
    at = end + 1;
  }
  const std::size_t count = static_cast<std::size_t>(p) * p;
  const std::size_t steps = lambdas.size();
  std::vector<double> S(count), X(count * steps), W(count * steps);
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr || std::fread(S.data(), sizeof(double), count, file) != count) {
    std::fprintf(stderr, "cannot read %zu doubles from %s\n", count, argv[1]);
    return 1;
  }
  std::fclose(file);
  const bool diagonal = argc > 6 && std::atoi(argv[6]) != 0;
  covariance::Options options;
  options.tolerance = std::atof(argv[4]);
  if (argc > 5) options.threads = std::atoi(argv[5]);
  if (argc > 7 && std::atoi(argv[7]) != 0) {
    options.progress = [](const covariance::Progress& line) {
      std::fprintf(stderr,
                   "component %d (%d variables) iteration %d objective %.12g optimality %.2e active %lld sweeps %d "
                   "step %g at %.3f s\n",
                   line.component, line.variables, line.iteration, line.objective, line.optimality,
                   static_cast<long long>(line.activeEntries), line.sweeps, line.step, line.seconds);
    };
  }
  if (argc > 8) {
    const std::string method = argv[8];
    if (method == "newton") {
      options.method = covariance::Method::newton;
    } else if (method == "columns") {
      options.method = covariance::Method::columns;
    } else if (method != "auto") {
      std::fprintf(stderr, "unknown method %s (auto, newton or columns)\n", argv[8]);
      return 2;
    }
  }
  std::vector<covariance::Info> info(steps);
  const covariance::Problem problem{p, 1, S.data(), nullptr, nullptr};
  const auto start = std::chrono::steady_clock::now();
  if (steps == 1) {
    std::vector<double> Lambda(count, lambdas[0]);
    for (int i = 0; i < p && !diagonal; ++i) Lambda[i + static_cast<std::size_t>(i) * p] = 0.0;
    covariance::Problem one = problem;
    one.Lambda = Lambda.data();
    info[0] = covariance::solve(X.data(), W.data(), one, options);
  } else {
    covariance::solvePath(X.data(), W.data(), info.data(), problem, lambdas.data(), static_cast<int>(steps), diagonal,
                          options);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::string objectives;
  int iterations = 0;
  for (const covariance::Info& one : info) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%.17g", objectives.empty() ? "" : ",", one.objective);
    objectives += text;
    iterations += one.iterations;
  }
  std::printf("%.6f %s %d %.3e %s\n", seconds, objectives.c_str(), iterations, info.back().optimality,
              covariance::reasonName(info.back().reason));
  return 0;
}
