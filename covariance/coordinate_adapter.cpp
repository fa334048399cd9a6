// The one place that calls quadsweep's coordinate update.
#include "quadsweep.h"
#include "subproblem.h"

namespace covariance {

void updateCoordinate(double* D, double* U, double* directionNorm, double* sweepChange,
                      const CoordinateModel& model, std::int32_t column, std::int32_t row) {
  // The callee takes U before D, the reverse of this function's own order, and as both are double
  // pointers the compiler would accept a swap. The unsigned casts need p, K, column and row to be
  // non-negative.
  quadsweep::updateCoordinate(static_cast<std::uint32_t>(model.p), static_cast<std::uint32_t>(model.K), model.S,
                              model.Lambda, model.X, model.W, U, D, model.mask,
                              static_cast<std::uint32_t>(column), static_cast<std::uint32_t>(row), directionNorm,
                              sweepChange);
}

}  // namespace covariance
