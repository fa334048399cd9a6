// The inner solver: coordinate descent on the Newton model over an active set.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "subproblem.h"

namespace covariance {
namespace {

// Permutes the list with one 32-bit draw per position, mapped onto the
// remaining range by a multiply and shift: the same order on every standard
// library (std::uniform_int_distribution's mapping is the library's own).
template <typename Item>
void shuffle(Item* list, std::size_t n, std::mt19937& generator) {
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const std::uint64_t draw = generator();
    const std::size_t j = k + static_cast<std::size_t>((draw * (n - k)) >> 32);
    std::swap(list[k], list[j]);
  }
}

// The refinement's products cost about as much as one sweep over n^2 / 2
// entries, so it runs only on active sets of at least a quarter of the upper
// triangle; on sparser sets (chain and random graphs, n = 2p) the sweeps alone
// reach the model's target in fewer operations.
constexpr std::size_t denseShare = 4;
constexpr std::size_t hugePage = std::size_t{2} << 20;

}  // namespace

WorkBlocks::~WorkBlocks() { std::free(data_); }

double* WorkBlocks::zeroed(std::size_t count) {
  if (count > capacity_) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    const std::size_t bytes = (count * sizeof(double) + hugePage - 1) / hugePage * hugePage;
    data_ = static_cast<double*>(std::aligned_alloc(hugePage, bytes));
    if (data_ == nullptr) throw std::bad_alloc();
    capacity_ = bytes / sizeof(double);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // A refusal changes nothing but the speed.
    madvise(data_, bytes, MADV_HUGEPAGE);
#endif
  }
  std::fill(data_, data_ + count, 0.0);
  return data_;
}

std::int32_t computeDirection(double* D, const Subproblem& problem, const double* X, const double* W,
                              const double* G, std::int32_t sweeps, double ratio, double target,
                              std::mt19937& generator, DirectionWork& work) {
  const std::int32_t n = problem.n;
  const std::size_t blockSize = static_cast<std::size_t>(n) * n;
  std::fill(D, D + blockSize, 0.0);
  double* U = work.U.zeroed(blockSize * problem.K);
  work.active.clear();
  work.rows.clear();
  for (std::int32_t r = 0; r < n; ++r) {
    const std::size_t begin = work.active.size();
    for (std::int32_t c = r; c < n; ++c) {
      const std::size_t entry = r + static_cast<std::size_t>(c) * n;
      if (problem.covered[entry] == 0) continue;
      if (X[entry] != 0.0 || std::fabs(G[entry]) > problem.Lambda[entry]) work.active.push_back({c, r});
    }
    if (work.active.size() > begin) work.rows.push_back({begin, work.active.size()});
  }

  const quadsweep::Problem model{n, problem.K, problem.S.data(), problem.Lambda.data(), W, problem.mask.data(), X};
  double directionNorm = 0.0;
  std::int32_t run = 0;
  const auto sweep = [&](std::int32_t most) {
    for (std::int32_t done = 0; done < most; ++done) {
      // Rows in random order, each row's entries in random order: an update
      // reads row r of U, and while the entries of one row follow each other
      // that row stays in cache (at p = 1000 the sweeps run about 4x faster
      // than in a fully random order).
      shuffle(work.rows.data(), work.rows.size(), generator);
      double sweepChange = 0.0;
      for (const RowRange& row : work.rows) {
        shuffle(work.active.data() + row.begin, row.end - row.begin, generator);
        for (std::size_t k = row.begin; k < row.end; ++k) {
          const ActiveEntry& entry = work.active[k];
          quadsweep::updateCoordinate(D, U, &directionNorm, &sweepChange, model, entry.column, entry.row);
        }
      }
      ++run;
      if (sweepChange <= ratio * directionNorm) break;
    }
  };
  bool refinable = work.active.size() * denseShare >= static_cast<std::size_t>(n) * (n + 1) / 2;
  for (std::int32_t t = 0; t < problem.K; ++t) refinable = refinable && problem.fullyObserved(t);
  sweep(sweeps);
  // Each round costs a few products of n x n matrices per conjugate-gradient
  // iteration and sets at least one more entry of X + D to zero.
  constexpr int maxRounds = 20;
  for (int round = 0; refinable && target > 0.0 && round < maxRounds; ++round) {
    if (modelResidual(problem, X, W, G, D, U, work) <= target) break;
    if (!refineDirection(D, U, problem, X, W, G, target, work)) break;
    directionNorm = 0.0;
    for (const ActiveEntry& entry : work.active) {
      directionNorm = directionNorm + std::fabs(D[entry.row + static_cast<std::size_t>(entry.column) * n]);
    }
    sweep(sweeps);
  }
  // The updates write the upper triangle; the model's direction is symmetric.
  for (const ActiveEntry& entry : work.active) {
    D[entry.column + static_cast<std::size_t>(entry.row) * n] = D[entry.row + static_cast<std::size_t>(entry.column) * n];
  }
  return run;
}

}  // namespace covariance
