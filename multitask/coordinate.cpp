// Cyclic block coordinate descent: row j of B moves to the exact minimiser of
// the objective with every other row fixed, normprox's shrinkage of
// b_j - a_j'E / ||a_j||^2 with threshold lambda / ||a_j||^2, and the residual
// E = W B - Y follows by a rank-one update. A round is one pass over every
// working row and then passes over the non-zero rows alone until they settle;
// each round ends with a gap evaluation on a residual recomputed from B.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "blas.h"
#include "normprox.h"
#include "working.h"

namespace multitask {
namespace detail {
namespace {

// Passes over the non-zero rows end once a pass changes them by less than
// this fraction of the change of the round's full pass (changes measured as
// sum_j ||a_j||^2 ||delta b_j||^2, the decrease the pass bought, twice).
constexpr double settledFraction = 1e-2;

class RowUpdater {
 public:
  RowUpdater(const Problem& problem, std::vector<double>& residual)
      : p_(problem), residual_(residual), g_(problem.T), v_(problem.T), x_(problem.T) {}

  // Moves row j (b, T values) of the working columns; returns ||a_j||^2 ||delta||^2.
  double update(const WorkingColumns& columns, std::int32_t j, double* b) {
    const std::int32_t n = p_.n;
    const std::int32_t T = p_.T;
    const double* a = columns.column(j);
    const double squaredNorm = columns.squaredNorms()[j];
    blas::gemv(true, n, T, 1.0, residual_.data(), n, a, 0.0, g_.data());
    for (std::int32_t k = 0; k < T; ++k) v_[k] = b[k] - g_[k] / squaredNorm;
    const double threshold = p_.lambda / squaredNorm;
    normprox::shrinkRows(x_.data(), v_.data(), 1, T, &threshold, p_.q);
    double change = 0;
    for (std::int32_t k = 0; k < T; ++k) {
      const double delta = x_[k] - b[k];
      g_[k] = delta;
      change += delta * delta;
    }
    if (change == 0) return 0;
    blas::ger(n, T, 1.0, a, g_.data(), residual_.data(), n);
    std::copy(x_.begin(), x_.end(), b);
    return squaredNorm * change;
  }

 private:
  const Problem& p_;
  std::vector<double>& residual_;
  std::vector<double> g_, v_, x_;
};

bool isZero(const double* b, std::int32_t T) {
  for (std::int32_t k = 0; k < T; ++k) {
    if (b[k] != 0) return false;
  }
  return true;
}

}  // namespace

void coordinateDescent(Solve& solve, double* result) {
  const Problem& p = solve.problem();
  WorkingColumns& columns = solve.columns();
  const std::int32_t n = p.n;
  const std::int32_t T = p.T;
  const std::int64_t residualCount = static_cast<std::int64_t>(n) * T;
  std::int32_t m = columns.count();

  // The rows side by side: row j is rows[j*T ... j*T + T - 1].
  std::vector<double> rows(static_cast<std::size_t>(m) * T);
  for (std::int32_t j = 0; j < m; ++j) {
    for (std::int32_t k = 0; k < T; ++k) {
      rows[static_cast<std::size_t>(j) * T + k] = result[columns.index()[j] + static_cast<std::int64_t>(k) * p.d];
    }
  }
  std::vector<double> residual(static_cast<std::size_t>(residualCount));
  std::vector<double> columnMajor, gradient, gatherScratch;
  std::vector<char> keep;
  std::vector<std::int32_t> nonzero;
  RowUpdater updater(p, residual);
  const auto row = [&](std::int32_t j) { return rows.data() + static_cast<std::int64_t>(j) * T; };

  std::int32_t passes = 0;
  for (;;) {
    // The residual afresh, so that rounding in the rank-one updates does not
    // build up, and the gradient rows for the gap.
    columnMajor.resize(static_cast<std::size_t>(m) * T);
    for (std::int32_t j = 0; j < m; ++j) {
      for (std::int32_t k = 0; k < T; ++k) columnMajor[j + static_cast<std::size_t>(k) * m] = row(j)[k];
    }
    multiplyRows(residual.data(), columns, n, columnMajor.data(), T, gatherScratch);
    for (std::int64_t i = 0; i < residualCount; ++i) residual[i] -= p.Y[i];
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

    double fullChange = 0;
    for (std::int32_t j = 0; j < m; ++j) fullChange += updater.update(columns, j, row(j));
    ++passes;
    nonzero.clear();
    for (std::int32_t j = 0; j < m; ++j) {
      if (!isZero(row(j), T)) nonzero.push_back(j);
    }
    // Passes over the non-zero rows are worth it only when they are fewer.
    if (static_cast<std::int32_t>(nonzero.size()) == m) continue;
    while (!solve.capped(passes) && !nonzero.empty()) {
      double change = 0;
      for (std::int32_t j : nonzero) change += updater.update(columns, j, row(j));
      ++passes;
      if (change <= settledFraction * fullChange) break;
    }
  }
  solve.scatter(result, RowsView{rows.data(), T, 1});
}

}  // namespace detail
}  // namespace multitask
