#pragma once
// Choosing the penalty of the sparse inverse covariance and of the multi-task
// regression: K-fold cross-validation on warm-started paths (held-out
// log-likelihood, held-out mean squared error), the information criteria BIC
// and EBIC from one path, and stability selection (StARS) over subsamples.
//
// The independent solves (one path per fold or per subsample) are tasks that
// a Runner carries out: on std::thread here (runOnThreads), or anywhere a
// host sends them (a cluster), through runCovarianceTask / runMultitaskTask,
// which are all a worker needs. Each task has its own inputs and writes only
// its own result, and results are combined in task order, so the outcome is
// the same for any thread count or runner.
//
// Data are column-major raw doubles, n samples by p (or d) variables.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../covariance/covariance.h"
#include "../multitask/multitask.h"
#include "../shared/hooks.h"

namespace selection {

// A refused argument: `reason` is the second part of the host's identifier
// (`<module>:<reason>`), the message names the argument and what was expected.
struct ArgumentError : std::invalid_argument {
  ArgumentError(std::string reason, const std::string& message)
      : std::invalid_argument(message), reason(std::move(reason)) {}
  std::string reason;
};

// ---- Grids ------------------------------------------------------------------

// A grid of penalties: the given decreasing values, or `length` values from
// the largest useful penalty down to `ratio` times it, equally spaced on a log
// scale. The defaults of each method are its peers' (see the Defaults below).
struct Grid {
  std::vector<double> lambdas;  // empty: made from length and ratio
  std::int32_t length = 0;
  double ratio = 0.0;
};

struct Defaults {
  // GraphicalLassoCV's: four penalties down to 1% of the largest, refined four times.
  std::int32_t covarianceLength = 4;
  double covarianceRatio = 0.01;
  std::int32_t refinements = 4;
  // MultiTaskLassoCV's: a hundred penalties down to 0.1% of the largest.
  std::int32_t multitaskLength = 100;
  double multitaskRatio = 1e-3;
  // huge's: ten penalties down to 10% of the largest; EBIC's gamma 0.5; StARS
  // on 20 subsamples with the instability threshold 0.1.
  std::int32_t criterionLength = 10;
  double criterionRatio = 0.1;
  double gamma = 0.5;
  std::int32_t subsamples = 20;
  double beta = 0.1;
  std::int32_t folds = 5;
};
constexpr Defaults defaults{};

// high * ratio^(k / (length - 1)) for k = 0 .. length - 1 (the last exactly
// high * ratio; {high} for length 1). Throws ArgumentError for a length below
// 1 or a ratio outside (0, 1].
std::vector<double> logGrid(double high, double ratio, std::int32_t length);

// The grid's penalties, made from `high` when not given (`length` copies of
// 1e-15 when high is not above it); refuses a given grid that is not finite,
// not positive or not strictly decreasing.
std::vector<double> resolveGrid(const Grid& grid, double high, std::int32_t defaultLength, double defaultRatio);

// The smallest penalty off the diagonal at which the estimate is diagonal:
// max_{i<j} |S(i, j)| for a p x p covariance S (upper triangle read).
double covarianceLambdaMax(const double* S, std::int32_t p);

// ---- Samples ----------------------------------------------------------------

struct Split {
  std::vector<std::int32_t> train;
  std::vector<std::int32_t> test;
};

// K folds of 0 .. n-1 as scikit-learn's KFold makes them: the first n % K
// folds one longer, each fold in turn the test rows, in order or, with
// shuffle, after a permutation drawn from `seed` (std::mt19937 and the
// generator-independent draws of drawBelow, so every host and platform gets the
// same folds). Throws ArgumentError for K outside 2 .. n.
std::vector<Split> kFold(std::int32_t n, std::int32_t K, bool shuffle, std::uint32_t seed);

// Refuses splits whose rows are outside 0 .. n-1, whose training rows are
// fewer than `minimumTrain` or whose test rows are none.
void checkSplits(const std::vector<Split>& splits, std::int32_t n, std::int32_t minimumTrain);

// `count` subsamples of `size` distinct rows of 0 .. n-1 each, drawn without
// replacement from `seed`, rows ascending. Throws ArgumentError
// (invalidSubsampleSize) unless 1 <= size <= n and count >= 0.
std::vector<std::vector<std::int32_t>> subsamples(std::int32_t n, std::int32_t size, std::int32_t count,
                                                  std::uint32_t seed);

// huge's subsample size: floor(n * 10 sqrt(n) / n) above 144 samples, else floor(0.8 n).
std::int32_t starsSubsampleSize(std::int32_t n);

// StARS: `subsamples` subsamples of `subsampleSize` rows, drawn from `seed`.
struct StarsSettings {
  std::int32_t subsamples = defaults.subsamples;
  std::int32_t subsampleSize = 0;  // 0: starsSubsampleSize(n)
  double beta = defaults.beta;     // the instability threshold, in (0, 1)
  std::uint32_t seed = 0;
};

// The subsample size of the settings for n rows (its own, or huge's), after
// refusing a beta outside (0, 1), fewer than 1 subsample or a size outside 2 .. n.
std::int32_t checkStars(const StarsSettings& stars, std::int32_t n);

// StARS's choice: the penalty just before the first whose instability
// reaches beta; the first penalty when none or the first does.
std::int32_t starsChoice(const std::vector<double>& instability, double beta);

// The empirical covariance (divided by the row count) of the given rows of the
// n x p data, centred on their mean unless assumeCentered: p x p, full.
std::vector<double> empiricalCovariance(const double* data, std::int32_t n, std::int32_t p,
                                        const std::vector<std::int32_t>& rows, bool assumeCentered);

// ---- Tasks and their runners --------------------------------------------------

// One independent path: fitted to the `train` rows over `lambdas` (from the
// warm start `start` when not empty), scored on the `test` rows.
struct Task {
  std::vector<std::int32_t> train;
  std::vector<std::int32_t> test;
  std::vector<double> lambdas;
  std::vector<double> start;
};

// Refuses a task whose rows are outside 0 .. n-1, that trains on fewer than
// two rows or, when `scored`, has no test rows.
void checkTask(const Task& task, std::int32_t n, bool scored);

struct TaskResult {
  std::vector<double> scores;          // one per penalty; NaN past `solved`
  std::vector<double> estimates;       // covariance CV: the solved estimates, p x p each
  std::vector<std::uint8_t> edges;     // StARS: per penalty, the upper triangle's pairs (i < j) in column order
  std::int32_t solved = 0;             // penalties solved before the path stopped
};

// StARS's theta: for each of the first `count` penalties, the fraction of the
// results whose edges[k * items + e] is set, item by item; sums[k] gets
// sum_e theta (1 - theta), in item order.
std::vector<std::vector<double>> selectionFrequencies(const std::vector<TaskResult>& results, std::size_t count,
                                                     std::size_t items, std::vector<double>& sums);

// Solves one task; its solves end early (throwing Interrupted) once `stop`
// says so. `stop` may be asked from any thread (it reads the runner's flag).
using TaskSolver = std::function<TaskResult(const Task& task, const std::function<bool()>& stop)>;

// Runs tasks[i] into results[i] (sized by the caller) with `solveOne`, or by
// any other means that gives solveOne's results.
using Runner =
    std::function<void(const std::vector<Task>& tasks, std::vector<TaskResult>& results, const TaskSolver& solveOne)>;

// The calling thread's interrupt query and a line of progress per finished task.
struct Execution {
  std::int32_t threads = 1;                 // used by the runner runOnThreads makes
  hooks::InterruptQuery interrupt;          // asked on the calling thread only
  std::function<void(const std::string&)> progress;  // called on the calling thread
  Runner runner;                            // empty: runOnThreads(threads, ...)
};

// The tasks were stopped by Execution::interrupt.
struct Interrupted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A runner on `threads` std::threads (1: the calling thread), each taking the
// next task in turn; the calling thread asks `interrupt` every 20 ms, and a
// true answer stops the solves at their next check and throws Interrupted.
// `progress` gets one line per finished task, on the calling thread.
Runner runOnThreads(std::int32_t threads, hooks::InterruptQuery interrupt,
                    std::function<void(const std::string&)> progress);

// execution.runner, or runOnThreads with execution's threads, query and progress.
Runner runnerFor(const Execution& execution);

// ---- Sparse inverse covariance ------------------------------------------------

// Where a path may end early: after an estimate with more than maxEdges edges
// (off-diagonal pairs i < j with X(i, j) != 0; negative: never), or once the
// largest change of an entry from the estimate before is at most
// minimumChange times the largest entry of that estimate (0: never). The
// penalties past the stop are not solved.
struct PathStop {
  std::int64_t maxEdges = -1;
  double minimumChange = 0.0;
};

struct CovarianceSettings {
  bool penalizeDiagonal = false;
  bool assumeCentered = false;
  covariance::Options solver;  // X0, W0, progress and interrupt are set per solve
  PathStop stop;
};

// The estimates of a path over `lambdas` (decreasing) for the covariance S,
// each warm-started from the one before (the first from start, p x p, when
// given) as covariance::solvePath does, stopped as `stop` says: calls
// `visit(k, X, W, info)` for each solved penalty k and returns how many were solved.
std::int32_t walkCovariancePath(const double* S, std::int32_t p, const std::vector<double>& lambdas,
                                const double* start, const CovarianceSettings& settings,
                                const std::function<void(std::int32_t, const double*, const double*,
                                                         const covariance::Info&)>& visit);

// scikit-learn's log-likelihood of the precision X for the covariance S:
// (-sum_ij S_ij X_ij + log det X - p log(2 pi)) / 2; -inf when X is not
// positive definite or the value is not finite.
double logLikelihood(const double* S, const double* X, std::int32_t p);

// Edges of X: pairs i < j with X(i, j) != 0.
std::int64_t edgeCount(const double* X, std::int32_t p);

// The one solve of a covariance task, as any worker runs it: task.test
// non-empty scores each estimate on the test rows (logLikelihood) and returns
// them with the estimates; empty returns the edges of each estimate (StARS).
// `stop` (may be empty) is the solver's interrupt hook for this task.
TaskResult runCovarianceTask(const double* data, std::int32_t n, std::int32_t p, const Task& task,
                             const CovarianceSettings& settings, const std::function<bool()>& stop = {});

// The refit on all the data at the chosen penalty.
struct CovarianceFit {
  std::vector<double> X, W;  // p x p each
  covariance::Info info;
};

struct CovarianceCrossValidation {
  std::vector<double> lambdas;  // every penalty scored, decreasing (all refinements)
  std::int32_t folds = 0;
  std::vector<double> scores;   // lambdas x folds, fold fastest: held-out log-likelihoods
  std::vector<double> meanScores;
  std::int32_t best = 0;        // index into lambdas
  double lambda = 0.0;
  CovarianceFit fit;
};

// GraphicalLassoCV's search: each fold's path over the grid scored on its
// held-out rows (covariances centred on the training rows' and the test rows'
// own means), the best mean score chosen (the smallest penalty among equals;
// means that are not finite, or above 0.1 / eps, never), and, for a grid made
// here, `refinements - 1` more grids of grid.length penalties spaced between
// the best's neighbours (below the smallest: down to 1% of it), each fold's
// refined path warm-started from its estimate at the penalty just above.
// `refinements` is ignored for a given grid. A host's splits, or kFold's.
CovarianceCrossValidation crossValidateCovariance(const double* data, std::int32_t n, std::int32_t p,
                                                  const std::vector<Split>& splits, const Grid& grid,
                                                  std::int32_t refinements, const CovarianceSettings& settings,
                                                  const Execution& execution);

struct CovarianceCriterion {
  std::vector<double> lambdas;  // the penalties solved, decreasing
  std::vector<std::int64_t> edges;
  std::vector<double> logLikelihood;  // (n / 2) (log det X - tr(S X)) of each estimate
  std::vector<double> bic;            // -2 logLikelihood + edges log n
  std::vector<double> ebic;           // bic + 4 gamma edges log p
  std::int32_t best = 0;              // of ebic (the first among equals)
  double lambda = 0.0;
  CovarianceFit fit;
};

// BIC and EBIC (with gamma >= 0) along one path on all n rows.
CovarianceCriterion informationCriterion(const double* data, std::int32_t n, std::int32_t p, const Grid& grid,
                                         double gamma, const CovarianceSettings& settings);

struct Stars {
  std::vector<double> lambdas;      // decreasing; those every subsample's path solved
  std::vector<double> instability;  // 4 sum_{i != j} theta_ij (1 - theta_ij) / (p (p - 1))
  std::vector<double> frequency;    // p x p: theta at the chosen penalty
  std::int32_t subsampleSize = 0;
  std::int32_t best = 0;
  double lambda = 0.0;
  CovarianceFit fit;
};

// StARS as huge has it: theta_ij the fraction of subsample paths with the edge
// (i, j) at a penalty; the chosen penalty is the one just before the first
// whose instability reaches beta (the first penalty when none or the first does).
Stars stabilitySelection(const double* data, std::int32_t n, std::int32_t p, const Grid& grid,
                         const StarsSettings& stars, const CovarianceSettings& settings, const Execution& execution);

// ---- Multi-task regression ------------------------------------------------------

// The penalties are per sample, as scikit-learn's alpha: a fold of m rows is
// solved with multitask's lambda = alpha m, i.e. 1/(2m) ||A B - Y||^2 + alpha sum_i ||B(i,:)||_q.
struct MultitaskSettings {
  double q = 2.0;
  bool fitIntercept = true;
  multitask::Options solver;  // B0 and progress are set per solve, interrupt per path (the refit asks this one)
};

// The one solve of a multi-task task: its path over task.lambdas (alphas)
// on the training rows, centred on their own means when fitting the
// intercept. task.test non-empty scores each estimate by the held-out mean
// squared error (the mean over the tasks of the mean over the test rows);
// empty returns, per penalty, which rows of B are not zero (StARS: d bytes each).
TaskResult runMultitaskTask(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                            const Task& task, const MultitaskSettings& settings,
                            const std::function<bool()>& stop = {});

// The largest useful alpha: multitask::lambdaMax of the (centred) data over n.
double multitaskAlphaMax(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                         const MultitaskSettings& settings);

struct MultitaskFit {
  std::vector<double> B;          // d x T
  std::vector<double> intercept;  // T
  multitask::Info info;
};

struct MultitaskCrossValidation {
  std::vector<double> alphas;  // decreasing
  std::int32_t folds = 0;
  std::vector<double> mse;     // alphas x folds, fold fastest
  std::vector<double> meanMse;
  std::int32_t best = 0;       // the first smallest mean
  double alpha = 0.0;
  MultitaskFit fit;
};

// MultiTaskLassoCV's search: each fold's warm-started path, the smallest mean
// held-out error chosen, then the refit on all rows.
MultitaskCrossValidation crossValidateMultitask(const double* A, std::int32_t n, std::int32_t d, const double* Y,
                                                std::int32_t T, const std::vector<Split>& splits, const Grid& grid,
                                                const MultitaskSettings& settings, const Execution& execution);

MultitaskFit fitMultitask(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                          double alpha, const MultitaskSettings& settings);

// The regression's information criteria along one path on all n rows, for a
// Gaussian noise of one unknown variance shared by the tasks (profiled out):
// with RSS = ||A_c B - Y_c||_F^2 on the centred rows (as fitted),
//   logLikelihood = -(n T / 2) log(RSS / (n T))      (constants dropped)
//   bic  = -2 logLikelihood + df log n,   df the non-zero entries of B
//   ebic = bic + 2 gamma log C(d, k),     k the non-zero rows of B,
// Chen and Chen's extended BIC over the C(d, k) models of k of the d features.
struct MultitaskCriterion {
  std::vector<double> alphas;  // the penalties solved, decreasing
  std::vector<std::int64_t> support;  // non-zero rows of B (the features chosen)
  std::vector<std::int64_t> degrees;  // non-zero entries of B
  std::vector<double> logLikelihood;
  std::vector<double> bic;
  std::vector<double> ebic;
  std::int32_t best = 0;  // of ebic (the first among equals)
  double alpha = 0.0;
  MultitaskFit fit;
};

// The path asks settings.solver.interrupt; true throws Interrupted.
MultitaskCriterion informationCriterion(const double* A, std::int32_t n, std::int32_t d, const double* Y,
                                        std::int32_t T, const Grid& grid, double gamma,
                                        const MultitaskSettings& settings);

// StARS on the support of B's rows: theta_i the fraction of subsample paths
// in which row i is not zero at a penalty; instability 4 sum_i theta_i (1 -
// theta_i) / d (huge's scale: the mean of 4 theta (1 - theta) over what may
// be chosen); the choice as for the covariance.
struct MultitaskStars {
  std::vector<double> alphas;       // decreasing
  std::vector<double> instability;
  std::vector<double> frequency;    // d: theta at the chosen penalty
  std::int32_t subsampleSize = 0;
  std::int32_t best = 0;
  double alpha = 0.0;
  MultitaskFit fit;
};

MultitaskStars stabilitySelection(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                                  const Grid& grid, const StarsSettings& stars, const MultitaskSettings& settings,
                                  const Execution& execution);

}  // namespace selection
