// shrinkLq on rows of up to 8 elements for any q (the driver sends it every q
// other than 1, 2 and those from 1e6 up, NaN included) and any threshold.
#include <cmath>
#include <cstdint>
#include <vector>

#include "checked_reports.h"
#include "fuzz_input.h"
#include "normprox.h"

using fuzzinput::require;

namespace {

constexpr std::int32_t bisectionCap = 1000;
constexpr double positiveFloor = 1e-30;
// Left in the outputs that a call may leave unwritten (the bisection cap).
constexpr double unwrittenMultiplier = 0x1.5555555555555p-1000;
constexpr std::int32_t unwrittenSteps = -7;

struct Outcome {
  std::vector<double> x;
  double multiplier = unwrittenMultiplier;
  std::int32_t steps[2] = {unwrittenSteps, unwrittenSteps};
};

Outcome shrink(std::vector<double>& v, double rho, double q, double fill) {
  Outcome outcome;
  outcome.x.assign(v.size(), fill);
  fuzzinput::CheckedReports reports;
  normprox::shrinkLq(outcome.x.data(), &outcome.multiplier, outcome.steps, v.data(),
                     static_cast<std::int32_t>(v.size()), rho, q, reports.sink());
  return outcome;
}

// Moderate magnitudes, threshold and q keep every power of the rule (u^q,
// u^(q/(q-1)), the bracket's (a*u)^(q-1)) within range, and magnitudes below
// 1e8 let every root solve meet its absolute tolerance.
bool inRange(const std::vector<double>& v, double rho, double q) {
  for (double value : v) {
    if (value != 0 && !(std::fabs(value) >= 1e-3 && std::fabs(value) <= 1e3)) return false;
  }
  return rho >= 0 && rho <= 1e3 && q >= 1.05 && q <= 100;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzinput::Input input(data, size);
  std::vector<double> v = input.reals(input.count(8));
  static const double qs[] = {1.5, 3, 1000, 999999.99, 0.5, 1 + 0x1p-52, 2 - 0x1p-52, 2 + 0x1p-51, 1e5, 4, 1.1,
                              fuzzinput::nan, -fuzzinput::inf, 1, 2};
  const double q = input.oneOf(qs);
  const double rho = input.real();

  const std::vector<double> vCopy = v;
  const Outcome first = shrink(v, rho, q, 5.0);
  require(fuzzinput::sameBits(v, vCopy), "v has its signs back");
  const Outcome second = shrink(v, rho, q, -0.0);
  require(fuzzinput::sameBits(first.x, second.x) && fuzzinput::sameBits(first.multiplier, second.multiplier) &&
              first.steps[0] == second.steps[0] && first.steps[1] == second.steps[1],
          "the result does not depend on what x held");

  const bool written = !fuzzinput::sameBits(first.multiplier, unwrittenMultiplier);
  require(written == (first.steps[0] != unwrittenSteps), "the multiplier and the steps are written together");
  if (written) {
    require(first.steps[0] >= 0 && first.steps[0] <= bisectionCap && first.steps[1] >= 0,
            "the bisection makes at most 1000 steps");
  }
  // A negative threshold, which the driver refuses, would push elements away.
  if (rho >= 0) {
    for (std::size_t j = 0; j < v.size(); ++j) {
      require(fuzzinput::shrinksTowardZero(first.x[j], v[j], positiveFloor), "each element moves towards zero");
    }
  }
  if (fuzzinput::allFinite(v) && inRange(v, rho, q)) {
    require(fuzzinput::allFinite(first.x), "a finite row in range gives a finite row");
    require(written && std::isfinite(first.multiplier) && first.multiplier >= 0,
            "a row in range ends with a finite, non-negative multiplier");
  }
  return 0;
}
