// Cyclic block coordinate descent on working sets: row j of B moves to the
// exact minimiser of the objective with every other row fixed, normprox's
// shrinkage of b_j - a_j'E / ||a_j||^2 with threshold lambda / ||a_j||^2, and
// the residual E = W B - Y follows by a rank-one update.
//
// A round solves the problem restricted to a working set: the non-zero rows
// and the zero rows that violate their condition ||a_j'E||_q* <= lambda, the
// nearest first (at most as many as are non-zero, at least 10, and never a
// smaller set than the round before), to a gap of 3/10 of the whole problem's
// gap at the round's start; then the whole problem's gap, which alone decides
// the stop, is evaluated on a residual recomputed from B. Every 5 passes
// inside a round, Anderson extrapolation of the last passes' iterates replaces
// B when it lowers the objective. On the 500 x 10000 benchmark (T = 20, tolerance
// 1e-8), this takes 105 passes and 1.7 s where a full pass followed by passes
// over the non-zero rows until they settle took 134 passes and 2.0 s.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "blas.h"
#include "normprox.h"
#include "working.h"

namespace multitask {
namespace detail {
namespace {

constexpr std::int32_t smallestWorkingSet = 10;
constexpr double innerGapFraction = 0.3;
// Passes between extrapolations, and the number of differences each uses.
constexpr std::int32_t andersonDepth = 5;

// One pass of row updates over s packed columns (n x s, squared norms) and
// their rows (s x T row-major) against the residual E (n x T).
class RowUpdater {
 public:
  explicit RowUpdater(const Problem& problem)
      : p_(problem), g_(problem.T), v_(problem.T), x_(problem.T), delta_(problem.T) {}

  void pass(const double* A, const std::vector<double>& squaredNorms, std::int32_t s, double* rows, double* E) {
    const std::int32_t n = p_.n;
    const std::int32_t T = p_.T;
    for (std::int32_t j = 0; j < s; ++j) {
      const double* a = A + static_cast<std::int64_t>(j) * n;
      double* b = rows + static_cast<std::int64_t>(j) * T;
      const double squaredNorm = squaredNorms[j];
      blas::gemv(true, n, T, 1.0, E, n, a, 0.0, g_.data());
      for (std::int32_t k = 0; k < T; ++k) v_[k] = b[k] - g_[k] / squaredNorm;
      const double threshold = p_.lambda / squaredNorm;
      shrinkStep(x_.data(), v_.data(), 1, &threshold, p_);
      bool moved = false;
      for (std::int32_t k = 0; k < T; ++k) {
        delta_[k] = x_[k] - b[k];
        moved = moved || delta_[k] != 0;
      }
      if (!moved) continue;
      std::copy(x_.begin(), x_.end(), b);
      blas::ger(n, T, 1.0, a, delta_.data(), E, n);
    }
  }

 private:
  const Problem& p_;
  std::vector<double> g_, v_, x_, delta_;
};

bool isZero(const double* b, std::int32_t T) {
  for (std::int32_t k = 0; k < T; ++k) {
    if (b[k] != 0) return false;
  }
  return true;
}

// E = A rows - Y for the n x s columns A and the rows side by side (s x T
// row-major, which is rows' as a column-major T x s matrix).
void residualOf(double* E, const Problem& p, const double* A, std::int32_t s, const double* rows) {
  const std::int64_t count = static_cast<std::int64_t>(p.n) * p.T;
  if (s == 0) {
    for (std::int64_t i = 0; i < count; ++i) E[i] = -p.Y[i];
    return;
  }
  std::copy(p.Y, p.Y + count, E);
  blas::gemm(false, true, p.n, p.T, s, 1.0, A, p.n, rows, p.T, -1.0, E, p.n);
}

// Solves the small system C z = 1 (K x K, symmetric positive semi-definite)
// by elimination with partial pivoting and returns z / sum(z) in weights;
// false when C is too near singular for weights worth trying.
bool andersonWeights(std::vector<double> C, std::int32_t K, std::vector<double>& weights) {
  double trace = 0;
  for (std::int32_t i = 0; i < K; ++i) trace += C[i + i * K];
  if (!(trace > 0)) return false;
  std::vector<double> z(static_cast<std::size_t>(K), 1.0);
  for (std::int32_t col = 0; col < K; ++col) {
    std::int32_t pivot = col;
    for (std::int32_t i = col + 1; i < K; ++i) {
      if (std::fabs(C[i + col * K]) > std::fabs(C[pivot + col * K])) pivot = i;
    }
    if (!(std::fabs(C[pivot + col * K]) > 1e-14 * trace)) return false;
    if (pivot != col) {
      for (std::int32_t k = 0; k < K; ++k) std::swap(C[col + k * K], C[pivot + k * K]);
      std::swap(z[col], z[pivot]);
    }
    for (std::int32_t i = col + 1; i < K; ++i) {
      const double factor = C[i + col * K] / C[col + col * K];
      for (std::int32_t k = col; k < K; ++k) C[i + k * K] -= factor * C[col + k * K];
      z[i] -= factor * z[col];
    }
  }
  for (std::int32_t col = K - 1; col >= 0; --col) {
    double sum = z[col];
    for (std::int32_t k = col + 1; k < K; ++k) sum -= C[col + k * K] * z[k];
    z[col] = sum / C[col + col * K];
  }
  double total = 0;
  for (double value : z) total += value;
  if (!std::isfinite(total) || total == 0) return false;
  weights.resize(static_cast<std::size_t>(K));
  for (std::int32_t k = 0; k < K; ++k) weights[k] = z[k] / total;
  return true;
}

// The rounds' inner solver over s packed columns and their rows.
class WorkingSetSolver {
 public:
  WorkingSetSolver(Solve& solve, double* residual)
      : solve_(solve), p_(solve.problem()), residual_(residual), updater_(p_) {}

