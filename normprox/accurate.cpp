#include "accurate.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace normprox {
namespace {

// The magnitudes m (scaled so the largest lies in [1/2, 1)), the row's q-norm
// s and the dual part p = m - x satisfy, element by element,
//   p = rho (x/s)^(q-1),   or equivalently   x/s = (p/rho)^(1/(q-1)).
// With e = q - 1 for q >= 2 and e = 1/(q - 1) below, the unknown u of an
// element (u = x/s, resp. u = p/rho) solves
//   alpha u^e + beta u = m,   (alpha, beta) = (rho, s), resp. (s, rho),
// a convex equation with e >= 1 whose root lies in (0, min(m/beta,
// (m/alpha)^(1/e))], so no power of it can overflow, and no exponent exceeds
// e. The norm's own equation, sum u^(e+1) = 1, is taken in the form
//   G = sum u (m - beta u) - alpha = 0
// (sum x p = rho s at the solution), which holds no power of u and so keeps
// its conditioning however large e is. Newton's method runs on all the u and
// log s together: each iteration eliminates the elements' corrections from
// the linearised G (one pass, one power per element), steps log s, and then
// moves every element by its own Newton correction (a second pass).
// q = 1.5 and q = 3 both give e = 2.

constexpr std::int32_t iterationCap = 100;
// A step at this size is rounding: the iteration has converged.
constexpr double roundingStep = 1e-14;
// A step below this over e that is at most the 3/2 power of the step before
// it shows Newton's quadratic convergence: the error it leaves, of the order
// of e times its square, is far below rounding, so it is the last (this saves
// the confirming iteration, about a fifth of the work of a row at q = 1.5 or 3).
constexpr double finalStep = 1e-8;
// Safeguards: no step changes the norm by more than a factor e, or takes an
// element below a tenth of its value.
constexpr double largestLogStep = 1;
constexpr double smallestElementFactor = 0.1;

// u^k for the one exponent k of a call. The exponents of the common q reduce
// to products and square roots, which cost a small part of a pow.
class FixedPower {
 public:
  explicit FixedPower(double k) : k_(k), kind_(kindOf(k)) {}

  double operator()(double u) const {
    switch (kind_) {
      case Kind::zero:
        return 1.0;
      case Kind::one:
        return u;
      case Kind::two:
        return u * u;
      case Kind::three:
        return u * u * u;
      case Kind::half:
        return std::sqrt(u);
      case Kind::threeHalves:
        return u * std::sqrt(u);
      case Kind::general:
        break;
    }
    return std::pow(u, k_);
  }

 private:
  enum class Kind { zero, one, two, three, half, threeHalves, general };

  static Kind kindOf(double k) {
    if (k == 0) return Kind::zero;
    if (k == 1) return Kind::one;
    if (k == 2) return Kind::two;
    if (k == 3) return Kind::three;
    if (k == 0.5) return Kind::half;
    if (k == 1.5) return Kind::threeHalves;
    return Kind::general;
  }

  double k_;
  Kind kind_;
};

std::int32_t saturated(std::int64_t count) {
  return count < std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(count)
                                                          : std::numeric_limits<std::int32_t>::max();
}

}  // namespace

bool shrinkLqAccurate(double* x, double* multiplier, std::int32_t* steps, const double* v, std::int32_t n,
                      double rho, double q) {
  std::vector<double> scratch(4 * static_cast<std::size_t>(n > 0 ? n : 0));
  return shrinkLqAccurate(x, multiplier, steps, v, n, rho, q, scratch.data());
}

