#pragma once
// normprox as every host calls it: its arguments described once
// (calls::Function), one check of a call against them, the thresholds of a
// call spread over its rows, the names of the rules in a record, and the
// failures of a run, so that a host only converts its values, checks, runs
// and hands back the results.
#include <cstdint>
#include <exception>
#include <vector>

#include "../calls/calls.h"
#include "normprox.h"

namespace normprox {

enum Positional { argumentV = 0, argumentRho, argumentQ, positionalCount };
enum Option { optionThreads = 0, optionMethod, optionCount };

// The description: module "normprox", V, rho, q, the options.
extern const calls::Function callDescription;

// What the check establishes about an accepted call. V is read where the
// host holds it (column-major from Octave, either order from Python).
struct CheckedCall {
  std::int32_t M = 0, N = 0;
  const double* rho = nullptr;
  std::uint64_t rhoCount = 0;  // 1, or M
  double q = 0.0;
  RowOptions options;
};

// Checks the call: V (its class and size only), rho (a scalar or M values
// as a vector), q (at least 1), the options.
calls::Failure check(CheckedCall* checked, const calls::Call& call);

// The M thresholds of a checked call: rho itself, or its one value spread into `spread`.
const double* thresholdsOf(const CheckedCall& checked, std::vector<double>& spread);

// A record's name of a rule: "soft", "euclidean", "maxnorm", "general", "accurate".
const char* ruleName(Rule rule);

// The Failure a host raises for an exception of shrinkRows, in the host's
// spelling (rows counted from 0 in Python).
calls::Failure failureOf(const std::exception& error, calls::Spelling spelling);

}  // namespace normprox