  // Runs passes over the packed columns until the restricted problem's gap is
  // at most `target`, or the pass count reaches the cap; updates rows (s x T
  // row-major) and the residual. Returns true when the residual was last
  // recomputed from the rows, not updated.
  bool run(const double* A, const std::vector<double>& squaredNorms, std::int32_t s, double* rows,
           double target, std::int32_t& passes) {
    const std::int32_t T = p_.T;
    const std::int64_t size = static_cast<std::int64_t>(s) * T;
    const std::int64_t residualCount = static_cast<std::int64_t>(p_.n) * T;
    history_.assign(static_cast<std::size_t>((andersonDepth + 1) * size), 0.0);
    std::copy(rows, rows + size, history_.begin());
    std::int32_t stored = 1;
    bool fresh = true;
    while (!solve_.capped(passes)) {
      updater_.pass(A, squaredNorms, s, rows, residual_);
      ++passes;
      solve_.askInterrupt();
      std::copy(rows, rows + size, history_.begin() + stored * size);
      ++stored;

      fresh = false;
      if (stored <= andersonDepth) continue;
      // The residual afresh, the extrapolated point in its place when that
      // is better, and the restricted problem's gap.
      residualOf(residual_, p_, A, s, rows);
      extrapolate(A, s, rows, size, residualCount);
      std::copy(rows, rows + size, history_.begin());
      stored = 1;
      fresh = true;
      gradient_.resize(static_cast<std::size_t>(size));
      blas::gemm(true, false, s, T, p_.n, 1.0, A, p_.n, residual_, p_.n, 0.0, gradient_.data(), s);
      const GapEvaluation evaluation = evaluateGap(p_, residual_, gradient_.data(), s, RowsView{rows, T, 1}, dualNorms_);
      if (!(evaluation.gap > target)) break;
    }
    return fresh;
  }

 private:
  void extrapolate(const double* A, std::int32_t s, double* rows, std::int64_t size, std::int64_t residualCount) {
    const std::int32_t K = andersonDepth;
    // Differences of consecutive iterates, and their Gram matrix.
    differences_.resize(static_cast<std::size_t>(K * size));
    for (std::int32_t k = 0; k < K; ++k) {
      for (std::int64_t i = 0; i < size; ++i) {
        differences_[k * size + i] = history_[(k + 1) * size + i] - history_[k * size + i];
      }
    }
    std::vector<double> C(static_cast<std::size_t>(K * K));
    for (std::int32_t a = 0; a < K; ++a) {
      for (std::int32_t b = 0; b <= a; ++b) {
        double sum = 0;
        for (std::int64_t i = 0; i < size; ++i) sum += differences_[a * size + i] * differences_[b * size + i];
        C[a + b * K] = C[b + a * K] = sum;
      }
    }
    if (!andersonWeights(C, K, weights_)) return;
    candidate_.assign(static_cast<std::size_t>(size), 0.0);
    for (std::int32_t k = 0; k < K; ++k) {
      for (std::int64_t i = 0; i < size; ++i) candidate_[i] += weights_[k] * history_[(k + 1) * size + i];
    }
    candidateResidual_.resize(static_cast<std::size_t>(residualCount));
    residualOf(candidateResidual_.data(), p_, A, s, candidate_.data());
    if (objectiveAt(p_, candidateResidual_.data(), RowsView{candidate_.data(), p_.T, 1}, s, nullptr) <
        objectiveAt(p_, residual_, RowsView{rows, p_.T, 1}, s, nullptr)) {
      std::copy(candidate_.begin(), candidate_.end(), rows);
      std::copy(candidateResidual_.begin(), candidateResidual_.end(), residual_);
    }
  }

