// Choosing the sparse inverse covariance's penalty: cross-validation,
// information criteria and stability selection.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <map>
#include <numeric>

#include "lapack.h"
#include "selection.h"

namespace selection {

namespace {

// Each chooser turns the samples into an empirical covariance, takes its penalty grid from that
// matrix, and solves the penalties in order, each solve starting from the solution before it.
// walkCovariancePath is that loop and hands every solution to a callback, which scores it or
// records its edges. Cross-validation and stability selection wrap the walk in runCovarianceTask,
// one task per fold or subsample, and let a runner execute the tasks; the information criterion
// walks once over all samples. A walk may stop early, so results carry a solved count and later
// steps must respect it. The solver's own interruption is rethrown as this namespace's
// Interrupted.
constexpr double pi = 3.14159265358979323846;

std::size_t square(std::int32_t p) { return static_cast<std::size_t>(p) * p; }

// A task's stop as the solver's interrupt hook; an empty one never stops.
bool askStop(void* state) {
  // The hook carries only an untyped pointer, so the std::function behind it must outlive the
  // solve. Testing it first matters because calling an empty std::function throws.
  const auto& stop = *static_cast<const std::function<bool()>*>(state);
  return stop && stop();
}

// log det X by Cholesky; NaN when X is not positive definite.
double logDeterminant(const double* X, std::int32_t p) {
  // The factorisation works in place, hence the copy. With X = R'R the determinant is the squared
  // product of R's diagonal, which gives the factor 2 on the sum of logs.
  std::vector<double> factor(X, X + square(p));
  if (!covariance::factorUpper(factor.data(), p)) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0.0;
  for (std::int32_t i = 0; i < p; ++i) sum += std::log(factor[i + static_cast<std::size_t>(i) * p]);
  return 2.0 * sum;
}

// sum_ij S_ij X_ij over the full matrices, in column order.
double traceOfProduct(const double* S, const double* X, std::int32_t p) {
  // Equals trace(S*X) only for symmetric matrices with both triangles filled in.
  double sum = 0.0;
  for (std::size_t k = 0; k < square(p); ++k) sum += S[k] * X[k];
  return sum;
}

// With fewer than 2 variables there is no off-diagonal pair, and p * (p - 1), a divisor in
// stabilitySelection, would be 0.
void checkData(std::int32_t n, std::int32_t p) {
  if (p < 2) throw ArgumentError("invalidData", "the data must have at least 2 variables, got " + std::to_string(p));
  if (n < 2) throw ArgumentError("invalidData", "the data must have at least 2 samples, got " + std::to_string(n));
}

// One solve at one penalty from a cold start: any starting point or progress hook in the caller's
// solver options is cleared, and the interrupt passed here replaces theirs.
CovarianceFit fitCovariance(const double* S, std::int32_t p, double lambda, const CovarianceSettings& settings,
                            hooks::InterruptQuery interrupt) {
  CovarianceFit fit;
  fit.X.resize(square(p));
  fit.W.resize(square(p));
  std::vector<double> Lambda(square(p));
  for (std::int32_t j = 0; j < p; ++j) {
    // The diagonal carries the penalty only on request; otherwise its weight is 0 and just the
    // off-diagonal entries are shrunk.
    for (std::int32_t i = 0; i < p; ++i)
      Lambda[i + static_cast<std::size_t>(j) * p] = (i != j || settings.penalizeDiagonal) ? lambda : 0.0;
  }
  covariance::Problem problem;
  problem.p = p;
  problem.S = S;
  problem.Lambda = Lambda.data();
  covariance::Options options = settings.solver;
  options.X0 = options.W0 = nullptr;
  options.progress = nullptr;
  options.interrupt = interrupt;
  try {
    fit.info = covariance::solve(fit.X.data(), fit.W.data(), problem, options);
  } catch (const covariance::Interrupted& stopped) {
    throw Interrupted(stopped.what());
  }
  return fit;
}

void checkSettings(const CovarianceSettings& settings) {
  // Written as a negated test so that NaN, which fails every comparison, is refused too.
  if (!(settings.stop.minimumChange >= 0.0 && std::isfinite(settings.stop.minimumChange)))
    throw ArgumentError("invalidMinimumChange", "the path's minimum change must be finite and at least 0");
}

}  // namespace

// Gaussian log-likelihood per sample, (log det X - tr(SX) - p log 2pi) / 2. For p = 2 and S = X =
// identity it is (0 - 2 - 3.676) / 2 = -2.838. A matrix that is not positive definite gives NaN
// from the Cholesky step, turned into minus infinity here so that it ranks below every finite
// score instead of failing comparisons.
double logLikelihood(const double* S, const double* X, std::int32_t p) {
  const double value = (-traceOfProduct(S, X, p) + logDeterminant(X, p) - p * std::log(2.0 * pi)) / 2.0;
  return std::isfinite(value) ? value : -std::numeric_limits<double>::infinity();
}

// Counts each pair once, from the strict upper triangle. The test is exact, with no tolerance, so
// it relies on the solver writing true zeros.
std::int64_t edgeCount(const double* X, std::int32_t p) {
  std::int64_t edges = 0;
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t i = 0; i < j; ++i) edges += X[i + static_cast<std::size_t>(j) * p] != 0.0;
  }
  return edges;
}

