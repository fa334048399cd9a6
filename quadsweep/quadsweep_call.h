#pragma once
// quadsweep as every host calls it: its arguments described once
// (calls::Function), one check of a call against them, and the run of a
// checked call (the mask as bytes, a scalar Lambda spread over every entry,
// the seed), so that a host only converts its values, checks, runs and hands
// back the results.
#include <cstdint>
#include <exception>

#include "../calls/calls.h"
#include "quadsweep.h"

namespace quadsweep {

// In Octave's order; seed is optional (Python: the keywords sweeps, seed, tol).
enum Positional { argumentS = 0, argumentLambda, argumentMask, argumentTol, argumentSweeps, argumentX, argumentW,
                  argumentSeed };

// The description: module "quadsweep", its seven inputs and the optional seed.
extern const calls::Function callDescription;

// What the check establishes about an accepted call: the stacks S, W (p x pK),
// X (p x p) and Lambda (one value, or p x pK), the mask as the host gave it.
struct CheckedCall {
  std::int32_t p = 0;
  std::int32_t K = 0;
  std::int32_t sweeps = 3;  // the count of a call that gives none
  bool seeded = false;
  unsigned seed = 0;
  bool scalarLambda = false;
  const double* S = nullptr;
  const double* Lambda = nullptr;
  const double* W = nullptr;
  const double* X = nullptr;
  const double* maskValues = nullptr;         // covering where above zero, or
  const unsigned char* maskLogicals = nullptr;  // covering where true
};

// Checks the call; sizes are taken whole (64 bits), so that an accepted p and
// K are the host's own sizes and not their low 32 bits.
calls::Failure check(CheckedCall* checked, const calls::Call& call);

// Computes the direction into D (p x p, zeros on entry), seeding the C
// library's generator first when the call gives a seed (the caller holds the
// generator); throws as computeDirection does, and std::bad_alloc for the mask
// bytes or the spread Lambda.
DirectionRecord run(double* D, const CheckedCall& checked, const InterruptQuery& interrupt);

// The Failure a host raises for an exception of run.
calls::Failure failureOf(const std::exception& error);

}  // namespace quadsweep
