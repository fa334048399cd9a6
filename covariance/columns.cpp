// One fully observed data set: block coordinate descent on the dual, a column
// at a time. W = X^-1 is kept with its diagonal at S_jj + Lambda_jj and, for
// each variable j, the coefficients beta of the lasso
//
//   min_beta 1/2 beta' W_{-j,-j} beta - s_{-j}' beta + sum_i Lambda_ij |beta_i|,
//
// whose solution sets w_{-j} = W_{-j,-j} beta (then |w_{-j} - s_{-j}| <=
// Lambda_{-j,j}, and W stays positive definite: the update maximises log det
// W over the column). Its Gram matrix is W's own block, conditioned like W,
// where the Newton model's Hessian W (x) W has the square of that condition:
// coordinate descent on it gains far more per pass. At the fixed point X_jj =
// 1 / (W_jj - w_{-j}' beta) and X_{-j,j} = -beta X_jj.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "lapack.h"
#include "subproblem.h"

namespace covariance {
namespace {

inline std::size_t at(std::int32_t row, std::int32_t column, std::int32_t n) {
  return row + static_cast<std::size_t>(column) * n;
}

// to[k] += scale * from[k], k < n.
inline void addScaled(double* to, double scale, const double* from, std::int32_t n) {
  for (std::int32_t k = 0; k < n; ++k) to[k] = to[k] + scale * from[k];
}

inline double softThreshold(double value, double ell) {
  if (value > ell) return value - ell;
  if (value < -ell) return value + ell;
  return 0.0;
}

// Passes over the active coefficients of one column before the next full
// pass over all of them.
constexpr std::int32_t activePasses = 100;
// Rounds of a full pass and the active passes after it, per column.
constexpr std::int32_t rounds = 10;
// See solveByColumns.
constexpr std::int32_t stallPasses = 5;
// The same for exact passes, which gain about tenfold in ten passes on the
// nearly singular problems that need them (p = 150, n = 64, lambda = 1e-3:
// the passes alone reach the tolerance 1e-8 in 2.2 s, where Newton after
// five of them took 30+ steps of 3 s each).
constexpr std::int32_t exactStallPasses = 25;
// An exact column solve lets up to k / joinShare of the most violating
// coefficients join at once, k the active coefficients.
constexpr std::int32_t joinShare = 4;

class ColumnSolver {
 public:
  ColumnSolver(double* W, const Subproblem& problem)
      : W_(W), n_(problem.n), S_(problem.S.data()), coefficients_(std::size_t(n_) * n_, 0.0),
        q_(n_), active_() {
    const double w = problem.weightOf(0);
    if (w != 1.0) {
      scaled_.resize(std::size_t(n_) * n_);
      for (std::size_t e = 0; e < scaled_.size(); ++e) scaled_[e] = problem.Lambda[e] / w;
      Lambda_ = scaled_.data();
    } else {
      Lambda_ = problem.Lambda.data();
    }
    active_.reserve(n_);
  }

  // W from S with its diagonal at S_jj + Lambda_jj and every coefficient 0,
  // or, where that is not positive definite (fewer samples than variables),
  // with the off-diagonal part of S shrunk by the least factor that keeps
  // |W_ij - S_ij| <= Lambda_ij. False when neither is positive definite.
  // `shrunk` tells which.
  bool coldStart(bool& shrunk);
  // W given (the inverse of a positive definite X), its diagonal moved to S_jj
  // + Lambda_jj, the coefficients from X. False when that W is not positive definite.
  bool warmStart(const double* X);
  // One pass over the columns; returns the largest change of an entry of W,
  // or NaN when a column's update lost positive definiteness.
  double pass(double threshold, StopRequest& stop);
  // From here on every column's lasso is solved exactly, to `exactness` in
  // the gradient's units. Where W is nearly singular the coordinate descent
  // of a column stops with W's column slightly outside |W - S| <= Lambda,
  // and a later column's update then cannot keep W positive definite; exact
  // updates keep every column inside.
  void solveExactlyFromNowOn(double exactness) {
    exact_ = true;
    exactness_ = exactness;
  }
  bool exact() const { return exact_; }
  // X from W and the coefficients; false when a Schur complement is not positive.
  bool recover(double* X) const;
  std::int64_t nonZeros() const;

