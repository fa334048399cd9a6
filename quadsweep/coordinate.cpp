#include <cmath>

#include "quadsweep.h"

namespace quadsweep {
namespace {

// Column `target` of U_t gains mu times column `source` of W_t, in every block
// t that covers `entry`, k increasing. Cost O(K*p).
void addScaledColumn(std::uint32_t p, std::uint32_t K, const std::uint8_t* mask, std::uint32_t entry,
                     double mu, const double* W, std::uint32_t source, double* U, std::uint32_t target) {
  const std::uint32_t blockSize = p * p;
  for (std::uint32_t t = 0; t < K; ++t) {
    const std::uint32_t block = t * blockSize;
    if (mask[block + entry] == 0) continue;
    const double* from = W + block + source * p;
    double* to = U + block + target * p;
    for (std::uint32_t k = 0; k < p; ++k) to[k] = mu * from[k] + to[k];
  }
}

}  // namespace

// Minimises 1/2*a*mu^2 + b*mu + lambda*|z + mu| over mu, with a, b and lambda
// summed over the blocks in increasing order. The work blocks make b cost one
// row of U_t against one column of W_t instead of a product with D. a is not
// tested: an uncovered entry divides by zero and follows IEEE arithmetic.
void updateCoordinate(std::uint32_t p, std::uint32_t K, const double* S, const double* Lambda,
                      const double* X, const double* W, double* U, double* D, const std::uint8_t* mask,
                      std::uint32_t c, std::uint32_t r, double* directionNorm, double* sweepChange) {
  const std::uint32_t blockSize = p * p;
  const std::uint32_t entry = r + c * p;
  const std::uint32_t diagonalR = r + r * p;
  const std::uint32_t diagonalC = c + c * p;

  double a = 0.0;
  double b = 0.0;
  double lambda = 0.0;
  for (std::uint32_t t = 0; t < K; ++t) {
    const std::uint32_t block = t * blockSize;
    if (mask[block + entry] != 0) {
      const double* Wt = W + block;
      const double* Ut = U + block;
      a = a + Wt[entry] * Wt[entry];
      if (r != c) a = a + Wt[diagonalC] * Wt[diagonalR];
      b = b + (S[block + entry] - Wt[entry]);
      for (std::uint32_t k = 0; k < p; ++k) b = b + Ut[r + k * p] * Wt[k + c * p];
    }
    lambda = lambda + Lambda[block + entry];
  }
  const double beta = b / a;
  const double ell = lambda / a;

  const double d0 = D[entry];
  const double z = d0 + X[entry];
  *directionNorm = *directionNorm - std::fabs(d0);

  // Soft thresholding of z - beta at ell; a candidate that would carry X + D
  // across zero stops exactly at zero instead. The comparisons are ordered, so
  // NaN takes the second branch and never clips.
  double mu;
  double updated;
  if (z > beta) {
    mu = (-beta) - ell;
    if (mu + z < 0.0) {
      updated = -X[entry];
      mu = -z;
    } else {
      updated = mu + d0;
    }
  } else {
    mu = ell - beta;
    if (mu + z > 0.0) {
      updated = -X[entry];
      mu = -z;
    } else {
      updated = mu + d0;
    }
  }
  D[entry] = updated;
  *sweepChange = std::fabs(mu) + *sweepChange;
  *directionNorm = std::fabs(updated) + *directionNorm;

  // The step moves D(r, c) and its mirror D(c, r) alike, so column c of each
  // covering U_t gains mu times column r of W_t, and column r gains mu times
  // column c. A NaN step is not zero and is carried into U.
  if (mu == 0.0) return;
  addScaledColumn(p, K, mask, entry, mu, W, r, U, c);
  if (r != c) addScaledColumn(p, K, mask, entry, mu, W, c, U, r);
}

}  // namespace quadsweep
