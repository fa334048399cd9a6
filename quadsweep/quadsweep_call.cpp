#include "quadsweep_call.h"

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace quadsweep {

namespace {

using calls::Array;
using calls::Failure;
using calls::Fault;

// The seeds that srand takes: its unsigned int.
constexpr double largestSeed = 4294967295.0;

constexpr calls::Parameter positional[] = {
    {"S", "S"},
    {"Lambda", "Lambda"},
    {"Mask", "Mask"},
    {"tol", "tol"},
    {"sweeps", "sweeps"},
    {"X", "X"},
    {"W", "W"},
    {"seed", "seed", calls::Kind::count, 0, largestSeed, 0},
};

bool isEmptyNumeric(const Array& array) { return array.type == Array::Type::numeric && array.count == 0; }

// The reasons of a stack (Lambda, Mask, W) that does not hold exactly p^2*K values.
struct StackCount {
  int index;
  const char* tooShort;
  const char* tooLong;
};
constexpr StackCount stackCounts[] = {
    {argumentLambda, "lambdaTooShort", "lambdaTooLong"},
    {argumentMask, "maskTooShort", "maskTooLong"},
    {argumentW, "wTooShort", "wTooLong"},
};

// The sweep count: a real scalar of any numeric class, truncated toward zero;
// empty for the default. A value strictly between 0 and 1 is refused too: it
// is almost surely a tolerance in the sweeps slot.
Failure readSweeps(std::int32_t* sweeps, const calls::Call& call) {
  const Array& given = call.positional(argumentSweeps);
  if (isEmptyNumeric(given)) return {};
  double count = 0.0;
  if (Failure f = call.readPositionalReal(argumentSweeps, &count)) return f;
  if (!(count == 0.0 || (count >= 1.0 && count < 2147483648.0))) {
    return call.refusePositional(argumentSweeps,
                                 "must be 0 or a count from 1 to below 2^31 (truncated toward zero), got %s%s",
                                 calls::formatNumber(count).text,
                                 count > 0.0 && count < 1.0 ? " (a tolerance in the sweeps slot?)" : "");
  }
  *sweeps = static_cast<std::int32_t>(count);
  return {};
}

// Refuses a negative or NaN weight among the entries that are read: those on
// and above the diagonal of every block (the others may hold anything).
Failure checkLambdaValues(const CheckedCall& checked, const calls::Call& call) {
  const std::int32_t p = checked.p;
  const std::int64_t blockSize = std::int64_t{p} * p;
  const int first = call.spelling() == calls::Spelling::python ? 0 : 1;
  const bool scalar = checked.scalarLambda;
  for (std::int32_t t = 0; t < (scalar ? 1 : checked.K); ++t) {
    for (std::int32_t c = 0; c < (scalar ? 1 : p); ++c) {
      for (std::int32_t r = 0; r <= c; ++r) {
        const double value = checked.Lambda[t * blockSize + r + std::int64_t{c} * p];
        if (value >= 0.0) continue;
        const char* reason = std::isnan(value) ? "nanLambda" : "negativeLambda";
        if (scalar) {
          return call.fail(Fault::value, reason, "Lambda must be non-negative and not NaN, got %s",
                           calls::formatNumber(value).text);
        }
        return call.fail(Fault::value, reason, "Lambda must be non-negative and not NaN, got %s at (%d, %d) of block %d",
                         calls::formatNumber(value).text, r + first, c + first, t + first);
      }
    }
  }
  return {};
}

}  // namespace

const calls::Function callDescription = {"quadsweep", positional, 7, nullptr, 0, "D, info", 2, 1};

Failure check(CheckedCall* checked, const calls::Call& call) {
  for (int index : {argumentS, argumentLambda, argumentMask, argumentTol, argumentX, argumentW}) {
    const Array& input = call.positional(index);
    if (input.isRealDenseDouble()) continue;
    if (index == argumentMask && input.type == Array::Type::logical && !input.isSparse) continue;
    return call.refusePositionalType(index, "must be a real, dense double%s array, got %s",
                                     index == argumentMask ? " or logical" : "", calls::describe(input).text);
  }
  // K = floor(N / p) blocks of p x p; no rows means no blocks.
  const Array& S = call.positional(argumentS);
  const std::uint64_t p = S.rows();
  const std::uint64_t columns = S.count / (p == 0 ? 1 : p);
  const std::uint64_t K = p == 0 ? 0 : columns / p;
  const std::uint64_t limit = calls::sizeLimit;
  // The square bound also keeps p within what the active-set pairs hold.
  static_assert(std::uint64_t{maxBlockSize} * maxBlockSize > calls::sizeLimit,
                "p^2 <= 2^31 must imply p <= maxBlockSize");
  if (p != 0 && (p > limit / p || K > limit / (p * p))) {
    return call.fail(Fault::value, "tooLarge",
                     "p^2 and p^2*K must not exceed 2^31, got p = %" PRIu64 " and K = %" PRIu64, p, K);
  }
  if (p != 0 && K == 0) {
    return call.fail(Fault::value, "sTooNarrow",
                     "S must be p x (p*K) with at least one block, so at least p = %" PRIu64
                     " columns, got %" PRIu64 " x %" PRIu64,
                     p, p, columns);
  }
  const std::uint64_t blockValues = p * p * K;
  checked->scalarLambda = call.positional(argumentLambda).count == 1;
  for (const StackCount& stack : stackCounts) {
    if (stack.index == argumentLambda && checked->scalarLambda) continue;
    const std::uint64_t held = call.positional(stack.index).count;
    if (held == blockValues) continue;
    return call.fail(Fault::value, held < blockValues ? stack.tooShort : stack.tooLong,
                     "%s must hold p^2*K = %" PRIu64 " values%s, got %" PRIu64,
                     calls::nameOf(positional[stack.index], call.spelling()), blockValues,
                     stack.index == argumentLambda ? " (or one for every entry)" : "", held);
  }
  // p rows and p^2 values: the p x p matrix, read column by column.
  const Array& X = call.positional(argumentX);
  if (X.rows() != p || X.count != p * p) {
    return call.fail(Fault::value, X.count < p * p ? "xTooShort" : "xWrongSize",
                     "X must be p x p = %" PRIu64 " x %" PRIu64 ", got %s", p, p, calls::describe(X).text);
  }
  checked->p = static_cast<std::int32_t>(p);
  checked->K = static_cast<std::int32_t>(K);
  checked->S = S.doubles;
  checked->Lambda = call.positional(argumentLambda).doubles;
  checked->W = call.positional(argumentW).doubles;
  checked->X = X.doubles;
  const Array& Mask = call.positional(argumentMask);
  if (Mask.type == Array::Type::logical) {
    checked->maskLogicals = Mask.logicals;
  } else {
    checked->maskValues = Mask.doubles;
  }
  if (Failure f = checkLambdaValues(*checked, call)) return f;
  if (Failure f = readSweeps(&checked->sweeps, call)) return f;
  if (call.givenPositional(argumentSeed) && !isEmptyNumeric(call.positional(argumentSeed))) {
    std::uint64_t seed = 0;
    if (Failure f = calls::readCount(&seed, call, positional[argumentSeed], call.positional(argumentSeed))) return f;
    checked->seeded = true;
    checked->seed = static_cast<unsigned>(seed);
  }
  return {};
}

DirectionRecord run(double* D, const CheckedCall& checked, const InterruptQuery& interrupt) {
  // The generator is process-wide; without a seed the call continues its sequence.
  if (checked.seeded) std::srand(checked.seed);
  const std::size_t blockValues = static_cast<std::size_t>(checked.p) * checked.p * checked.K;
  // 1 for a value above zero (an ordered test: -0 and NaN give 0) or a true logical.
  std::vector<std::uint8_t> mask(blockValues);
  for (std::size_t i = 0; i < blockValues; ++i) {
    mask[i] = checked.maskLogicals != nullptr ? (checked.maskLogicals[i] ? 1 : 0) : (checked.maskValues[i] > 0.0 ? 1 : 0);
  }
  // A scalar weight stands for every entry of every block.
  const double* Lambda = checked.Lambda;
  std::vector<double> spread;
  if (checked.scalarLambda && blockValues > 1) {
    spread.assign(blockValues, Lambda[0]);
    Lambda = spread.data();
  }
  const Problem problem{checked.p, checked.K, checked.S, Lambda, checked.W, mask.data(), checked.X};
  DirectionRecord record;
  computeDirection(D, problem, checked.sweeps, &record, interrupt);
  return record;
}

calls::Failure failureOf(const std::exception& error) {
  if (dynamic_cast<const Interrupted*>(&error) != nullptr) {
    return calls::failure(Fault::failed, "quadsweep:interrupted", "interrupted by the user (Ctrl-C)");
  }
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return calls::failure(Fault::memory, "quadsweep:outOfMemory",
                          "out of memory for the mask bytes, weights, work blocks or active list");
  }
  return calls::failure(Fault::failed, "quadsweep:failed", "%s", error.what());
}

}  // namespace quadsweep