 private:
  // Solves column j's lasso by coordinate descent until no coefficient moves
  // by more than threshold (in the gradient's units); q_ then holds
  // W_{-j,-j} beta. False when its budget ran out first.
  bool settle(std::int32_t j, double threshold);
  // Solves column j's lasso exactly, from its coefficients as they are, by
  // an active-set method: the coefficients of the active set, their signs
  // fixed, solve their block's linear system; one whose sign would change
  // leaves the set, then the inactive coefficients whose optimality
  // conditions are violated most (by more than threshold) join it. q_ then
  // holds W_{-j,-j} beta. False when the block is not positive definite or
  // the changes of the set cycle.
  bool solveExactly(std::int32_t j, double threshold);
  // Settles column j and moves W's column and row j to W_{-j,-j} beta;
  // returns the largest change, NaN when the Schur complement stays non-positive.
  double column(std::int32_t j, double threshold);
  bool positiveDefinite();

  double* W_;
  const std::int32_t n_;
  const double* S_;
  const double* Lambda_;
  std::vector<double> scaled_;
  std::vector<double> coefficients_;
  std::vector<double> q_;  // W beta over every row (row j unused)
  std::vector<std::int32_t> active_;
  std::vector<double> factor_;
  std::vector<double> block_;  // the active block of W and its vectors
  std::vector<double> signs_;  // of the active coefficients in solveExactly
  std::vector<double> lower_;  // the factor of their block
  struct Violation {
    double amount;
    std::int32_t index;
  };
  std::vector<Violation> joining_;  // the inactive coefficients that violate their condition
  bool exact_ = false;
  double exactness_ = 0.0;
};

// Takes row and column `position` out of the k x k factor L of factorLowerBlock:
// the rows below it get the factor of their block plus the rank-one term of
// the removed column (x, at least k long, is overwritten).
void removeFromFactor(double* L, std::int32_t k, std::int32_t ld, std::int32_t position, double* x) {
  for (std::int32_t r = position + 1; r < k; ++r) x[r] = L[at(r, position, ld)];
  for (std::int32_t c = position + 1; c < k; ++c) {
    double* Lc = L + at(0, c, ld);
    const double diagonal = Lc[c];
    const double updated = std::sqrt(diagonal * diagonal + x[c] * x[c]);
    const double cosine = updated / diagonal;
    const double sine = x[c] / diagonal;
    Lc[c] = updated;
    for (std::int32_t r = c + 1; r < k; ++r) {
      Lc[r] = (Lc[r] + sine * x[r]) / cosine;
      x[r] = cosine * x[r] - sine * Lc[r];
    }
  }
  // Then the rows below `position` move up one, the columns after it left one.
  for (std::int32_t c = 0; c < position; ++c) {
    double* Lc = L + at(0, c, ld);
    for (std::int32_t r = position + 1; r < k; ++r) Lc[r - 1] = Lc[r];
  }
  for (std::int32_t c = position + 1; c < k; ++c) {
    const double* from = L + at(0, c, ld);
    double* to = L + at(0, c - 1, ld);
    for (std::int32_t r = c; r < k; ++r) to[r - 1] = from[r];
  }
}

bool ColumnSolver::positiveDefinite() {
  factor_.assign(W_, W_ + std::size_t(n_) * n_);
  return factorUpper(factor_.data(), n_);
}

bool ColumnSolver::coldStart(bool& shrunk) {
  shrunk = false;
  std::fill(coefficients_.begin(), coefficients_.end(), 0.0);
  for (std::int32_t j = 0; j < n_; ++j) {
    for (std::int32_t i = 0; i < n_; ++i) W_[at(i, j, n_)] = S_[at(i, j, n_)];
    W_[at(j, j, n_)] = S_[at(j, j, n_)] + Lambda_[at(j, j, n_)];
  }
  if (positiveDefinite()) return true;
  double shrink = 0.0;
  for (std::int32_t j = 0; j < n_; ++j) {
    for (std::int32_t i = 0; i < j; ++i) {
      const double s = std::fabs(S_[at(i, j, n_)]);
      if (s > 0.0) shrink = std::max(shrink, 1.0 - Lambda_[at(i, j, n_)] / s);
    }
  }
  if (!(shrink < 1.0)) return false;
  shrunk = true;
  for (std::int32_t j = 0; j < n_; ++j) {
    for (std::int32_t i = 0; i < n_; ++i) {
      if (i != j) W_[at(i, j, n_)] = shrink * S_[at(i, j, n_)];
    }
  }
  return positiveDefinite();
}

bool ColumnSolver::warmStart(const double* X) {
  for (std::int32_t j = 0; j < n_; ++j) {
    W_[at(j, j, n_)] = S_[at(j, j, n_)] + Lambda_[at(j, j, n_)];
    double* beta = coefficients_.data() + at(0, j, n_);
    const double diagonal = X[at(j, j, n_)];
    for (std::int32_t i = 0; i < n_; ++i) beta[i] = i == j ? 0.0 : -X[at(i, j, n_)] / diagonal;
  }
  return positiveDefinite();
}

bool ColumnSolver::settle(std::int32_t j, double threshold) {
  const std::int32_t n = n_;
  double* beta = coefficients_.data() + at(0, j, n);
  const double* s = S_ + at(0, j, n);
  const double* lambda = Lambda_ + at(0, j, n);
  double* q = q_.data();
  active_.clear();
  for (std::int32_t i = 0; i < n; ++i) {
    if (beta[i] != 0.0) active_.push_back(i);
  }
  for (std::int32_t round = 0; round < rounds; ++round) {
    bool settled = true;
    const std::int32_t k = static_cast<std::int32_t>(active_.size());
    if (k > 0) {
      // The active coefficients from their own block of W, gathered once:
      // an update then costs k, not n, and the block stays in cache.
      block_.resize(std::size_t(k) * k + 4 * std::size_t(k));
      double* G = block_.data();
      double* b = G + std::size_t(k) * k;
      double* r = b + k;
      double* ell = r + k;
      double* g = ell + k;
      for (std::int32_t a = 0; a < k; ++a) {
        const double* Wa = W_ + at(0, active_[a], n);
        double* Ga = G + at(0, a, k);
        for (std::int32_t c = 0; c < k; ++c) Ga[c] = Wa[active_[c]];
        b[a] = beta[active_[a]];
        r[a] = s[active_[a]];
        ell[a] = lambda[active_[a]];
      }
      std::fill(g, g + k, 0.0);
      for (std::int32_t a = 0; a < k; ++a) {
        if (b[a] != 0.0) addScaled(g, b[a], G + at(0, a, k), k);
      }
      settled = false;
      for (std::int32_t sweep = 0; sweep < activePasses; ++sweep) {
        double moved = 0.0;
        for (std::int32_t a = 0; a < k; ++a) {
          const double* Ga = G + at(0, a, k);
          const double waa = Ga[a];
          const double old = b[a];
          const double updated = softThreshold(r[a] - g[a] + waa * old, ell[a]) / waa;
          if (updated == old) continue;
          const double step = updated - old;
          b[a] = updated;
          addScaled(g, step, Ga, k);
          moved = std::max(moved, std::fabs(step) * waa);
        }
        if (!(moved > threshold)) {
          settled = true;
          break;
        }
      }
      for (std::int32_t a = 0; a < k; ++a) beta[active_[a]] = b[a];
    }
    std::fill(q, q + n, 0.0);
    for (std::int32_t a = 0; a < k; ++a) {
      const double coefficient = beta[active_[a]];
      if (coefficient != 0.0) addScaled(q, coefficient, W_ + at(0, active_[a], n), n);
    }
    // The others: each that violates its optimality condition joins.
    double largest = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      if (i == j || beta[i] != 0.0) continue;
      const double* Wi = W_ + at(0, i, n);
      const double updated = softThreshold(s[i] - q[i], lambda[i]) / Wi[i];
      if (updated == 0.0) continue;
      beta[i] = updated;
      addScaled(q, updated, Wi, n);
      largest = std::max(largest, std::fabs(updated) * Wi[i]);
    }
    active_.clear();
    for (std::int32_t i = 0; i < n; ++i) {
      if (beta[i] != 0.0) active_.push_back(i);
    }
    if (!(largest > threshold)) return settled;
  }
  return false;
}

// Kept out of line: inlined into pass it slowed the coordinate descent of
// the columns that never call it by a fifth (chain, p = 1000, lambda = 0.029,
// tolerance 1e-3: 1.56 s against 1.32 s).
[[gnu::noinline]] bool ColumnSolver::solveExactly(std::int32_t j, double threshold) {
  const std::int32_t n = n_;
  double* beta = coefficients_.data() + at(0, j, n);
  const double* s = S_ + at(0, j, n);
  const double* lambda = Lambda_ + at(0, j, n);
  double* q = q_.data();
  signs_.assign(n, 0.0);
  active_.clear();
  for (std::int32_t i = 0; i < n; ++i) {
    if (beta[i] == 0.0) continue;
    active_.push_back(i);
    signs_[i] = beta[i] > 0.0 ? 1.0 : -1.0;
  }
  // The factor of the active block, its rows in the order of active_: made
  // once for the coefficients the column starts with; a joining coefficient
  // adds a row (k^2), one that leaves is taken out of it ((k - a)^2 for the
  // a-th), where making it anew costs k^3 / 3.
  lower_.resize(std::size_t(n) * n);
  double* L = lower_.data();
  const std::int32_t initial = static_cast<std::int32_t>(active_.size());
  for (std::int32_t a = 0; a < initial; ++a) {
    const double* Wa = W_ + at(0, active_[a], n);
    double* La = L + at(0, a, n);
    for (std::int32_t c = a; c < initial; ++c) La[c] = Wa[active_[c]];
  }
  if (!factorLowerBlock(L, initial, n)) return false;
  block_.resize(std::size_t(n));
  double* x = block_.data();
  // Each change of the set lowers the objective; a limit guards against
  // rounding making a coefficient join and leave again and again.
  for (std::int32_t change = 0; change < 4 * n + 16; ++change) {
    const std::int32_t k = static_cast<std::int32_t>(active_.size());
    if (k > 0) {
      for (std::int32_t a = 0; a < k; ++a) x[a] = s[active_[a]] - lambda[active_[a]] * signs_[active_[a]];
      solveWithLowerFactor(L, x, k, n);
      // The furthest step towards x that keeps every sign: a coefficient
      // that reaches zero on the way leaves the set.
      double step = 1.0;
      std::int32_t leaving = -1;
      for (std::int32_t a = 0; a < k; ++a) {
        const double old = beta[active_[a]];
        if (x[a] * signs_[active_[a]] > 0.0) continue;
        const double reach = old / (old - x[a]);
        if (leaving < 0 || reach < step) {
          step = reach;
          leaving = a;
        }
      }
      if (leaving < 0) {
        for (std::int32_t a = 0; a < k; ++a) beta[active_[a]] = x[a];
      } else {
        // From the last position down, so that the positions still to
        // remove stay where they are. A coefficient that has just joined
        // stays at zero when the step is zero (another of its batch leaves).
        for (std::int32_t a = k - 1; a >= 0; --a) {
          const std::int32_t i = active_[a];
          const double moved = a == leaving ? 0.0 : beta[i] + step * (x[a] - beta[i]);
          if (moved * signs_[i] > 0.0 || (a != leaving && moved == 0.0 && beta[i] == 0.0)) {
            beta[i] = moved;
            continue;
          }
          beta[i] = 0.0;
          signs_[i] = 0.0;
          removeFromFactor(L, static_cast<std::int32_t>(active_.size()), n, a, x);
          active_.erase(active_.begin() + a);
        }
        continue;
      }
    }
    std::fill(q, q + n, 0.0);
    for (std::int32_t a = 0; a < k; ++a) addScaled(q, beta[active_[a]], W_ + at(0, active_[a], n), n);
    joining_.clear();
    for (std::int32_t i = 0; i < n; ++i) {
      if (i == j || beta[i] != 0.0) continue;
      const double violation = std::fabs(s[i] - q[i]) - lambda[i];
      if (violation > threshold) joining_.push_back({violation, i});
    }
    if (joining_.empty()) return true;
    // The most violating join, a batch that grows with the set: each round
    // reads W's active columns once for q.
    const std::size_t batch = std::min(joining_.size(), std::size_t(std::max(1, k / joinShare)));
    std::partial_sort(joining_.begin(), joining_.begin() + batch, joining_.end(),
                      [](const Violation& a, const Violation& b) {
                        return a.amount > b.amount || (a.amount == b.amount && a.index < b.index);
                      });
    const std::int32_t size = static_cast<std::int32_t>(active_.size());
    for (std::size_t b = 0; b < batch; ++b) {
      const std::int32_t joining = joining_[b].index;
      signs_[joining] = s[joining] - q[joining] > 0.0 ? 1.0 : -1.0;
      active_.push_back(joining);
    }
    // Their rows of the block, then of its factor.
    const std::int32_t grown = static_cast<std::int32_t>(active_.size());
    for (std::int32_t a = size; a < grown; ++a) {
      const double* Wa = W_ + at(0, active_[a], n);
      for (std::int32_t c = 0; c <= a; ++c) L[at(a, c, n)] = Wa[active_[c]];
    }
    if (!extendLowerFactor(L, size, grown - size, n)) return false;
  }
  return false;
}

double ColumnSolver::column(std::int32_t j, double threshold) {
  const std::int32_t n = n_;
  const double* beta = coefficients_.data() + at(0, j, n);
  const double* q = q_.data();
  // Coordinate descent serves where it settles within its budget. Where W is
  // nearly singular (fewer samples than variables, tiny penalties) it may
  // not, and an inexact lasso can leave the Schur complement of W_jj
  // non-positive: the column is then solved exactly (tighter on each
  // attempt), which keeps W positive definite.
  double exactness = exactness_;
  for (std::int32_t attempt = 0; attempt < 3; ++attempt, threshold *= 0.01, exactness *= 0.01) {
    const bool settled = !exact_ && attempt == 0 && settle(j, threshold);
    if (!settled && !solveExactly(j, exact_ ? exactness : threshold)) continue;
    double quadratic = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      if (i != j) quadratic = quadratic + q[i] * beta[i];
    }
    if (!(W_[at(j, j, n)] - quadratic > 0.0)) continue;
    double change = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      if (i == j) continue;
      change = std::max(change, std::fabs(q[i] - W_[at(i, j, n)]));
      W_[at(i, j, n)] = q[i];
      W_[at(j, i, n)] = q[i];
    }
    return change;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

double ColumnSolver::pass(double threshold, StopRequest& stop) {
  double change = 0.0;
  for (std::int32_t j = 0; j < n_; ++j) {
    if (stop.check()) throw Interrupted("the solve was interrupted");
    const double moved = column(j, threshold);
    if (!(moved <= change)) change = moved;
  }
  return change;
}

bool ColumnSolver::recover(double* X) const {
  const std::int32_t n = n_;
  for (std::int32_t j = 0; j < n; ++j) {
    const double* beta = coefficients_.data() + at(0, j, n);
    const double* Wj = W_ + at(0, j, n);
    double quadratic = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
      if (i != j) quadratic = quadratic + Wj[i] * beta[i];
    }
    const double schur = Wj[j] - quadratic;
    if (!(schur > 0.0)) return false;
    const double diagonal = 1.0 / schur;
    double* Xj = X + at(0, j, n);
    // (A zero coefficient gives +0, not -0.)
    for (std::int32_t i = 0; i < n; ++i) Xj[i] = i == j ? diagonal : beta[i] == 0.0 ? 0.0 : -beta[i] * diagonal;
  }
  for (std::int32_t j = 0; j < n; ++j) {
    for (std::int32_t i = 0; i < j; ++i) {
      const double mean = 0.5 * (X[at(i, j, n)] + X[at(j, i, n)]);
      X[at(i, j, n)] = mean;
      X[at(j, i, n)] = mean;
    }
  }
  return true;
}