// Returns how many penalties were solved, which is also how often visit was called: the solution
// that triggers a stop has already been visited and is counted. The pointers given to visit refer
// to buffers reused by later solves, so a visitor must copy what it keeps. An interruption leaves
// as the solver's exception, for the caller to translate.
std::int32_t walkCovariancePath(const double* S, std::int32_t p, const std::vector<double>& lambdas,
                                const double* start, const CovarianceSettings& settings,
                                const std::function<void(std::int32_t, const double*, const double*,
                                                         const covariance::Info&)>& visit) {
  const std::size_t size = square(p);
  std::vector<double> Lambda(size), X(size), W(size), previousX(size), previousW(size);
  covariance::Problem problem;
  problem.p = p;
  problem.S = S;
  problem.Lambda = Lambda.data();
  covariance::Options options = settings.solver;
  // The caller's start, which may be null, serves the first penalty only, and comes without a
  // matching W.
  options.X0 = start;
  options.W0 = nullptr;
  options.progress = nullptr;
  const std::int32_t count = static_cast<std::int32_t>(lambdas.size());
  for (std::int32_t k = 0; k < count; ++k) {
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i < p; ++i)
        Lambda[i + static_cast<std::size_t>(j) * p] = (i != j || settings.penalizeDiagonal) ? lambdas[k] : 0.0;
    }
    const covariance::Info info = covariance::solve(X.data(), W.data(), problem, options);
    visit(k, X.data(), W.data(), info);
    // A negative maxEdges turns this stop off; 0 is a real limit, which stops at the first
    // solution with an edge.
    if (settings.stop.maxEdges >= 0 && edgeCount(X.data(), p) > settings.stop.maxEdges) return k + 1;
    // The first solution has no predecessor to compare with. A minimumChange of 0 disables the
    // test, so two identical solutions in a row do not end the path.
    if (k > 0 && settings.stop.minimumChange > 0.0) {
      double change = 0.0, largest = 0.0;
      for (std::size_t e = 0; e < size; ++e) {
        change = std::max(change, std::abs(X[e] - previousX[e]));
        largest = std::max(largest, std::abs(previousX[e]));
      }
      // Relative to the largest entry of the previous solution: with minimumChange 0.01 and a
      // largest entry of 2, the path ends once no entry moved by more than 0.02.
      if (change <= settings.stop.minimumChange * largest) return k + 1;
    }
    // Swapping exchanges the buffers without copying, so the next solve writes into storage
    // separate from its starting point. The start pointers must be taken again after each swap,
    // because previousX and previousW now own different buffers.
    X.swap(previousX);
    W.swap(previousW);
    options.X0 = previousX.data();
    options.W0 = previousW.data();
  }
  return count;
}

