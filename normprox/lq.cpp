#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "console.h"
#include "normprox.h"
#include "report.h"

namespace normprox {
namespace {

constexpr double tolerance = 1e-8;
constexpr std::int32_t iterationCap = 1000;
// Where the root lies below the floor, the floor is close enough to zero.
constexpr double positiveFloor = 1e-30;
// exp(709) is near the largest double: past it the multiplier bracket overflows.
constexpr double logarithmLimit = 709;

// Negates the elements whose flag is set: shrinkLq's signs taken from v, and
// given back to v and to the result.
void negateFlagged(double* values, const std::vector<std::int32_t>& negated) {
  for (std::size_t j = 0; j < negated.size(); ++j) {
    if (negated[j] == 1) values[j] = -values[j];
  }
}

}  // namespace

void solvePowerRoot(double* root, std::int32_t* steps, double v, double p, double c, double x0) {
  if (v == 0) {
    *root = 0.0;
    *steps = 0;
    return;
  }
  if (c == 0) {
    *root = v;
    *steps = 0;
    return;
  }
  double x = (v > x0 && x0 > 0) ? x0 : v;
  const double exponent = p - 1;
  const double slope = exponent * c;
  double d = std::pow(x, exponent);
  double g = d * c + x - v;
  std::int32_t i = 0;
  do {
    ++i;
    // d is x^(p-1), so it serves the derivative 1 + (p-1)*c*x^(p-2) as well.
    x = x - g / (slope * d / x + 1);
    if (p > 2) {
      if (x > v) x = v;
    } else if (x < 0 || x > v || (x == 0 && v > tolerance)) {
      // Below p = 2 the residual is concave and an update from above the root
      // can overshoot past zero. Landing on 0 exactly would make the next
      // derivative 0/0, unless 0 already meets the tolerance (v <= 1e-8).
      x = positiveFloor;
      if (c * std::pow(positiveFloor, exponent) + positiveFloor - v > 0) break;
    }
    d = std::pow(x, exponent);
    g = d * c + x - v;
    if (std::fabs(g) <= tolerance) break;
    if (i == iterationCap) {
      // Past about 1e8 the spacing of doubles exceeds the tolerance; the last
      // iterate is then the best answer there is.
      mexPrintf("\n The number of steps exceed %d, in finding the root for f(x)= x + c x^{p-1} - v, 0< x< v.",
                iterationCap);
      mexPrintf("%s", contactLine);
    }
  } while (i < iterationCap);
  *root = x;
  *steps = i;
}

double powerNorm(const double* x, double p, std::int32_t n) {
  double sum = 0.0;
  for (std::int32_t j = 0; j < n; ++j) sum += std::pow(x[j], p);
  return std::pow(sum, 1 / p);
}

void shrinkLq(double* x, double* multiplier, std::int32_t* steps, double* v, std::int32_t n,
              double rho, double q) {
  const double dualExponent = 1 / (1 - 1 / q);
  std::vector<std::int32_t> negated(static_cast<std::size_t>(n > 0 ? n : 0));

  double dualSum = 0.0;
  double hi = 0.0;
  // Starts at 1e10, not infinity: when every magnitude exceeds it the bracket
  // is merely wider than it need be.
  double lo = 1e10;
  for (std::int32_t j = 0; j < n; ++j) {
    x[j] = 0.0;
    if (v[j] == 0) continue;
    if (!(v[j] > 0)) {
      negated[j] = 1;
      v[j] = -v[j];
    }
    const double u = v[j];
    dualSum += std::pow(u, dualExponent);
    if (u > hi) hi = u;
    if (u < lo) lo = u;
  }
  const double dualNorm = std::pow(dualSum, 1 / dualExponent);
  if (rho >= dualNorm) {
    negateFlagged(v, negated);
    *multiplier = 0.0;
    steps[0] = steps[1] = 0;
    return;
  }

  // The multiplier for a magnitude u alone; it varies as u^(2-q), so the
  // extreme magnitudes bracket the multiplier of the row.
  const double a = (dualNorm - rho) / dualNorm;
  const double b = 1 - a;
  const auto multiplierFor = [&](double u) { return (b * u) / std::pow(a * u, q - 1); };
  double c1;
  double c2;
  if (q > 2) {
    // The q-norm is then as good as the maximum norm. The second test catches
    // rows whose largest magnitude overflows x^(q-1) in its first solve, which
    // would make that element NaN (a positive threshold makes t positive).
    if (std::log(b * lo) - (q - 1) * std::log(a * lo) >= logarithmLimit ||
        (rho > 0 && (q - 1) * std::log(hi) >= logarithmLimit)) {
      negateFlagged(v, negated);
      shrinkMaxNorm(x, multiplier, steps, v, n, rho, 0.0);
      return;
    }
    c1 = multiplierFor(hi);
    c2 = multiplierFor(lo);
  } else {
    c1 = multiplierFor(lo);
    c2 = multiplierFor(hi);
  }

  double t = std::fabs(c1 - c2) <= tolerance ? c1 : (c1 + c2) * 0.5;
  // Set when the last bracket update raised c1; the start counts as raised.
  bool raisedLast = true;
  // At most 1000 updates per solve and 1000 steps of n < 2^31 solves: no
  // overflow here, but more than an int32 step record holds.
  std::int64_t updates = 0;
  std::int32_t k = 0;
  for (;;) {
    ++k;
    double largestChange = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
      double root;
      std::int32_t rootSteps;
      solvePowerRoot(&root, &rootSteps, v[j], q, t, x[j]);
      const double change = std::fabs(root - x[j]);
      if (change > largestChange) largestChange = change;
      updates += rootSteps;
      x[j] = root;
    }
    const double f = std::pow(powerNorm(x, q, n), 1 - q) * rho - t;
    if (std::fabs(f) <= tolerance || std::fabs(c1 - c2) <= tolerance) break;
    // Elements that no longer move end the search once f changes sign against
    // the last bracket update.
    if (f > 0) {
      if (largestChange <= tolerance && !raisedLast) break;
      c1 = t;
      raisedLast = true;
    } else {
      if (largestChange <= tolerance && raisedLast) break;
      c2 = t;
      raisedLast = false;
    }
    t = (c1 + c2) * 0.5;
    if (k == iterationCap) {
      if (c2 * tolerance >= std::fabs(c1 - c2)) break;
      mexPrintf("\n The number of bisection steps exceed %d.", iterationCap);
      mexPrintf("\n c1=%e, c2=%e, x_diff=%e, f=%e", c1, c2, largestChange, f);
      mexPrintf("%s", contactLine);
      negateFlagged(x, negated);
      negateFlagged(v, negated);
      return;
    }
  }
  negateFlagged(x, negated);
  negateFlagged(v, negated);
  *multiplier = t;
  steps[0] = k;
  steps[1] = updates < std::numeric_limits<std::int32_t>::max()
                 ? static_cast<std::int32_t>(updates)
                 : std::numeric_limits<std::int32_t>::max();
}

}  // namespace normprox
