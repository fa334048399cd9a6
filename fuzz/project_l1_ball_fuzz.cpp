// projectL1Ball on vectors of up to 24 entries, any radius and any starting
// multiplier, including the magnitudes of v themselves and their neighbours,
// where the warm start's partition and the early stops sit.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "checked_reports.h"
#include "fuzz_input.h"
#include "normprox.h"

using fuzzinput::require;

namespace {

// The search's last guard against rounding that keeps it cycling.
constexpr std::int32_t iterationCap = 4096;

struct Outcome {
  std::vector<double> x;
  double multiplier;
  std::int32_t steps;
};

Outcome project(const std::vector<double>& v, double z, double lambda0, double fill) {
  Outcome outcome{std::vector<double>(v.size(), fill), fill, -7};
  fuzzinput::CheckedReports reports;
  normprox::projectL1Ball(outcome.x.data(), &outcome.multiplier, &outcome.steps, v.data(),
                          static_cast<std::int32_t>(v.size()), z, lambda0, reports.sink());
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzinput::Input input(data, size);
  const std::vector<double> v = input.reals(input.count(24));
  const double z = input.real();
  double lambda0 = input.real();
  if (!v.empty() && input.count(1) == 1) {
    // A magnitude of v, or its neighbour on either side.
    const double magnitude = std::fabs(v[input.count(static_cast<std::uint32_t>(v.size() - 1))]);
    const std::int32_t shift = input.integer(-1, 1);
    lambda0 = shift == 0 ? magnitude : std::nextafter(magnitude, shift * fuzzinput::inf);
  }

  const std::vector<double> vCopy = v;
  const Outcome first = project(v, z, lambda0, 5.0);
  const Outcome second = project(v, z, lambda0, -0.0);
  require(fuzzinput::sameBits(v, vCopy), "v is unchanged");

  if (z < 0) {
    require(first.x == std::vector<double>(v.size(), 5.0) && first.multiplier == 5.0 && first.steps == -7,
            "a negative radius writes nothing");
    return 0;
  }
  require(fuzzinput::sameBits(first.x, second.x) && fuzzinput::sameBits(first.multiplier, second.multiplier) &&
              first.steps == second.steps,
          "the result does not depend on what x held");
  require(first.steps >= 0 && first.steps <= iterationCap, "the search ends within its cap");

  double total = 0.0;
  double largest = 0.0;
  bool finite = true;
  for (double value : v) {
    total += std::fabs(value);
    largest = std::fmax(largest, std::fabs(value));
    finite = finite && std::isfinite(value);
  }
  if (z >= total) {
    require(fuzzinput::sameBits(first.x, v) && fuzzinput::sameBits(first.multiplier, 0.0) && first.steps == 0,
            "a radius that covers the magnitudes leaves v as stored");
    return 0;
  }
  if (!finite || std::isnan(z)) {
    for (double value : first.x) require(std::isnan(value), "non-finite data gives an all-NaN row");
    require(std::isnan(first.multiplier) && first.steps == 0, "non-finite data gives multiplier NaN, count 0");
    return 0;
  }
  // The search multiplies a bracket width by a value of f and adds trial
  // values, each up to about n times the largest magnitude or the radius; past
  // this bound those overflow and the search may end on a NaN (an all-NaN row)
  // or an infinite multiplier.
  const double bound = std::sqrt(DBL_MAX / (static_cast<double>(v.size()) + 1)) / 2;
  if (largest > bound || z > bound) return 0;
  require(!std::isnan(first.multiplier), "finite data within range gives a multiplier");

  const double lambda = first.multiplier;
  // Not bounded by the largest magnitude: rounding in the sums can put the
  // trial value on which the search stops a few units above it.
  require(std::isfinite(lambda) && lambda >= 0, "the multiplier is finite and non-negative");
  double radius = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double shrunk = std::fabs(v[i]) > lambda ? std::fabs(v[i]) - lambda : 0.0;
    require(fuzzinput::sameBits(first.x[i], std::signbit(v[i]) && shrunk != 0 ? -shrunk : shrunk),
            "x is v soft-thresholded at the multiplier");
    radius += shrunk;
  }
  // The search stops with |f| below 1e-8 or with the multiplier within 1e-8 of
  // the root, where f has slope at most n; a search that rounding stalls ends
  // within a few units in the last place of the magnitudes' sums.
  const double n = static_cast<double>(v.size());
  const double slack = 1e-8 * (n + 1) + 64 * DBL_EPSILON * n * (total + z);
  require(std::fabs(radius - z) <= slack, "the projection lands on the ball's surface");
  return 0;
}