// The test rows decide what is recorded: with some, a score and a full estimate per penalty; with
// none, one edge byte per pair and penalty.
TaskResult runCovarianceTask(const double* data, std::int32_t n, std::int32_t p, const Task& task,
                             const CovarianceSettings& settings, const std::function<bool()>& stop) {
  checkTask(task, n, !task.test.empty());
  const std::vector<double> S = empiricalCovariance(data, n, p, task.train, settings.assumeCentered);
  const bool scored = !task.test.empty();
  const std::vector<double> testS =
      scored ? empiricalCovariance(data, n, p, task.test, settings.assumeCentered) : std::vector<double>();
  const std::size_t count = task.lambdas.size();
  const std::size_t pairs = static_cast<std::size_t>(p) * (p - 1) / 2;
  TaskResult result;
  if (scored) {
    // Penalties the walk never reaches keep NaN as their score, while estimates grows only with
    // solved ones. Readers must therefore check solved before indexing estimates.
    result.scores.assign(count, std::numeric_limits<double>::quiet_NaN());
    result.estimates.reserve(count * square(p));
  } else {
    result.edges.assign(count * pairs, 0);
  }
  CovarianceSettings own = settings;
  // The query holds the address of stop, which stays valid because the walk ends before this
  // function returns. The const_cast only fits the untyped pointer; askStop reads it back as
  // const.
  own.solver.interrupt = {askStop, const_cast<std::function<bool()>*>(&stop)};
  if (!task.start.empty() && task.start.size() != square(p))
    throw ArgumentError("invalidStart", "a task's warm start must be p x p");
  try {
    result.solved = walkCovariancePath(
        S.data(), p, task.lambdas, task.start.empty() ? nullptr : task.start.data(), own,
        [&](std::int32_t k, const double* X, const double*, const covariance::Info&) {
          if (scored) {
            result.scores[k] = logLikelihood(testS.data(), X, p);
            result.estimates.insert(result.estimates.end(), X, X + square(p));
            return;
          }
          // Pairs are written column by column, (0,1), (0,2), (1,2), (0,3) and so on, p * (p - 1)
          // / 2 per penalty. stabilitySelection unpacks the frequencies in this same order, so the
          // two loops must change together.
          std::uint8_t* edges = result.edges.data() + k * pairs;
          for (std::int32_t j = 1; j < p; ++j) {
            for (std::int32_t i = 0; i < j; ++i) *edges++ = X[i + static_cast<std::size_t>(j) * p] != 0.0;
          }
        });
  } catch (const covariance::Interrupted& stopped) {
    throw Interrupted(stopped.what());
  }
  return result;
}

