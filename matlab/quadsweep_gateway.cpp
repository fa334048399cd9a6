// [D, info] = quadsweep(S, Lambda, Mask, tol, sweeps, X, W[, seed][, name, value, ...]):
// the coordinate descent direction for the p x p point X over the K blocks of
// S, returned as its upper triangle in a p x p matrix; info tells what the
// sweeps did.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "host.h"
#include "options.h"
#include "quadsweep.h"
#include "record.h"

namespace {

enum Input {
  inputS = 0,
  inputLambda,
  inputMask,
  inputTol,
  inputSweeps,
  inputX,
  inputW,
  inputSeed,
};
constexpr int requiredInputCount = inputSeed;

// Each input's name and the identifiers that refuse it: its class, and for the
// stacks a value count below or above p^2*K.
struct InputDescription {
  const char* name;
  const char* invalidIdentifier;
  const char* tooShortIdentifier;
  const char* tooLongIdentifier;
};
constexpr InputDescription inputs[] = {
    {"S", "quadsweep:invalidS", nullptr, nullptr},
    {"Lambda", "quadsweep:invalidLambda", "quadsweep:lambdaTooShort", "quadsweep:lambdaTooLong"},
    {"Mask", "quadsweep:invalidMask", "quadsweep:maskTooShort", "quadsweep:maskTooLong"},
    {"tol", "quadsweep:invalidTol", nullptr, nullptr},
    {"sweeps", "quadsweep:invalidSweeps", nullptr, nullptr},
    {"X", "quadsweep:invalidX", nullptr, nullptr},
    {"W", "quadsweep:invalidW", "quadsweep:wTooShort", "quadsweep:wTooLong"},
    {"seed", "quadsweep:invalidSeed", nullptr, nullptr},
};

// The name-value options after W or the seed; none yet, so any name is
// refused as unknown.
constexpr const char* const* optionNames = nullptr;
constexpr int optionCount = 0;

// The fields of info, in order.
enum Field { fieldSweeps = 0, fieldStoppedByTest, fieldActiveSetSize, fieldRelativeChange, fieldCount };
constexpr const char* fieldNames[fieldCount] = {"sweeps", "stoppedByTest", "activeSetSize", "relativeChange"};

// The sweep count of a call that passes sweeps = []. (An empty tol is as good
// as any other: the tolerance has no effect on the direction.)
constexpr std::int32_t defaultSweeps = 3;
// The seeds that srand takes: its unsigned int.
constexpr std::uint64_t largestSeed = 4294967295u;

// What the checks establish about an accepted call.
struct Call {
  std::int32_t p = 0;
  std::int32_t K = 0;
  std::int32_t sweeps = defaultSweeps;
  bool seeded = false;
  unsigned seed = 0;
  // Lambda holds one value, for every entry of every block.
  bool scalarLambda = false;
};

// A logical array that is not sparse.
bool isDenseLogical(const mxArray* array) { return mxIsLogical(array) && !mxIsSparse(array); }

// Refuses a stack (Lambda, Mask, W) that does not hold exactly p^2*K values.
host::Failure checkStackCount(const mxArray* prhs[], Input slot, std::uint64_t required) {
  const std::uint64_t held = host::elementCount(prhs[slot]);
  if (held == required) return {};
  return host::failure(held < required ? inputs[slot].tooShortIdentifier : inputs[slot].tooLongIdentifier,
                       "%s must hold p^2*K = %" PRIu64 " values%s, got %" PRIu64, inputs[slot].name, required,
                       slot == inputLambda ? " (or one for every entry)" : "", held);
}

// The sweep count: a real scalar of any numeric class, truncated toward zero;
// [] for the default. A value strictly between 0 and 1 is refused too: it is
// almost surely a tolerance in the sweeps slot.
host::Failure readSweeps(std::int32_t* sweeps, const mxArray* array) {
  if (host::isRealDenseNumeric(array) && mxIsEmpty(array)) return {};
  const host::Argument argument = {"quadsweep", "sweeps"};
  double count = 0.0;
  if (host::Failure failure = host::readReal(&count, argument, array)) return failure;
  if (!(count == 0.0 || (count >= 1.0 && count < 2147483648.0))) {
    return host::refuse(argument, "must be 0 or a count from 1 to below 2^31 (truncated toward zero), got %s%s",
                        host::formatNumber(count).text,
                        count > 0.0 && count < 1.0 ? " (a tolerance in the sweeps slot?)" : "");
  }
  *sweeps = static_cast<std::int32_t>(count);
  return {};
}

// Refuses a negative or NaN weight among the entries that are read: those on
// and above the diagonal of every block (the others may hold anything).
host::Failure checkLambdaValues(const double* Lambda, std::int32_t p, std::int32_t K, bool scalar) {
  const std::int64_t blockSize = std::int64_t{p} * p;
  for (std::int32_t t = 0; t < (scalar ? 1 : K); ++t) {
    for (std::int32_t c = 0; c < (scalar ? 1 : p); ++c) {
      for (std::int32_t r = 0; r <= c; ++r) {
        const std::int64_t index = t * blockSize + r + std::int64_t{c} * p;
        const double value = Lambda[index];
        if (value >= 0.0) continue;
        const char* identifier = std::isnan(value) ? "quadsweep:nanLambda" : "quadsweep:negativeLambda";
        if (scalar) {
          return host::failure(identifier, "Lambda must be non-negative and not NaN, got %s",
                               host::formatNumber(value).text);
        }
        return host::failure(identifier, "Lambda must be non-negative and not NaN, got %s at (%d, %d) of block %d",
                             host::formatNumber(value).text, r + 1, c + 1, t + 1);
      }
    }
  }
  return {};
}

// Every check of the call, in slot order for the classes; fills `call` as it
// goes. Sizes are taken whole (64 bits), so that an accepted p and K are the
// host's own sizes and not their low 32 bits.
host::Failure checkArguments(Call* call, int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs < requiredInputCount) {
    return host::failure("quadsweep:wrongInputCount",
                         "expected 7 inputs (S, Lambda, Mask, tol, sweeps, X, W) and an optional seed, got %d",
                         nrhs);
  }
  if (nlhs > 2) {
    return host::failure("quadsweep:tooManyOutputs", "returns at most two outputs (D, info), %d requested", nlhs);
  }
  // An eighth input that is text starts the options; anything else is the seed.
  const bool hasSeed = nrhs > inputSeed && !mxIsChar(prhs[inputSeed]);
  const int firstOption = hasSeed ? inputSeed + 1 : inputSeed;
  for (Input slot : {inputS, inputLambda, inputMask, inputTol, inputX, inputW}) {
    const mxArray* input = prhs[slot];
    if (host::isRealDenseDouble(input)) continue;
    if (slot == inputMask && isDenseLogical(input)) continue;
    return host::failure(inputs[slot].invalidIdentifier, "%s must be a real, dense double%s array, got %s",
                         inputs[slot].name, slot == inputMask ? " or logical" : "",
                         host::describeArray(input).text);
  }

