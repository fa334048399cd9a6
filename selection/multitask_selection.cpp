// Choosing the multi-task regression's penalty by cross-validation.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

#include "blas.h"
#include "selection.h"

namespace selection {

namespace {

// The given rows of an n x columns matrix, centred on their column means when
// asked; `means` gets the means (zeros otherwise).
std::vector<double> takeRows(const double* matrix, std::int32_t n, std::int32_t columns,
                             const std::vector<std::int32_t>& rows, bool centre, std::vector<double>& means) {
  // The matrix is column-major with n rows per column, and the result packs the chosen rows into
  // columns of length m. A row listed twice is copied twice and counts twice in the mean.
  const std::size_t m = rows.size();
  std::vector<double> taken(m * columns);
  means.assign(static_cast<std::size_t>(columns), 0.0);
  for (std::int32_t j = 0; j < columns; ++j) {
    const double* column = matrix + static_cast<std::size_t>(j) * n;
    if (centre) {
      double sum = 0.0;
      for (std::int32_t row : rows) sum += column[row];
      means[j] = sum / static_cast<double>(m);
    }
    // Uncentred calls pass through the same subtraction, because `means` was filled with zeros
    // above.
    for (std::size_t r = 0; r < m; ++r) taken[r + j * m] = column[rows[r]] - means[j];
  }
  return taken;
}

// intercept_t = yMean_t - sum_i xMean_i B(i, t).
std::vector<double> interceptOf(const double* B, std::int32_t d, std::int32_t T, const std::vector<double>& xMeans,
                                const std::vector<double>& yMeans) {
  // The fit is made on centred data, so the intercept puts the means back. With yMean 5, xMean 2
  // and a coefficient of 1.5 it is 5 - 3 = 2. Without centring both means are zero, and so is the
  // intercept.
  std::vector<double> intercept(static_cast<std::size_t>(T));
  for (std::int32_t t = 0; t < T; ++t) {
    double sum = 0.0;
    for (std::int32_t i = 0; i < d; ++i) sum += xMeans[i] * B[i + static_cast<std::size_t>(t) * d];
    intercept[t] = yMeans[t] - sum;
  }
  return intercept;
}

// support[i] = 1 when row i of the d x T matrix B is not all zero.
void rowSupport(const double* B, std::int32_t d, std::int32_t T, std::uint8_t* support) {
  // The comparison with zero is exact, with no tolerance, so a tiny nonzero coefficient in a
  // single task is enough to mark the whole row.
  for (std::int32_t i = 0; i < d; ++i) {
    std::uint8_t any = 0;
    for (std::int32_t t = 0; t < T; ++t) any |= B[i + static_cast<std::size_t>(t) * d] != 0.0;
    support[i] = any;
  }
}

// Called by the public entry points before any allocation or division by n. The condition on q is
// written as a negation so that NaN is rejected too.
void checkData(std::int32_t n, std::int32_t d, std::int32_t T, const MultitaskSettings& settings) {
  if (n < 2 || d < 1 || T < 1)
    throw ArgumentError("invalidData", "the data must have at least 2 samples, 1 feature and 1 task");
  if (!(settings.q >= 1.0)) throw ArgumentError("invalidQ", "q must be at least 1");
}

// Lets the fits on the full data go through takeRows just as the fits on folds and subsamples do.
std::vector<std::int32_t> allRows(std::int32_t n) {
  std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
  std::iota(rows.begin(), rows.end(), 0);
  return rows;
}

// The warm-started path over `alphas` for the m centred rows a (m x d) and y
// (m x T), solved at lambda = alpha m: the d x T slices side by side, and
// their infos.
std::vector<double> alphaPath(const std::vector<double>& a, std::int32_t m, std::int32_t d, const std::vector<double>& y,
                              std::int32_t T, const std::vector<double>& alphas, double q,
                              const multitask::Options& options, std::vector<multitask::Info>& infos) {
  const std::size_t count = alphas.size();
  std::vector<double> lambdas(count);
  // alpha is a penalty per sample while the solver takes a total one: alpha 0.1 on 80 rows is
  // solved at lambda 8. Scaling by each task's own m keeps one alpha comparable between training
  // sets of different sizes.
  for (std::size_t k = 0; k < count; ++k) lambdas[k] = alphas[k] * m;
  // Slice k starts at k * d * T, and the callers step through B with that stride.
  std::vector<double> B(static_cast<std::size_t>(d) * T * count);
  infos.assign(count, {});
  // The solver's interrupt exception is turned into this namespace's own, so callers have a single
  // type to catch.
  try {
    multitask::solvePath(B.data(), infos.data(), a.data(), m, d, y.data(), T, lambdas.data(),
                         static_cast<std::int32_t>(count), q, options);
  } catch (const multitask::Interrupted&) {
    throw Interrupted("the selection was interrupted");
  }
  return B;
}

// The solver's interrupt query, asked on the task's thread: `stop`.
bool stopRequested(void* state) { return (*static_cast<const std::function<bool()>*>(state))(); }

}  // namespace

// Divides the solver's largest useful lambda by n, the inverse of the scaling in alphaPath, so the
// result is the top of a grid in alpha units. It must centre exactly as the fits do, or the grid
// would start at the wrong place.
double multitaskAlphaMax(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                         const MultitaskSettings& settings) {
  const std::vector<std::int32_t> rows = allRows(n);
  std::vector<double> means;
  const std::vector<double> a = takeRows(A, n, d, rows, settings.fitIntercept, means);
  // `means` is overwritten here; neither set of means is needed for the bound.
  const std::vector<double> y = takeRows(Y, n, T, rows, settings.fitIntercept, means);
  return multitask::lambdaMax(a.data(), n, d, y.data(), T, settings.q) / n;
}

// Solves one training set over the whole grid and returns one of two things. With test rows it
// fills `scores` with one error per alpha, for cross-validation; without them it fills `edges`
// with the supports, for stability selection.
TaskResult runMultitaskTask(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                            const Task& task, const MultitaskSettings& settings, const std::function<bool()>& stop) {
  const bool scored = !task.test.empty();
  // Must come before takeRows, which indexes the matrices by these rows unchecked.
  checkTask(task, n, scored);
  std::vector<double> xMeans, yMeans;
  const std::int32_t m = static_cast<std::int32_t>(task.train.size());
  // The means come from the training rows alone, so the held-out rows have no influence on the
  // model that is scored on them.
  const std::vector<double> a = takeRows(A, n, d, task.train, settings.fitIntercept, xMeans);
  const std::vector<double> y = takeRows(Y, n, T, task.train, settings.fitIntercept, yMeans);
  const std::size_t count = task.lambdas.size();
  const std::size_t slice = static_cast<std::size_t>(d) * T;
  multitask::Options options = settings.solver;
  // The solver gets a pointer into the task's own storage, so the task must stay alive and
  // unchanged until the path is solved.
  options.B0 = task.start.empty() ? nullptr : task.start.data();
  // Any query carried in the caller's solver settings is dropped first. The runner decides how a
  // task is stopped, and passes that in as `stop`.
  options.interrupt = {};
  // The solver carries its state as a plain pointer, hence the cast. stopRequested casts it back
  // to const, so the function is not modified.
  if (stop) options.interrupt = {stopRequested, const_cast<std::function<bool()>*>(&stop)};
  std::vector<multitask::Info> infos;
  const std::vector<double> B = alphaPath(a, m, d, y, T, task.lambdas, settings.q, options, infos);

  TaskResult result;
  result.solved = static_cast<std::int32_t>(count);
  if (!scored) {
    // Laid out with d flags per alpha, flag i of alpha k at k * d + i, which is the order
    // selectionFrequencies reads.
    result.edges.resize(count * d);
    for (std::size_t k = 0; k < count; ++k) rowSupport(B.data() + k * slice, d, T, result.edges.data() + k * d);
    return result;
  }
  result.scores.resize(count);
  const std::size_t tested = task.test.size();
  std::vector<double> residual(tested);
  for (std::size_t k = 0; k < count; ++k) {
    const double* Bk = B.data() + k * slice;
    // Each alpha has its own coefficients and therefore its own intercepts.
    const std::vector<double> intercept = interceptOf(Bk, d, T, xMeans, yMeans);
    double total = 0.0;
    for (std::int32_t t = 0; t < T; ++t) {
      // The residual is prediction minus observation, built up from the intercept one feature at a
      // time. It reads the raw matrices, since the intercept already accounts for the means. The
      // sign does not matter once squared.
      for (std::size_t r = 0; r < tested; ++r) residual[r] = intercept[t] - Y[task.test[r] + static_cast<std::size_t>(t) * n];
      for (std::int32_t i = 0; i < d; ++i) {
        const double weight = Bk[i + static_cast<std::size_t>(t) * d];
        // A zero weight adds nothing, so skipping it saves a pass over the test rows for each
        // feature the penalty removed.
        if (weight == 0.0) continue;
        const double* column = A + static_cast<std::size_t>(i) * n;
        for (std::size_t r = 0; r < tested; ++r) residual[r] += column[task.test[r]] * weight;
      }
      double squares = 0.0;
      for (double value : residual) squares += value * value;
      total += squares / static_cast<double>(tested);
    }
    // The score is the mean over tasks of each task's mean squared error: errors of 2 and 4 in two
    // tasks score 3.
    result.scores[k] = total / T;
  }
  return result;
}

// Fits one alpha on all rows from a cold start. Cross-validation and stability selection end with
// it, so their final coefficients come from the full data and not from a fold or subsample.
MultitaskFit fitMultitask(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                          double alpha, const MultitaskSettings& settings) {
  checkData(n, d, T, settings);
  // Written as a negation so that NaN is refused as well.
  if (!(alpha > 0.0)) throw ArgumentError("invalidAlpha", "alpha must be positive");
  const std::vector<std::int32_t> rows = allRows(n);
  std::vector<double> xMeans, yMeans;
  const std::vector<double> a = takeRows(A, n, d, rows, settings.fitIntercept, xMeans);
  const std::vector<double> y = takeRows(Y, n, T, rows, settings.fitIntercept, yMeans);
  MultitaskFit fit;
  fit.B.resize(static_cast<std::size_t>(d) * T);
  multitask::Options options = settings.solver;
  // A start or progress callback left in the shared settings is cleared for this single solve,
  // while the interrupt query in them stays in force.
  options.B0 = nullptr;
  options.progress = {nullptr, nullptr};
  try {
    fit.info = multitask::solve(fit.B.data(), a.data(), n, d, y.data(), T, alpha * n, settings.q, options);
  } catch (const multitask::Interrupted&) {
    throw Interrupted("the selection was interrupted");
  }
  fit.intercept = interceptOf(fit.B.data(), d, T, xMeans, yMeans);
  return fit;
}

// Builds one task per split, has the runner solve them, averages the errors per alpha and refits
// at the best alpha on all rows.
MultitaskCrossValidation crossValidateMultitask(const double* A, std::int32_t n, std::int32_t d, const double* Y,
                                                std::int32_t T, const std::vector<Split>& splits, const Grid& grid,
                                                const MultitaskSettings& settings, const Execution& execution) {
  checkData(n, d, T, settings);
  checkSplits(splits, n, 2);
  MultitaskCrossValidation result;
  // The grid comes from the full data and is shared by all folds, so index k means the same alpha
  // in each fold and the errors can be averaged.
  result.alphas = resolveGrid(grid, multitaskAlphaMax(A, n, d, Y, T, settings), defaults.multitaskLength,
                              defaults.multitaskRatio);
  const std::size_t folds = splits.size();
  std::vector<Task> tasks(folds);
  for (std::size_t f = 0; f < folds; ++f) {
    tasks[f].train = splits[f].train;
    tasks[f].test = splits[f].test;
    tasks[f].lambdas = result.alphas;
  }
  std::vector<TaskResult> results(folds);
  // The lambda captures by reference, so the runner must have finished every call before it
  // returns. The matrices are shared by the tasks and are read without being changed.
  runnerFor(execution)(tasks, results, [&](const Task& task, const std::function<bool()>& stop) {
    return runMultitaskTask(A, n, d, Y, T, task, settings, stop);
  });
  result.folds = static_cast<std::int32_t>(folds);
  double bestMean = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < result.alphas.size(); ++k) {
    double sum = 0.0;
    for (std::size_t f = 0; f < folds; ++f) {
      // `mse` is stored alpha by alpha with the folds adjacent: with 3 folds, alpha 1 and fold 2
      // sit at index 1 * 3 + 2 = 5.
      result.mse.push_back(results[f].scores[k]);
      sum += results[f].scores[k];
    }
    // Folds weigh equally here, whatever their number of test rows.
    const double mean = sum / static_cast<double>(folds);
    result.meanMse.push_back(mean);
    // The comparison is strict and the alphas run from large to small, so a tie keeps the larger
    // alpha.
    if (mean < bestMean) {
      bestMean = mean;
      result.best = static_cast<std::int32_t>(k);
    }
  }
  result.alpha = result.alphas[result.best];
  result.fit = fitMultitask(A, n, d, Y, T, result.alpha, settings);
  return result;
}

