// Prints the results of one fixed set of calls, every kernel and q
// branch, as the hexadecimal bit patterns of their doubles in column-major
// order, one call per line. octave/bits_report.m prints the same calls made
// through the built modules in the same format, so that scripts/test.sh can
// compare every build to the bit.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "multitask.h"
#include "normprox.h"
#include "quadsweep.h"

namespace {

void print(const char* label, const std::vector<double>& values) {
  std::printf("%s:", label);
  for (double value : values) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::printf(" %016" PRIx64, bits);
  }
  std::printf("\n");
}

// (multiplier * j mod modulus - offset) / scale for j = 0, 1, ...: exact
// binary fractions, computed alike in C++ and Octave.
std::vector<double> sequence(std::size_t n, int multiplier, int modulus, int offset, double scale) {
  std::vector<double> values(n);
  for (std::size_t j = 0; j < n; ++j) {
    values[j] = (static_cast<double>(static_cast<int>(multiplier * j % modulus)) - offset) / scale;
  }
  return values;
}

}  // namespace

int main() {
  // normprox: a 4 x 5 V with one threshold per row, through every rule.
  constexpr std::int32_t M = 4;
  constexpr std::int32_t N = 5;
  const std::vector<double> V = sequence(M * N, 7, 23, 11, 4);
  const std::vector<double> rho = {0.25, 0.5, 0.75, 1.0};
  const struct {
    const char* label;
    double q;
  } rules[] = {{"normprox q=1", 1},     {"normprox q=2", 2},     {"normprox q=1.5", 1.5},
               {"normprox q=3", 3},     {"normprox q=1e6", 1e6}, {"normprox q=Inf", std::numeric_limits<double>::infinity()}};
  for (const auto& rule : rules) {
    std::vector<double> X(V.size());
    normprox::shrinkRows(X.data(), V.data(), M, N, rho.data(), rule.q);
    print(rule.label, X);
  }
  // A row whose bracket would overflow for q = 1000, mended by the accurate rule.
  const std::vector<double> row = {3, -4, 0.5, 1};
  const double threshold = 2;
  std::vector<double> shrunk(row.size());
  normprox::shrinkRows(shrunk.data(), row.data(), 1, 4, &threshold, 1000);
  print("normprox q=1000", shrunk);

  // quadsweep: p = 4, K = 2, every entry covered by block 0, seed 7, 3 sweeps.
  constexpr std::int32_t p = 4;
  constexpr std::int32_t K = 2;
  const std::vector<double> S = sequence(p * p * K, 5, 17, 8, 8);
  const std::vector<double> Lambda = sequence(p * p * K, 3, 7, 0, 16);
  std::vector<double> Mask = sequence(p * p * K, 2, 5, 0, 1);
  const std::vector<double> X = sequence(p * p, 3, 11, 5, 8);
  std::vector<double> W = sequence(p * p * K, 1, 3, 1, 4);
  for (std::int32_t t = 0; t < K; ++t) {
    for (std::int32_t i = 0; i < p; ++i) W[i + i * p + t * p * p] = 4;
  }
  for (std::int32_t i = 0; i < p * p; ++i) Mask[i] = 1;
  // The module's rule: a mask byte is 1 where Mask is above zero.
  std::vector<std::uint8_t> maskBytes(Mask.size());
  for (std::size_t i = 0; i < Mask.size(); ++i) maskBytes[i] = Mask[i] > 0 ? 1 : 0;
  std::vector<double> D(p * p);
  std::srand(7);
  quadsweep::computeDirection(D.data(), {p, K, S.data(), Lambda.data(), W.data(), maskBytes.data(), X.data()}, 3);
  print("quadsweep seed=7", D);

  // multitask: an 8 x 6 design and two tasks, lambda = 1; coordinate descent
  // for q = 2, the gradient method for q = 1.5.
  const std::vector<double> A = sequence(48, 5, 13, 6, 4);
  const std::vector<double> Y = sequence(16, 3, 7, 3, 2);
  const struct {
    const char* label;
    double q, tolerance;
  } solves[] = {{"multitask q=2", 2, 1e-10}, {"multitask q=1.5", 1.5, 1e-6}};
  for (const auto& solve : solves) {
    multitask::Options options;
    options.tolerance = solve.tolerance;
    std::vector<double> B(6 * 2);
    multitask::solve(B.data(), A.data(), 8, 6, Y.data(), 2, 1.0, solve.q, options);
    print(solve.label, B);
  }
  return 0;
}
