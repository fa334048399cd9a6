#pragma once
// Row shrinkage by a q-norm: row i of the result minimises
//   1/2 ||x - v_i||^2 + rho_i ||x||_q
// (the maximum norm for q >= 1e6). All buffers are raw doubles; matrices are
// column-major, element (i, k) of an M x N matrix at index i + k*M. Results are
// fixed down to the order of every addition, so the kernels must be compiled
// without floating-point contraction or reassociation.
//
// The iterative rules report their iteration counts through a step record of
// two 32-bit integers and leave their final multiplier in a multiplier cell.
// Failures to converge are reported on the host console (mexPrintf) and do not
// stop the caller.
#include <cstdint>
#include <stdexcept>

namespace normprox {

// Rows are shrunk by the maximum norm from this q upwards.
constexpr double maxNormThreshold = 1e6;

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

// Shrinks every row of the M x N matrix V, in increasing row order, into `out`
// (M x N). rho holds M thresholds. The rule follows from q: soft thresholding
// for q == 1, shrinkL2 for q == 2, shrinkMaxNorm for q >= 1e6 (each row starting
// from the multiplier the previous row ended with) and shrinkLq otherwise.
// Works on tiles of consecutive rows, so that each cache line of V and out is
// touched once; the iterative rules get each row gathered into scratch. Takes
// its scratch once: up to 8192 doubles for q == 2; for the iterative rules
// 2*B*N doubles, B the rows of a tile (16384/N of them but at least 32, and no
// more than keep a tile within 2^23 doubles, at least 1), and for general q
// also N int32 sign flags. Throws std::bad_alloc when it cannot have them, and
// NegativeThreshold as described above. Outputs of 2^22 doubles or more from
// the closed forms are written past the caches. Cost O(M*N) for the closed
// forms.
void shrinkRows(double* out, const double* V, std::int32_t M, std::int32_t N, const double* rho,
                double q);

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
// rounding stalls stops at its lower trial value. z < 0 only prints a message
// and writes nothing. x and v must not overlap. Takes no memory; costs two
// passes over v plus, per iteration, one over the magnitudes still inside the
// bracket.
void projectL1Ball(double* x, double* multiplier, std::int32_t* steps, const double* v,
                   std::int32_t n, double z, double lambda0);

// Max-norm shrinkage x = v - projectL1Ball(v, z): the minimiser of
// 1/2 ||x - v||^2 + z max_i |x_i|. steps[0] gets the projection's iteration
// count, steps[1] = 0. For z < 0, where no minimiser exists, x and the
// multiplier are NaN and the counts 0, after the projection's message.
void shrinkMaxNorm(double* x, double* multiplier, std::int32_t* steps, const double* v,
                   std::int32_t n, double z, double lambda0);

// Solves x + c*x^(p-1) = v for x in (0, v) by a safeguarded Newton iteration
// from x0 (when 0 < x0 < v) or v, to an absolute residual of 1e-8 within 1000
// updates, one power evaluation each; v = 0 gives 0 and c = 0 gives v with no
// update. When 1000 updates do not reach the tolerance (a NaN input, or v from
// about 1e8 up) it prints a report and hands back its last iterate and 1000.
void solvePowerRoot(double* root, std::int32_t* steps, double v, double p, double c, double x0);

// (sum of x_j^p in index order)^(1/p); x is taken as non-negative. Cost O(n).
double powerNorm(const double* x, double p, std::int32_t n);

// General-q shrinkage by bisection on the multiplier t = rho*||x||_q^(1-q),
// solving every element with solvePowerRoot in each step; zero when rho
// reaches the dual norm, and shrinkMaxNorm (from multiplier 0) when q > 2 and
// the bracket would overflow. v is negated in place where negative during the
// call and restored before it returns. steps[0] gets the bisection steps,
// steps[1] the total Newton updates (saturating at INT32_MAX). After 1000
// steps with the bracket still wide it prints a report and leaves the
// multiplier and the steps unwritten, x holding the last step's values.
// Throws std::bad_alloc, with v unchanged, when the sign flags (n int32s)
// cannot be had.
void shrinkLq(double* x, double* multiplier, std::int32_t* steps, double* v, std::int32_t n,
              double rho, double q);

// shrinkLq with the sign flags in the caller's scratch of n int32s: takes no
// memory, so a caller shrinking many rows takes the flags once.
void shrinkLq(double* x, double* multiplier, std::int32_t* steps, double* v, std::int32_t n,
              double rho, double q, std::int32_t* signFlags);

}  // namespace normprox