// Repeatedly scores a grid on every fold, then narrows the grid around the best mean score.
// Refinement applies only to a grid made here; penalties given by the caller are scored in one
// round. The chosen penalty is finally refitted on all samples.
CovarianceCrossValidation crossValidateCovariance(const double* data, std::int32_t n, std::int32_t p,
                                                  const std::vector<Split>& splits, const Grid& grid,
                                                  std::int32_t refinements, const CovarianceSettings& settings,
                                                  const Execution& execution) {
  checkData(n, p);
  checkSettings(settings);
  checkSplits(splits, n, 2);
  const bool madeHere = grid.lambdas.empty();
  if (madeHere && refinements < 1)
    throw ArgumentError("invalidRefinements", "the refinements must number at least 1, got " +
                                                  std::to_string(refinements));
  const std::vector<double> all = [&] {
    std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
    std::iota(rows.begin(), rows.end(), 0);
    return empiricalCovariance(data, n, p, rows, settings.assumeCentered);
  }();
  std::vector<double> lambdas = resolveGrid(grid, covarianceLambdaMax(all.data(), p), defaults.covarianceLength,
                                            defaults.covarianceRatio);
  const std::int32_t length = static_cast<std::int32_t>(lambdas.size());
  const std::int32_t rounds = madeHere ? refinements : 1;
  const std::size_t folds = splits.size();
  const Runner run = runnerFor(execution);
  const TaskSolver solveOne = [&](const Task& task, const std::function<bool()>& stop) {
    return runCovarianceTask(data, n, p, task, settings, stop);
  };

  // Every penalty scored so far with its folds' scores, largest first; each
  // fold's estimates at the penalties the next refinement may start from.
  std::map<double, std::vector<double>, std::greater<double>> path;
  std::vector<std::map<double, std::vector<double>>> kept(folds);
  std::int32_t best = 0;
  double bestLambda = lambdas[0];
  for (std::int32_t round = 0; round < rounds; ++round) {
    std::vector<Task> tasks(folds);
    for (std::size_t f = 0; f < folds; ++f) {
      tasks[f].train = splits[f].train;
      tasks[f].test = splits[f].test;
      tasks[f].lambdas = lambdas;
      if (round > 0) {
        // The exact lookup of a double works because bestLambda is itself a key taken from path,
        // the same value the estimates were stored under. A fold whose walk stopped before that
        // penalty has no entry and starts cold.
        const auto start = kept[f].find(bestLambda);
        if (start != kept[f].end()) tasks[f].start = start->second;
      }
    }
    std::vector<TaskResult> results(folds);
    run(tasks, results, solveOne);
    for (std::size_t k = 0; k < lambdas.size(); ++k) {
      std::vector<double>& scores = path[lambdas[k]];
      scores.resize(folds);
      for (std::size_t f = 0; f < folds; ++f) {
        scores[f] = results[f].scores[k];
        // Unsolved penalties have a NaN score and no stored estimate, so reading one would run
        // past the end of estimates.
        if (static_cast<std::int32_t>(k) < results[f].solved) {
          const double* X = results[f].estimates.data() + k * square(p);
          kept[f][lambdas[k]].assign(X, X + square(p));
        }
      }
    }

    // The best mean score, the smallest penalty among equals.
    std::vector<double> ordered;
    std::vector<double> means;
    for (const auto& entry : path) {
      ordered.push_back(entry.first);
      double sum = 0.0;
      for (double score : entry.second) sum += score;
      double mean = sum / static_cast<double>(folds);
      // A mean of about 4.5e14 or more is treated as unusable, so it cannot win.
      if (mean >= 0.1 / DBL_EPSILON) mean = std::numeric_limits<double>::quiet_NaN();
      means.push_back(mean);
    }
    double bestScore = -std::numeric_limits<double>::infinity();
    std::size_t lastFinite = 0;
    best = 0;
    for (std::size_t k = 0; k < means.size(); ++k) {
      if (std::isfinite(means[k])) lastFinite = k;
      // Penalties run from largest to smallest, so >= hands a tie to the smaller one. NaN fails
      // the test and is skipped, so a penalty that some fold did not solve cannot be chosen.
      if (means[k] >= bestScore) {
        bestScore = means[k];
        best = static_cast<std::int32_t>(k);
      }
    }
    const std::size_t last = ordered.size() - 1;
    const std::size_t b = static_cast<std::size_t>(best);
    double high, low;
    // The next range is bracketed by the neighbours of the best penalty: for 1, 0.5, 0.25 with 0.5
    // best it is 1 to 0.25. At the large end the best itself is the top. If nothing after it has a
    // finite mean, the range runs from it to the next penalty. At the small end there is no
    // neighbour, so the range reaches down to a hundredth of it.
    if (b == 0) {
      high = ordered[0];
      low = ordered.size() > 1 ? ordered[1] : 0.01 * ordered[0];
    } else if (b == lastFinite && b != last) {
      high = ordered[b];
      low = ordered[b + 1];
    } else if (b == last) {
      high = ordered[b];
      low = 0.01 * ordered[b];
    } else {
      high = ordered[b - 1];
      low = ordered[b + 1];
    }
    // This is the upper end of the bracket, not necessarily the best penalty: the next round walks
    // downwards from just below it, so its estimate is the nearest start.
    bestLambda = high;
    // Leaving before the grid is replaced keeps best an index into path as it stands, which the
    // result below relies on.
    if (round + 1 == rounds) break;
    // length + 2 points from high to low equally spaced in log10, ends dropped.
    const double top = std::log10(high), step = (std::log10(low) - top) / (length + 1);
    // With high 1, low 0.01 and length 3 the step is -0.5, giving about 0.316, 0.1 and 0.0316.
    for (std::int32_t k = 0; k < length; ++k) lambdas[k] = std::pow(10.0, top + (k + 1) * step);
    // Drops estimates outside the new bracket to bound memory, since each holds p * p doubles per
    // fold. The comparisons are strict so that the one at high survives for the next round's
    // start.
    for (auto& estimates : kept) {
      for (auto entry = estimates.begin(); entry != estimates.end();) {
        entry = entry->first < low || entry->first > high ? estimates.erase(entry) : std::next(entry);
      }
    }
  }

  CovarianceCrossValidation result;
  result.folds = static_cast<std::int32_t>(folds);
  for (const auto& entry : path) {
    result.lambdas.push_back(entry.first);
    double sum = 0.0;
    for (double score : entry.second) {
      // Scores lie penalty by penalty: fold f at penalty k is at k * folds + f. The means are
      // recomputed without the cut-off used in the choice, so they show the plain average.
      result.scores.push_back(score);
      sum += score;
    }
    result.meanScores.push_back(sum / static_cast<double>(folds));
  }
  result.best = best;
  result.lambda = result.lambdas[best];
  result.fit = fitCovariance(all.data(), p, result.lambda, settings, execution.interrupt);
  return result;
}

