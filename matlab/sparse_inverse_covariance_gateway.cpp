// [X, W, info] = sparse_inverse_covariance(S, Lambda, name, value, ...): the
// l1-penalised Gaussian maximum-likelihood estimate of a precision matrix
// from one covariance or from K partly observed data sets, for one penalty or
// a decreasing path of them.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "covariance.h"
#include "host.h"
#include "options.h"
#include "record.h"

namespace {

constexpr const char* module = "sparse_inverse_covariance";

enum Input { inputS = 0, inputLambda, inputCount };

enum Option {
  optionPenalizeDiagonal,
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
constexpr const char* optionNames[optionCount] = {"PenalizeDiagonal", "Tolerance", "MaxIterations", "X0",
                                                  "W0", "Sweeps", "Verbose", "Seed", "Threads", "Observed",
                                                  "Screen", "Weights"};

enum Field {
  fieldConverged,
  fieldReason,
  fieldMessage,
  fieldIterations,
  fieldOptimality,
  fieldObjective,
  fieldDualityGap,
  fieldComponents,
  fieldIsolated,
  fieldCount
};
constexpr const char* fieldNames[fieldCount] = {"converged", "reason", "message", "iterations", "optimality",
                                                "objective", "dualityGap", "components", "isolated"};

// Relative asymmetry accepted in S, Lambda and X0 (rounding of a covariance
// computed entry by entry); only the upper triangles are read.
constexpr double asymmetryTolerance = 1e-10;

// What the checks establish about an accepted call.
struct Call {
  std::int32_t p = 0;
  std::int32_t K = 1;
  const double* S = nullptr;
  std::vector<double> stackedS;    // a cell array's matrices, one after the other
  const double* Lambda = nullptr;  // p x p, or the path's values
  bool path = false;
  std::int32_t pathLength = 1;
  bool penalizeDiagonal = true;
  bool verbose = false;
  std::vector<std::uint8_t> observed;  // empty: every set sees every variable
  std::vector<double> weights;         // empty: every set weighs 1
  covariance::Options options;
};

host::Failure refuseArgument(const char* name, const char* format, const char* detail) {
  return host::refuse(host::Argument{module, name}, format, detail);
}

// Largest |A(i,j) - A(j,i)| against the largest |A(i,j)|, per p x p slice.
bool isSymmetric(const double* A, std::int32_t p, std::int32_t slices) {
  for (std::int32_t t = 0; t < slices; ++t) {
    const double* a = A + static_cast<std::size_t>(t) * p * p;
    double largest = 0.0, asymmetry = 0.0;
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i <= j; ++i) {
        largest = std::fmax(largest, std::fabs(a[i + static_cast<std::size_t>(j) * p]));
        asymmetry = std::fmax(asymmetry, std::fabs(a[i + static_cast<std::size_t>(j) * p] - a[j + static_cast<std::size_t>(i) * p]));
      }
    }
    if (!(asymmetry <= asymmetryTolerance * largest)) return false;
  }
  return true;
}

bool allFinite(const double* values, std::uint64_t count) {
  for (std::uint64_t k = 0; k < count; ++k) {
    if (!std::isfinite(values[k])) return false;
  }
  return true;
}

// A cell array of K p x p matrices is copied into one p x p x K stack.
host::Failure checkCellOfS(Call* call, const mxArray* S) {
  const std::uint64_t K = host::elementCount(S);
  if (K == 0) return refuseArgument("S", "%s", "must hold at least one matrix, got an empty cell array");
  std::uint64_t p = 0;
  for (std::uint64_t t = 0; t < K; ++t) {
    const mxArray* slice = mxGetCell(S, static_cast<mwIndex>(t));
    if (slice == nullptr || !host::isRealDenseDouble(slice) || !host::isMatrix(slice) ||
        host::rowCount(slice) != host::columnCount(slice) || (t > 0 && host::rowCount(slice) != p)) {
      char index[32];
      std::snprintf(index, sizeof index, "%" PRIu64, t + 1);
      return host::failure("sparse_inverse_covariance:invalidS",
                           "S must be a cell array of real, dense p x p double matrices of one size; cell %s is %s",
                           index, slice == nullptr ? "empty" : host::describeArray(slice).text);
    }
    p = host::rowCount(slice);
  }
  if (p * p * K >= host::sizeLimit) {
    return host::failure("sparse_inverse_covariance:tooLarge",
                         "S must have fewer than 2^31 elements in all, got %s",
                         host::describeArray(S).text);
  }
  call->p = static_cast<std::int32_t>(p);
  call->K = static_cast<std::int32_t>(K);
  call->stackedS.resize(p * p * K);
  for (std::uint64_t t = 0; t < K; ++t) {
    const double* values = mxGetPr(mxGetCell(S, static_cast<mwIndex>(t)));
    std::copy(values, values + p * p, call->stackedS.begin() + t * p * p);
  }
  call->S = call->stackedS.data();
  return {};
}

