/*
 * Measures how far a point is from the optimum, decides when a solve ends and which rows can leave
 * it, and sets up single solves and paths. solve and solvePath put a starting point in B, and
 * solveFrom runs the chosen method on a detail::Solve, which holds the working columns, the dual
 * norms and the best point so far. Row arguments count the working rows, and columns_.index() maps
 * them back to rows of the d x T matrix. keepBest must come after the method, since the last point
 * need not be the best.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "blas.h"
#include "normprox.h"
#include "working.h"

namespace multitask {

// Returns string literals, so callers may keep the pointer.
const char* describe(Reason reason) {
  switch (reason) {
    case Reason::converged:
      return "gap below tolerance";
    case Reason::iterationLimit:
      return "iteration limit";
    case Reason::stalled:
      return "gap stalled";
    case Reason::notFinite:
      return "objective not finite";
  }
  return "unknown";
}

Method methodFor(Method method, double q) {
  if (method != Method::automatic) return method;
  return q == 2 ? Method::coordinateDescent : Method::proximalGradient;
}

namespace detail {

// Elements lie step apart, so a row of a column-major matrix is read in place with its row count
// as the step.
double rowNorm(const double* x, std::int64_t step, std::int32_t T, double p) {
  if (p == 1) {
    double sum = 0;
    for (std::int32_t k = 0; k < T; ++k) sum += std::fabs(x[k * step]);
    return sum;
  }
  if (p == 2) {
    double sum = 0;
    for (std::int32_t k = 0; k < T; ++k) sum += x[k * step] * x[k * step];
    return std::sqrt(sum);
  }
  double largest = 0;
  for (std::int32_t k = 0; k < T; ++k) largest = std::max(largest, std::fabs(x[k * step]));
  // Dividing by a largest value of 0 or infinity would give NaN. Otherwise the scaling keeps the
  // powers in range: for (3e200, 4e200) and p = 3 the ratios 0.75 and 1 sum to 1.421875 and the
  // norm is about 4.498e200, while 4e200 cubed would overflow.
  if (std::isinf(p) || largest == 0 || std::isinf(largest)) return largest;
  double sum = 0;
  for (std::int32_t k = 0; k < T; ++k) sum += std::pow(std::fabs(x[k * step]) / largest, p);
  return largest * std::pow(sum, 1 / p);
}

// Solves 1/q + 1/q* = 1, so q = 4 gives 4/3 and q = 1.5 gives 3. The formula divides by zero at q
// = 1 and yields NaN at infinity, so both ends are answered before it.
double dualExponent(double q) {
  if (q == 1) return std::numeric_limits<double>::infinity();
  if (q == 2) return 2;
  if (q >= normprox::maxNormThreshold) return 1;
  return q / (q - 1);
}

// The result is packed with the new row count as its leading dimension, which the caller must use
// from then on. With m = 3, T = 2 and the middle row dropped, elements 0, 2, 3, 5 move to 0, 1, 2,
// 3.
void keepRows(double* M, std::int32_t m, std::int32_t T, const std::vector<char>& keep) {
  // Every element moves to an index no larger than its own, so one forward
  // pass compacts in place.
  std::int64_t to = 0;
  for (std::int32_t k = 0; k < T; ++k) {
    const double* column = M + static_cast<std::int64_t>(k) * m;
    for (std::int32_t j = 0; j < m; ++j) {
      if (keep[j]) M[to++] = column[j];
    }
  }
}

void keepColumns(double* M, std::int64_t height, std::int32_t count, const std::vector<char>& keep) {
  double* to = M;
  for (std::int32_t k = 0; k < count; ++k) {
    if (!keep[k]) continue;
    const double* from = M + k * height;
    // Up to the first dropped column source and target coincide, and nothing is copied.
    if (to != from) std::memmove(to, from, sizeof(double) * static_cast<std::size_t>(height));
    to += height;
  }
}

// Works on the caller's A without a copy until a column leaves, so A must outlive this object.
// Zero columns leave at once: they cannot lower the loss, and a nonzero row of B for them would
// just add penalty.
WorkingColumns::WorkingColumns(const double* A, std::int32_t n, std::int32_t d) : n_(n), data_(A) {
  index_.reserve(static_cast<std::size_t>(d));
  squaredNorms_.reserve(static_cast<std::size_t>(d));
  std::vector<char> nonzero(static_cast<std::size_t>(d));
  bool all = true;
  for (std::int32_t j = 0; j < d; ++j) {
    const double* a = A + static_cast<std::int64_t>(j) * n;
    double sum = 0;
    for (std::int32_t i = 0; i < n; ++i) sum += a[i] * a[i];
    index_.push_back(j);
    squaredNorms_.push_back(sum);
    nonzero[j] = sum > 0;
    all = all && sum > 0;
  }
  if (!all) keep(nonzero);
}

// The mask is indexed by current working positions, not by columns of the original A.
void WorkingColumns::keep(const std::vector<char>& keep) {
  const std::int32_t m = count();
  if (storage_.empty()) {
    // The first removal: the kept columns of the caller's A into storage.
    std::int64_t kept = 0;
    for (std::int32_t k = 0; k < m; ++k) kept += keep[k] ? 1 : 0;
    storage_.resize(static_cast<std::size_t>(kept * n_));
    double* to = storage_.data();
    for (std::int32_t k = 0; k < m; ++k) {
      if (!keep[k]) continue;
      std::memcpy(to, column(k), sizeof(double) * static_cast<std::size_t>(n_));
      to += n_;
    }
  } else {
    keepColumns(storage_.data(), n_, m, keep);
  }
  // Set after the copy, because column(k) above must still give the caller's columns during the
  // first removal.
  data_ = storage_.data();
  // Index and norms take the same mask as the columns, so position k keeps meaning one feature in
  // all three.
  keepEntries(index_, keep);
  keepEntries(squaredNorms_, keep);
}

// Computes A B from the rows of B that are not all zero. The scratch vector is the caller's, so
// its memory can serve again in the next call.
void multiplyRows(double* out, const WorkingColumns& columns, std::int32_t n, const double* B,
                  std::int32_t T, std::vector<double>& scratch) {
  const std::int32_t m = columns.count();
  std::vector<std::int32_t> nonzero;
  for (std::int32_t j = 0; j < m; ++j) {
    for (std::int32_t k = 0; k < T; ++k) {
      if (B[j + static_cast<std::int64_t>(k) * m] != 0) {
        nonzero.push_back(j);
        break;
      }
    }
  }
  const auto s = static_cast<std::int32_t>(nonzero.size());
  // Gathering costs n + T doubles a row and saves 2*n*T flops for each row
  // left out: worth it while at most half the rows take part.
  if (2 * s > m) {
    // With m = 100, 50 nonzero rows are packed and 51 go through the full product.
    blas::gemm(false, false, n, T, m, 1.0, columns.data(), n, B, m, 0.0, out, n);
    return;
  }
  // Also covers a problem with no working columns left, where A B is zero and BLAS would see empty
  // dimensions.
  if (s == 0) {
    std::fill(out, out + static_cast<std::int64_t>(n) * T, 0.0);
    return;
  }
  // Holds s columns of n doubles, followed by the s x T block of the matching rows of B.
  scratch.resize(static_cast<std::size_t>(s) * (static_cast<std::size_t>(n) + T));
  double* packedColumns = scratch.data();
  double* packedRows = packedColumns + static_cast<std::int64_t>(s) * n;
  for (std::int32_t r = 0; r < s; ++r) {
    std::memcpy(packedColumns + static_cast<std::int64_t>(r) * n, columns.column(nonzero[r]),
                sizeof(double) * static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < T; ++k) {
      packedRows[r + static_cast<std::int64_t>(k) * s] = B[nonzero[r] + static_cast<std::int64_t>(k) * m];
    }
  }
  blas::gemm(false, false, n, T, s, 1.0, packedColumns, n, packedRows, s, 0.0, out, n);
}

Solve::Solve(const Problem& problem, const Options& options, std::int32_t pathIndex)
    : problem_(problem),
      options_(options),
      pathIndex_(pathIndex),
      columns_(problem.A, problem.n, problem.d),
      screened_(problem.d - columns_.count()),
      halvingStart_(0),
      halvingStartGap_(0),
      bestGap_(std::numeric_limits<double>::infinity()),
      start_(std::chrono::steady_clock::now()) {
  // ||v||_q* <= kappa ||v||_2 for T-vectors: 1 when q* >= 2, else T^(1/q* - 1/2).
  const double dual = dualExponent(problem.q);
  // With T = 4 and the maximum norm for q, q* is 1 and the factor is 4^(1/2) = 2, reached by a
  // vector of equal entries.
  dualKappa_ = dual >= 2 ? 1.0 : std::pow(static_cast<double>(problem.T), 1 / dual - 0.5);
}

// E must be the residual of this same B; it is not recomputed here.
double objectiveAt(const Problem& p, const double* E, const RowsView& B, std::int32_t rows,
                   std::int32_t* nonzeroRows) {
  const std::int64_t residualCount = static_cast<std::int64_t>(p.n) * p.T;
  double squaredResidual = 0;
  for (std::int64_t i = 0; i < residualCount; ++i) squaredResidual += E[i] * E[i];
  double normSum = 0;
  std::int32_t nonzero = 0;
  for (std::int32_t j = 0; j < rows; ++j) {
    const double norm = rowNorm(B.row(j), B.elementStep, p.T, p.q);
    normSum += norm;
    nonzero += norm != 0 ? 1 : 0;
  }
  if (nonzeroRows != nullptr) *nonzeroRows = nonzero;
  // An infinite lambda with every row zero costs nothing.
  return squaredResidual / 2 + (normSum != 0 ? p.lambda * normSum : 0.0);
}

// H must be A'E for the working columns, rows x T and column-major. The dual norms are left in
// dualNorms for the screening in check.
GapEvaluation evaluateGap(const Problem& p, const double* E, const double* H, std::int32_t rows,
                          const RowsView& B, std::vector<double>& dualNorms) {
  const std::int64_t residualCount = static_cast<std::int64_t>(p.n) * p.T;
  double squaredResidual = 0;
  double responseDotResidual = 0;
  for (std::int64_t i = 0; i < residualCount; ++i) {
    squaredResidual += E[i] * E[i];
    responseDotResidual += p.Y[i] * E[i];
  }
  const double loss = squaredResidual / 2;
  GapEvaluation result;
  result.objective = objectiveAt(p, E, B, rows, &result.nonzeroRows);

  const double dual = dualExponent(p.q);
  dualNorms.resize(static_cast<std::size_t>(rows));
  double largestDualNorm = 0;
  // Screened rows need no look: they are zero at the optimum, so the reduced problem has the same
  // optimum and this gap bounds the distance to it.
  for (std::int32_t j = 0; j < rows; ++j) {
    dualNorms[j] = rowNorm(H + j, rows, p.T, dual);
    largestDualNorm = std::max(largestDualNorm, dualNorms[j]);
  }
  // Theta = -E / scale is the dual point; D = <Y, Theta> - ||Theta||^2 / 2.
  result.scale = std::max(1.0, largestDualNorm / p.lambda);
  // For A = 1, Y = 3, lambda = 1 the point B = 0 has E = H = -3, so the scale is 3, the dual value
  // 9/3 - 4.5/9 = 2.5, the objective 4.5 and the gap 2. At the optimum B = 2 both values are 2.5.
  const double dualObjective = -responseDotResidual / result.scale - loss / (result.scale * result.scale);
  // Rounding can push the difference slightly below zero near the optimum, and the screening takes
  // a square root of it.
  result.gap = std::max(0.0, result.objective - dualObjective);
  return result;
}

// Returns true when the solve must end. A nonempty keep asks the caller to compact the columns and
// its own matrices by that mask; here just dualNorms_ is compacted.
bool Solve::check(std::int32_t iteration, const double* E, const double* H, const RowsView& B,
                  std::vector<char>& keep) {
  const Problem& p = problem_;
  const std::int32_t m = columns_.count();
  const GapEvaluation evaluation = evaluateGap(p, E, H, m, B, dualNorms_);
  const double scale = evaluation.scale;
  scale_ = scale;
  const double objective = evaluation.objective;
  const double gap = evaluation.gap;
  const std::int32_t nonzeroRows = evaluation.nonzeroRows;
  const bool finite = std::isfinite(objective) && std::isfinite(gap);
  // The solve answers with the checked point of smallest gap: the
  // accelerated method's gap does not fall at every step, and where rounding
  // stalls it, it wanders. A point whose objective or gap is not finite ends
  // the solve, with the best point before it.
  if (finite && !(gap >= bestGap_)) {
    bestGap_ = gap;
    bestObjective_ = objective;
    bestNonzeroRows_ = nonzeroRows;
    bestPoint_.resize(static_cast<std::size_t>(p.d) * p.T);
    // Stored in full d x T form, so that later removals of working rows do not disturb it.
    scatter(bestPoint_.data(), B);
    lastIsBest_ = true;
  } else {
    // If the very first point is not finite there is no earlier one to return, so it counts as the
    // best.
    lastIsBest_ = bestPoint_.empty();
  }

  info_.iterations = iteration;
  info_.objective = lastIsBest_ ? objective : bestObjective_;
  info_.gap = lastIsBest_ ? gap : bestGap_;
  info_.nonzeroRows = lastIsBest_ ? nonzeroRows : bestNonzeroRows_;
  info_.screenedRows = screened_;

  bool finished = false;
  if (!finite) {
    info_.reason = Reason::notFinite;
    finished = true;
  } else if (gap <= options_.tolerance * objective) {
    info_.reason = Reason::converged;
    info_.converged = true;
    finished = true;
  } else if (gap <= halvingStartGap_ / 2 || iteration == 0) {
    // A new stretch starts at iteration 0 and at each halving. From a halving at iteration 30 the
    // next must come before iteration 130, from one at 200 before iteration 600. The doubling is
    // done in 64 bits, as it could overflow an int32.
    halvingStart_ = iteration;
    halvingStartGap_ = gap;
  } else if (iteration - halvingStart_ >= std::max<std::int64_t>(100, 2 * std::int64_t{halvingStart_})) {
    // Rounding keeps the gap from falling further.
    info_.reason = Reason::stalled;
    finished = true;
  }
  if (options_.progress.deliver != nullptr) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const Progress progress{pathIndex_, iteration, objective, gap, nonzeroRows, screened_, seconds};
    options_.progress.deliver(options_.progress.state, progress);
  }
  // A finished solve is not asked, so a late stop request does not throw away its answer.
  if (!finished) askInterrupt();
  // Tested after the other reasons, so a solve that converges at its last permitted iteration
  // reports converged.
  if (!finished && capped(iteration)) {
    info_.reason = Reason::iterationLimit;
    finished = true;
  }
  keep.clear();
  if (finished || !options_.screening) return finished;

  // The dual optimum lies within sqrt(2 gap) of Theta (the dual is 1-strongly
  // concave), so a row whose dual norm cannot reach lambda there is zero.
  const double radius = std::sqrt(2 * gap) * dualKappa_;
  const std::vector<double>& squaredNorms = columns_.squaredNorms();
  std::int32_t leaving = 0;
  keep.assign(static_cast<std::size_t>(m), 1);
  for (std::int32_t j = 0; j < m; ++j) {
    // With lambda = 1, gap = 0.02 and dualKappa_ = 1 the radius is 0.2. For scale 1 and a column
    // of norm 1, a dual norm of 0.7 reaches at most 0.9 and the row leaves, while 0.85 could reach
    // 1.05 and stays.
    if (dualNorms_[j] / scale + radius * std::sqrt(squaredNorms[j]) < p.lambda) {
      keep[j] = 0;
      ++leaving;
    }
  }
  if (leaving == 0) {
    keep.clear();
  } else {
    screened_ += leaving;
    keepEntries(dualNorms_, keep);
  }
  return false;
}

// Expects B to hold the last checked point already, and replaces it just when an earlier one had a
// smaller gap.
void Solve::keepBest(double* B) const {
  if (!lastIsBest_) std::copy(bestPoint_.begin(), bestPoint_.end(), B);
}

// The two steps choose the layout: 1 and the row count give column-major rows, T and 1 give each
// row contiguous.
void Solve::gather(double* rows, std::int64_t rowStep, std::int64_t elementStep, const double* B) const {
  const Problem& p = problem_;
  const std::vector<std::int32_t>& index = columns_.index();
  for (std::int32_t j = 0; j < columns_.count(); ++j) {
    for (std::int32_t k = 0; k < p.T; ++k) {
      rows[j * rowStep + k * elementStep] = B[index[j] + static_cast<std::int64_t>(k) * p.d];
    }
  }
}

void Solve::scatter(double* B, const RowsView& rows) const {
  const Problem& p = problem_;
  // Rows that have left the working set have no entry in the index, so this fill is what makes
  // them zero.
  std::fill(B, B + static_cast<std::int64_t>(p.d) * p.T, 0.0);
  const std::vector<std::int32_t>& index = columns_.index();
  for (std::int32_t j = 0; j < columns_.count(); ++j) {
    const double* row = rows.row(j);
    for (std::int32_t k = 0; k < p.T; ++k) {
      B[index[j] + static_cast<std::int64_t>(k) * p.d] = row[k * rows.elementStep];
    }
  }
}

}  // namespace detail

namespace {

// The negated comparisons also reject NaN, while infinity passes both.
void checkPenalty(double lambda, double q) {
  if (!(lambda > 0)) throw std::invalid_argument("lambda must be positive");
  if (!(q >= 1)) throw std::invalid_argument("q must be at least 1");
}

// One solve into B, which holds its starting point.
Info solveFrom(double* B, const detail::Problem& problem, const Options& options, std::int32_t pathIndex) {
  // Built anew for each penalty: a row proven zero at one lambda may be needed at a smaller one,
  // so removals must not carry over.
  detail::Solve solve(problem, options, pathIndex);
  if (methodFor(options.method, problem.q) == Method::coordinateDescent) {
    detail::coordinateDescent(solve, B);
  } else {
    detail::proximalGradient(solve, B);
  }
  solve.keepBest(B);
  return solve.info();
}

}  // namespace

double lambdaMax(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                 double q) {
  // With an empty dimension there are no correlations, and B = 0 is optimal at any penalty.
  if (n == 0 || d == 0 || T == 0) return 0;
  std::vector<double> correlations(static_cast<std::size_t>(d) * T);
  blas::gemm(true, false, d, T, n, 1.0, A, n, Y, n, 0.0, correlations.data(), d);
  const double dual = detail::dualExponent(q);
  double largest = 0;
  for (std::int32_t j = 0; j < d; ++j) largest = std::max(largest, detail::rowNorm(correlations.data() + j, d, T, dual));
  return largest;
}

Info solve(double* B, const double* A, std::int32_t n, std::int32_t d, const double* Y,
           std::int32_t T, double lambda, double q, const Options& options) {
  checkPenalty(lambda, q);
  const std::int64_t size = static_cast<std::int64_t>(d) * T;
  // An infinite lambda ignores the warm start, since any nonzero row in it would cost infinitely
  // much.
  if (options.B0 == nullptr || std::isinf(lambda)) {
    std::fill(B, B + size, 0.0);
  } else if (options.B0 != B) {
    std::copy(options.B0, options.B0 + size, B);
  }
  return solveFrom(B, detail::Problem{A, n, d, Y, T, lambda, q, options.reports}, options, 0);
}

void solvePath(double* B, Info* infos, const double* A, std::int32_t n, std::int32_t d,
               const double* Y, std::int32_t T, const double* lambdas, std::int32_t K, double q,
               const Options& options) {
  // All penalties are checked before the first solve, so a bad one late in the list throws with B
  // and infos still untouched.
  for (std::int32_t k = 0; k < K; ++k) checkPenalty(lambdas[k], q);
  const std::int64_t size = static_cast<std::int64_t>(d) * T;
  for (std::int32_t k = 0; k < K; ++k) {
    double* slice = B + k * size;
    // The slice before this one is already solved and holds its best point, which is near this
    // optimum when the penalties are close.
    const double* start = k == 0 ? options.B0 : slice - size;
    if (start == nullptr || std::isinf(lambdas[k])) {
      std::fill(slice, slice + size, 0.0);
    } else if (start != slice) {
      std::copy(start, start + size, slice);
    }
    infos[k] = solveFrom(slice, detail::Problem{A, n, d, Y, T, lambdas[k], q, options.reports}, options, k);
  }
}

}  // namespace multitask
