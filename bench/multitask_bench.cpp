// One timed solve of a stored problem, for bench/multitask_bench.py:
//   multitask_bench DIR n d T lambda q method tolerance repetitions [max-iterations]
// reads DIR/A.bin (n x d) and DIR/Y.bin (n x T), raw column-major doubles,
// and prints one line: seconds (fastest repetition), objective, gap,
// iterations, non-zero rows, screened rows, reason; then writes DIR/B.bin.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "multitask.h"

namespace {

std::vector<double> readDoubles(const std::string& path, std::size_t count) {
  std::vector<double> values(count);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr || std::fread(values.data(), sizeof(double), count, file) != count) {
    std::fprintf(stderr, "cannot read %zu doubles from %s\n", count, path.c_str());
    std::exit(2);
  }
  std::fclose(file);
  return values;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 10 && argc != 11) {
    std::fprintf(stderr, "usage: %s DIR n d T lambda q method tolerance repetitions [max-iterations]\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  const int n = std::atoi(argv[2]), d = std::atoi(argv[3]), T = std::atoi(argv[4]);
  const double lambda = std::atof(argv[5]), q = std::atof(argv[6]);
  const std::string method = argv[7];
  const std::vector<double> A = readDoubles(dir + "/A.bin", static_cast<std::size_t>(n) * d);
  const std::vector<double> Y = readDoubles(dir + "/Y.bin", static_cast<std::size_t>(n) * T);
  multitask::Options options;
  options.tolerance = std::atof(argv[8]);
  options.maxIterations = argc == 11 ? std::atoi(argv[10]) : 100000;
  options.method = method == "gradient" ? multitask::Method::proximalGradient
                   : method == "coordinate" ? multitask::Method::coordinateDescent
                                            : multitask::Method::automatic;
  std::vector<double> B(static_cast<std::size_t>(d) * T);
  multitask::Info info;
  double best = 1e300;
  for (int repetition = 0; repetition < std::atoi(argv[9]); ++repetition) {
    const auto start = std::chrono::steady_clock::now();
    info = multitask::solve(B.data(), A.data(), n, d, Y.data(), T, lambda, q, options);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("%.6f %.17g %.3e %d %d %d %s\n", best, info.objective, info.gap, info.iterations, info.nonzeroRows,
              info.screenedRows, multitask::describe(info.reason));
  std::FILE* file = std::fopen((dir + "/B.bin").c_str(), "wb");
  if (file != nullptr) {
    std::fwrite(B.data(), sizeof(double), B.size(), file);
    std::fclose(file);
  }
  return 0;
}
