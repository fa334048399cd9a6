#pragma once
// The general-q rule as the row driver calls it, with what its record needs.
#include <cstdint>

#include "normprox.h"

namespace normprox {

// How a row of the general-q rule ended: the rule that shrank it (generalQ,
// accurate or maxNorm) and whether the bisection ran out of steps.
struct LqEnd {
  Rule rule;
  bool capped;
};

// shrinkLq with the sign flags in the caller's scratch, except that at the
// bisection cap it also writes the multiplier reached and the step counts.
LqEnd shrinkLqRow(double* x, double* multiplier, std::int32_t* steps, double* v, std::int32_t n, double rho,
                  double q, std::int32_t* negated, const ReportSink& sink);

}  // namespace normprox
