#pragma once
// select_penalty as every host calls it: its arguments described once
// (calls::Function), in two forms that share the options, the sparse inverse
// covariance's select_penalty(criterion, X, ...) and the multi-task
// regression's select_penalty('cv', A, Y, ...), and one check of a call
// against them, so that a host only converts its values, checks and runs.
#include <cstdint>
#include <exception>
#include <vector>

#include "../calls/calls.h"
#include "selection.h"

namespace selection {

enum Positional { argumentCriterion = 0, argumentX, argumentY };
enum Option {
  optionLambdas = 0,
  optionPathLength,
  optionRatio,
  optionRefinements,
  optionFolds,
  optionSeed,
  optionThreads,
  optionVerbose,
  optionGamma,
  optionSubsamples,
  optionSubsampleSize,
  optionBeta,
  optionMaxEdges,
  optionPenalizeDiagonal,
  optionTolerance,
  optionQ,
  optionMaxIterations,
  optionAssumeCentered,
  optionFitIntercept,
  optionMethod,
  optionMinimumChange,
  optionCount
};

enum Criterion { crossValidation = 0, extendedBic, stars, criterionCount };
extern const char* const criterionNames[criterionCount];

// The covariance's form (criterion, X) and the regression's (criterion, A, Y).
extern const calls::Function covarianceCall;
extern const calls::Function regressionCall;

// What the check establishes about an accepted call.
struct CheckedCall {
  int criterion = crossValidation;
  bool multitask = false;
  std::int32_t n = 0, p = 0, T = 0;  // p: the columns of X, or of A
  const double* X = nullptr;         // the data, or A
  const double* Y = nullptr;
  Grid grid;
  std::int32_t refinements = defaults.refinements;
  std::int32_t folds = defaults.folds;
  bool seeded = false;  // Seed given: the folds shuffled from it
  std::uint32_t seed = 0;
  std::int32_t threads = 1;
  bool verbose = false;
  double gamma = defaults.gamma;
  StarsSettings stars;
  CovarianceSettings covariance;
  MultitaskSettings regression;
};

// Checks the call against its description (either form).
calls::Failure check(CheckedCall* checked, const calls::Call& call);

// What a checked call chose, whichever the criterion and the solver, for a
// host to hand back: the fields of other criteria are left empty.
struct Selection {
  double lambda = 0.0;
  std::int32_t best = 0;                // index into lambdas
  std::vector<double> lambdas;          // decreasing
  std::vector<double> estimate;         // the refit: p x p precision, or d x T weights
  std::vector<double> covariance;       // p x p, its inverse (the covariance)
  std::vector<double> intercept;        // T (the regression)
  bool converged = false;               // of the refit
  covariance::Info covarianceInfo;      // of the refit (the covariance)
  multitask::Info multitaskInfo;        // of the refit (the regression)
  // Cross-validation: lambdas x folds scores, fold fastest (log-likelihoods,
  // or mean squared errors), their means, and each row's test fold when the
  // folds were made here (kFold), from 0.
  std::int32_t folds = 0;
  std::vector<double> scores, meanScores;
  std::vector<std::int32_t> testFold;
  // Information criteria: edges (the covariance) or non-zero rows (the
  // regression), the regression's degrees of freedom, and the scores.
  std::vector<std::int64_t> edges, degrees;
  std::vector<double> logLikelihood, bic, ebic;
  // StARS: the instabilities, theta at the choice (p x p, or d), the rows per subsample.
  std::vector<double> instability, frequency;
  std::int32_t subsampleSize = 0;
};

// Runs a checked call: the folds are `splits` when given, else kFold's from
// the call's Folds and Seed. Throws what the selection functions throw.
Selection run(const CheckedCall& call, const std::vector<Split>& splits, const Execution& execution);

// What run() threw, as select_penalty's failure: ArgumentError as
// `select_penalty:<reason>`, Interrupted as `:interrupted`, bad_alloc as
// `:outOfMemory`, any other refusal of a solver as `:failed`.
calls::Failure failureOf(const std::exception& error);

}  // namespace selection