  Solve& solve_;
  const Problem& p_;
  double* residual_;
  RowUpdater updater_;
  std::vector<double> history_, differences_, weights_, candidate_, candidateResidual_, gradient_, dualNorms_;
};

}  // namespace

void coordinateDescent(Solve& solve, double* result) {
  const Problem& p = solve.problem();
  WorkingColumns& columns = solve.columns();
  const std::int32_t n = p.n;
  const std::int32_t T = p.T;
  std::int32_t m = columns.count();

  // The rows side by side: row j is rows[j*T ... j*T + T - 1].
  std::vector<double> rows(static_cast<std::size_t>(m) * T);
  solve.gather(rows.data(), T, 1, result);
  const auto row = [&](std::int32_t j) { return rows.data() + static_cast<std::int64_t>(j) * T; };
  std::vector<double> residual(static_cast<std::size_t>(n) * T);
  std::vector<double> gradient, packedColumns, packedNorms, packedRows;
  std::vector<char> keep;
  std::vector<std::int32_t> workingSet, candidates;
  std::vector<double> distance;
  WorkingSetSolver inner(solve, residual.data());
  std::int32_t workingSize = 0;
  std::int32_t passes = 0;
  bool fresh = false;
  for (;;) {
    // The residual afresh unless the last round left it so, so that rounding
    // in the rank-one updates does not build up.
    if (!fresh) residualOf(residual.data(), p, columns.data(), m, rows.data());
    gradient.resize(static_cast<std::size_t>(m) * T);
    blas::gemm(true, false, m, T, n, 1.0, columns.data(), n, residual.data(), n, 0.0, gradient.data(), m);
    if (solve.check(passes, residual.data(), gradient.data(), RowsView{rows.data(), T, 1}, keep)) break;
    if (!keep.empty()) {
      // Rows that leave while not zero take their part out of the residual.
      for (std::int32_t j = 0; j < m; ++j) {
        if (!keep[j] && !isZero(row(j), T)) blas::ger(n, T, -1.0, columns.column(j), row(j), residual.data(), n);
      }
      columns.keep(keep);
      keepColumns(rows.data(), T, m, keep);
      m = columns.count();
      rows.resize(static_cast<std::size_t>(m) * T);
    }

    // The working set: every non-zero row, then the zero rows by their
    // distance (lambda - ||a_j'Theta||_q*) / ||a_j|| to their constraint.
    workingSet.clear();
    candidates.clear();
    for (std::int32_t j = 0; j < m; ++j) (isZero(row(j), T) ? candidates : workingSet).push_back(j);
    const auto nonzero = static_cast<std::int32_t>(workingSet.size());
    workingSize = std::min(m, std::max({workingSize, 2 * nonzero, smallestWorkingSet}));
    const std::vector<double>& dualNorms = solve.dualNorms();
    const std::vector<double>& squaredNorms = columns.squaredNorms();
    distance.resize(static_cast<std::size_t>(m));
    for (std::int32_t j : candidates) {
      distance[j] = (p.lambda - dualNorms[j]) / std::sqrt(squaredNorms[j]);
    }
    std::size_t violating = 0;
    for (std::int32_t j : candidates) violating += distance[j] < 0 ? 1 : 0;
    const auto added = std::min<std::size_t>(violating, static_cast<std::size_t>(workingSize - nonzero));
    const auto nearer = [&](std::int32_t a, std::int32_t b) { return distance[a] < distance[b] || (distance[a] == distance[b] && a < b); };
    std::nth_element(candidates.begin(), candidates.begin() + added, candidates.end(), nearer);
    workingSet.insert(workingSet.end(), candidates.begin(), candidates.begin() + added);
    std::sort(workingSet.begin(), workingSet.end());

    const auto s = static_cast<std::int32_t>(workingSet.size());
    packedColumns.resize(static_cast<std::size_t>(s) * n);
    packedNorms.resize(static_cast<std::size_t>(s));
    packedRows.resize(static_cast<std::size_t>(s) * T);
    for (std::int32_t r = 0; r < s; ++r) {
      const std::int32_t j = workingSet[r];
      std::memcpy(packedColumns.data() + static_cast<std::int64_t>(r) * n, columns.column(j), sizeof(double) * static_cast<std::size_t>(n));
      packedNorms[r] = squaredNorms[j];
      std::copy(row(j), row(j) + T, packedRows.data() + static_cast<std::int64_t>(r) * T);
    }
    fresh = inner.run(packedColumns.data(), packedNorms, s, packedRows.data(), innerGapFraction * solve.info().gap, passes);
    for (std::int32_t r = 0; r < s; ++r) {
      std::copy(packedRows.data() + static_cast<std::int64_t>(r) * T, packedRows.data() + static_cast<std::int64_t>(r + 1) * T, row(workingSet[r]));
    }
  }
  solve.scatter(result, RowsView{rows.data(), T, 1});
}

}  // namespace detail
}  // namespace multitask