std::int64_t ColumnSolver::nonZeros() const {
  std::int64_t count = 0;
  for (double b : coefficients_) count += b != 0.0 ? 1 : 0;
  return count;
}

}  // namespace

ComponentResult solveByColumns(double* X, double* W, bool haveW, bool warm, const Subproblem& problem,
                               const Options& options, double optimalityScale, std::int32_t component,
                               std::int32_t threads, const std::function<void(const Progress&)>& report,
                               StopRequest& stop) {
  const auto started = std::chrono::steady_clock::now();
  const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  const std::int32_t n = problem.n;
  const std::size_t blockSize = std::size_t(n) * n;
  const std::vector<double> start(X, X + blockSize);
  std::vector<double> trialX(blockSize), trialW(blockSize);
  ComponentResult result;
  ColumnSolver solver(W, problem);
  // The start first, as Newton's first iteration sees it: it may be optimal
  // already (a penalty at the largest |S_ij| of a pair).
  std::copy(X, X + blockSize, trialX.begin());
  if (haveW) std::copy(W, W + blockSize, trialW.begin());
  result = assessComponent(trialX.data(), trialW.data(), haveW, problem, options, optimalityScale,
                           options.maxIterations == 0, stop);
  std::copy(trialW.begin(), trialW.end(), W);
  if (report) {
    report(Progress{component, n, 0, result.objective, result.subgradient / optimalityScale, 0, 0, 0.0, seconds()});
  }
  if (result.reason != Reason::iterationLimit || options.maxIterations == 0) return result;
  // Each start factors W once, uninterruptible: asked before it and after.
  if (stop.check()) throw Interrupted("the solve was interrupted");
  bool shrunk = false;
  bool ready = (warm && solver.warmStart(X)) || solver.coldStart(shrunk);
  const double goal = options.tolerance * optimalityScale / problem.weightOf(0);
  // A start that had to be shrunk is nearly singular: coordinate descent
  // would lose positive definiteness in the first pass (at p = 150, n = 64,
  // lambda = 1e-3 that failed pass took 0.6-0.9 s of 2.5 s).
  const double exactness = 1e-3 * goal;
  if (ready && shrunk) solver.solveExactlyFromNowOn(exactness);
  if (stop.check()) throw Interrupted("the solve was interrupted");
  // From here on W is the passes' own (the dual iterate), X untouched.
  const auto byNewton = [&](bool fromStart, std::int32_t passes) {
    if (fromStart) {
      std::copy(start.begin(), start.end(), X);
    } else {
      std::copy(trialX.begin(), trialX.end(), X);
      std::copy(trialW.begin(), trialW.end(), W);
    }
    Options rest = options;
    rest.maxIterations = options.maxIterations - passes;
    // Newton's lines go on from the passes' count; its first (the point it
    // starts from) has been reported already.
    std::function<void(const Progress&)> onward;
    if (report) {
      onward = [&](const Progress& line) {
        if (line.iteration == 0) return;
        Progress shifted = line;
        shifted.iteration += passes;
        report(shifted);
      };
    }
    ComponentResult finished =
        solveComponent(X, W, !fromStart, problem, rest, optimalityScale, component, threads, onward, stop);
    finished.iterations += passes;
    return finished;
  };
  if (!ready) return byNewton(true, 0);
  const bool finish = options.method == Method::automatic;
  // The lasso of each column is solved to a share of the last pass's change:
  // loose while W moves, down to a tenth of the goal.
  double lastChange = 0.0;
  for (std::int32_t j = 0; j < n; ++j) {
    for (std::int32_t i = 0; i < j; ++i) lastChange = std::max(lastChange, std::fabs(W[at(i, j, n)]));
  }
  std::vector<double> changes;
  for (std::int32_t pass = 1;; ++pass) {
    double change = solver.pass(std::max(0.1 * goal, 0.1 * lastChange), stop);
    if (!(change >= 0.0) && !solver.exact()) {
      // This pass again, every column solved exactly, from the cold start:
      // exact updates keep W positive definite only from a W inside |W - S|
      // <= Lambda, which a warm start from a larger penalty is not.
      solver.solveExactlyFromNowOn(exactness);
      if (stop.check()) throw Interrupted("the solve was interrupted");
      if (solver.coldStart(shrunk)) change = solver.pass(std::max(0.1 * goal, 0.1 * lastChange), stop);
      if (stop.check()) throw Interrupted("the solve was interrupted");
    }
    const bool failed = !(change >= 0.0);
    changes.push_back(failed ? 0.0 : change);
    lastChange = change;
    // Where the passes gain less than tenfold over the last stallPasses, the
    // problem is ill-conditioned (fewer samples than variables, tiny
    // penalties): Newton finishes from the point reached.
    // A pass that could not keep W positive definite ends them too, the point
    // recovered from W and the coefficients as they are (Newton starts from
    // the start where that is no positive definite X).
    const std::int32_t window = solver.exact() ? exactStallPasses : stallPasses;
    const bool stalled =
        failed ||
        (finish && pass > window && change > 0.1 * changes[static_cast<std::size_t>(pass - 1 - window)]);
    const bool last = pass >= options.maxIterations;
    double objective = std::numeric_limits<double>::quiet_NaN();
    double optimality = objective;
    if (change <= goal || stalled || last) {
      bool assessed = solver.recover(trialX.data());
      if (assessed) {
        try {
          result = assessComponent(trialX.data(), trialW.data(), false, problem, options, optimalityScale,
                                   last && !stalled, stop);
          objective = result.objective;
          optimality = result.subgradient / optimalityScale;
        } catch (const InvalidStart&) {
          assessed = false;
        }
      }
      // Optimal (or unbounded), or the best point at the pass limit.
      if (assessed && (result.reason != Reason::iterationLimit || (last && !stalled))) {
        std::copy(trialX.begin(), trialX.end(), X);
        std::copy(trialW.begin(), trialW.end(), W);
        result.iterations = pass;
        if (report) report(Progress{component, n, pass, objective, optimality, solver.nonZeros(), 0, 0.0, seconds()});
        return result;
      }
      if (stalled) {
        if (report) report(Progress{component, n, pass, objective, optimality, solver.nonZeros(), 0, 0.0, seconds()});
        return byNewton(!assessed, pass);
      }
      if (last) {
        // No usable point from the passes: the start, as it was.
        std::copy(start.begin(), start.end(), X);
        result = assessComponent(X, W, false, problem, options, optimalityScale, true, stop);
        result.iterations = pass;
        return result;
      }
    }
    if (report) report(Progress{component, n, pass, objective, optimality, solver.nonZeros(), 0, 0.0, seconds()});
  }
}

}  // namespace covariance
