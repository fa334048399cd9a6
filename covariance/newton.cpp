// Proximal Newton on one connected component.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include "lapack.h"
#include "subproblem.h"

namespace covariance {
namespace {

// Armijo's constant: a step must achieve this share of the decrease that the
// direction's first-order model predicts.
constexpr double sufficientDecrease = 1e-3;
// The step halves at most this many times (down to about 1e-12).
constexpr int maxHalvings = 40;
// Evaluations of F that differ by less than this many units of rounding of
// its terms' magnitudes are taken as equal by the step test.
constexpr double roundingUnits = 64.0;

// Column-major index, widened before the multiplication so that large n cannot overflow 32 bits:
// row 2, column 3 with n = 5 is element 17.
inline std::size_t at(std::int32_t row, std::int32_t column, std::int32_t n) {
  return row + static_cast<std::size_t>(column) * n;
}

// Copies the upper triangle of an m x m matrix to its lower triangle.
void mirrorUpper(double* A, std::int32_t m) {
  for (std::int32_t c = 0; c < m; ++c) {
    for (std::int32_t r = 0; r < c; ++r) A[at(c, r, m)] = A[at(r, c, m)];
  }
}

// With A = R' R, det A is the squared product of R's diagonal; summing logarithms avoids overflow
// of that product. A diagonal of 2 and 3 gives 2 (log 2 + log 3) = log 36.
double logDetFromFactor(const double* R, std::int32_t m) {
  double sum = 0.0;
  for (std::int32_t i = 0; i < m; ++i) sum = sum + std::log(R[at(i, i, m)]);
  return 2.0 * sum;
}

// Holds the current iterate: X_, its inverses W_ and logDet_ must agree whenever a Newton
// iteration begins. A candidate step lives only in trial_ and trialLogDet_ until it is accepted,
// so a rejected step leaves the iterate untouched.
class ComponentSolver {
 public:
  // X and W are the caller's storage and change in place; the problem is held by reference and
  // must outlive the solver. Members initialise in declaration order, so K_ and blockSize_ have to
  // stay declared before the vectors sized from them.
  ComponentSolver(double* X, double* W, const Subproblem& problem, std::int32_t threads)
      : X_(X), W_(W), problem_(problem), n_(problem.n), K_(problem.K), blockSize_(std::size_t(n_) * n_),
        position_(K_), trial_(K_), logDet_(K_, 0.0), trialLogDet_(K_, 0.0),
        G_(blockSize_), D_(blockSize_) {
    for (std::int32_t t = 0; t < K_; ++t) {
      const auto& variables = problem.observed[t];
      const std::size_t m = variables.size();
      trial_[t].resize(m * m);
      // Variables the set does not observe keep -1: with n = 4 and observed variables 1 and 3, the
      // map is -1, 0, -1, 1.
      position_[t].assign(n_, -1);
      for (std::size_t a = 0; a < m; ++a) position_[t][variables[a]] = static_cast<std::int32_t>(a);
    }
    // With one thread the team stays null, and the row updates of computeDirection run on the
    // calling thread.
    if (threads > 1) work_.team = std::make_unique<Team>(threads);
  }

  ComponentResult run(bool haveW, const Options& options, double optimalityScale, std::int32_t component,
                      const std::function<void(const Progress&)>& report, StopRequest& stop);

 private:
  std::int32_t size(std::int32_t t) const { return static_cast<std::int32_t>(problem_.observed[t].size()); }

  // Loads X[O_t], with the active entries moved by step * D, into trial_[t]
  // (upper triangle) and factors it; false when it is not positive definite.
  bool factorTrial(std::int32_t t, double step, bool moved);
  // W_t from the factor in trial_[t], which it overwrites.
  void invertTrial(std::int32_t t, StopRequest& stop);
  // sum_ij Ssum_ij X_ij + Lambda_ij |X_ij| (Ssum = sum_t w_t S_t) and the sum
  // of its terms' magnitudes.
  void linearPart(double* value, double* magnitude) const;
  void computeGradient();
  double largestSubgradient() const;
  double dualityGap(double objective);

