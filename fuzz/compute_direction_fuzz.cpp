// computeDirection, and through it updateCoordinate, for p up to 5, K up to 3
// and up to 5 sweeps. Half the inputs are raw: any values, any mask. The other
// half are well posed: symmetric data, non-negative weights, every W_t
// symmetric and strictly diagonally dominant with a positive diagonal (so
// positive definite), every entry covered by block 0 and values bounded; there
// each update minimises a convex model along its entry, so the direction is
// finite and the model's value never rises above its value at D = 0.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "quadsweep.h"
#include "quadsweep_problem.h"

using fuzzinput::require;

namespace {

using Problem = testsupport::QuadsweepProblem;

// A drawn value made finite and at most 1e6 in magnitude; subnormals and
// signed zeros pass unchanged.
double bounded(double value) {
  if (std::isnan(value)) return 0.0;
  return std::fmax(-1e6, std::fmin(1e6, value));
}

Problem rawProblem(fuzzinput::Input& input, std::int32_t p, std::int32_t K) {
  Problem problem = Problem::zeros(p, K);
  const std::size_t values = static_cast<std::size_t>(p) * p * K;
  problem.S = input.reals(values);
  problem.Lambda = input.reals(values);
  problem.W = input.reals(values);
  problem.X = input.reals(static_cast<std::size_t>(p) * p);
  for (std::uint8_t& byte : problem.mask) byte = static_cast<std::uint8_t>(input.count(1));
  return problem;
}

Problem wellPosedProblem(fuzzinput::Input& input, std::int32_t p, std::int32_t K) {
  Problem problem = Problem::zeros(p, K);
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t i = 0; i <= j; ++i) {
      problem.X[problem.at(i, j)] = problem.X[problem.at(j, i)] = bounded(input.real());
      for (std::int32_t t = 0; t < K; ++t) {
        problem.S[problem.at(i, j, t)] = problem.S[problem.at(j, i, t)] = bounded(input.real());
        problem.Lambda[problem.at(i, j, t)] = problem.Lambda[problem.at(j, i, t)] = std::fabs(bounded(input.real()));
        problem.W[problem.at(i, j, t)] = problem.W[problem.at(j, i, t)] = bounded(input.real());
        problem.mask[problem.at(i, j, t)] = problem.mask[problem.at(j, i, t)] =
            t == 0 ? 1 : static_cast<std::uint8_t>(input.count(1));
      }
    }
  }
  for (std::int32_t t = 0; t < K; ++t) {
    for (std::int32_t j = 0; j < p; ++j) {
      double offDiagonal = 0.0;
      for (std::int32_t i = 0; i < p; ++i) {
        if (i != j) offDiagonal += std::fabs(problem.W[problem.at(i, j, t)]);
      }
      problem.W[problem.at(j, j, t)] = 1 + offDiagonal + std::fabs(problem.W[problem.at(j, j, t)]);
    }
  }
  return problem;
}

// The model F(D) of the symmetric direction whose upper triangle D holds, in
// long double: sum over t of <S_t - W_t, E_t> + 1/2 <E_t, W_t E_t W_t> with E_t
// the direction on block t's entries, plus sum over all entries of
// lambda |X + D|. Also returns the sum of the magnitudes of its terms, the
// scale of its rounding error.
long double model(const Problem& problem, const std::vector<double>& D, long double* scale) {
  const std::int32_t p = problem.p;
  auto full = [&](std::int32_t i, std::int32_t j) -> long double { return i <= j ? D[i + j * p] : D[j + i * p]; };
  long double value = 0;
  *scale = 0;
  auto add = [&](long double term) {
    value += term;
    *scale += std::fabs(term);
  };
  for (std::int32_t t = 0; t < problem.K; ++t) {
    std::vector<long double> E(static_cast<std::size_t>(p) * p);
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i < p; ++i) E[i + j * p] = problem.mask[problem.at(i, j, t)] ? full(i, j) : 0;
    }
    // <E_t, W_t E_t W_t> = trace(W_t E_t W_t E_t), from the product W_t E_t.
    std::vector<long double> WE(static_cast<std::size_t>(p) * p, 0);
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t k = 0; k < p; ++k) {
        for (std::int32_t i = 0; i < p; ++i) WE[i + j * p] += problem.W[problem.at(i, k, t)] * E[k + j * p];
      }
    }
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i < p; ++i) {
        add((problem.S[problem.at(i, j, t)] - problem.W[problem.at(i, j, t)]) * E[i + j * p]);
        add(0.5L * WE[i + j * p] * WE[j + i * p]);
      }
    }
  }
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t i = 0; i < p; ++i) {
      long double weight = 0;
      for (std::int32_t t = 0; t < problem.K; ++t) weight += problem.Lambda[problem.at(i, j, t)];
      add(weight * std::fabs(problem.X[i + j * p] + full(i, j)));
    }
  }
  return value;
}

std::vector<double> direction(const Problem& problem, std::int32_t sweeps, unsigned seed, double fill) {
  std::vector<double> D(static_cast<std::size_t>(problem.p) * problem.p, fill);
  std::srand(seed);
  quadsweep::computeDirection(D.data(), problem.view(), sweeps);
  return D;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzinput::Input input(data, size);
  const bool wellPosed = input.count(1) == 1;
  const auto p = static_cast<std::int32_t>(input.count(5));
  const auto K = static_cast<std::int32_t>(input.count(3));
  const std::int32_t sweeps = input.integer(-2, 5);
  const unsigned seed = input.bits32();
  const Problem problem = wellPosed ? wellPosedProblem(input, p, K) : rawProblem(input, p, K);

  const Problem copy = problem;
  const std::vector<double> first = direction(problem, sweeps, seed, 7.0);
  const std::vector<double> second = direction(problem, sweeps, seed, -0.0);
  require(fuzzinput::sameBits(problem.S, copy.S) && fuzzinput::sameBits(problem.Lambda, copy.Lambda) &&
              fuzzinput::sameBits(problem.W, copy.W) && fuzzinput::sameBits(problem.X, copy.X) &&
              problem.mask == copy.mask,
          "the inputs are unchanged");
  require(fuzzinput::sameBits(first, second), "the same seed gives the same bits, whatever D held");
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t i = j + 1; i < p; ++i) {
      require(fuzzinput::sameBits(first[i + j * p], 0.0), "the lower triangle stays +0");
    }
  }
  if (!wellPosed || K == 0) return 0;

  require(fuzzinput::allFinite(first), "a well-posed problem gives a finite direction");
  long double startScale;
  long double endScale;
  const long double start = model(problem, std::vector<double>(first.size(), 0.0), &startScale);
  const long double end = model(problem, first, &endScale);
  require(end <= start + 1e-9L * (startScale + endScale), "the model never rises above its value at D = 0");
  return 0;
}