host::Failure checkS(Call* call, const mxArray* S) {
  if (mxIsCell(S)) return checkCellOfS(call, S);
  const std::uint64_t dimensions = mxGetNumberOfDimensions(S);
  const mwSize* size = mxGetDimensions(S);
  if (!host::isRealDenseDouble(S) || dimensions > 3 || size[0] != size[1]) {
    return refuseArgument("S", "must be a real, dense p x p double matrix, p x p x K array or cell array of K p x p matrices, got %s",
                          host::describeArray(S).text);
  }
  const std::uint64_t p = size[0];
  const std::uint64_t K = dimensions == 3 ? size[2] : 1;
  if (K == 0 || p * p * K >= host::sizeLimit) {
    return host::failure("sparse_inverse_covariance:tooLarge",
                         "S must have at least one slice and fewer than 2^31 elements, got %s",
                         host::describeArray(S).text);
  }
  call->p = static_cast<std::int32_t>(p);
  call->K = static_cast<std::int32_t>(K);
  call->S = mxGetPr(S);
  return {};
}

host::Failure checkLambda(Call* call, const mxArray* Lambda) {
  const std::uint64_t count = host::elementCount(Lambda);
  const std::uint64_t p = call->p;
  const bool vector = host::isMatrix(Lambda) && (host::rowCount(Lambda) == 1 || host::columnCount(Lambda) == 1);
  const bool matrix = host::isMatrix(Lambda) && host::rowCount(Lambda) == p && host::columnCount(Lambda) == p;
  if (!host::isRealDenseDouble(Lambda) || count == 0 || !(matrix || vector)) {
    return refuseArgument("Lambda",
                          "must be a non-negative scalar, a decreasing vector of them or a p x p matrix, got %s",
                          host::describeArray(Lambda).text);
  }
  const double* values = mxGetPr(Lambda);
  for (std::uint64_t k = 0; k < count; ++k) {
    if (!(values[k] >= 0.0) || !std::isfinite(values[k])) {
      return refuseArgument("Lambda", "must be finite and non-negative, got %s", host::formatNumber(values[k]).text);
    }
  }
  call->Lambda = values;
  call->path = !matrix || p == 1;
  if (call->path) {
    if (count >= host::sizeLimit) return refuseArgument("Lambda", "%s", "must hold fewer than 2^31 values");
    call->pathLength = static_cast<std::int32_t>(count);
    for (std::uint64_t k = 1; k < count; ++k) {
      if (!(values[k] <= values[k - 1])) {
        return refuseArgument("Lambda", "must decrease along a path, got %s after a smaller value",
                              host::formatNumber(values[k]).text);
      }
    }
  } else if (!isSymmetric(values, call->p, 1)) {
    return refuseArgument("Lambda", "%s", "must be symmetric");
  }
  return {};
}

