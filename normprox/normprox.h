#pragma once
// Row shrinkage by a q-norm: row i of the result minimises
//   1/2 ||x - v_i||^2 + rho_i ||x||_q
// (the maximum norm for q >= 1e6). All buffers are raw doubles with explicit
// 32-bit signed lengths, outputs first. The raw-buffer row driver takes
// column-major matrices, element (i, k) of an M x N matrix at index i + k*M;
// its MatrixView form takes any row and column strides. Results are fixed down
// to the order of every addition, so the kernels are compiled without
// floating-point contraction or reassociation.
//
// The iterative rules report their iteration counts through a step record of
// two 32-bit integers and leave their final multiplier in a multiplier cell.
// A failure to converge is reported to the caller's ReportSink and does not
// stop the caller. The kernels keep no state: calls on different threads are
// independent, each with its own sink.
#include <cstdint>
#include <stdexcept>

#include "../shared/hooks.h"

namespace normprox {

// Rows are shrunk by the maximum norm from this q upwards.
constexpr double maxNormThreshold = 1e6;

// The four rules, one for each kind of q.
enum class Rule {
  softThreshold,  // q == 1
  euclidean,      // q == 2
  maxNorm,        // q >= 1e6, infinity included
  generalQ,       // every other q, NaN included
  // The accurate general-q rule (accurate.h), never chosen by ruleFor: taken
  // by general-q rows under Method::accurate, and by the rows whose power
  // sums leave the range of doubles under the default method.
  accurate,
};

// The rule for q: ordered tests, so a NaN q takes the general rule.
constexpr Rule ruleFor(double q) {
  if (q == 1) return Rule::softThreshold;
  if (q == 2) return Rule::euclidean;
  if (q >= maxNormThreshold) return Rule::maxNorm;
  return Rule::generalQ;
}

// One line of a failure report, as the console prints it: it begins with "\n"
// and ends without a newline. A failure gives two or three lines in turn, the
// last of them asking the user to report the problem. `text` lives only for
// the call of deliver.
struct Report {
  Rule rule;          // the rule that failed
  std::int32_t row;   // the row of the matrix; -1 when not called by shrinkRows
  const char* text;
};

// Where reports go: deliver(state, report) for every line, in the order the
// rows and their failures occur. Given per call, so that calls on several
// threads can each have their own. deliver must not throw.
struct ReportSink {
  void (*deliver)(void* state, const Report& report);
  void* state;
};

// Writes each report's text to standard error as it comes: the default of
// every kernel that can report.
ReportSink standardErrorSink();

// A strided matrix: element (i, k) at data[i*rowStride + k*columnStride]. A
// column-major M x N buffer is {data, M, N, 1, M}; a row-major (C-order) one
// is {data, M, N, N, 1}.
struct MatrixView {
  double* data;
  std::int32_t rows, columns;
  std::int64_t rowStride, columnStride;
};
struct ConstMatrixView {
  const double* data;
  std::int32_t rows, columns;
  std::int64_t rowStride, columnStride;
};

// Thrown by shrinkRows when it reaches a row whose threshold is negative (an
// ordered test: -0 and NaN pass). The rows before it are already in `out`.
class NegativeThreshold : public std::invalid_argument {
 public:
  explicit NegativeThreshold(std::int32_t row)
      : std::invalid_argument("rho should be non-negative!"), row_(row) {}
  std::int32_t row() const { return row_; }

