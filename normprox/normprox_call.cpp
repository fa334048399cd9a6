/*
 * Checks a host's call and prepares it for shrinkRows. A host runs check first, which stops at the
 * first refusal and returns an empty Failure on success, then thresholdsOf for one threshold per
 * row; failureOf turns an exception of the run into a Failure. The checked call borrows rho's
 * storage, so the host's array must outlive the run.
 */
#include "normprox_call.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <new>

namespace normprox {

namespace {

using calls::Array;
using calls::Failure;
using calls::Fault;

// The values of 'Method', in the order of normprox::Method.
constexpr const char* methodNames[] = {"default", "accurate"};

// Entries follow the order of Positional, whose values check uses to refer to them. Only q carries
// bounds here: 1 up to and including infinity, which selects the maximum norm.
constexpr calls::Parameter positional[positionalCount] = {
    {"V", "V"},
    {"rho", "rho"},
    {"q", "q", calls::Kind::real, 1.0, INFINITY, 0.0},
};

// More threads than 4096 is almost surely a mistake; 0 is one per core.
const calls::Parameter options[optionCount] = {
    {"Threads", "threads", calls::Kind::count, 0, 4096, static_cast<double>(RowOptions{}.threads)},
    {"Method", "method", calls::Kind::choice, 0, 0, 0, methodNames, 2},
};

}  // namespace

const calls::Function callDescription = {"normprox", positional, positionalCount, options, optionCount,
                                         "X, info", 2};

Failure check(CheckedCall* checked, const calls::Call& call) {
  const Array& V = call.positional(argumentV);
  if (!V.isRealDenseDouble() || !V.isMatrix()) {
    return call.refusePositionalType(argumentV, "must be a real, dense double matrix, got %s", calls::describe(V).text);
  }
  const std::uint64_t M = V.rows();
  const std::uint64_t N = V.columns();
  // Must come before the casts to int32 below, which could otherwise change the sizes.
  if (M >= calls::sizeLimit || N >= calls::sizeLimit) {
    return call.fail(Fault::value, "tooLarge",
                     "V must have fewer than 2^31 rows and columns, got %" PRIu64 " x %" PRIu64, M, N);
  }
  const Array& rho = call.positional(argumentRho);
  if (!rho.isRealDenseDouble()) {
    return call.refusePositionalType(argumentRho, "must be a real, dense double array, got %s",
                                     calls::describe(rho).text);
  }
  const std::uint64_t rhoCount = rho.count;
  // With M = 3, one or three values pass, two give rhoTooShort and four rhoTooLong.
  if (rhoCount != 1 && rhoCount != M) {
    return call.fail(Fault::value, rhoCount < M ? "rhoTooShort" : "rhoTooLong",
                     "rho must be a scalar or hold M = %" PRIu64 " values, one per row of V, got %" PRIu64, M,
                     rhoCount);
  }
  // A threshold vector: M x 1 or 1 x M (with no rows, any empty array).
  if (rhoCount != 1 && M != 0 && !rho.isVector()) {
    // The count alone is not enough: for M = 6, a 2 x 3 rho holds six values but is refused here.
    return call.refusePositional(argumentRho,
                                 "must be a scalar or a vector of M = %" PRIu64 " values (M x 1 or 1 x M), got %s", M,
                                 calls::describe(rho).text);
  }
  checked->M = static_cast<std::int32_t>(M);
  checked->N = static_cast<std::int32_t>(N);
  checked->rho = rho.doubles;
  checked->rhoCount = rhoCount;
  if (Failure f = call.readPositionalReal(argumentQ, &checked->q)) return f;
  std::uint64_t threads = 0;
  if (Failure f = call.readCount(optionThreads, &threads)) return f;
  checked->options.threads = static_cast<std::int32_t>(threads);
  int method = 0;
  if (Failure f = call.readChoice(optionMethod, &method)) return f;
  // The index into methodNames becomes the enum value directly, so 1 means accurate; reordering
  // one list without the other would select the wrong rule.
  checked->options.method = static_cast<Method>(method);
  return {};
}

// A scalar 0.5 with M = 3 fills spread with three copies. The result may point into spread, so the
// caller must keep it alive and unchanged during the run.
const double* thresholdsOf(const CheckedCall& checked, std::vector<double>& spread) {
  if (checked.rhoCount != 1 || checked.M <= 1) return checked.rho;
  spread.assign(static_cast<std::size_t>(checked.M), checked.rho[0]);
  return spread.data();
}

const char* ruleName(Rule rule) {
  switch (rule) {
    case Rule::softThreshold: return "soft";
    case Rule::euclidean: return "euclidean";
    case Rule::maxNorm: return "maxnorm";
    case Rule::generalQ: return "general";
    case Rule::accurate: return "accurate";
  }
  return "general";
}

// Tests the specific types first; whatever is left keeps its own message under the last
// identifier.
Failure failureOf(const std::exception& error, calls::Spelling spelling) {
  if (const auto* negative = dynamic_cast<const NegativeThreshold*>(&error)) {
    if (spelling == calls::Spelling::python) {
      return calls::failure(Fault::value, "normprox:negativeRho", "%s (row %d)", error.what(), negative->row());
    }
    return calls::failure(Fault::value, "normprox:negativeRho", "%s", error.what());
  }
  if (dynamic_cast<const Interrupted*>(&error) != nullptr) {
    return calls::failure(Fault::failed, "normprox:interrupted", "interrupted by the user (Ctrl-C)");
  }
  // On several threads this also covers report lines that a worker had no memory to keep.
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return calls::failure(Fault::memory, "normprox:outOfMemory", "out of memory for the row scratch");
  }
  return calls::failure(Fault::failed, "normprox:threadFailure", "%s", error.what());
}

}  // namespace normprox
