// [B, info] = multitask_regression(A, Y, lambda, q, name, value, ...): the
// row-sparse weights B (d x T) minimising 1/2 ||A B - Y||_F^2 +
// lambda sum_i ||B(i,:)||_q, for one lambda or a path of them (B d x T x K).
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "host.h"
#include "multitask.h"
#include "options.h"
#include "record.h"

namespace {

constexpr const char* module = "multitask_regression";

enum Input { inputA = 0, inputY, inputLambda, inputQ, inputCount };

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
constexpr const char* optionNames[optionCount] = {"Tolerance", "MaxIterations", "B0",        "Verbose",
                                                  "Method",    "Screening",     "PathLength"};

// The longest path that PathLength may ask for.
constexpr std::uint64_t longestPath = std::uint64_t{1} << 20;

constexpr const char* methodNames[] = {"auto", "gradient", "coordinate"};
constexpr multitask::Method methods[] = {multitask::Method::automatic, multitask::Method::proximalGradient,
                                         multitask::Method::coordinateDescent};

enum Field {
  fieldConverged = 0,
  fieldReason,
  fieldIterations,
  fieldObjective,
  fieldGap,
  fieldNonzeroRows,
  fieldScreenedRows,
  fieldLambda,
  fieldLambdaMax,
  fieldMethod,
  fieldCount
};
constexpr const char* fieldNames[fieldCount] = {"converged",    "reason",       "iterations", "objective",
                                                "gap",          "nonzeroRows",  "screenedRows", "lambda",
                                                "lambdaMax",    "method"};

// What the checks establish about an accepted call.
struct Call {
  std::int32_t n = 0, d = 0, T = 0, K = 0;
  const double* lambdas = nullptr;
  // With PathLength, the path's length; its penalties are made in solve().
  std::int32_t pathLength = 0;
  double q = 0;
  multitask::Options options;
  bool verbose = false;
};

bool allFinite(const double* values, std::uint64_t count) {
  for (std::uint64_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) return false;
  }
  return true;
}

// A real, dense double matrix with finite values and fewer than 2^31 rows and columns.
host::Failure checkMatrix(const mxArray* array, const char* name, const char* identifier) {
  if (!host::isRealDenseDouble(array) || !host::isMatrix(array)) {
    return host::failure(identifier, "%s must be a real, dense double matrix, got %s", name,
                         host::describeArray(array).text);
  }
  if (host::rowCount(array) >= host::sizeLimit || host::columnCount(array) >= host::sizeLimit) {
    return host::failure("multitask_regression:tooLarge",
                         "%s must have fewer than 2^31 rows and columns, got %" PRIu64 " x %" PRIu64, name,
                         host::rowCount(array), host::columnCount(array));
  }
  if (!allFinite(mxGetPr(array), host::elementCount(array))) {
    return host::failure(identifier, "%s must hold finite values only (no NaN or Inf)", name);
  }
  return {};
}

