#pragma once
// Sparse inverse covariance estimation.
//
// Minimises, over symmetric X whose restrictions X[O_t] are positive definite,
//
//   F(X) = sum_t w_t [ tr(S_t X[O_t]) - log det X[O_t] ] + sum_ij Lambda_ij |X_ij|
//
// for K data sets, set t observing the variables O_t with covariance S_t over
// them and weight w_t (K = 1 with every variable observed is the graphical
// lasso). The problem is first split into the connected components of the
// graph |sum_t w_t S_t(i, j)| > Lambda_ij, which is exact: the minimiser is
// block diagonal over them. Each component goes one of two routes
// (Options::method):
//
// - Column passes, for one data set observing every variable: block
//   coordinate descent on the dual. W (the estimate of X^-1) keeps its
//   diagonal at S_jj + Lambda_jj / w; each pass solves, column by column, the
//   lasso min_b 1/2 b' W_{-j,-j} b - s_{-j}' b + sum_i (Lambda_ij / w) |b_i| by
//   coordinate descent (warm-started from the last pass) and sets W's column
//   j off the diagonal to W_{-j,-j} b. X follows from W and the b's (X_jj = 1 /
//   (W_jj - w_{-j}' b), X_{-j,j} = -b X_jj, symmetrised), and is accepted by
//   the same rule as Newton's: its optimality, with W recomputed as X^-1 by a
//   Cholesky factorisation, within the tolerance (evaluated once the largest
//   change of W over a pass is at most the tolerance's share of the penalty).
//   Each lasso's Gram matrix is conditioned like W, where the Newton model's
//   Hessian W (x) W has the square of that condition: on the dense problems a
//   pass gains about fourfold (chain and random graphs, n = 2p), where a
//   sweep of the Newton model gained 1.2-1.3 fold.
// - Proximal Newton: each direction comes from coordinate descent on the
//   quadratic model of the smooth part (the solver's own update, of the same
//   model as quadsweep's; with one data set, in blocks of one row's entries);
//   the step keeps every X[O_t] positive definite and decreases F
//   sufficiently; log det X[O_t] and W_t = X[O_t]^-1 come from Cholesky
//   factors (LAPACK).
//
// Matrices are column-major raw doubles with 32-bit sizes. Only the upper
// triangles (diagonal included) of S_t, Lambda and the warm starts are read;
// the lower triangles are taken as their mirrors. Results are fixed down to
// the order of the additions for a given BLAS and thread count, so this code
// is compiled without floating-point contraction or reassociation.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "../shared/hooks.h"

