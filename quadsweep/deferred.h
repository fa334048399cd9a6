#pragma once
// The coordinate update with its work-block update deferred to the next
// update, for the sweeps of computeDirection: the next update makes it
// alongside its own coefficient sum, the one sequential chain of an update,
// so that the chain no longer waits for it. Internal to quadsweep.
#include <cstdint>

namespace quadsweep {

// A step whose work-block update is not yet made: column `column` of each
// covering U_t is to gain mu times column `row` of W_t and, off the diagonal,
// the other way round. A zero step (mu == 0) changes nothing; a NaN one does.
struct PendingStep {
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  double mu = 0.0;

  bool pending() const { return mu != 0.0; }
};

// updateCoordinate, except that U first receives the pending step's update
// (made in the same bits as that step's own update would make it) and this
// update's step is left in *pending instead.
void updateCoordinateDeferred(std::uint32_t p, std::uint32_t K, const double* S, const double* Lambda,
                              const double* X, const double* W, double* U, double* D,
                              const std::uint8_t* mask, std::uint32_t c, std::uint32_t r,
                              double* directionNorm, double* sweepChange, PendingStep* pending);

// Makes the work-block update of a pending step.
void applyStep(std::uint32_t p, std::uint32_t K, const double* W, double* U, const std::uint8_t* mask,
               const PendingStep& step);

}  // namespace quadsweep