bool shrinkLqAccurate(double* x, double* multiplier, std::int32_t* steps, const double* v, std::int32_t n,
                      double rho, double q, double* scratch) {
  steps[0] = steps[1] = 0;
  *multiplier = 0.0;
  double largest = 0.0;
  bool finite = q > 1 && q <= DBL_MAX && rho >= 0;
  for (std::int32_t j = 0; j < n && finite; ++j) {
    const double m = std::fabs(v[j]);
    finite = m <= DBL_MAX;
    largest = std::max(largest, m);
  }
  if (!finite) {
    std::fill(x, x + (n > 0 ? n : 0), std::numeric_limits<double>::quiet_NaN());
    *multiplier = std::numeric_limits<double>::quiet_NaN();
    return false;
  }
  if (rho == 0) {
    for (std::int32_t j = 0; j < n; ++j) x[j] = v[j] + 0.0;  // -0 becomes +0
    return true;
  }
  const auto zero = [&] {
    std::fill(x, x + (n > 0 ? n : 0), 0.0);
    return true;
  };
  if (largest == 0) return zero();

  // A power of two keeps the scaling exact.
  int scale;
  std::frexp(largest, &scale);
  double* magnitudes = scratch;
  for (std::int32_t j = 0; j < n; ++j) magnitudes[j] = std::ldexp(std::fabs(v[j]), -scale);
  const double top = std::ldexp(largest, -scale);
  const double threshold = std::ldexp(rho, -scale);

  const bool aboveTwo = q >= 2;
  const double e = aboveTwo ? q - 1 : 1 / (q - 1);
  const FixedPower rootPower(1 / e), elementPower(e - 1), sumPower(1 + e);
  double* roots = scratch + n;  // m^(1/e)
  // Each element's Newton correction is -(own + coupled * step of log s).
  double* own = scratch + 2 * static_cast<std::int64_t>(n);
  double* coupled = scratch + 3 * static_cast<std::int64_t>(n);

  // The norms of exponents 1 + 1/e and 1 + e: q and the dual exponent, in the
  // order that q's side decides. The second is taken relative to the largest
  // magnitude, whose term is then 1, so that no sum underflows.
  double smallSum = 0.0;
  double largeSum = 0.0;
  const double inverseTop = 1 / top;
  for (std::int32_t j = 0; j < n; ++j) {
    const double m = magnitudes[j];
    roots[j] = rootPower(m);
    smallSum += m * roots[j];
    largeSum += sumPower(m * inverseTop);
  }
  const double smallNorm = std::pow(smallSum, 1 / (1 + 1 / e));
  const double largeNorm = top * std::pow(largeSum, 1 / (1 + e));
  const double dualNorm = aboveTwo ? smallNorm : largeNorm;
  const double qNorm = aboveTwo ? largeNorm : smallNorm;
  if (threshold >= dualNorm) return zero();

  // Start from the row shrunk uniformly, exact when all magnitudes are equal.
  const double shrunk = 1 - threshold / dualNorm;
  double logNorm = std::log(shrunk * qNorm);
  // The largest value an element's u can take at the norm exp(logNorm):
  // min(m * overMagnitude, root * overRoot).
  const double inverseThreshold = 1 / threshold;
  const double inverseFixedRoot = aboveTwo ? 1 / rootPower(threshold) : 0.0;
  const double inverseE = 1 / e;
  const auto boundFactors = [&](double norm, double logOfNorm, double* overMagnitude, double* overRoot) {
    *overMagnitude = aboveTwo ? 1 / norm : inverseThreshold;
    *overRoot = aboveTwo ? inverseFixedRoot : std::exp(-logOfNorm * inverseE);
  };
  double norm = std::exp(logNorm);
  {
    double overMagnitude, overRoot;
    boundFactors(norm, logNorm, &overMagnitude, &overRoot);
    const double start = 1 / (aboveTwo ? qNorm : dualNorm);
    for (std::int32_t j = 0; j < n; ++j) {
      const double m = magnitudes[j];
      x[j] = std::min(m * start, std::min(m * overMagnitude, roots[j] * overRoot));
    }
  }

  // Changes are measured in the units of the scaled magnitudes.
  double previousChange = std::numeric_limits<double>::infinity();
  bool converged = false;
  std::int64_t updates = 0;
  std::int32_t k = 0;
  while (!converged && k < iterationCap) {
    ++k;
    const double alpha = aboveTwo ? threshold : norm;
    const double beta = aboveTwo ? norm : threshold;
    double G = -alpha;
    double eliminated = 0.0;  // sum of dG/du * F/Fu
    double coupling = 0.0;    // sum of dG/du * Fs/Fu
    double squares = 0.0;
    std::int32_t active = 0;
    for (std::int32_t j = 0; j < n; ++j) {
      const double m = magnitudes[j];
      if (m == 0) continue;
      ++active;
      // u's residual F = alpha u^e + beta u - m and its derivatives in u and
      // in log s.
      const double u = x[j];
      const double d = elementPower(u);
      const double ue = u * d;
      const double F = (alpha * ue + beta * u) - m;
      const double inverseFu = 1 / (alpha * e * d + beta);
      const double Fs = norm * (aboveTwo ? u : ue);
      own[j] = F * inverseFu;
      coupled[j] = Fs * inverseFu;
      G += u * (m - beta * u);
      const double Gu = m - 2 * beta * u;
      eliminated += Gu * own[j];
      coupling += Gu * coupled[j];
      squares += u * u;
    }
    const double Gs = aboveTwo ? -norm * squares : -norm;
    double step = -(G - eliminated) / (Gs - coupling);
    if (!(std::fabs(step) <= largestLogStep)) {
      if (step != step) break;
      step = std::copysign(largestLogStep, step);
    }
    logNorm += step;
    norm = std::exp(logNorm);
    double overMagnitude, overRoot;
    boundFactors(norm, logNorm, &overMagnitude, &overRoot);
    double largestMove = 0.0;
    for (std::int32_t j = 0; j < n; ++j) {
      const double m = magnitudes[j];
      if (m == 0) continue;
      const double u = x[j];
      double next = u - (own[j] + coupled[j] * step);
      next = std::min(std::max(next, smallestElementFactor * u), std::min(m * overMagnitude, roots[j] * overRoot));
      largestMove = std::max(largestMove, std::fabs(next - u));
      x[j] = next;
    }
    const double change = std::max(std::fabs(step), largestMove * (aboveTwo ? norm : threshold));
    updates += active;
    converged = change <= roundingStep ||
                (change * e <= finalStep && change <= previousChange * std::sqrt(previousChange));
    previousChange = change;
  }

  // Below q = 2, x = m - rho u loses m/x of x's digits and s u^e about e of
  // them: each element takes the better, so that x stays accurate relative to
  // itself to e rounding errors, as its gradient term (x/s)^(q-1) needs.
  for (std::int32_t j = 0; j < n; ++j) {
    const double m = magnitudes[j];
    const double u = x[j];
    double shrunkMagnitude = 0.0;
    if (m == 0) {
      shrunkMagnitude = 0.0;
    } else if (aboveTwo) {
      shrunkMagnitude = std::ldexp(norm * u, scale);
    } else if (threshold * u <= m - m * inverseE) {
      shrunkMagnitude = std::ldexp(m - threshold * u, scale);
    } else {
      // Far from underflow the power's own form; near it one exponential,
      // scale included, so that a result in the subnormal range is rounded once.
      shrunkMagnitude = std::ldexp(norm * (elementPower(u) * u), scale);
      if (!(shrunkMagnitude >= 0x1p-960)) shrunkMagnitude = std::exp((logNorm + e * std::log(u)) + scale * std::log(2.0));
    }
    x[j] = v[j] < 0 ? -shrunkMagnitude : shrunkMagnitude;
  }
  *multiplier = std::exp(std::log(rho) + (1 - q) * (logNorm + scale * std::log(2.0)));
  steps[0] = k;
  steps[1] = saturated(updates);
  return converged;
}

}  // namespace normprox
