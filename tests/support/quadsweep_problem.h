#pragma once
// One quadsweep problem in buffers of its own, as the tests, the fuzz targets
// and the benchmarks build it: S, Lambda, W and the mask bytes as K p x p
// blocks side by side, X as p x p.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quadsweep.h"

namespace testsupport {

struct QuadsweepProblem {
  std::int32_t p = 0;
  std::int32_t K = 0;
  std::vector<double> S;
  std::vector<double> Lambda;
  std::vector<double> W;
  std::vector<std::uint8_t> mask;
  std::vector<double> X;

  // p and K with every value 0 and every mask byte `covered`.
  static QuadsweepProblem zeros(std::int32_t p, std::int32_t K, std::uint8_t covered = 0) {
    QuadsweepProblem problem;
    problem.p = p;
    problem.K = K;
    const std::size_t blockValues = static_cast<std::size_t>(p) * p * K;
    problem.S.assign(blockValues, 0.0);
    problem.Lambda.assign(blockValues, 0.0);
    problem.W.assign(blockValues, 0.0);
    problem.mask.assign(blockValues, covered);
    problem.X.assign(static_cast<std::size_t>(p) * p, 0.0);
    return problem;
  }

  // The index of entry (i, j) of block t.
  std::size_t at(std::int32_t i, std::int32_t j, std::int32_t t = 0) const {
    return i + static_cast<std::size_t>(j) * p + static_cast<std::size_t>(t) * p * p;
  }

  // What the kernels read; valid while the buffers are neither resized nor moved.
  quadsweep::Problem view() const {
    return {p, K, S.data(), Lambda.data(), W.data(), mask.data(), X.data()};
  }
};

}  // namespace testsupport
