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
// the linearised G, steps log s, and moves every element by its own Newton
// correction; moving the elements and taking their terms for the next
// iteration share one pass, with one power per element.
// q = 1.5 and q = 3 both give e = 2.

constexpr std::int32_t iterationCap = 100;
// A step at this size is rounding: the iteration has converged.
constexpr double roundingStep = 1e-14;
// A step below this over e that is at most the 3/2 power of the step before
// it shows Newton's quadratic convergence: the error it leaves, of the order
// of e times its square, is far below rounding, so it is the last (this saves
// the confirming iteration, about a fifth of the work of a row at q = 1.5 or 3).
constexpr double finalStep = 1e-8;
// A result that moves by less than this, relative to the largest magnitude,
// is still.
constexpr double stillResult = 1e-12;
// Safeguards: no step changes the norm by more than a factor e, or takes an
// element below a tenth of its value.
constexpr double largestLogStep = 1;
constexpr double smallestElementFactor = 0.1;

// The exponents of the common q reduce to products and square roots, which
// cost a small part of a pow.
enum class PowerKind { zero, one, two, three, half, threeHalves, general };

PowerKind powerKindOf(double k) {
  if (k == 0) return PowerKind::zero;
  if (k == 1) return PowerKind::one;
  if (k == 2) return PowerKind::two;
  if (k == 3) return PowerKind::three;
  if (k == 0.5) return PowerKind::half;
  if (k == 1.5) return PowerKind::threeHalves;
  return PowerKind::general;
}

// u^k for 0 <= u <= DBL_MAX and k >= 0. Any other k through a logarithm and
// an exponential: together 19 ns against pow's 24 ns here. They add |k log u|
// rounding errors to u^k, which stay small where u^k weighs in a sum or an
// element's equation: there u^k is not far below the equation's other terms,
// which are at most 1 (u = 0 gives exp(-inf) = 0).
template <PowerKind kind>
double power(double u, double k) {
  switch (kind) {
    case PowerKind::zero:
      return 1.0;
    case PowerKind::one:
      return u;
    case PowerKind::two:
      return u * u;
    case PowerKind::three:
      return u * u * u;
    case PowerKind::half:
      return std::sqrt(u);
    case PowerKind::threeHalves:
      return u * std::sqrt(u);
    case PowerKind::general:
      break;
  }
  return std::exp(k * std::log(u));
}

double powerOf(PowerKind kind, double u, double k) {
  switch (kind) {
    case PowerKind::zero:
      return power<PowerKind::zero>(u, k);
    case PowerKind::one:
      return power<PowerKind::one>(u, k);
    case PowerKind::two:
      return power<PowerKind::two>(u, k);
    case PowerKind::three:
      return power<PowerKind::three>(u, k);
    case PowerKind::half:
      return power<PowerKind::half>(u, k);
    case PowerKind::threeHalves:
      return power<PowerKind::threeHalves>(u, k);
    case PowerKind::general:
      break;
  }
  return power<PowerKind::general>(u, k);
}

// Multiplies by 2^k: one product where 2^k is a double, which rounds as
// ldexp does at a sixth of its cost here (1.2 ns against 7.5 ns), ldexp beyond.
class PowerOfTwo {
 public:
  explicit PowerOfTwo(int k) : k_(k), factor_(k >= -1074 && k <= 1023 ? std::ldexp(1.0, k) : 0.0) {}
  double operator()(double value) const { return factor_ != 0 ? value * factor_ : std::ldexp(value, k_); }

 private:
  int k_;
  double factor_;
};

std::int32_t saturated(std::int64_t count) {
  return count < std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(count)
                                                          : std::numeric_limits<std::int32_t>::max();
}

// A row as the iteration sees it: magnitudes scaled by 2^-scale, their
// powers m^(1/e), and the norms of exponent q and of the dual exponent.
struct ScaledRow {
  const double* v;
  std::int32_t n;
  const double* magnitudes;
  const double* roots;
  std::int32_t active;  // the magnitudes that are not 0
  double threshold;
  double e;
  int scale;
  double qNorm;
  double dualNorm;
};

// One element's part in an iteration at u: its Newton correction is
// -(own + coupled * step of log s); it adds residualPart to G, and G's
// derivative in u is sensitivity. Above q = 2, x = s u then moves by
// s (u - coupled) times the step of log s, less s own: slack is u - coupled.
struct ElementTerms {
  double own, coupled, residualPart, sensitivity, slack;
};

