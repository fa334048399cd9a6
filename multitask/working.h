#pragma once
// What both methods share: the problem, the working set of columns that
// screening has not removed, the duality gap with its screening test, and the
// loop bookkeeping (iteration cap, progress, the stop decision).
#include <chrono>
#include <cstdint>
#include <vector>

#include "multitask.h"

namespace multitask {
namespace detail {

struct Problem {
  const double* A;
  std::int32_t n, d;
  const double* Y;
  std::int32_t T;
  double lambda, q;
  normprox::ReportSink reports;  // the proximal steps' failure reports
};

// The proximal step of both methods: the rows of the m x T column-major V
// shrunk into out with thresholds rho, by the accurate general-q rule (the
// default rule's 1e-7 of the largest value would stall the gap near 1e-7).
inline void shrinkStep(double* out, const double* V, std::int32_t m, const double* rho, const Problem& problem) {
  // One row for q = 2, as coordinate descent asks for it: the Euclidean rule
  // directly, with the same bits; the row driver's set-up for one row of 5
  // took 11% of MultiTaskRegressionCV's time (n = 200, d = 400, T = 5).
  if (m == 1 && normprox::ruleFor(problem.q) == normprox::Rule::euclidean) {
    normprox::shrinkL2(out, V, problem.T, rho[0]);
    return;
  }
  normprox::RowOptions options;
  options.method = normprox::Method::accurate;
  normprox::shrinkRows(out, V, m, problem.T, rho, problem.q, options, problem.reports);
}

// The p-norm of the T values x[0], x[step], ..., for p >= 1 (p = infinity:
// the largest magnitude); general p is taken on the values divided by their
// largest magnitude, so that neither small nor large values under- or
// overflow. Sums in index order.
double rowNorm(const double* x, std::int64_t step, std::int32_t T, double p);

// The exponent of the norm dual to the q-norm as normprox picks it.
double dualExponent(double q);

// Element k of row j at data[j*rowStep + k*elementStep].
struct RowsView {
  const double* data;
  std::int64_t rowStep, elementStep;
  const double* row(std::int32_t j) const { return data + j * rowStep; }
};

// Keeps entries j of the column-major m x T matrix M where keep[j], in order,
// as a column-major matrix of the kept count of rows.
void keepRows(double* M, std::int32_t m, std::int32_t T, const std::vector<char>& keep);

// Keeps columns k of the column-major height x count matrix M where keep[k].
void keepColumns(double* M, std::int64_t height, std::int32_t count, const std::vector<char>& keep);

// Values that an m-long table keeps in the same way.
template <typename Value>
void keepEntries(std::vector<Value>& values, const std::vector<char>& keep) {
  std::size_t kept = 0;
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (keep[j]) values[kept++] = values[j];
  }
  values.resize(kept);
}

// The columns of A still in the problem, side by side (n x count), with their
// indices in A and squared norms. Starts as A itself with its zero columns
// left out (their rows are zero at every optimum); the first removal copies.
class WorkingColumns {
 public:
  WorkingColumns(const double* A, std::int32_t n, std::int32_t d);
  const double* data() const { return data_; }
  const double* column(std::int32_t k) const { return data_ + static_cast<std::int64_t>(k) * n_; }
  std::int32_t count() const { return static_cast<std::int32_t>(index_.size()); }
  const std::vector<std::int32_t>& index() const { return index_; }
  const std::vector<double>& squaredNorms() const { return squaredNorms_; }
  // Keeps column k where keep[k], in order.
  void keep(const std::vector<char>& keep);

