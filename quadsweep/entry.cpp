// D = quadsweep(S, Lambda, Mask, tol, sweeps, X, W[, seed]): the coordinate
// descent direction for the p x p point X over the K blocks of S, returned as
// its upper triangle in a p x p matrix.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "host.h"
#include "quadsweep.h"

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
  inputCount
};
constexpr int requiredInputCount = inputSeed;

// Each input's name and the identifiers that refuse it; only the stacks and X
// have a value count to fall short of.
struct InputDescription {
  const char* name;
  const char* invalidIdentifier;
  const char* tooShortIdentifier;
};
constexpr InputDescription inputs[inputCount] = {
    {"S", "quadsweep:invalidS", nullptr},
    {"Lambda", "quadsweep:invalidLambda", "quadsweep:lambdaTooShort"},
    {"Mask", "quadsweep:invalidMask", "quadsweep:maskTooShort"},
    {"tol", "quadsweep:invalidTol", nullptr},
    {"sweeps", "quadsweep:invalidSweeps", nullptr},
    {"X", "quadsweep:invalidX", "quadsweep:xTooShort"},
    {"W", "quadsweep:invalidW", "quadsweep:wTooShort"},
    {"seed", "quadsweep:invalidSeed", nullptr},
};

// The sweep count of a call that passes sweeps = []. (An empty tol is as good
// as any other: the tolerance has no effect on the direction.)
constexpr std::int32_t defaultSweeps = 3;

// What the checks establish about an accepted call.
struct Call {
  std::int32_t p = 0;
  std::int32_t K = 0;
  std::int32_t sweeps = defaultSweeps;
  bool seeded = false;
  unsigned seed = 0;
};

// A logical array that is not sparse.
bool isDenseLogical(const mxArray* array) { return mxIsLogical(array) && !mxIsSparse(array); }

// Refuses an input that holds fewer than `required` values; `requirement`
// names that count in the message.
host::Failure checkValueCount(const mxArray* prhs[], Input slot, const char* requirement,
                              std::uint64_t required) {
  const std::uint64_t held = host::elementCount(prhs[slot]);
  if (held >= required) return {};
  return host::failure(inputs[slot].tooShortIdentifier,
                       "%s must hold at least %s = %" PRIu64 " values, got %" PRIu64, inputs[slot].name,
                       requirement, required, held);
}

// Every check of the call, in slot order for the classes; fills `call` as it
// goes. Sizes are taken whole (64 bits), so that an accepted p and K are the
// host's own sizes and not their low 32 bits.
host::Failure checkArguments(Call* call, int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs < requiredInputCount || nrhs > inputCount) {
    return host::failure("quadsweep:wrongInputCount",
                         "expected 7 inputs (S, Lambda, Mask, tol, sweeps, X, W) and an optional seed, "
                         "got %d",
                         nrhs);
  }
  if (nlhs > 1) {
    return host::failure("quadsweep:tooManyOutputs", "returns one output, %d requested", nlhs);
  }
  for (int slot = 0; slot < nrhs; ++slot) {
    const mxArray* input = prhs[slot];
    if (host::isRealDenseDouble(input)) continue;
    if (slot == inputMask && isDenseLogical(input)) continue;
    return host::failure(inputs[slot].invalidIdentifier, "%s must be a real, dense double%s array",
                         inputs[slot].name, slot == inputMask ? " or logical" : "");
  }

  // K = floor(N / p) blocks of p x p; no rows means no blocks.
  const std::uint64_t p = host::rowCount(prhs[inputS]);
  const std::uint64_t K = p == 0 ? 0 : host::columnCount(prhs[inputS]) / p;
  const std::uint64_t limit = host::sizeLimit;
  // The square bound also keeps p within what the active-set pairs hold.
  static_assert(std::uint64_t{quadsweep::maxBlockSize} * quadsweep::maxBlockSize > host::sizeLimit,
                "p^2 <= 2^31 must imply p <= maxBlockSize");
  if (p != 0 && (p > limit / p || K > limit / (p * p))) {
    return host::failure("quadsweep:tooLarge",
                         "p^2 and p^2*K must not exceed 2^31, got p = %" PRIu64 " and K = %" PRIu64, p, K);
  }
  const std::uint64_t blockValues = p * p * K;
  for (Input slot : {inputLambda, inputMask, inputW}) {
    if (host::Failure failure = checkValueCount(prhs, slot, "p^2*K", blockValues)) return failure;
  }
  if (host::Failure failure = checkValueCount(prhs, inputX, "p^2", p * p)) return failure;
  call->p = static_cast<std::int32_t>(p);
  call->K = static_cast<std::int32_t>(K);

  const mxArray* sweeps = prhs[inputSweeps];
  if (!mxIsEmpty(sweeps)) {
    // Truncated toward zero, so the open interval (-2^31 - 1, 2^31) is what fits.
    const double count = mxGetScalar(sweeps);
    if (!(count > -2147483649.0 && count < 2147483648.0)) {
      return host::failure("quadsweep:invalidSweeps",
                           "sweeps must be a number within the signed 32-bit range, got %g", count);
    }
    call->sweeps = static_cast<std::int32_t>(count);
  }

  if (nrhs > inputSeed && !mxIsEmpty(prhs[inputSeed])) {
    const mxArray* seed = prhs[inputSeed];
    const double value = mxGetScalar(seed);
    if (host::elementCount(seed) != 1 || !(value >= 0.0 && value < 4294967296.0) ||
        value != std::floor(value)) {
      return host::failure("quadsweep:invalidSeed", "seed must be a non-negative integer scalar below 2^32");
    }
    call->seeded = true;
    call->seed = static_cast<unsigned>(value);
  }
  return {};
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
host::Failure solve(mxArray* plhs[], const mxArray* prhs[], const Call& call) {
  plhs[0] = mxCreateDoubleMatrix(call.p, call.p, mxREAL);
  double* D = mxGetPr(plhs[0]);
  // The generator is process-wide; without a seed the call continues its sequence.
  if (call.seeded) std::srand(call.seed);
  try {
    std::vector<std::uint8_t> mask(static_cast<std::size_t>(call.p) * call.p * call.K);
    fillMaskBytes(mask.data(), prhs[inputMask], mask.size());
    const quadsweep::Problem problem{call.p,
                                     call.K,
                                     mxGetPr(prhs[inputS]),
                                     mxGetPr(prhs[inputLambda]),
                                     mxGetPr(prhs[inputW]),
                                     mask.data(),
                                     mxGetPr(prhs[inputX])};
    quadsweep::computeDirection(D, problem, call.sweeps);
  } catch (const std::bad_alloc&) {
    return host::failure("quadsweep:outOfMemory",
                         "out of memory for the mask bytes, work blocks or active list");
  }
  return {};
}

}  // namespace

HOST_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Call call;
  host::Failure failure = checkArguments(&call, nlhs, nrhs, prhs);
  if (!failure) failure = solve(plhs, prhs, call);
  if (failure) host::raise(failure);
}