host::Failure checkOptions(Call* call, const host::Options& options) {
  covariance::Options& o = call->options;
  const std::uint64_t p = call->p;
  const std::uint64_t K = call->K;
  if (host::Failure f = options.readFlag(optionPenalizeDiagonal, &call->penalizeDiagonal)) return f;
  if (host::Failure f = options.readReal(optionTolerance, &o.tolerance)) return f;
  if (!(o.tolerance >= 0.0)) {
    return host::refuse(host::Argument{module, "Tolerance", true}, "must be non-negative, got %s",
                        host::formatNumber(o.tolerance).text);
  }
  std::uint64_t count = static_cast<std::uint64_t>(o.maxIterations);
  if (host::Failure f = options.readCount(optionMaxIterations, &count, INT32_MAX)) return f;
  o.maxIterations = static_cast<std::int32_t>(count);
  if (host::Failure f = options.readMatrix(optionX0, &o.X0, p, p)) return f;
  if (options.given(optionW0)) {
    if (!options.given(optionX0)) {
      return host::refuse(host::Argument{module, "W0", true}, "%s", "needs X0, whose inverse it is");
    }
    // A p x p x K array reads as p x (p*K).
    if (host::Failure f = options.readMatrix(optionW0, &o.W0, p, p * K)) return f;
  }
  if (o.X0 != nullptr && (!allFinite(o.X0, p * p) || !isSymmetric(o.X0, call->p, 1))) {
    return host::refuse(host::Argument{module, "X0", true}, "%s", "must be finite and symmetric");
  }
  if (options.given(optionSweeps)) {
    const mxArray* sweeps = options.value(optionSweeps);
    const std::uint64_t n = host::elementCount(sweeps);
    const double* v = host::isRealDenseDouble(sweeps) ? mxGetPr(sweeps) : nullptr;
    bool valid = v != nullptr && (n == 1 || n == 3);
    for (std::uint64_t k = 0; valid && k < n; ++k) valid = v[k] >= 0.0 && v[k] <= 1e6 && v[k] == std::floor(v[k]);
    if (valid && n == 1) valid = v[0] >= 1.0;
    if (valid && n == 3) valid = v[0] >= 1.0 && v[2] >= v[0];
    if (!valid) {
      return host::refuse(host::Argument{module, "Sweeps", true},
                          "must be the most sweeps per direction, or [first growth most] with 1 <= first <= most "
                          "(integers up to 1e6), got %s",
                          host::describeArray(sweeps).text);
    }
    if (n == 1) {
      o.sweeps.maxSweeps = static_cast<std::int32_t>(v[0]);
      if (o.sweeps.firstSweeps > o.sweeps.maxSweeps) o.sweeps.firstSweeps = o.sweeps.maxSweeps;
    } else {
      o.sweeps.firstSweeps = static_cast<std::int32_t>(v[0]);
      o.sweeps.sweepGrowth = static_cast<std::int32_t>(v[1]);
      o.sweeps.maxSweeps = static_cast<std::int32_t>(v[2]);
    }
  }
  if (host::Failure f = options.readFlag(optionVerbose, &call->verbose)) return f;
  std::uint64_t seed = o.seed;
  if (host::Failure f = options.readCount(optionSeed, &seed, UINT32_MAX)) return f;
  o.seed = static_cast<std::uint32_t>(seed);
  std::uint64_t threads = static_cast<std::uint64_t>(o.threads);
  if (host::Failure f = options.readCount(optionThreads, &threads, 1024)) return f;
  if (threads < 1) return host::refuse(host::Argument{module, "Threads", true}, "%s", "must be at least 1, got 0");
  o.threads = static_cast<std::int32_t>(threads);
  if (host::Failure f = options.readFlag(optionScreen, &o.screen)) return f;
  if (options.given(optionWeights)) {
    const mxArray* weights = options.value(optionWeights);
    const host::Argument argument{module, "Weights", true};
    if (!host::isRealDenseDouble(weights) || host::elementCount(weights) != K ||
        !(host::isMatrix(weights) && (host::rowCount(weights) == 1 || host::columnCount(weights) == 1))) {
      return host::refuse(argument, "must be a vector of K = %" PRIu64 " weights, one per data set, got %s", K,
                          host::describeArray(weights).text);
    }
    call->weights.assign(mxGetPr(weights), mxGetPr(weights) + K);
    if (!covariance::validWeights(call->weights.data(), static_cast<std::int32_t>(K))) {
      return host::refuse(argument, "%s", "must hold finite, non-negative values");
    }
  }
  if (options.given(optionObserved)) {
    const mxArray* observed = options.value(optionObserved);
    const bool logical = mxIsLogical(observed) && !mxIsSparse(observed);
    if ((!logical && !host::isRealDenseDouble(observed)) || !host::isMatrix(observed) ||
        host::rowCount(observed) != p || host::columnCount(observed) != K) {
      return host::refuse(host::Argument{module, "Observed", true},
                          "must be a p x K logical matrix (p = %" PRIu64 " variables, K = %" PRIu64
                          " data sets), got %s",
                          p, K, host::describeArray(observed).text);
    }
    call->observed.resize(p * K);
    for (std::uint64_t k = 0; k < p * K; ++k) {
      const double value = logical ? mxGetLogicals(observed)[k] : mxGetPr(observed)[k];
      if (value != 0.0 && value != 1.0) {
        return host::refuse(host::Argument{module, "Observed", true}, "must hold only 0 and 1, got %s",
                            host::formatNumber(value).text);
      }
      call->observed[k] = value != 0.0;
    }
    for (std::uint64_t i = 0; i < p; ++i) {
      bool seen = false;
      for (std::uint64_t t = 0; t < K; ++t) seen = seen || call->observed[i + t * p] != 0;
      if (!seen) {
        char row[32];
        std::snprintf(row, sizeof row, "%" PRIu64, i + 1);
        return host::refuse(host::Argument{module, "Observed", true}, "must observe every variable; variable %s is in no data set", row);
      }
    }
  }
  return {};
}