// One walk over all samples that keeps the fit with the lowest extended criterion. If the walk
// stops early the result lists only the penalties visited, and best still indexes them because
// visits come in order.
CovarianceCriterion informationCriterion(const double* data, std::int32_t n, std::int32_t p, const Grid& grid,
                                         double gamma, const CovarianceSettings& settings) {
  checkData(n, p);
  checkSettings(settings);
  if (!(gamma >= 0.0 && std::isfinite(gamma)))
    throw ArgumentError("invalidGamma", "gamma must be finite and at least 0");
  std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
  std::iota(rows.begin(), rows.end(), 0);
  const std::vector<double> S = empiricalCovariance(data, n, p, rows, settings.assumeCentered);
  const std::vector<double> lambdas =
      resolveGrid(grid, covarianceLambdaMax(S.data(), p), defaults.criterionLength, defaults.criterionRatio);
  CovarianceCriterion result;
  double bestScore = std::numeric_limits<double>::infinity();
  try {
    walkCovariancePath(S.data(), p, lambdas, nullptr, settings,
                       [&](std::int32_t k, const double* X, const double* W, const covariance::Info& info) {
                         const std::int64_t edges = edgeCount(X, p);
                         // The constant in 2pi is left out; it is the same for every penalty and
                         // does not affect the ranking. Dividing by 2.0 keeps the half for an odd
                         // n.
                         const double likelihood =
                             n / 2.0 * (logDeterminant(X, p) - traceOfProduct(S.data(), X, p));
                         const double bic = -2.0 * likelihood + edges * std::log(static_cast<double>(n));
                         // Adds a charge that grows with the number of variables; gamma 0 leaves
                         // the plain BIC. For n = 100, p = 10, 5 edges and gamma 0.5, the BIC term
                         // is 5 * 4.605 = 23.03 and this one adds 2 * 5 * 2.303 = 23.03.
                         const double ebic = bic + 4.0 * gamma * edges * std::log(static_cast<double>(p));
                         result.lambdas.push_back(lambdas[k]);
                         result.edges.push_back(edges);
                         result.logLikelihood.push_back(likelihood);
                         result.bic.push_back(bic);
                         result.ebic.push_back(ebic);
                         // The strict comparison keeps the earlier penalty in a tie. X and W are
                         // copied because the walk reuses their buffers.
                         if (ebic < bestScore || result.fit.X.empty()) {
                           bestScore = ebic;
                           result.best = k;
                           result.fit.X.assign(X, X + square(p));
                           result.fit.W.assign(W, W + square(p));
                           result.fit.info = info;
                         }
                       });
  } catch (const covariance::Interrupted& stopped) {
    throw Interrupted(stopped.what());
  }
  result.lambda = result.lambdas[result.best];
  return result;
}