  // K = floor(N / p) blocks of p x p; no rows means no blocks.
  const std::uint64_t p = host::rowCount(prhs[inputS]);
  const std::uint64_t columns = host::columnCount(prhs[inputS]);
  const std::uint64_t K = p == 0 ? 0 : columns / p;
  const std::uint64_t limit = host::sizeLimit;
  // The square bound also keeps p within what the active-set pairs hold.
  static_assert(std::uint64_t{quadsweep::maxBlockSize} * quadsweep::maxBlockSize > host::sizeLimit,
                "p^2 <= 2^31 must imply p <= maxBlockSize");
  if (p != 0 && (p > limit / p || K > limit / (p * p))) {
    return host::failure("quadsweep:tooLarge",
                         "p^2 and p^2*K must not exceed 2^31, got p = %" PRIu64 " and K = %" PRIu64, p, K);
  }
  if (p != 0 && K == 0) {
    return host::failure("quadsweep:sTooNarrow",
                         "S must be p x (p*K) with at least one block, so at least p = %" PRIu64
                         " columns, got %" PRIu64 " x %" PRIu64,
                         p, p, columns);
  }
  const std::uint64_t blockValues = p * p * K;
  call->scalarLambda = host::elementCount(prhs[inputLambda]) == 1;
  for (Input slot : {inputLambda, inputMask, inputW}) {
    if (slot == inputLambda && call->scalarLambda) continue;
    if (host::Failure failure = checkStackCount(prhs, slot, blockValues)) return failure;
  }
  // p rows and p^2 values: the p x p matrix, read column by column. (Asked
  // without its dimension list: Octave 7 leaks that list when a diagonal
  // input, X = eye(p), is then converted to a full one for mxGetPr.)
  const mxArray* X = prhs[inputX];
  if (host::rowCount(X) != p || host::elementCount(X) != p * p) {
    return host::failure(host::elementCount(X) < p * p ? "quadsweep:xTooShort" : "quadsweep:xWrongSize",
                         "X must be p x p = %" PRIu64 " x %" PRIu64 ", got %s", p, p,
                         host::describeArray(X).text);
  }
  call->p = static_cast<std::int32_t>(p);
  call->K = static_cast<std::int32_t>(K);
  if (host::Failure failure = checkLambdaValues(mxGetPr(prhs[inputLambda]), call->p, call->K,
                                                call->scalarLambda)) {
    return failure;
  }

