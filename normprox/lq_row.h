#pragma once
// The general-q rule as the row driver calls it, with what its record needs.
#include <cstdint>
#include <vector>

#include "normprox.h"

namespace normprox {

// How a row of the general-q rule ended: the rule that shrank it (generalQ,
// accurate or maxNorm), whether the bisection ran out of steps, whether the
// rule found the row zero by its dual-norm test, and whether the certified
// driver replaced the rule's result by the accurate rule's.
struct LqEnd {
  Rule rule;
  bool capped;
  bool zero = false;
  bool mended = false;
};

// shrinkLq with the sign flags in the caller's scratch, except that at the
// bisection cap it also writes the multiplier reached and the step counts.
LqEnd shrinkLqRow(double* x, double* multiplier, std::int32_t* steps, double* v, std::int32_t n, double rho,
                  double q, std::int32_t* negated, const ReportSink& sink);

// The largest error, relative to the largest magnitude of the row, that a
// certified row may have.
constexpr double certifiedError = 1e-7;

// The scratch of shrinkLqCertified for rows of up to `length` values: the
// sign flags and 5 doubles per value. Throws std::bad_alloc when it cannot be
// had.
class CertifiedScratch {
 public:
  explicit CertifiedScratch(std::int32_t length);
  std::int32_t* signFlags() { return signFlags_.data(); }
  double* values() { return values_.data(); }

 private:
  std::vector<std::int32_t> signFlags_;
  std::vector<double> values_;
};

// shrinkLqRow, with the result certified or mended: a row whose result is not
// finite, or whose residual does not prove it within certifiedError * max|v_j|
// of the minimiser, is solved again by shrinkLqAccurate; the rule's result
// stays where it agrees with that solution to the same bound, and is replaced
// by it elsewhere (LqEnd::mended, rule accurate). A replaced row's reports are
// dropped: they describe the result that was not kept. Takes no memory but
// for the report lines it holds until the row is decided.
LqEnd shrinkLqCertified(double* x, double* multiplier, std::int32_t* steps, double* v, std::int32_t n, double rho,
                        double q, CertifiedScratch& scratch, const ReportSink& sink);

}  // namespace normprox
