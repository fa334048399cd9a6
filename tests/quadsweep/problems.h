#pragma once
// Shared by the quadsweep tests: random problems, and the number of std::rand
// draws made since the generator was seeded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "quadsweep_problem.h"

namespace quadsweeptest {

using Problem = testsupport::QuadsweepProblem;

// A problem with every entry on and above the diagonal non-zero in X (so all
// of them are active) and covered by at least one block (so none turns NaN).
// Non-negative weights. With `symmetric`, S, Lambda, X and the mask are
// symmetric and every W_t is symmetric positive definite; otherwise nothing is
// symmetric and W_t is only diagonally dominant.
inline Problem randomProblem(std::int32_t p, std::int32_t K, unsigned seed, bool symmetric) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Problem problem = Problem::zeros(p, K);
  // Upper triangles first, then the mirrors of symmetric problems.
  for (std::int32_t t = 0; t < K; ++t) {
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i < p; ++i) {
        if (symmetric && i > j) continue;
        const std::size_t here = problem.at(i, j, t);
        problem.S[here] = uniform(generator);
        problem.Lambda[here] = 0.15 * (uniform(generator) + 1.0);
        problem.mask[here] = (i + j) % K == t || uniform(generator) > -0.4 ? 1 : 0;
      }
    }
    // W_t = B*B' + I for symmetric problems, B + p*I otherwise.
    std::vector<double> B(static_cast<std::size_t>(p) * p);
    for (double& value : B) value = uniform(generator);
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i < p; ++i) {
        double& w = problem.W[problem.at(i, j, t)];
        if (symmetric) {
          for (std::int32_t k = 0; k < p; ++k) w += B[i + k * p] * B[j + k * p];
          if (i == j) w += 1.0;
        } else {
          w = B[i + j * p] + (i == j ? p : 0.0);
        }
      }
    }
  }
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t i = 0; i < p; ++i) {
      if (symmetric && i > j) continue;
      const double magnitude = 0.1 + 0.9 * (uniform(generator) + 1.0) / 2.0;
      problem.X[problem.at(i, j)] = uniform(generator) < 0.0 ? -magnitude : magnitude;
    }
  }
  if (symmetric) {
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = j + 1; i < p; ++i) {
        problem.X[problem.at(i, j)] = problem.X[problem.at(j, i)];
        for (std::int32_t t = 0; t < K; ++t) {
          const std::size_t here = problem.at(i, j, t);
          const std::size_t mirror = problem.at(j, i, t);
          problem.S[here] = problem.S[mirror];
          problem.Lambda[here] = problem.Lambda[mirror];
          problem.mask[here] = problem.mask[mirror];
        }
      }
    }
  }
  return problem;
}

// The number of std::rand draws made since std::srand(seed), found by matching
// the generator's next values against the sequence from that seed; -1 when
// they are not among its first `limit` values. Leaves the generator advanced.
inline long drawsSince(unsigned seed, long limit = 100000) {
  constexpr int probe = 4;
  int next[probe];
  for (int& value : next) value = std::rand();
  std::srand(seed);
  std::vector<int> sequence;
  for (long i = 0; i < limit + probe; ++i) sequence.push_back(std::rand());
  for (long start = 0; start <= limit; ++start) {
    bool matches = true;
    for (int i = 0; i < probe && matches; ++i) matches = sequence[start + i] == next[i];
    if (matches) return start;
  }
  return -1;
}

}  // namespace quadsweeptest
