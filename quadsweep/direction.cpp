#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "deferred.h"
#include "quadsweep.h"

namespace quadsweep {
namespace {

// A sweep ends once its change is no more than this share of the l1 norm of D.
constexpr double stopRatio = 0.05;

// Lists, in column order of the upper triangle, the entries that are non-zero
// in X or whose gradient at D = 0 exceeds their weight: the others would take a
// zero step and are never visited. Returns the active count. Cost O(p*p*K).
std::uint32_t chooseActiveSet(ActivePair* active, std::uint32_t p, std::uint32_t K, const double* S,
                              const double* Lambda, const std::uint8_t* mask, const double* X,
                              const double* W) {
  const std::uint32_t blockSize = p * p;
  std::uint32_t n = 0;
  for (std::uint32_t c = 0; c < p; ++c) {
    for (std::uint32_t r = 0; r <= c; ++r) {
      const std::uint32_t entry = r + c * p;
      double g = 0.0;
      double lambda = 0.0;
      for (std::uint32_t t = 0; t < K; ++t) {
        const std::uint32_t index = t * blockSize + entry;
        if (mask[index] != 0) g = g + (S[index] - W[index]);
        lambda = lambda + Lambda[index];
      }
      // Ordered, strict tests: NaN is never active by them, nor is X = +-0
      // with lambda exactly |g|.
      if (std::fabs(X[entry]) > 0.0 || lambda < std::fabs(g)) {
        active[n] = ActivePair{static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(r)};
        ++n;
      }
    }
  }
  return n;
}

// Permutes the first n pairs in place with one std::rand draw per position,
// the last included, taking the plain remainder (no correction for bias).
void shuffle(ActivePair* active, std::uint32_t n) {
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto draw = static_cast<std::uint32_t>(std::rand());
    std::swap(active[k], active[k + draw % (n - k)]);
  }
}

// count doubles of zeros for the work blocks. Every update reads a row of U,
// a page per element, so where the system offers transparent huge pages the
// blocks ask for them before their first touch, and those reads then stay
// within the TLB's reach. A refusal changes nothing but the speed.
std::unique_ptr<double[]> zeroedWorkBlocks(std::size_t count) {
  std::unique_ptr<double[]> blocks(new double[count]);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Below two huge pages, no aligned huge page is sure to fit inside.
  if (count * sizeof(double) >= (std::size_t{4} << 20)) {
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(blocks.get()) + pageSize - 1) / pageSize * pageSize;
    const auto end = reinterpret_cast<std::uintptr_t>(blocks.get() + count) / pageSize * pageSize;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#endif
  std::fill(blocks.get(), blocks.get() + count, 0.0);
  return blocks;
}

}  // namespace

void computeDirection(std::uint32_t p, std::uint32_t K, const double* S, const double* Lambda,
                      const std::uint8_t* mask, const double* X, double* D, const double* W,
                      std::int32_t sweeps) {
  const std::unique_ptr<double[]> U = zeroedWorkBlocks(static_cast<std::size_t>(p) * p * K);
  std::vector<ActivePair> active(static_cast<std::size_t>(p) * (p + 1) / 2);
  double directionNorm = 0.0;
  std::fill(D, D + static_cast<std::size_t>(p) * p, 0.0);

  const std::uint32_t n = chooseActiveSet(active.data(), p, K, S, Lambda, mask, X, W);
  // Each update makes the work-block update of the one before it; the last
  // one's would change nothing that the call returns.
  PendingStep pending;
  // Each sweep shuffles the order the previous one left.
  for (std::int32_t sweep = 0; sweep < sweeps; ++sweep) {
    double sweepChange = 0.0;
    shuffle(active.data(), n);
    for (std::uint32_t k = 0; k < n; ++k) {
      updateCoordinateDeferred(p, K, S, Lambda, X, W, U.get(), D, mask, active[k].column,
                               active[k].row, &directionNorm, &sweepChange, &pending);
      // Ordered: a NaN on either side keeps the pass going.
      if (stopRatio * directionNorm >= sweepChange) break;
    }
  }
}

}  // namespace quadsweep
