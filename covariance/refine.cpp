// Where coordinate descent stalls on the Newton model (a Hessian W (x) W far
// from diagonal: fewer samples than variables, strongly correlated data, a
// small penalty), its direction is refined by conjugate gradients on the
// entries that are non-zero in X + D, their signs held, preconditioned by the
// inverse of the model's Hessian over every entry, X (x) X. With few zeros in
// X + D that preconditioner is nearly exact: on n = 50, p = 50, lambda = 1e-3
// the solve takes 13 Newton iterations and 0.12 s instead of 219 and 8 s of
// coordinate descent alone (n = 20, p = 60, lambda = 0.01: 12 and 1.2 s
// instead of 126 and 3.2 s).
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "lapack.h"
#include "subproblem.h"

namespace covariance {
namespace {

inline std::size_t at(std::int32_t row, std::int32_t column, std::int32_t n) {
  return row + static_cast<std::size_t>(column) * n;
}

inline double weightOf(const ActiveEntry& entry) { return entry.row == entry.column ? 1.0 : 2.0; }

// The model's subgradient of least magnitude at an entry whose gradient is m.
inline double subgradientAt(double m, double point, double lambda) {
  if (point > 0.0) return std::fabs(m + lambda);
  if (point < 0.0) return std::fabs(m - lambda);
  return std::max(std::fabs(m) - lambda, 0.0);
}

class Refinement {
 public:
  Refinement(double* D, const Subproblem& problem, const double* X, const double* W, const double* G,
             DirectionWork& work)
      : D_(D), problem_(problem), X_(X), W_(W), G_(G), n_(problem.n), blockSize_(std::size_t(n_) * n_),
        scale_(problem.weightSum()), work_(work) {}

  bool run(double* U, double target, StopRequest& stop);

 private:
  // out = A in A, symmetric A and in; the upper triangle is exact, the lower
  // may differ from its mirror by rounding and is not read.
  void sandwich(double* out, const double* A, const double* in) {
    if (n_ <= smallOrder) {
      multiplyPlain(product_, A, in);
      multiplyPlain(out, product_, A);
      return;
    }
    multiplyInPanels(product_, A, in, true);
    multiplyInPanels(out, A, product_, false);
  }
  // The products in panels of columns (or rows) of at most 2^30 multiply-adds
  // each, asking stop_ between them: at p = 3000 one whole product runs for
  // seconds on one core, longer than Ctrl-C may wait. Up to n = 1024 a
  // product is one panel.
  void multiplyInPanels(double* out, const double* A, const double* in, bool onLeft) {
    const std::int64_t square = std::int64_t{n_} * n_;
    const auto panel = static_cast<std::int32_t>(std::max<std::int64_t>(64, (std::int64_t{1} << 30) / square));
    for (std::int32_t first = 0; first < n_; first += panel) {
      if (stop_ != nullptr && stop_->check()) throw Interrupted("the solve was interrupted");
      multiplySymmetric(out, A, in, n_, onLeft, first, std::min(panel, n_ - first));
    }
  }
  // Up to this order the products are plain loops: a multithreaded BLAS (the
  // OpenBLAS that Octave loads uses every core by default) spends far longer
  // starting its threads than computing, and on a busy machine far longer
  // still: n = 20, p = 60, lambda = 0.01 took 44 s through it from Octave,
  // 1 s with plain loops.
  static constexpr std::int32_t smallOrder = 160;
  // out = a b, n x n, column by column, each an ordered sum of columns of a.
  void multiplyPlain(double* out, const double* a, const double* b) const {
    for (std::int32_t j = 0; j < n_; ++j) {
      double* column = out + at(0, j, n_);
      std::fill(column, column + n_, 0.0);
      for (std::int32_t k = 0; k < n_; ++k) {
        const double scale = b[at(k, j, n_)];
        if (scale == 0.0) continue;
        const double* from = a + at(0, k, n_);
        for (std::int32_t i = 0; i < n_; ++i) column[i] = column[i] + scale * from[i];
      }
    }
  }
  // into's free entries (both triangles) from the upper triangle of full, times factor.
  void restrictToFree(double* into, const double* full, double factor) const {
    for (const ActiveEntry& entry : free_) {
      const double value = factor * full[at(entry.row, entry.column, n_)];
      into[at(entry.row, entry.column, n_)] = value;
      into[at(entry.column, entry.row, n_)] = value;
    }
  }
  double dotOverFree(const double* a, const double* b) const {
    double sum = 0.0;
    for (const ActiveEntry& entry : free_) {
      const std::size_t e = at(entry.row, entry.column, n_);
      sum = sum + weightOf(entry) * (a[e] * b[e]);
    }
    return sum;
  }
  // The model's value at D up to a constant: <G, D> + K/2 <D, W D W> + sum Lambda |X + D|.
  double modelValue() {
    sandwich(full_, W_, D_);
    const double* Lambda = problem_.Lambda.data();
    double linear = 0.0, quadratic = 0.0;
    for (const ActiveEntry& entry : work_.active) {
      const std::size_t e = at(entry.row, entry.column, n_);
      linear = linear + weightOf(entry) * (G_[e] * D_[e] + Lambda[e] * std::fabs(X_[e] + D_[e]));
      quadratic = quadratic + weightOf(entry) * (D_[e] * full_[e]);
    }
    return linear + 0.5 * scale_ * quadratic;
  }
  // The work blocks of coordinate descent: U_t = W_t D on every block.
  void setWorkBlocks(double* U) {
    if (n_ <= smallOrder) {
      multiplyPlain(product_, W_, D_);
    } else {
      multiplyInPanels(product_, W_, D_, true);
    }
    for (std::int32_t t = 0; t < problem_.K; ++t) std::copy(product_, product_ + blockSize_, U + t * blockSize_);
  }
  void setEntry(const ActiveEntry& entry, double value) {
    D_[at(entry.row, entry.column, n_)] = value;
    D_[at(entry.column, entry.row, n_)] = value;
  }

