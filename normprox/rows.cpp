#include <cmath>
#include <cstdint>
#include <vector>

#include "normprox.h"

namespace normprox {
namespace {

// q = 1: x[k] = sign(v[k]) * max(|v[k]| - rho, 0), with +0 where the magnitude
// does not exceed rho. Ordered tests, so a NaN input gives v[k] - rho.
void softThreshold(double* x, const double* v, std::int32_t n, double rho) {
  for (std::int32_t k = 0; k < n; ++k) {
    const double a = v[k];
    if (rho >= std::fabs(a)) {
      x[k] = 0.0;
    } else if (a < -rho) {
      x[k] = a + rho;
    } else {
      x[k] = a - rho;
    }
  }
}

}  // namespace

void shrinkL2(double* x, const double* v, std::int32_t n, double rho) {
  double sumOfSquares = 0.0;
  for (std::int32_t k = 0; k < n; ++k) sumOfSquares += v[k] * v[k];
  const double norm = std::sqrt(sumOfSquares);
  if (rho >= norm) {
    for (std::int32_t k = 0; k < n; ++k) x[k] = 0.0;
    return;
  }
  const double scale = (norm - rho) / norm;
  for (std::int32_t k = 0; k < n; ++k) x[k] = scale * v[k];
}

void shrinkRows(double* out, const double* V, std::int32_t M, std::int32_t N, const double* rho,
                double q) {
  const std::int32_t length = N > 0 ? N : 0;
  std::vector<double> row(static_cast<std::size_t>(length));
  std::vector<double> result(static_cast<std::size_t>(length));
  std::int32_t steps[2] = {0, 0};
  double multiplier = 0.0;
  double startingMultiplier = 0.0;
  const std::int64_t stride = M;

  for (std::int32_t i = 0; i < M; ++i) {
    for (std::int32_t k = 0; k < length; ++k) row[k] = V[i + k * stride];
    if (rho[i] < 0) throw NegativeThreshold(i);

    if (q == 1) {
      softThreshold(result.data(), row.data(), length, rho[i]);
      multiplier = 0.0;
      steps[0] = steps[1] = 0;
    } else if (q == 2) {
      shrinkL2(result.data(), row.data(), length, rho[i]);
      multiplier = 0.0;
      steps[0] = steps[1] = 0;
    } else if (q >= maxNormThreshold) {
      shrinkMaxNorm(result.data(), &multiplier, steps, row.data(), length, rho[i], startingMultiplier);
    } else {
      shrinkLq(result.data(), &multiplier, steps, row.data(), length, rho[i], q);
    }
    startingMultiplier = multiplier;

    for (std::int32_t k = 0; k < length; ++k) out[i + k * stride] = result[k];
  }
}

}  // namespace normprox