 private:
  std::int32_t row_;
};

// How shrinkRows shrinks the general-q rows (q = 1, 2 and the maximum norm
// keep their rules under every method).
enum class Method {
  standard,  // shrinkLq: the rule of the call without options
  accurate,  // shrinkLqAccurate: to full double accuracy, scale-free
};

// Asked by shrinkRows whether to stop: requested(state) true ends the call
// with Interrupted. Always called from the thread that called shrinkRows, so a
// host's own query may stand behind it. No function (the default) means never.
using InterruptQuery = hooks::InterruptQuery;

// Thrown by shrinkRows when its InterruptQuery asks it to stop. The rows that
// `out` holds by then are unspecified.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// What happened to one row.
struct RowOutcome {
  Rule rule;                // the rule that shrank the row
  double multiplier;        // the final multiplier of an iterative rule; NaN for q = 1 and 2
  std::int32_t outerSteps;  // iterations on the multiplier (maximum norm, general q)
  std::int32_t innerSteps;  // element updates (general q), saturating at INT32_MAX
  bool converged;           // false when the row's rule reported a failure
  // True for a general-q row of the default method whose result the rule got
  // wrong, solved again by the accurate rule (then `rule` says accurate).
  bool mended = false;
};

// Rows per block of the maximum norm when shrinkRows runs on several threads:
// blocks of about 2^16 values, ceil(2^16 / N) rows, at least 1. Fixed by N
// alone, so that the rule's restarts, at the start of every block, fall on the
// same rows for every thread count.
constexpr std::int64_t threadBlockValues = std::int64_t{1} << 16;
constexpr std::int32_t threadBlockRows(std::int32_t N) {
  return N <= 1 ? static_cast<std::int32_t>(threadBlockValues)
                : static_cast<std::int32_t>((threadBlockValues + N - 1) / N);
}

// The opt-ins of shrinkRows; the default is the call without options.
struct RowOptions {
  // 1: the calling thread alone, starting no thread; n >= 2: up to n threads
  // of std::thread on blocks of rows, taken in turn; 0: as many as
  // std::thread::hardware_concurrency(). A call of one block starts no
  // thread, nor does a maximum-norm call of fewer than 2^17 values; a
  // maximum-norm call starts at most one thread per 2^16 values. Every rule
  // but the maximum norm gives the bits of one thread, for any blocks: theirs
  // are sized to their cost (2^12 values for general q; for q = 1 and 2 a
  // share of the rows per thread, at least 2^18 values). The maximum norm
  // starts each row from the multiplier of the row before it; with 2 or more
  // threads it starts the first row of every block of threadBlockRows(N) rows
  // from 0 instead, so that every n >= 2 gives the same bits, which differ
  // from one thread's within the rule's tolerance. Its threads take runs of
  // such blocks, about four runs per thread.
  std::int32_t threads = 1;
  Method method = Method::standard;
  // M entries, filled with each row's outcome, or null.
  RowOutcome* outcomes = nullptr;
  // Asked before each row of the iterative rules on one thread, and by the
  // calling thread at least every 10 ms and after every block on several;
  // the closed forms (q = 1, 2) on one thread run through.
  InterruptQuery interrupt;
};

// Shrinks every row of the M x N column-major matrix V, in increasing row
// order, into `out` (M x N, column-major). rho holds M thresholds. The rule is
// ruleFor(q): soft thresholding, shrinkL2, shrinkMaxNorm (each row starting
// from the multiplier the previous row ended with) or shrinkLq. Every general-q
// row is certified: its result stays, to the bit, where the residual of its
// optimality conditions, or else the accurate rule's solution, shows it within
// 1e-7 * max|v_j| of the minimiser; a row that fails (or is not finite for
// finite data) takes the accurate rule's result instead, its reports dropped
// (RowOutcome::mended). Reports carry the row they come from. Works on tiles of consecutive rows, so that each
// cache line of V and out is touched once; the iterative rules get each row
// gathered into scratch. Takes its scratch once: at most 2*min(M, 4096)
// doubles for q == 2; for the iterative rules (B + 1)*N doubles, B the rows of a tile
// (16384/N of them but at least 32, at most M, and no more than keep the
// scratch within 2^24 doubles), and for general q also N int32 sign flags and
// 5*N doubles for the certificate.
// Throws std::bad_alloc when it cannot have them, and NegativeThreshold as
// described above. Outputs of 2^22 doubles or more from the closed forms are
// written past the caches. Cost O(M*N) for the closed forms.
void shrinkRows(double* out, const double* V, std::int32_t M, std::int32_t N, const double* rho,
                double q, const ReportSink& sink = standardErrorSink());

// shrinkRows on strided matrices of the same shape (std::invalid_argument
// otherwise): V.rows thresholds in rho. Each row gets the bits that the
// column-major call gives it. The closed forms take the tiles above where both
// views have unit row stride, and each row where it lies where both have unit
// column stride (q = 2 eight rows at a time); so does the maximum norm (with
// a copy of one row for a call in place). Other strides, and the other
// iterative rules, gather tiles of rows into scratch as above (scratch of
// (B + 1)*N doubles for the closed forms too). out and V must not overlap
// unless they are the same view.
void shrinkRows(MatrixView out, ConstMatrixView V, const double* rho, double q,
                const ReportSink& sink = standardErrorSink());

// shrinkRows with the opt-ins of `options`; returns the number of rows whose
// rule did not converge (those that reported). On several threads every report
// still reaches `sink` from the calling thread, in row order, line for line
// what one thread delivers; the threads' reports wait in buffers until every
// row before theirs is done. Throws std::invalid_argument for a negative
// thread count, Interrupted as above, and what the call without options
// throws (NegativeThreshold after the rows before it are done, on any number
// of threads). With Method::accurate, a general-q row that does not converge
// reports it.
std::int32_t shrinkRows(MatrixView out, ConstMatrixView V, const double* rho, double q,
                        const RowOptions& options, const ReportSink& sink = standardErrorSink());
std::int32_t shrinkRows(double* out, const double* V, std::int32_t M, std::int32_t N, const double* rho,
                        double q, const RowOptions& options, const ReportSink& sink = standardErrorSink());

// Euclidean shrinkage: x = max(0, 1 - rho/||v||_2) * v, the sum of squares
// taken in index order with no rescaling.
void shrinkL2(double* x, const double* v, std::int32_t n, double rho);

// Euclidean projection of v onto the l1 ball of radius z, found in place in x
// by a bracketing search on the multiplier (Newton steps from both ends, the
// secant, their midpoint), optionally warm-started at lambda0 when
// 0 < lambda0 < max |v_i|. Leaves the multiplier in *multiplier and the
// iteration count in *steps. When z covers sum |v_i| (z = inf included), x = v
// as stored, multiplier +0, count 0. A NaN or infinite entry, a NaN z, or sums
// that overflow give an all-NaN x, multiplier NaN and count 0; a search that
// rounding stalls stops at its lower trial value. z < 0 only reports and
// writes nothing. x and v must not overlap. Takes no memory; costs two passes
// over v plus, per iteration, one over the magnitudes still inside the bracket.
void projectL1Ball(double* x, double* multiplier, std::int32_t* steps, const double* v,
                   std::int32_t n, double z, double lambda0,
                   const ReportSink& sink = standardErrorSink());

// Max-norm shrinkage x = v - projectL1Ball(v, z): the minimiser of
// 1/2 ||x - v||^2 + z max_i |x_i|. steps[0] gets the projection's iteration
// count, steps[1] = 0. For z < 0, where no minimiser exists, x and the
// multiplier are NaN and the counts 0, after the projection's report.
void shrinkMaxNorm(double* x, double* multiplier, std::int32_t* steps, const double* v,
                   std::int32_t n, double z, double lambda0,
                   const ReportSink& sink = standardErrorSink());

// Solves x + c*x^(p-1) = v for x in (0, v) by a safeguarded Newton iteration
// from x0 (when 0 < x0 < v) or v, to an absolute residual of 1e-8 within 1000
// updates, one power evaluation each; v = 0 gives 0 and c = 0 gives v with no
// update. When 1000 updates do not reach the tolerance (a NaN input, or v from
// about 1e8 up) it reports and hands back its last iterate and 1000.
void solvePowerRoot(double* root, std::int32_t* steps, double v, double p, double c, double x0,
                    const ReportSink& sink = standardErrorSink());

// (sum of x_j^p in index order)^(1/p); x is taken as non-negative. Cost O(n).
double powerNorm(const double* x, double p, std::int32_t n);

// General-q shrinkage by bisection on the multiplier t = rho*||x||_q^(1-q),
// solving every element with solvePowerRoot in each step; zero when rho
// reaches the dual norm, and shrinkMaxNorm (from multiplier 0) when q > 2 and
// the bracket would overflow. v is negated in place where negative during the
// call and restored before it returns. steps[0] gets the bisection steps,
// steps[1] the total Newton updates (saturating at INT32_MAX). After 1000
// steps with the bracket still wide it reports and leaves the multiplier and
// the steps unwritten, x holding the last step's values. Throws
// std::bad_alloc, with v unchanged, when the sign flags (n int32s) cannot be
// had.
void shrinkLq(double* x, double* multiplier, std::int32_t* steps, double* v, std::int32_t n,
              double rho, double q, const ReportSink& sink = standardErrorSink());

// shrinkLq with the sign flags in the caller's scratch of n int32s: takes no
// memory, so a caller shrinking many rows takes the flags once.
void shrinkLq(double* x, double* multiplier, std::int32_t* steps, double* v, std::int32_t n,
              double rho, double q, std::int32_t* signFlags,
              const ReportSink& sink = standardErrorSink());

}  // namespace normprox