namespace covariance {

// The data: K stacked p x p covariances and the p x p penalty weights.
struct Problem {
  std::int32_t p = 0;
  std::int32_t K = 1;
  // p x p x K; block t is read only at entries whose two variables set t observes.
  const double* S = nullptr;
  // p x p, non-negative.
  const double* Lambda = nullptr;
  // p x K bytes, non-zero where set t observes variable i; null: every set
  // observes every variable.
  const std::uint8_t* observed = nullptr;
  // K finite non-negative weights w_t; null: all 1. A set of weight 0 takes
  // no part (as if it observed nothing).
  const double* weights = nullptr;
};

// The inner solver's schedule: outer iteration k (from 0) runs at most
// min(firstSweeps + k * sweepGrowth, maxSweeps) sweeps over its active set,
// and ends them at the end of the first sweep whose total change is at most
// ratio_k times the l1 norm of the direction, with ratio_k = min(stopRatio,
// ratioScale * optimality_k): tighter as the outer iteration converges.
// Where the active set is dense (a quarter of the upper triangle or more) or
// the sweeps end at their budget without meeting that test, and every set
// observes every variable, the direction is then refined by
// conjugate gradients until the model's own residual is at most
// min(modelRatio, sqrt(optimality_k)) times the current one: a change test
// alone stops coordinate descent far from the model's minimiser when the
// Hessian is ill-conditioned (fewer samples than variables, strongly
// correlated data), and the Newton iteration then converges only linearly.
//
// The defaults were measured on chain and random graphs (p = 200 to 1000,
// n = 2p) and on fewer samples than variables: the total of sweeps that a
// solve needs hardly depends on how they are spread over the iterations, so
// the sweeps grow quickly enough to keep the iterations (each a Cholesky
// factorisation and an inversion) few, and the loose early directions of
// ill-conditioned problems are held to a 1% change.
struct SweepSchedule {
  std::int32_t firstSweeps = 1;
  std::int32_t sweepGrowth = 2;
  std::int32_t maxSweeps = 1000;
  double stopRatio = 0.01;
  double ratioScale = 1.0;
  double modelRatio = 0.1;
};

// One line of progress: sent once per outer iteration of each component: a
// Newton step, or a pass over the columns. For a pass, activeEntries counts the
// non-zero lasso coefficients, sweeps and step are 0, and objective and
// optimality are those of the X recovered from it where it was evaluated
// (see the column route above), NaN where it was not.
struct Progress {
  std::int32_t component = 0;  // 0-based, in order of each component's smallest variable
  std::int32_t variables = 0;  // size of the component
  std::int32_t iteration = 0;  // Newton steps (and passes over the columns) so far
  double objective = 0.0;      // of the component's own problem
  double optimality = 0.0;     // relative, as in Info
  std::int64_t activeEntries = 0;  // upper-triangle entries the last direction visited
  std::int32_t sweeps = 0;         // sweeps the last direction ran
  double step = 0.0;               // the last step length
  double seconds = 0.0;        // since the component's solve began
};
using ProgressSink = std::function<void(const Progress&)>;

// How each connected component is solved (see Options::method).
enum class Method {
  automatic,  // the solver's choice
  newton,     // proximal Newton
  columns,    // block coordinate descent on the dual, a column at a time
};

struct Options {
  // Stop once the relative optimality (Info::optimality) is at most this.
  double tolerance = 1e-8;
  // Newton steps allowed per component; for the column route, passes over
  // the columns (and as many Newton steps again where Newton finishes).
  std::int32_t maxIterations = 100;
  SweepSchedule sweeps;
  // Seeds the generator (std::mt19937) that shuffles each sweep.
  std::uint32_t seed = 0;
  // Threads (std::thread). Components of 256 variables or more are solved in
  // turn, each sharing the threads in its Newton sweeps (the rows long enough
  // to pay for it; the column passes run on one); the smaller components are
  // solved side by side, a thread each.
  // The result has the same bits for every count. The BLAS's own threads are
  // the caller's to set.
  std::int32_t threads = 1;
  // Split into connected components first (exact); false solves the whole.
  bool screen = true;
  // The route for each component of two or more variables. automatic: the
  // column passes where one data set (of positive weight) observes every
  // variable, else Newton; where the passes gain less than tenfold over five
  // of them (fewer samples than variables, tiny penalties), Newton finishes
  // from the point they reached (two factors, p = 400, n = 200, lambda = 0.1:
  // 2.7 s, against 11 s for Newton alone). columns: the passes alone, and
  // solve throws std::invalid_argument unless one data set observes every
  // variable. newton: Newton alone. Under either of the first two, Newton
  // takes over from the start wherever the passes cannot begin or keep W
  // positive definite (an S far from positive semi-definite, or fewer
  // samples than variables with a zero penalty somewhere). The route does
  // not depend on the thread count.
  Method method = Method::automatic;
  // Warm start: p x p; X0 must make every X0[O_t] positive definite. W0 (same
  // layout as the output W) is optional and taken as the inverses of X0's
  // blocks without being checked; it spares the first inversion.
  const double* X0 = nullptr;
  const double* W0 = nullptr;
  // Called once per outer iteration when set; with threads > 1 the calls come
  // from the worker threads, one at a time.
  ProgressSink progress;
  // Asked before each Newton iteration, after each row of every coordinate
  // sweep, before each conjugate-gradient iteration of a refinement and
  // before each column of a pass over the columns,
  // always on the thread that called solve (with threads > 1 that thread
  // asks every 20 ms while the workers run); true ends the call by throwing
  // Interrupted. A host passes its Ctrl-C query here.
  hooks::InterruptQuery interrupt;
  // The number the messages give the first variable: 1 (Octave's habit) or
  // 0 (Python's).
  std::int32_t firstIndex = 1;
};

// Whether the K weights are each finite and non-negative, as
// Problem::weights must be (solve throws std::invalid_argument otherwise).
bool validWeights(const double* weights, std::int32_t K);

enum class Reason {
  optimal,          // optimality within the tolerance
  zeroDirection,    // the direction is exactly zero: X minimises its model
  iterationLimit,   // maxIterations steps taken
  noDecrease,       // the step length fell below its floor (rounding dominates)
  unbounded,        // F has no lower bound (certified by a ray, see below)
};
const char* reasonName(Reason reason);

struct Info {
  bool converged = false;
  Reason reason = Reason::optimal;
  std::string message;       // one sentence for the user
  // The largest number over the components of Newton steps plus passes over
  // the columns.
  std::int32_t iterations = 0;
  // max_ij |minimum-norm subgradient of F at X|_ij divided by the largest
  // penalty weight (by the largest diagonal entry of sum_t w_t S_t when no
  // penalty is positive): invariant to rescaling the data and the penalty together.
  double optimality = 0.0;
  double objective = 0.0;
  // F(X) minus a dual value built from W (infinite when that dual point is
  // not positive definite), so F(X) - F* <= dualityGap.
  double dualityGap = 0.0;
  std::int32_t components = 0;
  std::int32_t isolated = 0;  // components of a single variable, solved in closed form
};

// The solve was stopped by Options::interrupt; the outputs hold nothing usable.
struct Interrupted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A warm start X0 that is not positive definite where it must be.
struct InvalidStart : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Solves the problem: X gets the p x p minimiser (full, symmetric), W the K
// blocks p x p x K of W_t = X[O_t]^-1 embedded in p x p with zeros outside
// O_t x O_t. Never throws on non-convergence: Info says how it ended, and X
// is the best point reached. Throws std::invalid_argument for a bad problem
// (message naming it), InvalidStart for a bad X0, Interrupted when
// Options::interrupt asks to stop, and std::bad_alloc when memory runs out.
//
// Unboundedness: a variable i with sum_t w_t S_t(i, i) + Lambda_ii <= 0, a
// group of variables that Lambda leaves unpenalised and over which sum_t w_t
// S_t is singular, or an iterate with sum_t w_t tr(S_t X[O_t]) + sum Lambda
// |X| <= 0, is a direction along which F decreases without bound (possible
// for an S that is not positive semi-definite, or for a constant variable
// whose diagonal is not penalised); the call then ends with Reason::unbounded
// and no estimate exists for the connected components (see screening above)
// that hold such variables: X and every block of W are NaN in the rows and
// columns of their variables. The other components are solved as usual, so
// where the problem does not split X and W are NaN throughout.
Info solve(double* X, double* W, const Problem& problem, const Options& options);

// Solves for each of `count` decreasing scalar penalties lambdas[k] in turn,
// applied to every entry or, when penalizeDiagonal is false, off the diagonal
// only; each solve starts from the one before (the first from options.X0).
// X and W hold count consecutive outputs of solve; problem.Lambda is ignored.
void solvePath(double* X, double* W, Info* info, const Problem& problem, const double* lambdas,
               std::int32_t count, bool penalizeDiagonal, const Options& options);

}  // namespace covariance