// Solves a single path on all rows and scores each alpha by the extended BIC. No runner is
// involved, and the winning slice of the path is returned as the fit without solving again.
MultitaskCriterion informationCriterion(const double* A, std::int32_t n, std::int32_t d, const double* Y,
                                        std::int32_t T, const Grid& grid, double gamma,
                                        const MultitaskSettings& settings) {
  checkData(n, d, T, settings);
  if (!(gamma >= 0.0 && std::isfinite(gamma)))
    throw ArgumentError("invalidGamma", "gamma must be finite and at least 0");
  const std::vector<std::int32_t> rows = allRows(n);
  std::vector<double> xMeans, yMeans;
  const std::vector<double> a = takeRows(A, n, d, rows, settings.fitIntercept, xMeans);
  const std::vector<double> y = takeRows(Y, n, T, rows, settings.fitIntercept, yMeans);
  MultitaskCriterion result;
  // The same bound as multitaskAlphaMax, taken from the rows already centred above to avoid
  // copying them again.
  result.alphas = resolveGrid(grid, multitask::lambdaMax(a.data(), n, d, y.data(), T, settings.q) / n,
                              defaults.multitaskLength, defaults.multitaskRatio);
  const std::size_t count = result.alphas.size();
  const std::size_t slice = static_cast<std::size_t>(d) * T;
  multitask::Options options = settings.solver;
  options.B0 = nullptr;
  options.progress = {nullptr, nullptr};
  std::vector<multitask::Info> infos;
  const std::vector<double> B = alphaPath(a, n, d, y, T, result.alphas, settings.q, options, infos);

  const double cells = static_cast<double>(n) * T;
  // lgamma(d + 1) is log d!, the part of the binomial coefficient below that does not depend on
  // alpha.
  const double logChoices = std::lgamma(d + 1.0);
  std::vector<double> residual(static_cast<std::size_t>(n) * T);
  std::vector<std::uint8_t> support(static_cast<std::size_t>(d));
  double bestScore = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < count; ++k) {
    const double* Bk = B.data() + k * slice;
    residual = y;
    // Computes y - a Bk in place, which is why `residual` is reset to y for each alpha. Both sides
    // are centred, so no intercept enters.
    multitask::blas::gemm(false, false, n, T, d, -1.0, a.data(), n, Bk, d, 1.0, residual.data(), n);
    double rss = 0.0;
    for (double value : residual) rss += value * value;
    rowSupport(Bk, d, T, support.data());
    // `chosen` counts features and `degrees` counts coefficients: a feature used in 3 tasks adds 1
    // to the first and 3 to the second.
    std::int64_t chosen = 0, degrees = 0;
    for (std::int32_t i = 0; i < d; ++i) chosen += support[i];
    for (std::size_t e = 0; e < slice; ++e) degrees += Bk[e] != 0.0;
    // The Gaussian log-likelihood with the noise variance set to rss / cells and constant terms
    // dropped. With rss 50 over 100 cells it is -50 log 0.5, about 34.66.
    const double likelihood = -cells / 2.0 * std::log(rss / cells);
    // The penalty per coefficient uses log of the samples, not of the cells. With n = 100, T = 1,
    // 3 coefficients and the likelihood above, bic is -69.31 + 13.82, about -55.5.
    const double bic = -2.0 * likelihood + degrees * std::log(static_cast<double>(n));
    // The log of the number of ways to choose that many features out of d: 2 out of 10 gives log
    // 45, about 3.81. With gamma 0 the term vanishes and ebic equals bic.
    const double logModels = logChoices - std::lgamma(chosen + 1.0) - std::lgamma(d - chosen + 1.0);
    const double ebic = bic + 2.0 * gamma * logModels;
    result.support.push_back(chosen);
    result.degrees.push_back(degrees);
    result.logLikelihood.push_back(likelihood);
    result.bic.push_back(bic);
    result.ebic.push_back(ebic);
    // The first alpha is always taken, so `best` is set even when its score is infinite. Later
    // ones must be strictly lower, so ties keep the larger alpha.
    if (ebic < bestScore || k == 0) {
      bestScore = ebic;
      result.best = static_cast<std::int32_t>(k);
    }
  }
  result.alpha = result.alphas[result.best];
  const double* chosen = B.data() + result.best * slice;
  result.fit.B.assign(chosen, chosen + slice);
  result.fit.intercept = interceptOf(chosen, d, T, xMeans, yMeans);
  result.fit.info = infos[result.best];
  return result;
}