template <bool aboveTwo, PowerKind kind>
ElementTerms elementTerms(double m, double u, double alpha, double beta, double norm, double e) {
  // u's residual F = alpha u^e + beta u - m and its derivatives in u and in
  // log s.
  const double d = power<kind>(u, e - 1);
  const double ue = u * d;
  const double F = (alpha * ue + beta * u) - m;
  const double inverseFu = 1 / (alpha * e * d + beta);
  const double Fs = norm * (aboveTwo ? u : ue);
  // u - s u / Fu, formed without cancelling.
  const double slack = aboveTwo ? u * (alpha * e * d) * inverseFu : 0.0;
  return {F * inverseFu, Fs * inverseFu, u * (m - beta * u), m - 2 * beta * u, slack};
}

// The sums of an iteration over the elements' terms, each in index order.
struct Sums {
  double G, eliminated, coupling, squares, largestOwn, largestCoupled, largestSlack;

  explicit Sums(double alpha)
      : G(-alpha), eliminated(0), coupling(0), squares(0), largestOwn(0), largestCoupled(0), largestSlack(0) {}

  void add(const ElementTerms& t, double u) {
    G += t.residualPart;
    eliminated += t.sensitivity * t.own;  // sum of dG/du * F/Fu
    coupling += t.sensitivity * t.coupled;  // sum of dG/du * Fs/Fu
    squares += u * u;
    largestOwn = std::max(largestOwn, std::fabs(t.own));
    largestCoupled = std::max(largestCoupled, std::fabs(t.coupled));
    largestSlack = std::max(largestSlack, t.slack);
  }
};