 private:
  std::int32_t n_;
  const double* data_;
  std::vector<double> storage_;
  std::vector<std::int32_t> index_;
  std::vector<double> squaredNorms_;
};

// out (n x T) = W * B over the working columns, for the column-major m x T
// rows B; only B's non-zero rows take part, gathered with their columns when
// they are few. scratch is resized as needed.
void multiplyRows(double* out, const WorkingColumns& columns, std::int32_t n, const double* B,
                  std::int32_t T, std::vector<double>& scratch);

struct GapEvaluation {
  double objective;
  double gap;    // never below 0
  double scale;  // the dual point is -E / scale
  std::int32_t nonzeroRows;
};

// The objective 1/2 ||E||^2 + lambda sum_j ||B(j,:)||_q over `rows` rows, and
// the count of non-zero rows when nonzeroRows is not null.
double objectiveAt(const Problem& problem, const double* E, const RowsView& B, std::int32_t rows,
                   std::int32_t* nonzeroRows);

// The objective and duality gap of the problem over `rows` columns of A at
// the rows B, from the residual E = A B - Y (n x T) and the gradient rows
// H = A' E (rows x T, column-major); dualNorms gets ||H(j,:)||_q*.
GapEvaluation evaluateGap(const Problem& problem, const double* E, const double* H, std::int32_t rows,
                          const RowsView& B, std::vector<double>& dualNorms);

// A solve's bookkeeping: the working columns, the stop decision after each
// gap evaluation, the screening it allows, and the result.
class Solve {
 public:
  Solve(const Problem& problem, const Options& options, std::int32_t pathIndex);

  const Problem& problem() const { return problem_; }
  const Options& options() const { return options_; }
  WorkingColumns& columns() { return columns_; }

  // Evaluates the gap at B, given the residual E = W B - Y (n x T) and the
  // gradient rows H = W' E (m x T column-major, m the working count), reports
  // it, and decides: returns true when the solve ends (info() then holds the
  // result). Otherwise, with screening on, fills `keep` (m flags) and returns
  // false; keep is empty when no row leaves.
  bool check(std::int32_t iteration, const double* E, const double* H, const RowsView& B,
             std::vector<char>& keep);

  // Ends the solve once the iteration cap is reached.
  bool capped(std::int32_t iteration) const { return iteration >= options_.maxIterations; }

  // Throws Interrupted when the caller's query asks to stop.
  void askInterrupt() const {
    if (options_.interrupt()) throw Interrupted("the solve was interrupted");
  }

  // Reads the working rows of the d x T matrix B into rows, element (j, k)
  // at rows[j*rowStep + k*elementStep].
  void gather(double* rows, std::int64_t rowStep, std::int64_t elementStep, const double* B) const;

  // Writes the working rows into the d x T result (screened rows zero).
  void scatter(double* B, const RowsView& rows) const;

  // Replaces the d x T result by the finite checked point of smallest gap,
  // unless that is the last one checked.
  void keepBest(double* B) const;

  const Info& info() const { return info_; }

  // From the last check that did not end the solve, for the working rows
  // that remain: ||H(j,:)||_q*, and the scale of its dual point.
  const std::vector<double>& dualNorms() const { return dualNorms_; }
  double dualScale() const { return scale_; }

 private:
  Problem problem_;
  const Options& options_;
  std::int32_t pathIndex_;
  WorkingColumns columns_;
  std::int32_t screened_;
  double dualKappa_;
  // The check from which the gap is to halve, and the gap there.
  std::int32_t halvingStart_;
  double halvingStartGap_;
  std::vector<double> dualNorms_;
  double scale_ = 1;
  // The finite checked point of smallest gap (d x T), with its record.
  double bestGap_;
  double bestObjective_ = 0;
  std::int32_t bestNonzeroRows_ = 0;
  std::vector<double> bestPoint_;
  bool lastIsBest_ = true;
  Info info_;
  std::chrono::steady_clock::time_point start_;
};

// The two methods: each runs to the end of a solve and leaves its result in
// solve.info() and B (d x T), starting from B's values.
void proximalGradient(Solve& solve, double* B);
void coordinateDescent(Solve& solve, double* B);

}  // namespace detail
}  // namespace multitask
