#pragma once
// sparse_inverse_covariance as every host calls it: its arguments described
// once (calls::Function), one check of a call against them, and the run of a
// checked call (one penalty matrix, or a path of scalar penalties), so that a
// host only converts its values, checks, runs and hands back the results.
#include <cstdint>
#include <string>
#include <vector>

#include "../calls/calls.h"
#include "../calls/result.h"
#include "covariance.h"

namespace covariance {

// The positional arguments and options, by their index in the description.
enum Positional { argumentS = 0, argumentLambda, positionalCount };
enum Option {
  optionPenalizeDiagonal = 0,
  optionTolerance,
  optionMaxIterations,
  optionX0,
  optionW0,
  optionSweeps,
  optionVerbose,
  optionSeed,
  optionThreads,
  optionObserved,
  optionScreen,
  optionWeights,
  optionCount
};

// The description: module "sparse_inverse_covariance", S and Lambda, the options.
extern const calls::Function callDescription;

// Relative asymmetry accepted in S, Lambda and X0 (rounding of a covariance
// computed entry by entry); only the upper triangles are read.
constexpr double asymmetryTolerance = 1e-10;

// What the check establishes about an accepted call: the problem and the
// solver's options, ready to run.
struct CheckedCall {
  Problem problem;
  std::vector<double> stackedS;  // a cell array's matrices, one after the other
  std::vector<std::uint8_t> observed;
  std::vector<double> weights;     // the data sets' weights, when given
  const double* Lambda = nullptr;  // p x p, or the path's values
  bool path = false;               // Lambda is a path of scalars (one estimate each)
  std::int32_t pathLength = 1;
  bool penalizeDiagonal = true;
  bool verbose = false;
  Options options;
};

// Checks the call's arguments (positional S, Lambda; the options) against
// the description. Sizes are checked before anything is allocated. A host
// converts its own forms first: S a p x p matrix, a p x p x K array (column
// major) or a cell array of K p x p matrices; Observed p x K; W0 p x p x K
// (or p x pK).
calls::Failure check(CheckedCall* checked, const calls::Call& call);

// Solves a checked call into X (p x p x pathLength) and W (p x p x K x
// pathLength), one Info per penalty; throws as solve and solvePath do.
void run(double* X, double* W, Info* infos, CheckedCall& checked);

// The Failure a host raises for an exception of run (or of a host's own
// allocation): interruption is the host's own to raise.
calls::Failure failureOf(const std::exception& error);

// The progress lines of a verbose call, as the console shows them: the
// header, then one line per Newton iteration (each ends in a newline).
std::string progressHeader();
std::string progressLine(const Progress& line);

// How the call's `count` solves ended: each with its optimality, objective,
// dualityGap, components and isolated; the call's reason is its solves'
// reasons, comma-separated, its message that of the first penalty that did
// not converge (else of the last).
calls::Result resultOf(const Info* infos, std::int32_t count);

}  // namespace covariance