// Newton's method on the row from the uniformly shrunk start; writes the
// result into x, log s (of the scaled row) into *logNormOut and the counts
// into steps. Each iteration after the first moves every element and takes
// its terms for the next in one pass; whether it is the last is known
// before, from the largest corrections, so the last pass writes the result.
template <bool aboveTwo, PowerKind kind>
bool solveRow(double* x, double* logNormOut, std::int32_t* steps, const ScaledRow& row, double* own,
              double* coupled) {
  const std::int32_t n = row.n;
  const double* magnitudes = row.magnitudes;
  const double* roots = row.roots;
  const double threshold = row.threshold;
  const double e = row.e;

  // Start from the norm of the row shrunk uniformly, exact when all
  // magnitudes are equal, and every element shrunk by the same factor.
  const double shrunk = 1 - threshold / row.dualNorm;
  double logNorm = std::log(shrunk * row.qNorm);
  double norm = std::exp(logNorm);
  // The largest value an element's u can take at the norm exp(logNorm):
  // min(m * overMagnitude, root * overRoot).
  const double inverseThreshold = 1 / threshold;
  const double inverseE = 1 / e;
  const PowerKind rootKind = powerKindOf(inverseE);
  const double inverseFixedRoot = aboveTwo ? 1 / powerOf(rootKind, threshold, inverseE) : 0.0;
  double overMagnitude, overRoot;
  const auto setBounds = [&] {
    overMagnitude = aboveTwo ? 1 / norm : inverseThreshold;
    overRoot = aboveTwo                           ? inverseFixedRoot
               : rootKind == PowerKind::general ? std::exp(-logNorm * inverseE)
                                                : 1 / powerOf(rootKind, norm, inverseE);
  };
  setBounds();
  const auto alphaAt = [&] { return aboveTwo ? threshold : norm; };
  const auto betaAt = [&] { return aboveTwo ? norm : threshold; };

  Sums sums(alphaAt());
  {
    const double alpha = alphaAt(), beta = betaAt();
    const double start = 1 / (aboveTwo ? row.qNorm : row.dualNorm);
    for (std::int32_t j = 0; j < n; ++j) {
      const double m = magnitudes[j];
      // At e = 2 each element's equation is a quadratic: its root at the
      // start's norm, by the form that cancels no digits, saves about one
      // iteration (4.3 to 3.3 per row of 10 at q = 3, 4.5 to 4.0 at q = 1.5),
      // within 5% of the time measured here, since it costs a square root.
      const double u = kind == PowerKind::one
                           ? 2 * m / (beta + std::sqrt(beta * beta + 4 * alpha * m))
                           : std::min(m * start, std::min(m * overMagnitude, roots[j] * overRoot));
      x[j] = u;
      const ElementTerms t = elementTerms<aboveTwo, kind>(m, u, alpha, beta, norm, e);
      own[j] = t.own;
      coupled[j] = t.coupled;
      sums.add(t, u);
    }
  }
  // The move of element j in this iteration, within the safeguards.
  double step = 0.0;
  const auto moved = [&](std::int32_t j) {
    const double u = x[j];
    const double next = u - (own[j] + coupled[j] * step);
    return std::min(std::max(next, smallestElementFactor * u),
                    std::min(magnitudes[j] * overMagnitude, roots[j] * overRoot));
  };

  // Changes are measured in the units of the scaled magnitudes.
  double previousChange = std::numeric_limits<double>::infinity();
  double previousStep = 0.0;
  double stepCap = largestLogStep;
  bool converged = false;
  bool moving = true;
  std::int64_t updates = 0;
  std::int32_t k = 0;
  for (;;) {
    ++k;
    const double Gs = aboveTwo ? -norm * sums.squares : -norm;
    step = -(sums.G - sums.eliminated) / (Gs - sums.coupling);
    // A step that turns back bounds the later ones to half of it, and the
    // bound grows by half again while bounded steps keep their direction:
    // near the dual norm, where the row is shrunk almost to zero, full steps
    // could cycle between two points for all 100 iterations.
    if (k > 1 && step * previousStep < 0) {
      stepCap = std::min(stepCap, 0.5 * std::fabs(previousStep));
    } else if (std::fabs(previousStep) == stepCap && std::fabs(step) > stepCap) {
      stepCap = std::min(largestLogStep, 1.5 * stepCap);
    }
    if (!(std::fabs(step) <= stepCap)) {
      if (step != step) {
        moving = false;
        break;
      }
      step = std::copysign(stepCap, step);
    }
    previousStep = step;
    logNorm += step;
    norm = std::exp(logNorm);
    setBounds();
    updates += row.active;
    // No element moves further than this bound of its correction.
    const double largestMove = sums.largestOwn + sums.largestCoupled * std::fabs(step);
    const double change = std::max(std::fabs(step), largestMove * (aboveTwo ? norm : threshold));
    // A change that does not fall below the one before it is rounding, once
    // it is small or no longer moves the result: where G's slope in log s is
    // small (a threshold small beside the row: 2.5e-11 at a shrinkage of
    // 1e-6; or near the dual norm, where s itself is small and rounding moves
    // log s by up to 1e-4), G's roundings leave log s wandering at that level
    // for all 100 iterations, and no further iteration does better.
    const double resultChange =
        aboveTwo ? norm * (sums.largestOwn + sums.largestSlack * std::fabs(step)) : threshold * largestMove;
    converged = change <= roundingStep ||
                (change * e <= finalStep && change <= previousChange * std::sqrt(previousChange)) ||
                (change >= previousChange && (change * e <= finalStep || resultChange <= stillResult));
    previousChange = change;
    if (converged || k == iterationCap) break;

    const double alpha = alphaAt(), beta = betaAt();
    sums = Sums(alpha);
    for (std::int32_t j = 0; j < n; ++j) {
      const double m = magnitudes[j];
      const double u = moved(j);
      x[j] = u;
      const ElementTerms t = elementTerms<aboveTwo, kind>(m, u, alpha, beta, norm, e);
      own[j] = t.own;
      coupled[j] = t.coupled;
      sums.add(t, u);
    }
  }

  // Below q = 2, x = m - rho u loses m/x of x's digits and s u^e about e of
  // them: each element takes the better, so that x stays accurate relative to
  // itself to e rounding errors, as its gradient term (x/s)^(q-1) needs.
  const PowerOfTwo up(row.scale);
  for (std::int32_t j = 0; j < n; ++j) {
    const double m = magnitudes[j];
    const double u = moving ? moved(j) : x[j];
    double shrunkMagnitude = 0.0;
    if (m == 0) {
      shrunkMagnitude = 0.0;
    } else if (aboveTwo) {
      shrunkMagnitude = up(norm * u);
    } else if (threshold * u <= m - m * inverseE) {
      shrunkMagnitude = up(m - threshold * u);
    } else {
      // Far from underflow the power's own form; near it one exponential,
      // scale included, so that a result in the subnormal range is rounded once.
      shrunkMagnitude = up(norm * (power<kind>(u, e - 1) * u));
      if (!(shrunkMagnitude >= 0x1p-960)) {
        shrunkMagnitude = std::exp((logNorm + e * std::log(u)) + row.scale * std::log(2.0));
      }
    }
    // The minimiser never has an element larger than its value: the bound
    // holds where the scaled powers round past it (an element of 3 beside
    // elements of 1.8e308 came out 3 + 6 ulps).
    if (shrunkMagnitude > std::fabs(row.v[j])) shrunkMagnitude = std::fabs(row.v[j]);
    x[j] = row.v[j] < 0 ? -shrunkMagnitude : shrunkMagnitude;
  }
  *logNormOut = logNorm;
  steps[0] = k;
  steps[1] = saturated(updates);
  return converged;
}

