#pragma once
// The coordinate update with its work-block update deferred to the next
// update, for the sweeps of computeDirection: the next update makes it
// alongside its own coefficient sum, the one sequential chain of an update,
// so that the chain no longer waits for it. Measured here, the sweeps gain at
// most 1.14x over plain updateCoordinate sweeps (1.05, 1.02, 1.14 and 1.11 at
// p = 200 and 1000, K = 1 and 4). Internal to quadsweep.
#include <cstdint>

#include "quadsweep.h"

namespace quadsweep {

// A step whose work-block update is not yet made: column `column` of each
// covering U_t is to gain mu times column `row` of W_t and, off the diagonal,
// the other way round. A zero step (mu == 0) changes nothing; a NaN one does.
struct PendingStep {
  std::int32_t column = 0;
  std::int32_t row = 0;
  double mu = 0.0;

  bool pending() const { return mu != 0.0; }
};

// updateCoordinate, except that U first receives the pending step's update
// (made in the same bits as that step's own update would make it) and this
// update's step is left in *pending instead.
void updateCoordinateDeferred(double* D, double* U, double* directionNorm, double* sweepChange,
                              PendingStep* pending, const Problem& problem, std::int32_t column,
                              std::int32_t row);

// Makes the work-block update of a pending step.
void applyStep(double* U, const Problem& problem, const PendingStep& step);

}  // namespace quadsweep
