// Choosing the multi-task regression's penalty by cross-validation.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>

#include "selection.h"

namespace selection {

namespace {

// The given rows of an n x columns matrix, centred on their column means when
// asked; `means` gets the means (zeros otherwise).
std::vector<double> takeRows(const double* matrix, std::int32_t n, std::int32_t columns,
                             const std::vector<std::int32_t>& rows, bool centre, std::vector<double>& means) {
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
    for (std::size_t r = 0; r < m; ++r) taken[r + j * m] = column[rows[r]] - means[j];
  }
  return taken;
}

// intercept_t = yMean_t - sum_i xMean_i B(i, t).
std::vector<double> interceptOf(const double* B, std::int32_t d, std::int32_t T, const std::vector<double>& xMeans,
                                const std::vector<double>& yMeans) {
  std::vector<double> intercept(static_cast<std::size_t>(T));
  for (std::int32_t t = 0; t < T; ++t) {
    double sum = 0.0;
    for (std::int32_t i = 0; i < d; ++i) sum += xMeans[i] * B[i + static_cast<std::size_t>(t) * d];
    intercept[t] = yMeans[t] - sum;
  }
  return intercept;
}

void checkData(std::int32_t n, std::int32_t d, std::int32_t T, const MultitaskSettings& settings) {
  if (n < 2 || d < 1 || T < 1)
    throw ArgumentError("invalidData", "the data must have at least 2 samples, 1 feature and 1 task");
  if (!(settings.q >= 1.0)) throw ArgumentError("invalidQ", "q must be at least 1");
}

std::vector<std::int32_t> allRows(std::int32_t n) {
  std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
  std::iota(rows.begin(), rows.end(), 0);
  return rows;
}

// The solver's interrupt query, asked on the task's thread: `stop`.
bool stopRequested(void* state) { return (*static_cast<const std::function<bool()>*>(state))(); }

}  // namespace

double multitaskAlphaMax(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                         const MultitaskSettings& settings) {
  const std::vector<std::int32_t> rows = allRows(n);
  std::vector<double> means;
  const std::vector<double> a = takeRows(A, n, d, rows, settings.fitIntercept, means);
  const std::vector<double> y = takeRows(Y, n, T, rows, settings.fitIntercept, means);
  return multitask::lambdaMax(a.data(), n, d, y.data(), T, settings.q) / n;
}

TaskResult runMultitaskTask(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                            const Task& task, const MultitaskSettings& settings, const std::function<bool()>& stop) {
  checkTask(task, n, true);
  std::vector<double> xMeans, yMeans, unused;
  const std::int32_t m = static_cast<std::int32_t>(task.train.size());
  const std::vector<double> a = takeRows(A, n, d, task.train, settings.fitIntercept, xMeans);
  const std::vector<double> y = takeRows(Y, n, T, task.train, settings.fitIntercept, yMeans);
  const std::size_t count = task.lambdas.size();
  std::vector<double> lambdas(count);
  for (std::size_t k = 0; k < count; ++k) lambdas[k] = task.lambdas[k] * m;
  const std::size_t slice = static_cast<std::size_t>(d) * T;
  std::vector<double> B(slice * count);
  std::vector<multitask::Info> infos(count);
  multitask::Options options = settings.solver;
  options.B0 = task.start.empty() ? nullptr : task.start.data();
  options.interrupt = {};
  if (stop) options.interrupt = {stopRequested, const_cast<std::function<bool()>*>(&stop)};
  try {
    multitask::solvePath(B.data(), infos.data(), a.data(), m, d, y.data(), T, lambdas.data(),
                         static_cast<std::int32_t>(count), settings.q, options);
  } catch (const multitask::Interrupted&) {
    throw Interrupted("the selection was interrupted");
  }

  TaskResult result;
  result.solved = static_cast<std::int32_t>(count);
  result.scores.resize(count);
  const std::size_t tested = task.test.size();
  std::vector<double> residual(tested);
  for (std::size_t k = 0; k < count; ++k) {
    const double* Bk = B.data() + k * slice;
    const std::vector<double> intercept = interceptOf(Bk, d, T, xMeans, yMeans);
    double total = 0.0;
    for (std::int32_t t = 0; t < T; ++t) {
      for (std::size_t r = 0; r < tested; ++r) residual[r] = intercept[t] - Y[task.test[r] + static_cast<std::size_t>(t) * n];
      for (std::int32_t i = 0; i < d; ++i) {
        const double weight = Bk[i + static_cast<std::size_t>(t) * d];
        if (weight == 0.0) continue;
        const double* column = A + static_cast<std::size_t>(i) * n;
        for (std::size_t r = 0; r < tested; ++r) residual[r] += column[task.test[r]] * weight;
      }
      double squares = 0.0;
      for (double value : residual) squares += value * value;
      total += squares / static_cast<double>(tested);
    }
    result.scores[k] = total / T;
  }
  return result;
}

MultitaskFit fitMultitask(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                          double alpha, const MultitaskSettings& settings) {
  checkData(n, d, T, settings);
  if (!(alpha > 0.0)) throw ArgumentError("invalidAlpha", "alpha must be positive");
  const std::vector<std::int32_t> rows = allRows(n);
  std::vector<double> xMeans, yMeans;
  const std::vector<double> a = takeRows(A, n, d, rows, settings.fitIntercept, xMeans);
  const std::vector<double> y = takeRows(Y, n, T, rows, settings.fitIntercept, yMeans);
  MultitaskFit fit;
  fit.B.resize(static_cast<std::size_t>(d) * T);
  multitask::Options options = settings.solver;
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

MultitaskCrossValidation crossValidateMultitask(const double* A, std::int32_t n, std::int32_t d, const double* Y,
                                                std::int32_t T, const std::vector<Split>& splits, const Grid& grid,
                                                const MultitaskSettings& settings, const Execution& execution) {
  checkData(n, d, T, settings);
  checkSplits(splits, n, 2);
  MultitaskCrossValidation result;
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
  runnerFor(execution)(tasks, results, [&](const Task& task, const std::function<bool()>& stop) {
    return runMultitaskTask(A, n, d, Y, T, task, settings, stop);
  });
  result.folds = static_cast<std::int32_t>(folds);
  double bestMean = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < result.alphas.size(); ++k) {
    double sum = 0.0;
    for (std::size_t f = 0; f < folds; ++f) {
      result.mse.push_back(results[f].scores[k]);
      sum += results[f].scores[k];
    }
    const double mean = sum / static_cast<double>(folds);
    result.meanMse.push_back(mean);
    if (mean < bestMean) {
      bestMean = mean;
      result.best = static_cast<std::int32_t>(k);
    }
  }
  result.alpha = result.alphas[result.best];
  result.fit = fitMultitask(A, n, d, Y, T, result.alpha, settings);
  return result;
}

}  // namespace selection