host::Failure checkArguments(Call* call, int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs < inputCount) {
    return host::failure("multitask_regression:wrongInputCount",
                         "expected at least 4 inputs (A, Y, lambda, q), got %d", nrhs);
  }
  if (nlhs > 2) {
    return host::failure("multitask_regression:tooManyOutputs", "returns at most two outputs (B, info), %d requested",
                         nlhs);
  }
  const mxArray* A = prhs[inputA];
  const mxArray* Y = prhs[inputY];
  if (host::Failure failure = checkMatrix(A, "A", "multitask_regression:invalidA")) return failure;
  if (host::Failure failure = checkMatrix(Y, "Y", "multitask_regression:invalidY")) return failure;
  if (host::rowCount(Y) != host::rowCount(A)) {
    return host::failure("multitask_regression:invalidY",
                         "Y must have as many rows as A (%" PRIu64 "), got %" PRIu64 " x %" PRIu64,
                         host::rowCount(A), host::rowCount(Y), host::columnCount(Y));
  }
  call->n = static_cast<std::int32_t>(host::rowCount(A));
  call->d = static_cast<std::int32_t>(host::columnCount(A));
  call->T = static_cast<std::int32_t>(host::columnCount(Y));
  if (static_cast<std::uint64_t>(call->d) * static_cast<std::uint64_t>(call->T) >= host::sizeLimit) {
    return host::failure("multitask_regression:tooLarge", "B (d x T = %d x %d) must have fewer than 2^31 elements",
                         call->d, call->T);
  }

  const mxArray* lambda = prhs[inputLambda];
  const std::uint64_t K = host::elementCount(lambda);
  if (!host::isRealDenseDouble(lambda) || K == 0 || !host::isMatrix(lambda) ||
      (host::rowCount(lambda) != 1 && host::columnCount(lambda) != 1)) {
    return host::failure("multitask_regression:invalidLambda",
                         "lambda must be a positive double scalar or a vector of them (a path), got %s",
                         host::describeArray(lambda).text);
  }
  call->lambdas = mxGetPr(lambda);
  for (std::uint64_t k = 0; k < K; ++k) {
    // Also false for NaN; infinity is allowed (B = 0).
    if (!(call->lambdas[k] > 0)) {
      return host::failure("multitask_regression:invalidLambda", "lambda must be positive, got %s at position %" PRIu64,
                           host::formatNumber(call->lambdas[k]).text, k + 1);
    }
  }
  if (static_cast<std::uint64_t>(call->d) * call->T * K >= host::sizeLimit) {
    return host::failure("multitask_regression:tooLarge", "the path's B (d x T x K) must have fewer than 2^31 elements");
  }
  call->K = static_cast<std::int32_t>(K);

  const host::Argument qArgument = {module, "q"};
  if (host::Failure failure = host::readReal(&call->q, qArgument, prhs[inputQ])) return failure;
  if (!(call->q >= 1.0)) return host::refuse(qArgument, "must be at least 1, got %s", host::formatNumber(call->q).text);

  host::Options options(module, optionNames, optionCount);
  if (host::Failure failure = options.parse(prhs + inputCount, nrhs - inputCount, inputCount + 1)) return failure;
  multitask::Options& solver = call->options;
  if (host::Failure failure = options.readReal(optionTolerance, &solver.tolerance)) return failure;
  if (!(solver.tolerance >= 0) || std::isinf(solver.tolerance)) {
    return host::refuse({module, "Tolerance", true}, "must be a finite value of at least 0, got %s",
                        host::formatNumber(solver.tolerance).text);
  }
  std::uint64_t maxIterations = static_cast<std::uint64_t>(solver.maxIterations);
  if (host::Failure failure = options.readCount(optionMaxIterations, &maxIterations, INT32_MAX)) return failure;
  solver.maxIterations = static_cast<std::int32_t>(maxIterations);
  if (host::Failure failure = options.readMatrix(optionB0, &solver.B0, call->d, call->T)) return failure;
  if (solver.B0 != nullptr && !allFinite(solver.B0, static_cast<std::uint64_t>(call->d) * call->T)) {
    return host::refuse({module, "B0", true}, "must hold finite values only (no NaN or Inf)");
  }
  if (host::Failure failure = options.readFlag(optionVerbose, &call->verbose)) return failure;
  int method = 0;
  if (host::Failure failure = options.readChoice(optionMethod, &method, methodNames, 3)) return failure;
  solver.method = methods[method];
  if (host::Failure failure = options.readFlag(optionScreening, &solver.screening)) return failure;
  std::uint64_t pathLength = 0;
  if (host::Failure failure = options.readCount(optionPathLength, &pathLength, longestPath)) return failure;
  if (options.given(optionPathLength)) {
    const host::Argument argument = {module, "PathLength", true};
    if (pathLength == 0) return host::refuse(argument, "must be at least 1");
    if (call->K != 1) return host::refuse(argument, "needs a scalar lambda, the path's last penalty");
    if (static_cast<std::uint64_t>(call->d) * call->T * pathLength >= host::sizeLimit) {
      return host::failure("multitask_regression:tooLarge", "the path's B (d x T x K) must have fewer than 2^31 elements");
    }
    call->pathLength = static_cast<std::int32_t>(pathLength);
  }
  return {};
}

// PathLength = K: K penalties from lambdaMax down to lambda, equally spaced
// on a log scale (all lambda when lambdaMax is 0).
std::vector<double> geometricPath(double lambdaMax, double lambda, std::int32_t K) {
  std::vector<double> lambdas(static_cast<std::size_t>(K), lambda);
  if (!(lambdaMax > 0)) return lambdas;
  for (std::int32_t k = 0; k + 1 < K; ++k) {
    lambdas[k] = lambdaMax * std::pow(lambda / lambdaMax, static_cast<double>(k) / (K - 1));
  }
  return lambdas;
}

struct ProgressState {
  std::int32_t K;
  bool verbose;
};

