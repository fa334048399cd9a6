/*
 * Turns a host's call that asks for a penalty into one run of the selection library, for the
 * sparse inverse covariance and the multi-task regression alike. The tables declare the arguments,
 * check validates a call against them into a CheckedCall, run hands that to the search its
 * criterion names and gathers the outcome in one Selection, and failureOf turns what run throws
 * into a Failure. check must succeed before run, which validates nothing itself. The CheckedCall
 * borrows the host's data matrices, so these must stay alive until run returns.
 */
#include "selection_call.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <new>

#include "../multitask/multitask_call.h"

namespace selection {

// The order has to agree with the constants run compares the criterion with; whatever is neither
// crossValidation nor extendedBic runs as StARS.
const char* const criterionNames[criterionCount] = {"cv", "ebic", "stars"};

namespace {

using calls::Array;
using calls::Failure;
using calls::Fault;

// X stands in the same position as A in the regression's table, so check reads either through
// argumentX.
constexpr calls::Parameter covariancePositional[] = {
    {"criterion", "criterion", calls::Kind::choice, 0, 0, 0, criterionNames, criterionCount},
    {"X", "X"},
};
constexpr calls::Parameter regressionPositional[] = {
    {"criterion", "criterion", calls::Kind::choice, 0, 0, 0, criterionNames, criterionCount},
    {"A", "A"},
    {"Y", "Y"},
};

// Lengths and counts up to 2^20 penalties, 2^31 - 1 of anything else.
constexpr double longestGrid = 1 << 20;

// Each row is found through its option constant, so rows and constants must keep the same order.
// The zero defaults of PathLength, Ratio, SubsampleSize, MaxEdges and MaxIterations never reach a
// setting: check reads these only when given and otherwise leaves the settings' own defaults.
const calls::Parameter options[optionCount] = {
    {"Lambdas", "alphas"},
    {"PathLength", "n_alphas", calls::Kind::count, 1, longestGrid, 0},
    {"Ratio", "ratio", calls::Kind::real, 0, 1, 0},
    {"Refinements", "n_refinements", calls::Kind::count, 1, longestGrid, static_cast<double>(defaults.refinements)},
    {"Folds", "cv", calls::Kind::count, 2, INT32_MAX, static_cast<double>(defaults.folds)},
    {"Seed", "seed", calls::Kind::count, 0, UINT32_MAX, 0},
    {"Threads", "n_jobs", calls::Kind::count, 1, 4096, 1},
    {"Verbose", "verbose", calls::Kind::flag, 0, 1, 0},
    {"Gamma", "gamma", calls::Kind::real, 0, DBL_MAX, defaults.gamma},
    {"Subsamples", "n_subsamples", calls::Kind::count, 1, INT32_MAX, static_cast<double>(defaults.subsamples)},
    {"SubsampleSize", "subsample_size", calls::Kind::count, 2, INT32_MAX, 0},
    {"Beta", "beta", calls::Kind::real, 0, 1, defaults.beta},
    {"MaxEdges", "max_edges", calls::Kind::count, 0, 9007199254740992.0, 0},
    {"PenalizeDiagonal", "penalize_diagonal", calls::Kind::flag, 0, 1, 0},
    {"Tolerance", "tol", calls::Kind::real, 0, DBL_MAX, covariance::Options{}.tolerance},
    {"Q", "q", calls::Kind::real, 1, INFINITY, 2},
    {"MaxIterations", "max_iter", calls::Kind::count, 1, INT32_MAX, 0},
    {"AssumeCentered", "assume_centered", calls::Kind::flag, 0, 1, 0},
    {"FitIntercept", "fit_intercept", calls::Kind::flag, 0, 1, 1},
    {"Method", "method", calls::Kind::choice, 0, 0, 0, multitask::methodNames, 3},
    {"MinimumChange", "minimum_change", calls::Kind::real, 0, DBL_MAX, 0},
};

// A real, dense double matrix of finite values with fewer than 2^31 rows and columns.
Failure checkData(const calls::Call& call, int index) {
  const Array& array = call.positional(index);
  // This test comes before the scan for finite values, which reads the elements as doubles.
  if (!array.isRealDenseDouble() || !array.isMatrix()) {
    return call.refusePositionalType(index, "must be a real, dense double matrix, got %s",
                                     calls::describe(array).text);
  }
  // check narrows both sizes to 32-bit integers, so larger ones have to be refused before that.
  if (array.rows() >= calls::sizeLimit || array.columns() >= calls::sizeLimit) {
    return call.fail(Fault::value, "tooLarge", "%s must have fewer than 2^31 rows and columns",
                     calls::nameOf(call.function().positional[index], call.spelling()));
  }
  for (std::uint64_t i = 0; i < array.count; ++i) {
    if (!std::isfinite(array.doubles[i])) {
      return call.refusePositional(index, "%s", "must hold finite values only (no NaN or Inf)");
    }
  }
  return {};
}

// Reads a count and narrows it to 32 bits, which holds only for options whose upper bound in the
// table is at most INT32_MAX. Seed and MaxEdges have larger bounds and are therefore read with
// readCount directly. On failure the value is left as it was.
Failure readInt(const calls::Call& call, int option, std::int32_t* value) {
  std::uint64_t count = 0;
  if (Failure f = call.readCount(option, &count)) return f;
  *value = static_cast<std::int32_t>(count);
  return {};
}

}  // namespace

const calls::Function covarianceCall = {"select_penalty", covariancePositional, 2, options, optionCount,
                                        "lambda, estimate and result", 3};
// check recognises a regression by the address of this object, so a call has to refer to it and
// not to a copy.
const calls::Function regressionCall = {"select_penalty", regressionPositional, 3, options, optionCount,
                                        "alpha, B and result", 3};

// Fills the settings of both problems whichever is called, and returns the first failure; the
// fields read until then stay set, so a refused CheckedCall must not be run.
Failure check(CheckedCall* checked, const calls::Call& call) {
  checked->multitask = &call.function() == &regressionCall;
  const Array& criterion = call.positional(argumentCriterion);
  if (Failure f = calls::readChoice(&checked->criterion, call, call.function().positional[argumentCriterion],
                                    criterion))
    return f;
  if (Failure f = checkData(call, argumentX)) return f;
  const Array& X = call.positional(argumentX);
  checked->n = static_cast<std::int32_t>(X.rows());
  checked->p = static_cast<std::int32_t>(X.columns());
  checked->X = X.doubles;
  if (checked->multitask) {
    if (Failure f = checkData(call, argumentY)) return f;
    const Array& Y = call.positional(argumentY);
    if (Y.rows() != X.rows()) {
      return call.refusePositional(argumentY, "must have as many rows as A (%d), got %" PRIu64, checked->n, Y.rows());
    }
    checked->T = static_cast<std::int32_t>(Y.columns());
    checked->Y = Y.doubles;
  }

  // Only type and shape are checked here; resolveGrid refuses values that are not finite, positive
  // and strictly decreasing. The values are copied, unlike the data matrices.
  if (call.given(optionLambdas)) {
    const Array& lambdas = *call.option(optionLambdas);
    if (!lambdas.isRealDenseDouble() || lambdas.count == 0 || !lambdas.isVector()) {
      return call.refuseOption(optionLambdas, "must be a non-empty double vector, got %s",
                               calls::describe(lambdas).text);
    }
    checked->grid.lambdas.assign(lambdas.doubles, lambdas.doubles + lambdas.count);
  }
  // Without this option the length stays 0, which leaves room for the default of each method, such
  // as 4 penalties for the covariance's cross-validation and 100 for the regression's.
  if (call.given(optionPathLength)) {
    if (Failure f = readInt(call, optionPathLength, &checked->grid.length)) return f;
  }
  if (call.given(optionRatio)) {
    if (Failure f = call.readReal(optionRatio, &checked->grid.ratio)) return f;
    // The table's range starts at 0, but a ratio of 0 would make every penalty after the first
    // zero: from 2 with length 4, the grid would be 2, 0, 0, 0.
    if (!(checked->grid.ratio > 0)) return call.refuseOption(optionRatio, "%s", "must be in (0, 1]");
  }
  if (Failure f = readInt(call, optionRefinements, &checked->refinements)) return f;
  if (Failure f = readInt(call, optionFolds, &checked->folds)) return f;
  std::uint64_t seed = 0;
  if (Failure f = call.readCount(optionSeed, &seed)) return f;
  // Records that a seed was given, whatever its value: a given seed of 0 shuffles the folds, while
  // no seed keeps the rows in order.
  checked->seeded = call.given(optionSeed);
  checked->seed = checked->stars.seed = checked->covariance.solver.seed = static_cast<std::uint32_t>(seed);
  if (Failure f = readInt(call, optionThreads, &checked->threads)) return f;
  if (Failure f = call.readFlag(optionVerbose, &checked->verbose)) return f;
  if (Failure f = call.readReal(optionGamma, &checked->gamma)) return f;
  if (Failure f = readInt(call, optionSubsamples, &checked->stars.subsamples)) return f;
  // A size left at 0 stands for starsSubsampleSize(n): 80 rows of 100, or 200 of 400.
  if (call.given(optionSubsampleSize)) {
    if (Failure f = readInt(call, optionSubsampleSize, &checked->stars.subsampleSize)) return f;
  }
  if (Failure f = call.readReal(optionBeta, &checked->stars.beta)) return f;
  // Not given, the limit stays -1 and never stops a path; a given 0 stops it after the first
  // estimate that has an edge.
  if (call.given(optionMaxEdges)) {
    std::uint64_t edges = 0;
    if (Failure f = call.readCount(optionMaxEdges, &edges)) return f;
    checked->covariance.stop.maxEdges = static_cast<std::int64_t>(edges);
  }
  if (Failure f = call.readFlag(optionPenalizeDiagonal, &checked->covariance.penalizeDiagonal)) return f;
  double tolerance = 0;
  if (Failure f = call.readReal(optionTolerance, &tolerance)) return f;
  // Both solvers get the same tolerance, and without the option that is the default of
  // covariance::Options for the regression too.
  checked->covariance.solver.tolerance = checked->regression.solver.tolerance = tolerance;
  if (Failure f = call.readReal(optionQ, &checked->regression.q)) return f;
  // Read only when given, so that each solver otherwise keeps its own limit.
  if (call.given(optionMaxIterations)) {
    std::int32_t iterations = 0;
    if (Failure f = readInt(call, optionMaxIterations, &iterations)) return f;
    checked->covariance.solver.maxIterations = checked->regression.solver.maxIterations = iterations;
  }
  if (Failure f = call.readFlag(optionAssumeCentered, &checked->covariance.assumeCentered)) return f;
  if (Failure f = call.readFlag(optionFitIntercept, &checked->regression.fitIntercept)) return f;
  int method = 0;
  if (Failure f = call.readChoice(optionMethod, &method)) return f;
  // The choice is an index, so multitask::methods and multitask::methodNames must list the methods
  // in the same order.
  checked->regression.solver.method = multitask::methods[method];
  if (Failure f = call.readReal(optionMinimumChange, &checked->covariance.stop.minimumChange)) return f;
  return {};
}

// Splits given by the host take precedence over the Folds and Seed options, and matter to
// cross-validation only. Exceptions of the searches pass through to the caller, for failureOf.
Selection run(const CheckedCall& call, const std::vector<Split>& given, const Execution& execution) {
  Selection chosen;
  std::vector<Split> made;
  if (call.criterion == crossValidation && given.empty()) {
    made = kFold(call.n, call.folds, call.seeded, call.seed);
    // Each row is tested in exactly one fold, so one number per row describes the folds made here.
    // With 7 rows, 3 folds and no seed the test sizes are 3, 2 and 2, giving 0 0 0 1 1 2 2. For
    // the host's own splits testFold stays empty.
    chosen.testFold.assign(static_cast<std::size_t>(call.n), 0);
    for (std::size_t f = 0; f < made.size(); ++f) {
      for (std::int32_t row : made[f].test) chosen.testFold[row] = static_cast<std::int32_t>(f);
    }
  }
  const std::vector<Split>& splits = given.empty() ? made : given;
  CovarianceSettings covariance = call.covariance;
  MultitaskSettings regression = call.regression;
  // The settings are copied because the call is const. informationCriterion gets no Execution, so
  // this hook is its only way to learn of an interrupt.
  covariance.solver.interrupt = regression.solver.interrupt = execution.interrupt;
  // These helpers are generic because the result types share field names but no base type. They
  // move the vectors out, so a result must not be read for them afterwards.
  const auto takeCrossValidation = [&](auto& result) {
    chosen.scores = std::move(result.scores);
    chosen.meanScores = std::move(result.meanScores);
    chosen.folds = result.folds;
  };
  const auto takeCovariance = [&](auto& result) {
    chosen.lambda = result.lambda;
    chosen.best = result.best;
    chosen.lambdas = std::move(result.lambdas);
    chosen.estimate = std::move(result.fit.X);
    chosen.covariance = std::move(result.fit.W);
    chosen.covarianceInfo = result.fit.info;
    chosen.converged = result.fit.info.converged;
  };
  const auto takeRegression = [&](auto& result) {
    chosen.lambda = result.alpha;
    chosen.best = result.best;
    // The regression's penalties are per sample, and are reported under the same names as the
    // covariance's.
    chosen.lambdas = std::move(result.alphas);
    chosen.estimate = std::move(result.fit.B);
    chosen.intercept = std::move(result.fit.intercept);
    chosen.multitaskInfo = result.fit.info;
    chosen.converged = result.fit.info.converged;
  };
  const auto takeStars = [&](auto& result) {
    chosen.instability = std::move(result.instability);
    chosen.frequency = std::move(result.frequency);
    chosen.subsampleSize = result.subsampleSize;
  };
  if (call.multitask) {
    if (call.criterion == crossValidation) {
      auto result = crossValidateMultitask(call.X, call.n, call.p, call.Y, call.T, splits, call.grid, regression,
                                           execution);
      takeRegression(result);
      // These scores are errors, where the smallest mean is best; the covariance's are
      // log-likelihoods, where the largest is. The different field names are why
      // takeCrossValidation does not serve here.
      chosen.scores = std::move(result.mse);
      chosen.meanScores = std::move(result.meanMse);
      chosen.folds = result.folds;
    } else if (call.criterion == extendedBic) {
      auto result = informationCriterion(call.X, call.n, call.p, call.Y, call.T, call.grid, call.gamma, regression);
      takeRegression(result);
      // For a regression, edges holds the number of non-zero rows of B at each penalty; degrees,
      // its non-zero entries, is filled in this branch only.
      chosen.edges = std::move(result.support);
      chosen.degrees = std::move(result.degrees);
      chosen.logLikelihood = std::move(result.logLikelihood);
      chosen.bic = std::move(result.bic);
      chosen.ebic = std::move(result.ebic);
    } else {
      auto result = stabilitySelection(call.X, call.n, call.p, call.Y, call.T, call.grid, call.stars, regression,
                                       execution);
      takeRegression(result);
      takeStars(result);
    }
  } else if (call.criterion == crossValidation) {
    auto result = crossValidateCovariance(call.X, call.n, call.p, splits, call.grid, call.refinements, covariance,
                                          execution);
    takeCovariance(result);
    takeCrossValidation(result);
  } else if (call.criterion == extendedBic) {
    // One path on all the rows, with no tasks to share out, so the threads and the runner play no
    // part.
    auto result = informationCriterion(call.X, call.n, call.p, call.grid, call.gamma, covariance);
    takeCovariance(result);
    chosen.edges = std::move(result.edges);
    chosen.logLikelihood = std::move(result.logLikelihood);
    chosen.bic = std::move(result.bic);
    chosen.ebic = std::move(result.ebic);
  } else {
    auto result = stabilitySelection(call.X, call.n, call.p, call.grid, call.stars, covariance, execution);
    takeCovariance(result);
    takeStars(result);
  }
  return chosen;
}

// Meant for a handler that catches std::exception by reference, as the dynamic type decides the
// identifier; a type not tested for ends as failed with its own message.
Failure failureOf(const std::exception& error) {
  if (const auto* refused = dynamic_cast<const ArgumentError*>(&error)) {
    // The prefix takes 15 characters, which leaves 48 for the reason before snprintf cuts it;
    // invalidSubsampleSize needs 20.
    char identifier[64];
    std::snprintf(identifier, sizeof identifier, "select_penalty:%s", refused->reason.c_str());
    // The message goes through "%s" so that a percent sign in it is not taken for a format.
    return calls::failure(Fault::value, identifier, "%s", refused->what());
  }
  // The two Interrupted types are unrelated: one comes from the runner, the other from a
  // covariance solve, and both mean the same to the host.
  if (dynamic_cast<const Interrupted*>(&error) != nullptr || dynamic_cast<const covariance::Interrupted*>(&error)) {
    return calls::failure(Fault::failed, "select_penalty:interrupted", "interrupted by the user (Ctrl-C)");
  }
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return calls::failure(Fault::memory, "select_penalty:outOfMemory", "out of memory for the paths' work arrays");
  }
  return calls::failure(Fault::failed, "select_penalty:failed", "%s", error.what());
}

}  // namespace selection
