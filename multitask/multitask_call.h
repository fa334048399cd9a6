#pragma once
// multitask_regression as every host calls it: its arguments described once
// (calls::Function), one check of a call against them, and the run of a
// checked call (the penalty path from lambdaMax when asked for, the solves,
// the progress lines), so that a host only converts its values, checks, runs
// and hands back the results.
#include <cstdint>
#include <string>
#include <vector>

#include "../calls/calls.h"
#include "../calls/result.h"
#include "multitask.h"

namespace multitask {

enum Positional { argumentA = 0, argumentY, argumentLambda, argumentQ, positionalCount };
enum Option {
  optionTolerance = 0,
  optionMaxIterations,
  optionB0,
  optionVerbose,
  optionMethod,
  optionScreening,
  optionPathLength,
  optionCount
};

// The names of the methods, as the Method option takes them, and what each stands for.
inline constexpr const char* methodNames[] = {"auto", "gradient", "coordinate"};
inline constexpr Method methods[] = {Method::automatic, Method::proximalGradient, Method::coordinateDescent};

// The description: module "multitask_regression", A, Y, lambda, q, the options.
extern const calls::Function callDescription;

// What the check establishes about an accepted call.
struct CheckedCall {
  std::int32_t n = 0, d = 0, T = 0, K = 0;
  const double* A = nullptr;
  const double* Y = nullptr;
  const double* lambdas = nullptr;  // K penalties; with PathLength, made by run()
  std::int32_t pathLength = 0;      // 0: lambda as given
  double q = 0;
  bool verbose = false;
  Options options;
};

// Checks the call against the description; every size before any allocation.
calls::Failure check(CheckedCall* checked, const calls::Call& call);

// The console a host lends a run, given each progress line of a verbose
// call (from the calling thread). The host's Ctrl-C query goes in
// checked.options.interrupt, as for every solver.
struct RunHooks {
  void (*print)(void* state, const char* text) = nullptr;
  void* printState = nullptr;
};

// What a run gives besides B (d x T x K, K = checked.K after the run).
struct RunResult {
  std::vector<Info> infos;
  std::vector<double> lambdas;  // the K penalties solved
  double lambdaMax = 0;
  bool interrupted = false;
  calls::Failure failure;  // out of memory, or a failed solve
  const char* method = "";  // "gradient" or "coordinate"
};

// The K of the call (the path's length when PathLength is given), for the
// host's output before run.
std::int32_t penaltyCount(const CheckedCall& checked);

// Solves a checked call into B, which holds d x T x penaltyCount doubles.
RunResult run(double* B, CheckedCall& checked, const RunHooks& hooks);

// PathLength = K: K penalties from lambdaMax down to lambda, equally spaced
// on a log scale (all lambda when lambdaMax is 0).
std::vector<double> geometricPath(double lambdaMax, double lambda, std::int32_t K);

// How a run's solves ended: each with its objective, gap, nonzeroRows,
// screenedRows and lambda, the call's lambdaMax and method; the call's reason
// and message are those of the first penalty that did not converge, or the
// common reason and the last message.
calls::Result resultOf(const RunResult& run);
// How one solve ended, with its own measures alone (a refit of the
// penalty's selection).
calls::Result resultOf(const Info& info);

}  // namespace multitask
