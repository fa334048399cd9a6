#pragma once
// select_penalty as every host calls it: its arguments described once
// (calls::Function), in two forms that share the options, the sparse inverse
// covariance's select_penalty(criterion, X, ...) and the multi-task
// regression's select_penalty('cv', A, Y, ...), and one check of a call
// against them, so that a host only converts its values, checks and runs.
#include <cstdint>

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

}  // namespace selection