// Solves the same grid on many subsamples and measures how much the selected edges differ between
// them at each penalty, then refits all samples at the penalty starsChoice picks.
Stars stabilitySelection(const double* data, std::int32_t n, std::int32_t p, const Grid& grid,
                         const StarsSettings& stars, const CovarianceSettings& settings, const Execution& execution) {
  checkData(n, p);
  checkSettings(settings);
  const std::int32_t size = checkStars(stars, n);
  std::vector<std::int32_t> rows(static_cast<std::size_t>(n));
  std::iota(rows.begin(), rows.end(), 0);
  const std::vector<double> S = empiricalCovariance(data, n, p, rows, settings.assumeCentered);
  const std::vector<double> lambdas =
      resolveGrid(grid, covarianceLambdaMax(S.data(), p), defaults.criterionLength, defaults.criterionRatio);

  std::vector<Task> tasks(static_cast<std::size_t>(stars.subsamples));
  const auto samples = subsamples(n, size, stars.subsamples, stars.seed);
  for (std::size_t s = 0; s < tasks.size(); ++s) {
    // The test rows stay empty, which makes runCovarianceTask record edges instead of scores.
    tasks[s].train = samples[s];
    tasks[s].lambdas = lambdas;
  }
  std::vector<TaskResult> results(tasks.size());
  runnerFor(execution)(tasks, results, [&](const Task& task, const std::function<bool()>& stop) {
    return runCovarianceTask(data, n, p, task, settings, stop);
  });

  Stars result;
  result.subsampleSize = size;
  std::int32_t solved = static_cast<std::int32_t>(lambdas.size());
  // Subsamples may stop at different penalties, and an unsolved one reads as having no edges. Only
  // the leading penalties solved by all of them are compared.
  for (const auto& one : results) solved = std::min(solved, one.solved);
  const std::size_t pairs = static_cast<std::size_t>(p) * (p - 1) / 2;
  std::vector<double> sums;
  const auto theta = selectionFrequencies(results, static_cast<std::size_t>(solved), pairs, sums);
  for (std::int32_t k = 0; k < solved; ++k) {
    result.lambdas.push_back(lambdas[k]);
    // The doubling matches the divisor p * (p - 1), which counts each pair in both orders. For p =
    // 4 and sums[k] = 0.75 this is 4 * 1.5 / 12 = 0.5.
    result.instability.push_back(4.0 * (2.0 * sums[k]) / (static_cast<double>(p) * (p - 1)));
  }
  result.best = starsChoice(result.instability, stars.beta);
  result.lambda = result.lambdas[result.best];
  // The frequencies are mirrored into both triangles; the diagonal, which is no edge, stays 0.
  result.frequency.assign(square(p), 0.0);
  const std::vector<double>& chosen = theta[result.best];
  std::size_t e = 0;
  for (std::int32_t j = 1; j < p; ++j) {
    for (std::int32_t i = 0; i < j; ++i, ++e)
      result.frequency[i + static_cast<std::size_t>(j) * p] = result.frequency[j + static_cast<std::size_t>(i) * p] =
          chosen[e];
  }
  result.fit = fitCovariance(S.data(), p, result.lambda, settings, execution.interrupt);
  return result;
}

}  // namespace selection
