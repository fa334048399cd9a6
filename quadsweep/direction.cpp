#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "deferred.h"
#include "huge_pages.h"
#include "quadsweep.h"

namespace quadsweep {
namespace {

// A sweep ends once its change is no more than this share of the l1 norm of D.
constexpr double stopRatio = 0.05;

// Lists, in column order of the upper triangle, the entries that are non-zero
// in X or whose gradient at D = 0 exceeds their weight: the others would take a
// zero step and are never visited. Returns the active count. Cost O(p*p*K).
std::int32_t chooseActiveSet(ActivePair* active, const Problem& problem) {
  const std::int32_t p = problem.p;
  const std::int32_t blockSize = p * p;
  std::int32_t n = 0;
  for (std::int32_t c = 0; c < p; ++c) {
    for (std::int32_t r = 0; r <= c; ++r) {
      const std::int32_t entry = r + c * p;
      double g = 0.0;
      double lambda = 0.0;
      for (std::int32_t t = 0; t < problem.K; ++t) {
        const std::int32_t index = t * blockSize + entry;
        if (problem.mask[index] != 0) g = g + (problem.S[index] - problem.W[index]);
        lambda = lambda + problem.Lambda[index];
      }
      // Ordered, strict tests: NaN is never active by them, nor is X = +-0
      // with lambda exactly |g|.
      if (std::fabs(problem.X[entry]) > 0.0 || lambda < std::fabs(g)) {
        active[n] = ActivePair{static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(r)};
        ++n;
      }
    }
  }
  return n;
}

// Permutes the first n pairs in place with one std::rand draw per position,
// the last included, taking the plain remainder (no correction for bias).
void shuffle(ActivePair* active, std::int32_t n) {
  for (std::int32_t k = 0; k < n; ++k) {
    const std::int32_t draw = std::rand();
    std::swap(active[k], active[k + draw % (n - k)]);
  }
}

// count doubles of zeros for the work blocks. Every update reads a row of U,
// a page per element, so where the system offers transparent huge pages the
// blocks ask for them before their first touch, and those reads then stay
// within the TLB's reach. A refusal changes nothing but the speed.
std::unique_ptr<double[]> zeroedWorkBlocks(std::size_t count) {
  std::unique_ptr<double[]> blocks(new double[count]);
  pages::adviseHugePages(blocks.get(), count * sizeof(double));
  std::fill(blocks.get(), blocks.get() + count, 0.0);
  return blocks;
}

}  // namespace

void computeDirection(double* D, const Problem& problem, std::int32_t sweeps) {
  computeDirection(D, problem, sweeps, nullptr);
}

void computeDirection(double* D, const Problem& problem, std::int32_t sweeps, DirectionRecord* record,
                      const InterruptQuery& interrupt) {
  const std::size_t p = static_cast<std::size_t>(problem.p);
  const std::unique_ptr<double[]> U = zeroedWorkBlocks(p * p * static_cast<std::size_t>(problem.K));
  std::vector<ActivePair> active(p * (p + 1) / 2);
  double directionNorm = 0.0;
  std::fill(D, D + p * p, 0.0);

  const std::int32_t n = chooseActiveSet(active.data(), problem);
  DirectionRecord done;
  done.activeCount = n;
  // Each update makes the work-block update of the one before it; the last
  // one's would change nothing that the call returns.
  PendingStep pending;
  // Each sweep shuffles the order the previous one left.
  for (std::int32_t sweep = 0; sweep < sweeps; ++sweep) {
    if (interrupt.requested != nullptr && interrupt.requested(interrupt.state)) {
      if (record != nullptr) *record = done;
      throw Interrupted();
    }
    double sweepChange = 0.0;
    bool stopped = false;
    shuffle(active.data(), n);
    for (std::int32_t k = 0; k < n; ++k) {
      updateCoordinateDeferred(D, U.get(), &directionNorm, &sweepChange, &pending, problem, active[k].column,
                               active[k].row);
      // Ordered: a NaN on either side keeps the pass going.
      if (stopRatio * directionNorm >= sweepChange) {
        stopped = true;
        break;
      }
    }
    done.sweeps = sweep + 1;
    done.stoppedByTest = stopped;
    done.relativeChange = sweepChange / directionNorm;
  }
  if (record != nullptr) *record = done;
}

}  // namespace quadsweep