  if (host::Failure failure = readSweeps(&call->sweeps, prhs[inputSweeps])) return failure;

  if (hasSeed && !(host::isRealDenseNumeric(prhs[inputSeed]) && mxIsEmpty(prhs[inputSeed]))) {
    std::uint64_t seed = 0;
    if (host::Failure failure = host::readCount(&seed, {"quadsweep", "seed"}, prhs[inputSeed], largestSeed)) {
      return failure;
    }
    call->seeded = true;
    call->seed = static_cast<unsigned>(seed);
  }

  host::Options options("quadsweep", optionNames, optionCount);
  return options.parse(prhs + firstOption, nrhs - firstOption, firstOption + 1);
}

// Fills `count` mask bytes in index order: 1 for a value above zero (an ordered
// test: -0 and NaN give 0) or a true logical, else 0. Cost O(count).
void fillMaskBytes(std::uint8_t* bytes, const mxArray* Mask, std::size_t count) {
  if (mxIsLogical(Mask)) {
    const mxLogical* values = mxGetLogicals(Mask);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = values[i] ? 1 : 0;
  } else {
    const double* values = mxGetPr(Mask);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = values[i] > 0.0 ? 1 : 0;
  }
}

// Creates the p x p output, seeds the generator when asked, and computes the
// direction into it; a failed heap request becomes the returned failure, its
// scratch already released. The output is created before the module takes any
// heap memory, so that a host that cannot create it raises its own error with
// nothing to release.
bool userInterrupted(void*) { return host::interruptRequested(); }

mxArray* makeRecord(const quadsweep::DirectionRecord& done) {
  host::Record record(fieldNames, fieldCount);
  record.setCount(fieldSweeps, static_cast<std::uint64_t>(done.sweeps));
  record.setFlag(fieldStoppedByTest, done.stoppedByTest);
  record.setCount(fieldActiveSetSize, static_cast<std::uint64_t>(done.activeCount));
  record.setReal(fieldRelativeChange, done.relativeChange);
  return record.release();
}

host::Failure solve(int nlhs, mxArray* plhs[], const mxArray* prhs[], const Call& call) {
  plhs[0] = mxCreateDoubleMatrix(call.p, call.p, mxREAL);
  double* D = mxGetPr(plhs[0]);
  // The generator is process-wide; without a seed the call continues its sequence.
  if (call.seeded) std::srand(call.seed);
  try {
    const std::size_t blockValues = static_cast<std::size_t>(call.p) * call.p * call.K;
    std::vector<std::uint8_t> mask(blockValues);
    fillMaskBytes(mask.data(), prhs[inputMask], mask.size());
    // A scalar weight stands for every entry of every block.
    const double* Lambda = mxGetPr(prhs[inputLambda]);
    std::vector<double> broadcastLambda;
    if (call.scalarLambda && blockValues > 1) {
      broadcastLambda.assign(blockValues, Lambda[0]);
      Lambda = broadcastLambda.data();
    }
    const quadsweep::Problem problem{call.p,         call.K,      mxGetPr(prhs[inputS]), Lambda,
                                     mxGetPr(prhs[inputW]), mask.data(), mxGetPr(prhs[inputX])};
    quadsweep::DirectionRecord done;
    quadsweep::computeDirection(D, problem, call.sweeps, &done, quadsweep::InterruptQuery{userInterrupted, nullptr});
    if (nlhs == 2) plhs[1] = makeRecord(done);
  } catch (const quadsweep::Interrupted&) {
    return host::failure("quadsweep:interrupted", "interrupted by the user (Ctrl-C)");
  } catch (const std::bad_alloc&) {
    return host::failure("quadsweep:outOfMemory",
                         "out of memory for the mask bytes, weights, work blocks or active list");
  }
  return {};
}

}  // namespace

HOST_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Call call;
  host::Failure failure = checkArguments(&call, nlhs, nrhs, prhs);
  if (!failure) failure = solve(nlhs, plhs, prhs, call);
  if (failure) host::raise(failure);
}