  double* X_;
  double* W_;
  const Subproblem& problem_;
  const std::int32_t n_, K_;
  const std::size_t blockSize_;
  std::vector<std::vector<std::int32_t>> position_;  // per set: variable -> row in X[O_t], or -1
  // Per set an m x m buffer that holds in turn a trial matrix, its factor and its inverse;
  // dualityGap reuses it as scratch.
  std::vector<std::vector<double>> trial_;
  std::vector<double> logDet_, trialLogDet_;
  std::vector<double> G_, D_;
  // Its active list, filled by computeDirection, also tells the line search and the update of X
  // which entries D_ may move.
  DirectionWork work_;
};

bool ComponentSolver::factorTrial(std::int32_t t, double step, bool moved) {
  const auto& variables = problem_.observed[t];
  const std::int32_t m = size(t);
  double* A = trial_[t].data();
  if (problem_.fullyObserved(t)) {
    // The copy includes the lower triangle, which is harmless: the factorisation reads and writes
    // only the upper one.
    std::copy(X_, X_ + blockSize_, A);
  } else {
    for (std::int32_t b = 0; b < m; ++b) {
      for (std::int32_t a = 0; a <= b; ++a) A[at(a, b, m)] = X_[at(variables[a], variables[b], n_)];
    }
  }
  if (moved) {
    const auto& position = position_[t];
    // D_ is zero off the active list, so the other entries keep their values from X_. Active
    // entries have row <= column; they land in the upper triangle of the compact matrix only while
    // the observed variables are listed in ascending order.
    for (const ActiveEntry& entry : work_.active) {
      const std::int32_t a = position[entry.row];
      const std::int32_t b = position[entry.column];
      if (a < 0 || b < 0) continue;
      const std::size_t e = at(entry.row, entry.column, n_);
      A[at(a, b, m)] = X_[e] + step * D_[e];
    }
  }
  if (!factorUpper(A, m)) return false;
  trialLogDet_[t] = logDetFromFactor(A, m);
  // A factor whose diagonal underflows or overflows gives no usable log det.
  return std::isfinite(trialLogDet_[t]);
}

void ComponentSolver::invertTrial(std::int32_t t, StopRequest& stop) {
  const auto& variables = problem_.observed[t];
  const std::int32_t m = size(t);
  double* A = trial_[t].data();
  // An interruption thrown here leaves W_t as it was, since the result is copied into it only
  // afterwards.
  invertFromFactor(A, m, [&] {
    if (stop.check()) throw Interrupted("the solve was interrupted");
  });
  double* Wt = W_ + t * blockSize_;
  if (problem_.fullyObserved(t)) {
    std::copy(A, A + blockSize_, Wt);
    mirrorUpper(Wt, n_);
    return;
  }
  // Only the observed rows and columns are written. computeGradient subtracts the whole block, so
  // the remaining entries of W_t must already be zero.
  for (std::int32_t b = 0; b < m; ++b) {
    for (std::int32_t a = 0; a <= b; ++a) {
      const double value = A[at(a, b, m)];
      Wt[at(variables[a], variables[b], n_)] = value;
      Wt[at(variables[b], variables[a], n_)] = value;
    }
  }
}

void ComponentSolver::linearPart(double* value, double* magnitude) const {
  const double* S = problem_.summedS();
  const double* Lambda = problem_.Lambda.data();
  double diagonal = 0.0, offDiagonal = 0.0, size = 0.0;
  for (std::int32_t c = 0; c < n_; ++c) {
    for (std::int32_t r = 0; r < c; ++r) {
      const std::size_t e = at(r, c, n_);
      const double smooth = S[e] * X_[e];
      const double penalty = Lambda[e] * std::fabs(X_[e]);
      // Each off-diagonal pair is visited once and doubled. S = 1, X = -2 and Lambda = 0.5 give a
      // smooth part of -2 and a penalty of 1: the pair adds -2 to the value but 6 to the
      // magnitude, which shows how much cancellation the value hides.
      offDiagonal = offDiagonal + (smooth + penalty);
      size = size + 2.0 * (std::fabs(smooth) + penalty);
    }
    const std::size_t e = at(c, c, n_);
    const double smooth = S[e] * X_[e];
    const double penalty = Lambda[e] * std::fabs(X_[e]);
    diagonal = diagonal + (smooth + penalty);
    size = size + (std::fabs(smooth) + penalty);
  }
  *value = diagonal + 2.0 * offDiagonal;
  *magnitude = size;
}

void ComponentSolver::computeGradient() {
  const double* S = problem_.summedS();
  // G = sum_t w_t (S_t - W_t), the gradient of the objective without its penalty, over both
  // triangles.
  std::copy(S, S + blockSize_, G_.begin());
  for (std::int32_t t = 0; t < K_; ++t) {
    const double* Wt = W_ + t * blockSize_;
    const double w = problem_.weightOf(t);
    for (std::size_t e = 0; e < blockSize_; ++e) G_[e] = G_[e] - w * Wt[e];
  }
}

// The largest entry of the subgradient with the smallest magnitude, zero exactly at a minimiser.
// Symmetry makes the upper triangle enough.
double ComponentSolver::largestSubgradient() const {
  const double* Lambda = problem_.Lambda.data();
  double largest = 0.0;
  for (std::int32_t c = 0; c < n_; ++c) {
    for (std::int32_t r = 0; r <= c; ++r) {
      const std::size_t e = at(r, c, n_);
      const double g = G_[e];
      double magnitude;
      if (X_[e] > 0.0) {
        magnitude = std::fabs(g + Lambda[e]);
      } else if (X_[e] < 0.0) {
        magnitude = std::fabs(g - Lambda[e]);
      } else {
        // At X = 0 the penalty can cancel a gradient of up to Lambda: with Lambda = 0.5, g = 0.3
        // gives 0 and g = 0.7 gives 0.2.
        magnitude = std::max(std::fabs(g) - Lambda[e], 0.0);
      }
      // NaN propagates (std::max would drop it).
      if (!(magnitude <= largest)) largest = magnitude;
    }
  }
  return largest;
}

// The dual point Z_t = W_t - S_t + E_t, where E spreads, evenly over the sets
// that cover each entry (E_t the same for each), what clipping -G = sum_t w_t
// (W_t - S_t) into [-Lambda, Lambda] changes: sum_t w_t Z_t is within the
// penalty, and F(X) >= sum_t w_t [log det(S_t + Z_t) + |O_t|] for every X.
double ComponentSolver::dualityGap(double objective) {
  const double* Lambda = problem_.Lambda.data();
  std::vector<double> excess(blockSize_);
  for (std::size_t e = 0; e < blockSize_; ++e) {
    const double minusG = -G_[e];
    const double clipped = std::min(std::max(minusG, -Lambda[e]), Lambda[e]);
    double covering = 0.0;
    for (std::int32_t t = 0; t < K_; ++t) {
      if (problem_.mask[t * blockSize_ + e] != 0) covering = covering + problem_.weightOf(t);
    }
    // For -G = 0.8, Lambda = 0.5 and covering weights summing to 2, the excess is (0.5 - 0.8) / 2
    // = -0.15; weighted over the sets it removes exactly 0.3. An entry that no set covers gets
    // none.
    excess[e] = covering > 0.0 ? (clipped - minusG) / covering : 0.0;
  }
  double dual = 0.0;
  for (std::int32_t t = 0; t < K_; ++t) {
    const auto& variables = problem_.observed[t];
    const std::int32_t m = size(t);
    const double* Wt = W_ + t * blockSize_;
    double* A = trial_[t].data();
    for (std::int32_t b = 0; b < m; ++b) {
      for (std::int32_t a = 0; a <= b; ++a) {
        const std::size_t e = at(variables[a], variables[b], n_);
        // This is S_t + Z_t: S_t cancels, leaving W_t + E_t.
        A[at(a, b, m)] = Wt[e] + excess[e];
      }
    }
    // Clipping can cost positive definiteness; the point then gives no lower bound, and the gap is
    // reported as infinite.
    if (!factorUpper(A, m)) return std::numeric_limits<double>::infinity();
    dual = dual + problem_.weightOf(t) * (logDetFromFactor(A, m) + m);
  }
  const double gap = objective - dual;
  return std::isfinite(gap) ? gap : std::numeric_limits<double>::infinity();
}

ComponentResult ComponentSolver::run(bool haveW, const Options& options, double optimalityScale,
                                     std::int32_t component, const std::function<void(const Progress&)>& report,
                                     StopRequest& stop) {
  const auto started = std::chrono::steady_clock::now();
  ComponentResult result;
  for (std::int32_t t = 0; t < K_; ++t) {
    if (stop.check()) throw Interrupted("the solve was interrupted");
    // The factorisation runs even when the caller supplies W, because it tests the start and
    // yields the log determinants; only the inversion can be skipped.
    if (!factorTrial(t, 0.0, false)) {
      throw InvalidStart("X0 is not positive definite on the variables of data set " +
                                  std::to_string(t + 1));
    }
    logDet_[t] = trialLogDet_[t];
    if (stop.check()) throw Interrupted("the solve was interrupted");
    if (!haveW) invertTrial(t, stop);
  }
  const double* S = problem_.summedS();
  const double* Lambda = problem_.Lambda.data();
  // Seeding with the component's index gives each component its own sequence, independent of the
  // order in which components are solved.
  std::seed_seq seeds{options.seed, static_cast<std::uint32_t>(component)};
  std::mt19937 generator(seeds);

  std::int64_t activeCount = 0;
  std::int32_t sweepsRun = 0;
  double lastStep = 0.0;
  // The loop ends only by a break or an exception. Optimality is tested before the iteration
  // limit, so an iterate that converges on the last permitted iteration counts as optimal, and a
  // limit of 0 only evaluates the start.
  for (std::int32_t iteration = 0;; ++iteration) {
    if (stop.check()) throw Interrupted("the solve was interrupted");
    double linear, linearSize;
    linearPart(&linear, &linearSize);
    double logDetSum = 0.0, logDetSize = 0.0;
    for (std::int32_t t = 0; t < K_; ++t) {
      const double weighted = problem_.weightOf(t) * logDet_[t];
      logDetSum = logDetSum + weighted;
      logDetSize = logDetSize + std::fabs(weighted);
    }
    const double objective = linear - logDetSum;
    computeGradient();
    const double subgradient = largestSubgradient();
    const double optimality = subgradient / optimalityScale;
    result.iterations = iteration;
    result.subgradient = subgradient;
    result.objective = objective;
    if (report) {
      // Reported before the stopping tests, so the start and the final iterate appear too. The
      // active count, sweeps and step are those that led to this iterate, hence zero at iteration
      // 0.
      report(Progress{component, n_, iteration, objective, optimality, activeCount, sweepsRun, lastStep,
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()});
    }
    if (optimality <= options.tolerance) {
      result.reason = Reason::optimal;
      break;
    }
    // X is positive definite on every O_t, so F(s X) = s linear - sum_t w_t |O_t| log s - ...
    // falls without bound as s grows when linear <= 0.
    if (linear <= 0.0) {
      result.reason = Reason::unbounded;
      break;
    }
    if (iteration >= options.maxIterations) {
      result.reason = Reason::iterationLimit;
      break;
    }

    const SweepSchedule& schedule = options.sweeps;
    // The sum is formed in 64 bits before it is capped. With firstSweeps 2, sweepGrowth 3 and
    // maxSweeps 10, iterations 0 to 3 get 2, 5, 8 and 10 sweeps.
    const std::int64_t sweeps = std::min<std::int64_t>(
        std::int64_t{schedule.firstSweeps} + std::int64_t{schedule.sweepGrowth} * iteration, schedule.maxSweeps);
    const double ratio = std::min(schedule.stopRatio, schedule.ratioScale * optimality);
    // The model is solved more tightly as the iterate improves: at optimality 1e-4 with modelRatio
    // 0.1, the target is 0.01 of the subgradient. It uses the unscaled subgradient because
    // modelResidual is compared with it directly.
    const double target = std::min(schedule.modelRatio, std::sqrt(optimality)) * subgradient;
    sweepsRun = computeDirection(D_.data(), problem_, X_, W_, G_.data(), static_cast<std::int32_t>(sweeps), ratio,
                                 target, generator, work_, stop);
    activeCount = static_cast<std::int64_t>(work_.active.size());

    // The decrease the direction promises to first order, penalty included.
    double predicted = 0.0;
    bool moves = false;
    for (const ActiveEntry& entry : work_.active) {
      const std::size_t e = at(entry.row, entry.column, n_);
      if (D_[e] != 0.0) moves = true;
      // An off-diagonal active entry stands for itself and its mirror image. With G = -1, D = 0.5,
      // Lambda = 0.2 and X = 0 it predicts 2 (-0.5 + 0.1) = -0.8.
      const double weight = entry.row == entry.column ? 1.0 : 2.0;
      predicted = predicted +
                  weight * (G_[e] * D_[e] + Lambda[e] * (std::fabs(X_[e] + D_[e]) - std::fabs(X_[e])));
    }
    if (!moves) {
      result.reason = Reason::zeroDirection;
      break;
    }

    // Near the optimum the true decrease can fall below the rounding of F; without this allowance
    // good steps would be rejected there.
    const double margin = roundingUnits * std::numeric_limits<double>::epsilon() * (linearSize + logDetSize);
    // Sums the change of each term instead of subtracting two objectives, which would lose small
    // decreases to cancellation. On success trial_ holds the factors for exactly this step, which
    // the inversion after acceptance relies on.
    const auto sufficient = [&](double step) {
      for (std::int32_t t = 0; t < K_; ++t) {
        if (stop.check()) throw Interrupted("the solve was interrupted");
        // A step that leaves the positive definite matrices fails like one without enough
        // decrease, so halving also keeps X feasible.
        if (!factorTrial(t, step, true)) return false;
      }
      double change = 0.0;
      for (const ActiveEntry& entry : work_.active) {
        const std::size_t e = at(entry.row, entry.column, n_);
        const double weight = entry.row == entry.column ? 1.0 : 2.0;
        const double moved = X_[e] + step * D_[e];
        change = change + weight * (S[e] * (step * D_[e]) + Lambda[e] * (std::fabs(moved) - std::fabs(X_[e])));
      }
      for (std::int32_t t = 0; t < K_; ++t) change = change - problem_.weightOf(t) * (trialLogDet_[t] - logDet_[t]);
      // For predicted = -0.8 and step 0.5, the change must be at most -0.0004 plus the margin. A
      // NaN change compares false and rejects the step.
      return change <= sufficientDecrease * step * predicted + margin;
    };
    double step = 1.0;
    bool accepted = sufficient(step);
    for (int halvings = 0; !accepted && halvings < maxHalvings; ++halvings) {
      step *= 0.5;
      accepted = sufficient(step);
    }
    // X_, W_ and logDet_ still describe the last accepted iterate, so the result stays consistent.
    if (!accepted) {
      result.reason = Reason::noDecrease;
      break;
    }
    lastStep = step;
    for (const ActiveEntry& entry : work_.active) {
      const std::size_t e = at(entry.row, entry.column, n_);
      // The same expression as in factorTrial, so that the stored X is the matrix whose factor is
      // about to be inverted. Both triangles are written to keep X symmetric.
      const double moved = X_[e] + step * D_[e];
      X_[e] = moved;
      X_[at(entry.column, entry.row, n_)] = moved;
    }
    for (std::int32_t t = 0; t < K_; ++t) {
      // The accepted log determinants are kept before the factors are overwritten by their
      // inverses.
      logDet_[t] = trialLogDet_[t];
      if (stop.check()) throw Interrupted("the solve was interrupted");
      invertTrial(t, stop);
    }
  }
  // Each break comes after the gradient and objective were computed and before X moves, so G_, W_
  // and the objective belong to the same iterate here. trial_ is free to be overwritten by now.
  result.dualityGap = dualityGap(result.objective);
  return result;
}

}  // namespace

ComponentResult solveComponent(double* X, double* W, bool haveW, const Subproblem& problem, const Options& options,
                               double optimalityScale, std::int32_t component, std::int32_t threads,
                               const std::function<void(const Progress&)>& report, StopRequest& stop) {
  // The solver's buffers and any threads last for this one component and are released on return or
  // when run throws; the estimate remains in X and W.
  ComponentSolver solver(X, W, problem, threads);
  return solver.run(haveW, options, optimalityScale, component, report, stop);
}

}  // namespace covariance