// After every gap evaluation: the progress line when asked for, and a stop
// when the user pressed Ctrl-C.
bool onProgress(void* state, const multitask::Progress& progress) {
  const auto* call = static_cast<const ProgressState*>(state);
  if (call->verbose) {
    if (call->K > 1) mexPrintf("lambda %d of %d: ", progress.pathIndex + 1, call->K);
    mexPrintf("iteration %6d  objective %.12g  gap %.3e  nonzero rows %d  screened %d  %.2f s\n",
              progress.iteration, progress.objective, progress.gap, progress.nonzeroRows, progress.screenedRows,
              progress.seconds);
  }
  return !host::interruptRequested();
}

// normprox's failure reports, line by line on the console as they come.
void printReport(void*, const normprox::Report& report) { mexPrintf("%s", report.text); }

host::Failure solve(int nlhs, mxArray* plhs[], const mxArray* prhs[], Call& call) {
  const double* A = mxGetPr(prhs[inputA]);
  const double* Y = mxGetPr(prhs[inputY]);
  double lambdaMax = 0;
  std::vector<double> path;
  try {
    lambdaMax = multitask::lambdaMax(A, call.n, call.d, Y, call.T, call.q);
    if (call.pathLength > 0) {
      path = geometricPath(lambdaMax, call.lambdas[0], call.pathLength);
      call.lambdas = path.data();
      call.K = call.pathLength;
    }
  } catch (const std::bad_alloc&) {
    return host::failure("multitask_regression:outOfMemory", "out of memory for the correlations A'Y");
  }
  if (call.K == 1) {
    plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(call.d), static_cast<mwSize>(call.T), mxREAL);
  } else {
    const mwSize dims[3] = {static_cast<mwSize>(call.d), static_cast<mwSize>(call.T), static_cast<mwSize>(call.K)};
    plhs[0] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
  }
  double* B = mxGetPr(plhs[0]);
  ProgressState state{call.K, call.verbose};
  call.options.progress = {onProgress, &state};
  call.options.reports = {printReport, nullptr};
  std::vector<multitask::Info> infos;
  try {
    infos.resize(static_cast<std::size_t>(call.K));
    multitask::solvePath(B, infos.data(), A, call.n, call.d, Y, call.T, call.lambdas, call.K, call.q, call.options);
  } catch (const std::bad_alloc&) {
    return host::failure("multitask_regression:outOfMemory", "out of memory for the solver's working copies");
  } catch (const std::exception& error) {
    return host::failure("multitask_regression:failed", "%s", error.what());
  }
  // Only Ctrl-C stops a solve through the progress sink.
  if (infos.back().reason == multitask::Reason::stopped) {
    return host::failure("multitask_regression:interrupted", "interrupted by the user (Ctrl-C)");
  }
  if (nlhs < 2) return {};

  host::Record info(fieldNames, fieldCount);
  const auto K = static_cast<std::uint64_t>(call.K);
  mxLogical* converged = info.setFlags(fieldConverged, K, 1);
  double* columns[] = {info.setReals(fieldIterations, K, 1), info.setReals(fieldObjective, K, 1),
                       info.setReals(fieldGap, K, 1),        info.setReals(fieldNonzeroRows, K, 1),
                       info.setReals(fieldScreenedRows, K, 1), info.setReals(fieldLambda, K, 1)};
  // The reason of the first penalty that did not converge, or the common one.
  const multitask::Info* first = &infos[0];
  for (std::uint64_t k = 0; k < K; ++k) {
    const multitask::Info& result = infos[k];
    converged[k] = result.converged;
    columns[0][k] = result.iterations;
    columns[1][k] = result.objective;
    columns[2][k] = result.gap;
    columns[3][k] = result.nonzeroRows;
    columns[4][k] = result.screenedRows;
    columns[5][k] = call.lambdas[k];
    if (first->converged && !result.converged) first = &result;
  }
  info.setText(fieldReason, multitask::describe(first->reason));
  info.setReal(fieldLambdaMax, lambdaMax);
  const bool coordinate = multitask::methodFor(call.options.method, call.q) == multitask::Method::coordinateDescent;
  info.setText(fieldMethod, coordinate ? "coordinate" : "gradient");
  plhs[1] = info.release();
  return {};
}

}  // namespace

HOST_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  host::Failure failure;
  {
    Call call;
    failure = checkArguments(&call, nlhs, nrhs, prhs);
    if (!failure) failure = solve(nlhs, plhs, prhs, call);
  }
  if (failure) host::raise(failure);
}