template <bool aboveTwo>
bool solveRowFor(PowerKind kind, double* x, double* logNorm, std::int32_t* steps, const ScaledRow& row,
                 double* own, double* coupled) {
  switch (kind) {
    case PowerKind::zero:
      return solveRow<aboveTwo, PowerKind::zero>(x, logNorm, steps, row, own, coupled);
    case PowerKind::one:
      return solveRow<aboveTwo, PowerKind::one>(x, logNorm, steps, row, own, coupled);
    case PowerKind::two:
      return solveRow<aboveTwo, PowerKind::two>(x, logNorm, steps, row, own, coupled);
    case PowerKind::three:
      return solveRow<aboveTwo, PowerKind::three>(x, logNorm, steps, row, own, coupled);
    case PowerKind::half:
      return solveRow<aboveTwo, PowerKind::half>(x, logNorm, steps, row, own, coupled);
    case PowerKind::threeHalves:
      return solveRow<aboveTwo, PowerKind::threeHalves>(x, logNorm, steps, row, own, coupled);
    case PowerKind::general:
      break;
  }
  return solveRow<aboveTwo, PowerKind::general>(x, logNorm, steps, row, own, coupled);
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
  const PowerOfTwo down(-scale);
  double* magnitudes = scratch;
  double* roots = scratch + n;  // m^(1/e)
  const double top = down(largest);

  const bool aboveTwo = q >= 2;
  const double e = aboveTwo ? q - 1 : 1 / (q - 1);
  const double rootExponent = 1 / e, sumExponent = 1 + e;
  const PowerKind rootKind = powerKindOf(rootExponent), sumKind = powerKindOf(sumExponent);

  // The norms of exponents 1 + 1/e and 1 + e: q and the dual exponent, in the
  // order that q's side decides. The second is taken relative to the largest
  // magnitude, whose term is then 1, so that no sum underflows.
  double smallSum = 0.0;
  double largeSum = 0.0;
  std::int32_t active = 0;
  const double inverseTop = 1 / top;
  const double logTop = std::log(top);
  for (std::int32_t j = 0; j < n; ++j) {
    const double m = down(std::fabs(v[j]));
    magnitudes[j] = m;
    active += m != 0;
    if (rootKind == PowerKind::general && sumKind == PowerKind::general) {
      // Both powers from one logarithm.
      const double logM = std::log(m);
      roots[j] = std::exp(rootExponent * logM);
      smallSum += m * roots[j];
      largeSum += std::exp(sumExponent * (logM - logTop));
    } else {
      roots[j] = powerOf(rootKind, m, rootExponent);
      smallSum += m * roots[j];
      largeSum += powerOf(sumKind, m * inverseTop, sumExponent);
    }
  }
  const double smallNorm = std::pow(smallSum, 1 / (1 + 1 / e));
  const double largeNorm = top * std::pow(largeSum, 1 / (1 + e));
  const double dualNorm = aboveTwo ? smallNorm : largeNorm;
  const double qNorm = aboveTwo ? largeNorm : smallNorm;
  const double threshold = down(rho);
  if (threshold >= dualNorm) return zero();

  const ScaledRow row{v, n, magnitudes, roots, active, threshold, e, scale, qNorm, dualNorm};
  double* own = scratch + 2 * static_cast<std::int64_t>(n);
  double* coupled = scratch + 3 * static_cast<std::int64_t>(n);
  const PowerKind elementKind = powerKindOf(e - 1);
  double logNorm;
  const bool converged = aboveTwo ? solveRowFor<true>(elementKind, x, &logNorm, steps, row, own, coupled)
                                  : solveRowFor<false>(elementKind, x, &logNorm, steps, row, own, coupled);
  *multiplier = std::exp(std::log(rho) + (1 - q) * (logNorm + scale * std::log(2.0)));
  return converged;
}

}  // namespace normprox