// S's entries that its data set observes must be finite and symmetric.
host::Failure checkValuesOfS(const Call& call) {
  const std::int32_t p = call.p;
  for (std::int32_t t = 0; t < call.K; ++t) {
    const double* St = call.S + static_cast<std::size_t>(t) * p * p;
    double largest = 0.0, asymmetry = 0.0;
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i <= j; ++i) {
        const bool seen = call.observed.empty() || (call.observed[i + t * static_cast<std::size_t>(p)] &&
                                                    call.observed[j + t * static_cast<std::size_t>(p)]);
        if (!seen) continue;
        const double a = St[i + static_cast<std::size_t>(j) * p], b = St[j + static_cast<std::size_t>(i) * p];
        if (!std::isfinite(a) || !std::isfinite(b)) {
          return refuseArgument("S", "must be finite where its data set observes both variables, got %s",
                                host::formatNumber(std::isfinite(a) ? b : a).text);
        }
        largest = std::fmax(largest, std::fabs(a));
        asymmetry = std::fmax(asymmetry, std::fabs(a - b));
      }
    }
    if (!(asymmetry <= asymmetryTolerance * largest)) return refuseArgument("S", "%s", "must be symmetric");
  }
  return {};
}

host::Failure checkArguments(Call* call, int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs < inputCount) {
    return host::failure("sparse_inverse_covariance:wrongInputCount",
                         "expected S, Lambda and name-value options, got %d inputs", nrhs);
  }
  if (nlhs > 3) {
    return host::failure("sparse_inverse_covariance:tooManyOutputs", "returns X, W and info, %d outputs requested", nlhs);
  }
  if (host::Failure f = checkS(call, prhs[inputS])) return f;
  if (host::Failure f = checkLambda(call, prhs[inputLambda])) return f;
  host::Options options(module, optionNames, optionCount);
  if (host::Failure f = options.parse(prhs + inputCount, nrhs - inputCount, inputCount + 1)) return f;
  if (host::Failure f = checkOptions(call, options)) return f;
  return checkValuesOfS(*call);
}

// A p x p x slices x pathLength double output, without the dimensions of 1 after p x p.
double* createOutput(mxArray** slot, std::int32_t p, std::int32_t slices, std::int32_t pathLength) {
  mwSize dims[4] = {static_cast<mwSize>(p), static_cast<mwSize>(p)};
  mwSize count = 2;
  if (slices > 1) dims[count++] = static_cast<mwSize>(slices);
  if (pathLength > 1) dims[count++] = static_cast<mwSize>(pathLength);
  *slot = mxCreateNumericArray(count, dims, mxDOUBLE_CLASS, mxREAL);
  return mxGetPr(*slot);
}

void printProgress(const covariance::Progress& line) {
  mexPrintf("%5d %6d %5d  %22.15e  %10.3e  %9" PRId64 "  %6d  %8.2e  %8.3f\n", line.component + 1, line.variables,
            line.iteration, line.objective, line.optimality, line.activeEntries, line.sweeps, line.step,
            line.seconds);
}

void fillRecord(host::Record* record, const std::vector<covariance::Info>& infos) {
  const std::size_t L = infos.size();
  mxLogical* converged = record->setFlags(fieldConverged, 1, L);
  double* columns[] = {record->setReals(fieldIterations, 1, L), record->setReals(fieldOptimality, 1, L),
                       record->setReals(fieldObjective, 1, L), record->setReals(fieldDualityGap, 1, L),
                       record->setReals(fieldComponents, 1, L), record->setReals(fieldIsolated, 1, L)};
  std::string reasons;
  const covariance::Info* told = &infos.back();
  for (std::size_t k = 0; k < L; ++k) {
    const covariance::Info& info = infos[k];
    converged[k] = info.converged;
    columns[0][k] = info.iterations;
    columns[1][k] = info.optimality;
    columns[2][k] = info.objective;
    columns[3][k] = info.dualityGap;
    columns[4][k] = info.components;
    columns[5][k] = info.isolated;
    reasons += (k > 0 ? ", " : "") + std::string(covariance::reasonName(info.reason));
    if (!info.converged && told->converged) told = &info;
  }
  record->setText(fieldReason, reasons.c_str());
  std::string message = told->message;
  if (L > 1) message = "Lambda " + std::to_string(told - infos.data() + 1) + ": " + message;
  record->setText(fieldMessage, message.c_str());
}

