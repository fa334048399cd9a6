// solvePowerRoot for any v, p, c and warm start: it always hands back a root
// and a count within its cap, and on the equation's own domain (v > 0, c > 0,
// p > 1) a finite root in (0, v] wherever its powers cannot overflow.
#include <cmath>
#include <cstdint>

#include "checked_reports.h"
#include "fuzz_input.h"
#include "normprox.h"

using fuzzinput::require;

namespace {

constexpr std::int32_t updateCap = 1000;
constexpr double positiveFloor = 1e-30;

// x^(p-1) and c * x^(p-1) for x up to v, and the derivative's
// (p-1) * c * x^(p-2) down to the floor for p < 2, stay far below the largest
// double.
bool powersStayInRange(double v, double p, double c) {
  const double power = (p - 1) * std::fmax(std::log(v), 0.0);
  const double largest = std::fmax(power, std::log(c) + std::log(p) + power);
  const double nearFloor = std::log(c) + std::log(p) - std::fmin(p - 2, 0.0) * std::log(1 / positiveFloor);
  return largest < 600 && nearFloor < 600;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzinput::Input input(data, size);
  const double v = input.real();
  static const double powers[] = {1.5, 3, 2, 1.1, 1000, 999999.99, 0.5, 1, 1 + 1e-15};
  const double p = input.oneOf(powers);
  const double c = input.real();
  const double x0 = input.oneOf({0.0, v, std::nextafter(v, 0.0), v / 2});

  double root = 5.0;
  std::int32_t steps = -7;
  fuzzinput::CheckedReports reports;
  normprox::solvePowerRoot(&root, &steps, v, p, c, x0, reports.sink());
  require(steps >= 0 && steps <= updateCap, "the solve makes at most 1000 updates");
  if (v == 0) {
    require(fuzzinput::sameBits(root, 0.0) && steps == 0, "v = 0 gives root 0 at once");
    return 0;
  }
  if (c == 0) {
    require(fuzzinput::sameBits(root, v) && steps == 0, "c = 0 gives root v at once");
    return 0;
  }
  if (!(v > 0 && std::isfinite(v) && c > 0 && std::isfinite(c) && p > 1 && std::isfinite(p))) return 0;
  if (!powersStayInRange(v, p, c)) return 0;

  require(std::isfinite(root), "the root of an equation in range is finite");
  // 0 only where the root underflows (v = 5e-324, p = 2, c = 2 lands on v/3).
  require(root >= 0 && root <= std::fmax(v, positiveFloor), "the root lies in [0, v], or at the floor");
  if (steps < updateCap && root != positiveFloor) {
    const double residual = std::pow(root, p - 1) * c + root - v;
    require(std::fabs(residual) <= 1e-8, "a solve that stops early meets the residual tolerance");
  }
  return 0;
}
