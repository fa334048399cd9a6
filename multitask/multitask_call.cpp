/*
 * Stands between a host's call and the solver: check turns the host's arrays into a CheckedCall or
 * the first Failure it meets, run solves it, and resultOf shapes the outcome for the host. The
 * checked call holds pointers into the caller's arrays, not copies, so those arrays must outlive
 * the run. The host sizes B by penaltyCount between check and run. run then replaces K by the
 * number of penalties it solved and turns the solver's exceptions into fields of RunResult.
 */
#include "multitask_call.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <new>

namespace multitask {

namespace {

using calls::Array;
using calls::Failure;
using calls::Fault;

// The longest path that PathLength may ask for.
constexpr double longestPath = 1 << 20;

// The order must follow the enum Positional, whose values index this table. Just q carries a kind
// and bounds here; the two matrices and lambda are checked by hand in checkMatrix and checkLambda.
constexpr calls::Parameter positional[positionalCount] = {
    {"A", "A"},
    {"Y", "Y"},
    {"lambda", "lam"},
    {"q", "q", calls::Kind::real, 1.0, INFINITY, 0.0},
};

// The order must follow the enum Option. Defaults are read from a fresh Options, so a change there
// reaches the hosts without an edit here. The 3 of Method must match the length of methodNames.
const calls::Parameter options[optionCount] = {
    {"Tolerance", "tolerance", calls::Kind::real, 0.0, DBL_MAX, Options{}.tolerance},
    {"MaxIterations", "max_iterations", calls::Kind::count, 0, INT32_MAX,
     static_cast<double>(Options{}.maxIterations)},
    {"B0", "B0"},
    {"Verbose", "verbose", calls::Kind::flag, 0, 1, 0},
    {"Method", "method", calls::Kind::choice, 0, 0, 0, methodNames, 3},
    {"Screening", "screening", calls::Kind::flag, 0, 1, Options{}.screening ? 1.0 : 0.0},
    {"PathLength", "path_length", calls::Kind::count, 1, longestPath, 0},
};

// An empty array counts as finite, so matrices without rows or columns pass.
bool allFinite(const double* values, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// A real, dense double matrix with finite values and fewer than 2^31 rows and columns.
Failure checkMatrix(const calls::Call& call, int index) {
  const Array& array = call.positional(index);
  const char* name = calls::nameOf(callDescription.positional[index], call.spelling());
  // The type comes first because the finite scan below reads the elements as doubles, which holds
  // just for a real, dense double array.
  if (!array.isRealDenseDouble() || !array.isMatrix()) {
    return call.refusePositionalType(index, "must be a real, dense double matrix, got %s",
                                     calls::describe(array).text);
  }
  // This bound is what lets check narrow the sizes to int32 without loss.
  if (array.rows() >= calls::sizeLimit || array.columns() >= calls::sizeLimit) {
    return call.fail(Fault::value, "tooLarge", "%s must have fewer than 2^31 rows and columns, got %" PRIu64
                     " x %" PRIu64, name, array.rows(), array.columns());
  }
  if (!allFinite(array.doubles, array.count)) {
    return call.refusePositional(index, "%s", "must hold finite values only (no NaN or Inf)");
  }
  return {};
}

// Reads checked->d and checked->T for the size limit at its end, so check must have set them
// before.
Failure checkLambda(CheckedCall* checked, const calls::Call& call) {
  const Array& lambda = call.positional(argumentLambda);
  const std::uint64_t K = lambda.count;
  if (!lambda.isRealDenseDouble() || K == 0 || !lambda.isVector()) {
    return call.refusePositional(argumentLambda, "must be a positive double scalar or a vector of them (a path), got %s",
                                 calls::describe(lambda).text);
  }
  checked->lambdas = lambda.doubles;
  // The position in the message counts as the host's users do: a bad second entry is reported at
  // position 1 in Python and at position 2 elsewhere.
  const std::uint64_t first = call.spelling() == calls::Spelling::python ? 0 : 1;
  for (std::uint64_t k = 0; k < K; ++k) {
    // Also false for NaN; infinity is allowed (B = 0).
    if (!(checked->lambdas[k] > 0)) {
      return call.refusePositional(argumentLambda, "must be positive, got %s at position %" PRIu64,
                                   calls::formatNumber(checked->lambdas[k]).text, k + first);
    }
  }
  // Taken in 64 bits, as the product can pass the 32-bit range although d x T does not: d = 1000,
  // T = 100 and K = 30000 give 3e9, above 2^31 = 2147483648, and are refused.
  if (static_cast<std::uint64_t>(checked->d) * checked->T * K >= calls::sizeLimit) {
    return call.fail(Fault::value, "tooLarge", "the path's B (d x T x K) must have fewer than 2^31 elements");
  }
  checked->K = static_cast<std::int32_t>(K);
  return {};
}

// Needs d, T and K from the earlier checks: B0 is held against d x T, and PathLength against K.
// Values go straight into checked->options, so after a failure some of them may already be set.
Failure checkOptions(CheckedCall* checked, const calls::Call& call) {
  Options& solver = checked->options;
  if (Failure f = call.readReal(optionTolerance, &solver.tolerance)) return f;
  std::uint64_t count = 0;
  if (Failure f = call.readCount(optionMaxIterations, &count)) return f;
  solver.maxIterations = static_cast<std::int32_t>(count);
  // Without B0 the pointer stays null, which the solver takes as a start from zero.
  if (call.given(optionB0)) {
    const Array& B0 = *call.option(optionB0);
    if (!B0.isRealDenseDouble() || !B0.isMatrix() || B0.rows() != static_cast<std::uint64_t>(checked->d) ||
        B0.columns() != static_cast<std::uint64_t>(checked->T)) {
      return call.refuseOption(optionB0, "must be a real, dense %dx%d double matrix, got %s", checked->d, checked->T,
                               calls::describe(B0).text);
    }
    if (!allFinite(B0.doubles, B0.count)) {
      return call.refuseOption(optionB0, "%s", "must hold finite values only (no NaN or Inf)");
    }
    solver.B0 = B0.doubles;
  }
  if (Failure f = call.readFlag(optionVerbose, &checked->verbose)) return f;
  int method = 0;
  if (Failure f = call.readChoice(optionMethod, &method)) return f;
  // The choice is an index into methodNames, so methods must list its entries in the same order.
  solver.method = methods[method];
  if (Failure f = call.readFlag(optionScreening, &solver.screening)) return f;
  if (call.given(optionPathLength)) {
    if (Failure f = call.readCount(optionPathLength, &count)) return f;
    // The given lambda becomes the end of a generated path, which leaves no meaning for a second
    // one. When the option is absent, pathLength stays 0 and the penalties are used as given.
    if (checked->K != 1) {
      return call.refuseOption(optionPathLength, "needs a scalar %s, the path's last penalty",
                               calls::nameOf(positional[argumentLambda], call.spelling()));
    }
    // checkLambda tested the size with K = 1, so the limit must be tested again with the path's
    // length in place of K.
    if (static_cast<std::uint64_t>(checked->d) * checked->T * count >= calls::sizeLimit) {
      return call.fail(Fault::value, "tooLarge", "the path's B (d x T x K) must have fewer than 2^31 elements");
    }
    checked->pathLength = static_cast<std::int32_t>(count);
  }
  return {};
}

// What onProgress needs for one run. It borrows the hooks and itself lives on run's stack while
// solvePath works.
struct ProgressState {
  std::int32_t K;
  const RunHooks* hooks;
};

// After every gap evaluation of a verbose call: the progress line.
void onProgress(void* state, const Progress& progress) {
  const auto& call = *static_cast<const ProgressState*>(state);
  // The prefix takes at most 33 characters even for two ten-digit numbers, so the length left for
  // the second snprintf stays positive. Index 2 of 10 penalties prints as "lambda 3 of 10: "; a
  // single penalty gets no prefix.
  char text[200];
  int length = 0;
  if (call.K > 1) length = std::snprintf(text, sizeof text, "lambda %d of %d: ", progress.pathIndex + 1, call.K);
  std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
                "iteration %6d  objective %.12g  gap %.3e  nonzero rows %d  screened %d  %.2f s\n",
                progress.iteration, progress.objective, progress.gap, progress.nonzeroRows, progress.screenedRows,
                progress.seconds);
  call.hooks->print(call.hooks->printState, text);
}

// One sentence on how a solve ended, in no unit of the problem's (the
// estimators rescale the measures, not the message).
std::string messageOf(const Info& info) {
  char text[160] = "";
  switch (info.reason) {
    case Reason::converged:
      std::snprintf(text, sizeof text, "the duality gap met the tolerance after %d iterations", info.iterations);
      break;
    case Reason::iterationLimit:
      std::snprintf(text, sizeof text, "the iteration limit (%d) came before the duality gap met the tolerance",
                    info.iterations);
      break;
    case Reason::stalled:
      std::snprintf(text, sizeof text,
                    "the duality gap stopped falling (rounding holds it up) above the tolerance after %d iterations",
                    info.iterations);
      break;
    case Reason::notFinite:
      std::snprintf(text, sizeof text, "the objective became NaN or infinite after %d iterations", info.iterations);
      break;
  }
  return text;
}

// Leaves lambda out of the measures: the path's resultOf appends it to each solve, while the
// result of a single Info goes without.
calls::Solve solveOf(const Info& info) {
  calls::Solve solve;
  solve.converged = info.converged;
  solve.reason = describe(info.reason);
  solve.message = messageOf(info);
  solve.iterations = info.iterations;
  solve.measures = {calls::real("objective", "objective", info.objective), calls::real("gap", "gap", info.gap),
                    calls::count("nonzeroRows", "nonzero_rows", info.nonzeroRows),
                    calls::count("screenedRows", "screened_rows", info.screenedRows)};
  return solve;
}

}  // namespace

// The header's extern declaration gives this const object external linkage; without it each source
// file would look for a name private to this one.
const calls::Function callDescription = {"multitask_regression", positional, positionalCount, options, optionCount,
                                         "B, info", 2};

// The order matters: the shapes of A and Y give n, d and T, which the lambda check needs, and that
// check gives K, which the options need. The first failure ends the check.
Failure check(CheckedCall* checked, const calls::Call& call) {
  if (Failure f = checkMatrix(call, argumentA)) return f;
  if (Failure f = checkMatrix(call, argumentY)) return f;
  const Array& A = call.positional(argumentA);
  const Array& Y = call.positional(argumentY);
  if (Y.rows() != A.rows()) {
    return call.refusePositional(argumentY, "must have as many rows as A (%" PRIu64 "), got %" PRIu64 " x %" PRIu64,
                                 A.rows(), Y.rows(), Y.columns());
  }
  checked->n = static_cast<std::int32_t>(A.rows());
  checked->d = static_cast<std::int32_t>(A.columns());
  checked->T = static_cast<std::int32_t>(Y.columns());
  checked->A = A.doubles;
  checked->Y = Y.doubles;
  // Widened before multiplying, since two int32 sizes can overflow an int32 product. The later
  // path limits build on this one.
  if (static_cast<std::uint64_t>(checked->d) * static_cast<std::uint64_t>(checked->T) >= calls::sizeLimit) {
    return call.fail(Fault::value, "tooLarge", "B (d x T = %d x %d) must have fewer than 2^31 elements", checked->d,
                     checked->T);
  }
  if (Failure f = checkLambda(checked, call)) return f;
  if (Failure f = call.readPositionalReal(argumentQ, &checked->q)) return f;
  return checkOptions(checked, call);
}

// Entry k is lambdaMax * (lambda / lambdaMax)^(k / (K - 1)): from 100 to 1 with K = 3 this gives
// 100, 10, 1. The vector starts filled with lambda and the loop leaves the last entry alone, so
// the path ends on lambda exactly, without pow's rounding. For K = 1 the loop does not run, which
// also avoids dividing by K - 1 = 0.
std::vector<double> geometricPath(double lambdaMax, double lambda, std::int32_t K) {
  std::vector<double> lambdas(static_cast<std::size_t>(K), lambda);
  if (!(lambdaMax > 0)) return lambdas;
  for (std::int32_t k = 0; k + 1 < K; ++k) {
    lambdas[k] = lambdaMax * std::pow(lambda / lambdaMax, static_cast<double>(k) / (K - 1));
  }
  return lambdas;
}

// Gives the same answer before and after run, which sets K to the path's length.
std::int32_t penaltyCount(const CheckedCall& checked) {
  return checked.pathLength > 0 ? checked.pathLength : checked.K;
}

RunResult run(double* B, CheckedCall& checked, const RunHooks& hooks) {
  RunResult result;
  const char* module = callDescription.module;
  char identifier[64];
  std::snprintf(identifier, sizeof identifier, "%s:outOfMemory", module);
  try {
    // Computed for every run, not just for a generated path, because resultOf reports it with the
    // results.
    result.lambdaMax = lambdaMax(checked.A, checked.n, checked.d, checked.Y, checked.T, checked.q);
    if (checked.pathLength > 0) {
      result.lambdas = geometricPath(result.lambdaMax, checked.lambdas[0], checked.pathLength);
    } else {
      result.lambdas.assign(checked.lambdas, checked.lambdas + checked.K);
    }
  } catch (const std::bad_alloc&) {
    result.failure = calls::failure(Fault::memory, identifier, "out of memory for the correlations A'Y");
    return result;
  }
  checked.K = static_cast<std::int32_t>(result.lambdas.size());
  // Declared outside the try block so that it lives through solvePath, which reaches it by pointer
  // at each progress line.
  ProgressState state{checked.K, &hooks};
  if (checked.verbose && hooks.print != nullptr) checked.options.progress = {onProgress, &state};
  try {
    // solvePath writes its entries through a raw pointer, so they must exist beforehand.
    result.infos.resize(static_cast<std::size_t>(checked.K));
    solvePath(B, result.infos.data(), checked.A, checked.n, checked.d, checked.Y, checked.T, result.lambdas.data(),
              checked.K, checked.q, checked.options);
  } catch (const Interrupted&) {
    // Interrupted derives from std::runtime_error, so its handler must stand before the one for
    // std::exception, or a user's stop would be reported as a failed solve.
    result.interrupted = true;
    return result;
  } catch (const std::bad_alloc&) {
    result.failure = calls::failure(Fault::memory, identifier, "out of memory for the solver's working copies");
    return result;
  } catch (const std::exception& error) {
    std::snprintf(identifier, sizeof identifier, "%s:failed", module);
    result.failure = calls::failure(Fault::failed, identifier, "%s", error.what());
    return result;
  }
  const bool coordinate = methodFor(checked.options.method, checked.q) == Method::coordinateDescent;
  result.method = coordinate ? "coordinate" : "gradient";
  return result;
}

// Meant for a run that finished: infos must hold at least one entry, which a run that failed early
// does not provide.
calls::Result resultOf(const RunResult& run) {
  calls::Result result;
  result.inRows = false;
  const Info* first = &run.infos[0];
  for (std::size_t k = 0; k < run.infos.size(); ++k) {
    const Info& info = run.infos[k];
    // The pointer moves on just while it stands at a converged solve, so it stops at the first
    // that did not converge: converged, stalled, iterationLimit gives stalled. If all converge it
    // ends on a converged one, whose reason they share.
    if (first->converged && !info.converged) first = &info;
    calls::Solve& solve = result.solves.emplace_back(solveOf(info));
    solve.measures.push_back(calls::real("lambda", "lam", run.lambdas[k]));
  }
  result.reason = describe(first->reason);
  result.message = calls::messageOfPath(result.solves, "lambda");
  result.common = {calls::real("lambdaMax", "lambda_max", run.lambdaMax), calls::text("method", "method", run.method)};
  return result;
}

calls::Result resultOf(const Info& info) {
  calls::Result result;
  result.solves.push_back(solveOf(info));
  result.reason = result.solves[0].reason;
  result.message = result.solves[0].message;
  return result;
}

}  // namespace multitask