host::Failure solve(int nlhs, mxArray* plhs[], Call& call) {
  const std::int32_t p = call.p;
  const std::size_t blockSize = static_cast<std::size_t>(p) * p;
  double* X = createOutput(&plhs[0], p, 1, call.pathLength);
  mxArray* WArray = nullptr;
  double* W = createOutput(&WArray, p, call.K, call.pathLength);
  std::vector<std::string> buffered;
  std::mutex bufferLock;
  try {
    // Octave's console is not safe from other threads: several threads hand
    // their lines over after the solve.
    if (call.verbose) {
      mexPrintf("%5s %6s %5s  %22s  %10s  %9s  %6s  %8s  %8s\n", "comp", "size", "iter", "objective", "optimality",
                "active", "sweeps", "step", "seconds");
      if (call.options.threads == 1) {
        call.options.progress = printProgress;
      } else {
        call.options.progress = [&](const covariance::Progress& line) {
          char text[160];
          std::snprintf(text, sizeof text, "%5d %6d %5d  %22.15e  %10.3e  %9" PRId64 "  %6d  %8.2e  %8.3f\n",
                        line.component + 1, line.variables, line.iteration, line.objective, line.optimality,
                        line.activeEntries, line.sweeps, line.step, line.seconds);
          std::lock_guard<std::mutex> lock(bufferLock);
          buffered.emplace_back(text);
        };
      }
    }
    call.options.interrupted = host::interruptRequested;
    covariance::Problem problem{p, call.K, call.S, nullptr, call.observed.empty() ? nullptr : call.observed.data(),
                                call.weights.empty() ? nullptr : call.weights.data()};
    std::vector<covariance::Info> infos(call.pathLength);
    if (call.path) {
      covariance::solvePath(X, W, infos.data(), problem, call.Lambda, call.pathLength, call.penalizeDiagonal,
                            call.options);
    } else {
      std::vector<double> Lambda(call.Lambda, call.Lambda + blockSize);
      if (!call.penalizeDiagonal) {
        for (std::int32_t i = 0; i < p; ++i) Lambda[i + static_cast<std::size_t>(i) * p] = 0.0;
      }
      problem.Lambda = Lambda.data();
      infos[0] = covariance::solve(X, W, problem, call.options);
    }
    for (const std::string& line : buffered) mexPrintf("%s", line.c_str());
    if (nlhs > 1) plhs[1] = WArray;
    if (nlhs > 2) {
      host::Record record(fieldNames, fieldCount);
      fillRecord(&record, infos);
      plhs[2] = record.release();
    }
  } catch (const covariance::Interrupted&) {
    return host::failure("sparse_inverse_covariance:interrupted", "interrupted by the user (Ctrl-C)");
  } catch (const covariance::InvalidStart& error) {
    return host::failure("sparse_inverse_covariance:invalidX0", "%s", error.what());
  } catch (const std::invalid_argument& error) {
    return host::failure("sparse_inverse_covariance:invalidArgument", "%s", error.what());
  } catch (const std::bad_alloc&) {
    return host::failure("sparse_inverse_covariance:outOfMemory", "out of memory for the solver's work arrays");
  } catch (const std::exception& error) {
    // A worker thread that the system refused to start.
    return host::failure("sparse_inverse_covariance:failed", "the solve failed: %s", error.what());
  }
  return {};
}

host::Failure run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  try {
    Call call;
    if (host::Failure f = checkArguments(&call, nlhs, nrhs, prhs)) return f;
    return solve(nlhs, plhs, call);
  } catch (const std::bad_alloc&) {
    return host::failure("sparse_inverse_covariance:outOfMemory", "out of memory for the arguments");
  }
}

}  // namespace

HOST_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const host::Failure failure = run(nlhs, plhs, nrhs, prhs);
  if (failure) host::raise(failure);
}
