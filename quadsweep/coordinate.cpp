#include <cmath>
#include <cstddef>

#include "deferred.h"
#include "lanes.h"
#include "quadsweep.h"

namespace quadsweep {
namespace {

// The columns of one work block that a pending step changes: column c gains
// mu times column r of W_t and, off the diagonal, column r gains mu times
// column c. Element k of each is mu * W + U, as a lone update forms it.
struct ColumnUpdate {
  double mu;
  double* intoC;
  const double* fromR;
  double* intoR;         // null on the diagonal
  const double* fromC;

  void at(std::int32_t k) const {
    intoC[k] = mu * fromR[k] + intoC[k];
    if (intoR != nullptr) intoR[k] = mu * fromC[k] + intoR[k];
  }
  void pairAt(std::int32_t k) const {
    // Lane-wise, so each element keeps the bits of its scalar form.
    const lanes::Pair scale = lanes::broadcast(mu);
    lanes::store(intoC + k, scale * lanes::load(fromR + k) + lanes::load(intoC + k));
    if (intoR != nullptr) lanes::store(intoR + k, scale * lanes::load(fromC + k) + lanes::load(intoR + k));
  }
  // Elements begin..end-1, two at a time.
  void range(std::int32_t begin, std::int32_t end) const {
    std::int32_t k = begin;
    for (; k + 2 <= end; k += 2) pairAt(k);
    if (k < end) at(k);
  }
};

ColumnUpdate columnsOf(const PendingStep& step, std::int32_t p, std::int32_t block, const double* W,
                       double* U) {
  double* Ut = U + block;
  const double* Wt = W + block;
  const bool diagonal = step.row == step.column;
  return {step.mu, Ut + step.column * p, Wt + step.row * p, diagonal ? nullptr : Ut + step.row * p,
          Wt + step.column * p};
}

// b + the sum over k of rowOfU[k*p] * columnOfW[k], k increasing: the one
// sequential chain of an update. Alongside it, two at a time, the elements
// k != skipped of a pending column update, which the chain does not read.
// (Pointers step through the row: the stacks' 32-bit indices stay below 2^31.)
double chainWithColumns(double b, const double* rowOfU, const double* columnOfW, std::int32_t p,
                        const ColumnUpdate& columns, std::int32_t skipped) {
  const std::size_t stride = p;
  const double* u = rowOfU;
  const auto segment = [&](std::int32_t begin, std::int32_t end) {
    std::int32_t k = begin;
    for (; k + 2 <= end; k += 2) {
      b = b + u[0] * columnOfW[k];
      b = b + u[stride] * columnOfW[k + 1];
      u += 2 * stride;
      columns.pairAt(k);
    }
    if (k < end) {
      b = b + *u * columnOfW[k];
      u += stride;
      columns.at(k);
    }
  };
  segment(0, skipped);
  b = b + *u * columnOfW[skipped];
  u += stride;
  segment(skipped + 1, p);
  return b;
}

double chain(double b, const double* rowOfU, const double* columnOfW, std::int32_t p) {
  const std::size_t stride = p;
  const double* u = rowOfU;
  for (std::int32_t k = 0; k < p; ++k, u += stride) b = b + *u * columnOfW[k];
  return b;
}

}  // namespace

void applyStep(double* U, const Problem& problem, const PendingStep& step) {
  if (!step.pending()) return;
  const std::int32_t p = problem.p;
  const std::int32_t K = problem.K;
  const double* W = problem.W;
  const std::uint8_t* mask = problem.mask;
  const std::int32_t blockSize = p * p;
  const std::int32_t entry = step.row + step.column * p;
  for (std::int32_t t = 0; t < K; ++t) {
    const std::int32_t block = t * blockSize;
    if (mask[block + entry] != 0) columnsOf(step, p, block, W, U).range(0, p);
  }
}

// Minimises 1/2*a*mu^2 + b*mu + lambda*|z + mu| over mu, with a, b and lambda
// summed over the blocks in increasing order. The work blocks make b cost one
// row of U_t against one column of W_t instead of a product with D. a is not
// tested: an uncovered entry divides by zero and follows IEEE arithmetic.
//
// The previous step's work-block update, left pending, is made here: its two
// elements in row r, which this update's chain reads, first; the rest of its
// columns alongside the chain, which is latency-bound and leaves the
// processor room for them. Each element of U takes the same operations as
// when the previous update made them itself.
void updateCoordinateDeferred(double* D, double* U, double* directionNorm, double* sweepChange,
                              PendingStep* pending, const Problem& problem, std::int32_t column,
                              std::int32_t row) {
  const std::int32_t p = problem.p;
  const std::int32_t K = problem.K;
  const double* S = problem.S;
  const double* Lambda = problem.Lambda;
  const double* W = problem.W;
  const std::uint8_t* mask = problem.mask;
  const double* X = problem.X;
  const std::int32_t c = column;
  const std::int32_t r = row;
  const std::int32_t blockSize = p * p;
  const std::int32_t entry = r + c * p;
  const std::int32_t diagonalR = r + r * p;
  const std::int32_t diagonalC = c + c * p;
  const bool previous = pending->pending();
  const std::int32_t previousEntry = pending->row + pending->column * p;

  double a = 0.0;
  double b = 0.0;
  double lambda = 0.0;
  for (std::int32_t t = 0; t < K; ++t) {
    const std::int32_t block = t * blockSize;
    const bool covered = mask[block + entry] != 0;
    const bool previousCovered = previous && mask[block + previousEntry] != 0;
    ColumnUpdate columns{};
    if (previousCovered) {
      columns = columnsOf(*pending, p, block, W, U);
      columns.at(r);
    }
    if (covered) {
      const double* Wt = W + block;
      const double* Ut = U + block;
      a = a + Wt[entry] * Wt[entry];
      if (r != c) a = a + Wt[diagonalC] * Wt[diagonalR];
      b = b + (S[block + entry] - Wt[entry]);
      b = previousCovered ? chainWithColumns(b, Ut + r, Wt + c * p, p, columns, r)
                          : chain(b, Ut + r, Wt + c * p, p);
    } else if (previousCovered) {
      columns.range(0, r);
      columns.range(r + 1, p);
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
  // column c; that is left pending. A NaN step is not zero and is carried
  // into U.
  *pending = PendingStep{c, r, mu};
}

void updateCoordinate(double* D, double* U, double* directionNorm, double* sweepChange,
                      const Problem& problem, std::int32_t column, std::int32_t row) {
  PendingStep step;
  updateCoordinateDeferred(D, U, directionNorm, sweepChange, &step, problem, column, row);
  applyStep(U, problem, step);
}

}  // namespace quadsweep