  double* D_;
  const Subproblem& problem_;
  const double *X_, *W_, *G_;
  const std::int32_t n_;
  const std::size_t blockSize_;
  const double scale_;  // the sum of the weights of the K equal blocks of the Hessian
  DirectionWork& work_;
  std::vector<ActiveEntry> free_;
  double *product_ = nullptr, *full_ = nullptr;
  StopRequest* stop_ = nullptr;
};

bool Refinement::run(double* U, double target, StopRequest& stop) {
  stop_ = &stop;
  const double* Lambda = problem_.Lambda.data();
  std::vector<double>& scratch = work_.refinement;
  scratch.assign(6 * blockSize_, 0.0);
  product_ = scratch.data();
  full_ = product_ + blockSize_;
  double* R = full_ + blockSize_;
  double* Z = R + blockSize_;
  double* P = Z + blockSize_;
  double* Q = P + blockSize_;

  free_.clear();
  std::vector<double> start, sign;
  for (const ActiveEntry& entry : work_.active) {
    const std::size_t e = at(entry.row, entry.column, n_);
    D_[at(entry.column, entry.row, n_)] = D_[e];
    start.push_back(D_[e]);
    const double point = X_[e] + D_[e];
    if (point != 0.0) {
      free_.push_back(entry);
      sign.push_back(point > 0.0 ? 1.0 : -1.0);
    }
  }
  if (free_.empty()) return false;
  const double startValue = modelValue();  // leaves W D W in full_

  // The residual of the model held to the signs of X + D, on the free entries.
  double largest = 0.0;
  for (std::size_t k = 0; k < free_.size(); ++k) {
    const ActiveEntry& entry = free_[k];
    const std::size_t e = at(entry.row, entry.column, n_);
    const double value = -((G_[e] + scale_ * full_[e]) + sign[k] * Lambda[e]);
    R[e] = R[at(entry.column, entry.row, n_)] = value;
    largest = std::max(largest, std::fabs(value));
  }
  if (!(largest > 0.5 * target)) return false;
  sandwich(full_, X_, R);
  restrictToFree(Z, full_, 1.0 / scale_);
  std::copy(Z, Z + blockSize_, P);
  double rz = dotOverFree(R, Z);
  // Each iteration costs four products of n x n matrices.
  constexpr int maxIterations = 50;
  for (int iteration = 0; iteration < maxIterations && rz > 0.0; ++iteration) {
    if (stop.check()) throw Interrupted("the solve was interrupted");
    sandwich(full_, W_, P);
    restrictToFree(Q, full_, scale_);
    const double curvature = dotOverFree(P, Q);
    if (!(curvature > 0.0)) break;
    const double alpha = rz / curvature;
    largest = 0.0;
    for (const ActiveEntry& entry : free_) {
      const std::size_t e = at(entry.row, entry.column, n_);
      setEntry(entry, D_[e] + alpha * P[e]);
      const double residual = R[e] - alpha * Q[e];
      R[e] = R[at(entry.column, entry.row, n_)] = residual;
      largest = std::max(largest, std::fabs(residual));
    }
    if (largest <= 0.5 * target) break;
    sandwich(full_, X_, R);
    restrictToFree(Z, full_, 1.0 / scale_);
    const double next = dotOverFree(R, Z);
    const double beta = next / rz;
    rz = next;
    for (const ActiveEntry& entry : free_) {
      const std::size_t e = at(entry.row, entry.column, n_);
      const double value = Z[e] + beta * P[e];
      P[e] = P[at(entry.column, entry.row, n_)] = value;
    }
  }

  // Entries that the step carried across zero: stop them at zero (the step
  // projected onto the signs), halving the step until the projection lowers
  // the model; or shorten the whole step to the first crossing. Keep
  // whichever model value is lower, and the start when neither improves it.
  std::vector<double> solved(free_.size()), startOfFree(free_.size());
  double firstCrossing = 1.0;
  std::size_t crossing = free_.size();
  for (std::size_t k = 0, a = 0; k < free_.size(); ++a) {
    if (work_.active[a].row != free_[k].row || work_.active[a].column != free_[k].column) continue;
    const std::size_t e = at(free_[k].row, free_[k].column, n_);
    startOfFree[k] = start[a];
    solved[k] = D_[e];
    if (!((X_[e] + solved[k]) * sign[k] > 0.0)) {
      // X + start and X + solved lie on either side of zero: the segment meets it at t.
      const double t = (X_[e] + start[a]) / (start[a] - solved[k]);
      if (t < firstCrossing) {
        firstCrossing = t;
        crossing = k;
      }
    }
    ++k;
  }
  if (crossing == free_.size()) {
    if (modelValue() < startValue) {
      setWorkBlocks(U);
      return true;
    }
    for (std::size_t k = 0; k < work_.active.size(); ++k) setEntry(work_.active[k], start[k]);
    return false;
  }
  const auto projected = [&](double t) {
    for (std::size_t k = 0; k < free_.size(); ++k) {
      const std::size_t e = at(free_[k].row, free_[k].column, n_);
      const double moved = startOfFree[k] + t * (solved[k] - startOfFree[k]);
      setEntry(free_[k], (X_[e] + moved) * sign[k] > 0.0 ? moved : -X_[e]);
    }
  };
  constexpr int maxHalvings = 10;
  double step = 1.0, projectedValue = startValue;
  for (int halving = 0; halving <= maxHalvings && step > firstCrossing; ++halving, step *= 0.5) {
    projected(step);
    projectedValue = modelValue();
    if (projectedValue < startValue) break;
  }
  for (std::size_t k = 0; k < free_.size(); ++k) {
    const std::size_t e = at(free_[k].row, free_[k].column, n_);
    setEntry(free_[k], k == crossing ? -X_[e] : startOfFree[k] + firstCrossing * (solved[k] - startOfFree[k]));
  }
  const double shortenedValue = modelValue();
  if (!(std::min(projectedValue, shortenedValue) < startValue)) {
    for (std::size_t k = 0; k < work_.active.size(); ++k) setEntry(work_.active[k], start[k]);
    return false;
  }
  if (projectedValue < shortenedValue) projected(step);
  setWorkBlocks(U);
  return true;
}

}  // namespace

double modelResidual(const Subproblem& problem, const double* X, const double* W, const double* G, const double* D,
                     const double* U, const DirectionWork& work) {
  const std::int32_t n = problem.n;
  const std::size_t blockSize = static_cast<std::size_t>(n) * n;
  const double* Lambda = problem.Lambda.data();
  double largest = 0.0;
  for (const ActiveEntry& entry : work.active) {
    const std::size_t e = at(entry.row, entry.column, n);
    double m = G[e];
    for (std::int32_t t = 0; t < problem.K; ++t) {
      if (problem.mask[t * blockSize + e] == 0) continue;
      const double* Ut = U + t * blockSize + entry.row;
      const double* Wt = W + t * blockSize + at(0, entry.column, n);
      double sum = 0.0;
      for (std::int32_t k = 0; k < n; ++k) sum = sum + Ut[at(0, k, n)] * Wt[k];
      m = m + problem.weightOf(t) * sum;
    }
    const double magnitude = subgradientAt(m, X[e] + D[e], Lambda[e]);
    if (!(magnitude <= largest)) largest = magnitude;
  }
  return largest;
}

bool refineDirection(double* D, double* U, const Subproblem& problem, const double* X, const double* W,
                     const double* G, double target, DirectionWork& work, StopRequest& stop) {
  Refinement refinement(D, problem, X, W, G, work);
  return refinement.run(U, target, stop);
}

}  // namespace covariance
