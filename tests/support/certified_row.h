#pragma once
// What the row driver's default general-q rule gives a row, decided from
// outside: the rule's own result (shrinkLq, to the bit) where it lies within
// 1e-7 * max|v_j| of the accurate rule's, else the accurate rule's result.
// For rows where the accurate rule converges (the driver weighs the two by
// their residuals where it does not).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "accurate.h"
#include "normprox.h"

namespace testsupport {

struct CertifiedRow {
  std::vector<double> x;
  bool mended;
};

inline CertifiedRow certifiedRow(std::vector<double> v, double rho, double q) {
  const auto n = static_cast<std::int32_t>(v.size());
  std::vector<double> rule(v.size()), accurate(v.size());
  double multiplier = 0.0;
  std::int32_t steps[2];
  const normprox::ReportSink silent{[](void*, const normprox::Report&) {}, nullptr};
  normprox::shrinkLq(rule.data(), &multiplier, steps, v.data(), n, rho, q, silent);
  if (!normprox::shrinkLqAccurate(accurate.data(), &multiplier, steps, v.data(), n, rho, q)) return {rule, false};
  double largest = 0.0;
  for (double value : v) largest = std::max(largest, std::fabs(value));
  for (std::int32_t j = 0; j < n; ++j) {
    if (!(std::fabs(rule[j] - accurate[j]) <= 1e-7 * largest)) return {accurate, true};
  }
  return {rule, false};
}

}  // namespace testsupport