// Solves the grid on random subsamples, measures how much the selected features vary between them,
// and picks the alpha from that instability. The final fit uses all rows.
MultitaskStars stabilitySelection(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                                  const Grid& grid, const StarsSettings& stars, const MultitaskSettings& settings,
                                  const Execution& execution) {
  checkData(n, d, T, settings);
  const std::int32_t size = checkStars(stars, n);
  MultitaskStars result;
  result.subsampleSize = size;
  result.alphas = resolveGrid(grid, multitaskAlphaMax(A, n, d, Y, T, settings), defaults.multitaskLength,
                              defaults.multitaskRatio);
  const auto samples = subsamples(n, size, stars.subsamples, stars.seed);
  std::vector<Task> tasks(samples.size());
  for (std::size_t s = 0; s < tasks.size(); ++s) {
    // The test rows stay empty, which makes runMultitaskTask return supports instead of scores.
    tasks[s].train = samples[s];
    tasks[s].lambdas = result.alphas;
  }
  std::vector<TaskResult> results(tasks.size());
  runnerFor(execution)(tasks, results, [&](const Task& task, const std::function<bool()>& stop) {
    return runMultitaskTask(A, n, d, Y, T, task, settings, stop);
  });
  std::vector<double> sums;
  const auto theta = selectionFrequencies(results, result.alphas.size(), static_cast<std::size_t>(d), sums);
  // Each feature adds f(1 - f), at most 0.25, so the factor 4 and the division by d put the
  // instability on a scale from 0 to 1.
  for (double sum : sums) result.instability.push_back(4.0 * sum / d);
  result.best = starsChoice(result.instability, stars.beta);
  result.alpha = result.alphas[result.best];
  // The frequencies describe the subsamples at the chosen alpha, so they need not match the
  // support of the full fit below.
  result.frequency = theta[result.best];
  result.fit = fitMultitask(A, n, d, Y, T, result.alpha, settings);
  return result;
}

}  // namespace selection
