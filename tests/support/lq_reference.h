#pragma once
// The q-norm shrinkage of one row in long double, by plain bisection, for the
// tests and the accuracy table to measure the kernels against: the minimiser
// of 1/2 ||x - v||^2 + rho ||x||_q for 1 < q < inf. Slow (about 85^2 powl per
// element) and independent of the kernels' methods: the norm s = ||x||_q is
// bisected on log s until sum (x_j/s)^q = 1, and each element's equation
//   x + rho (x/s)^(q-1) = |v_j|
// on log x, so that roots far below the smallest double are found as well.
// Also the optimality residual of a double result.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace lqreference {

using Long = long double;

// log of a long double far below any root that matters here.
constexpr Long logFloor = -11400;

// (sum (|a_j|/largest)^p)^(1/p) * largest.
inline Long norm(const std::vector<Long>& a, Long p) {
  Long largest = 0;
  for (Long value : a) largest = std::max(largest, std::fabs(value));
  if (largest == 0) return 0;
  Long sum = 0;
  for (Long value : a) sum += std::pow(std::fabs(value) / largest, p);
  return largest * std::pow(sum, 1 / p);
}

inline std::vector<Long> widen(const std::vector<double>& v) { return std::vector<Long>(v.begin(), v.end()); }

// The root of an increasing f in [lo, hi], f(lo) <= 0 <= f(hi), to a width of
// 1e-21 (relative beyond 1); infinite values of f are bisected past.
template <typename Function>
Long rootOf(Function f, Long lo, Long hi) {
  Long fLo = f(lo), fHi = f(hi);
  int lastMoved = 0;
  for (int it = 0; it < 600 && hi - lo > 1e-21L * std::max<Long>(1, std::fabs(hi)); ++it) {
    Long mid = (lo + hi) / 2;
    // Ends that are neighbours can move no more: the width asked for is
    // finer than a long double's spacing beyond 1e-2, and the remaining
    // steps (most of the 600) could only land on an end. 8x faster.
    if (!(mid > lo && mid < hi)) break;
    if (it % 3 != 2 && std::isfinite(fLo) && std::isfinite(fHi) && fHi > fLo) {
      const Long secant = lo - fLo * ((hi - lo) / (fHi - fLo));
      if (secant > lo && secant < hi) mid = secant;
    }
    const Long fMid = f(mid);
    if (fMid > 0) {
      hi = mid;
      fHi = fMid;
      if (lastMoved == 1) fLo /= 2;
      lastMoved = 1;
    } else if (fMid < 0) {
      lo = mid;
      fLo = fMid;
      if (lastMoved == -1) fHi /= 2;
      lastMoved = -1;
    } else {
      return mid;
    }
  }
  return (lo + hi) / 2;
}

inline std::vector<double> shrink(const std::vector<double>& v, double rho, double q) {
  const std::size_t n = v.size();
  std::vector<double> result(n, 0.0);
  const std::vector<Long> wide = widen(v);
  const Long Q = q;
  if (static_cast<Long>(rho) >= norm(wide, Q / (Q - 1))) return result;
  std::vector<Long> x(n);
  // 1 - sum (x_j/s)^q with every element solved for the norm e^logNorm:
  // increasing in log s.
  const auto shortfall = [&](Long logNorm) {
    Long total = 0;
    for (std::size_t j = 0; j < n; ++j) {
      const Long m = std::fabs(wide[j]);
      x[j] = 0;
      if (m == 0) continue;
      // Newton on log x from the right of the root, where the convex and
      // increasing residual makes every step land right of it again.
      Long logX = std::min(std::log(m), logNorm + std::log(m / rho) / (Q - 1));
      for (int it = 0; it < 400; ++it) {
        const Long power = rho * std::exp((Q - 1) * (logX - logNorm));
        const Long step = (std::exp(logX) + power - m) / (std::exp(logX) + (Q - 1) * power);
        logX -= step;
        if (!(std::fabs(step) > 1e-21L * std::max<Long>(1, std::fabs(logX)))) break;
      }
      x[j] = std::exp(logX);
      total += std::exp(Q * (logX - logNorm));
    }
    return 1 - total;
  };
  // x <= |v| elementwise, so s <= ||v||_q.
  const Long logUpper = std::log(norm(wide, Q)) + 1e-6L;
  Long logLower = logUpper - 64;
  while (logLower > logFloor / 2 && shortfall(logLower) > 0) logLower = 2 * logLower - logUpper;
  shortfall(rootOf(shortfall, std::max(logLower, logFloor / 2), logUpper));
  for (std::size_t j = 0; j < n; ++j) result[j] = static_cast<double>(v[j] < 0 ? -x[j] : x[j]);
  return result;
}

// ||x - y||_2 / ||y||_2, or ||x||_2 when y is zero.
inline double relativeError(const std::vector<double>& x, const std::vector<double>& y) {
  Long difference = 0, size = 0;
  for (std::size_t j = 0; j < y.size(); ++j) {
    difference += (static_cast<Long>(x[j]) - y[j]) * (static_cast<Long>(x[j]) - y[j]);
    size += static_cast<Long>(y[j]) * y[j];
  }
  return static_cast<double>(size == 0 ? std::sqrt(difference) : std::sqrt(difference / size));
}

// The optimality residual of x for 1/2 ||x - v||^2 + rho ||x||_q, relative to
// ||v||_2: the 2-norm of the gradient x - v + rho sign(x) (|x|/||x||_q)^(q-1)
// for x != 0, each element taken at the best point within half a unit in the
// last place of x_j (0 when the gradient changes sign there), since a double
// near the subnormal range or at 0 holds few of the root's digits; for x = 0,
// how far ||v||_(q/(q-1)) exceeds rho.
inline double optimalityResidual(const std::vector<double>& x, const std::vector<double>& v, double rho,
                                 double q) {
  const std::vector<Long> wideX = widen(x), wideV = widen(v);
  const Long Q = q;
  const Long size = norm(wideV, 2);
  if (size == 0) return static_cast<double>(norm(wideX, 2));
  const Long s = norm(wideX, Q);
  if (s == 0) return static_cast<double>(std::max<Long>(0, norm(wideV, Q / (Q - 1)) - rho) / size);
  Long squares = 0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    if (x[j] != 0 && std::signbit(x[j]) != std::signbit(v[j])) {
      squares += wideX[j] * wideX[j] + wideV[j] * wideV[j];
      continue;
    }
    const double magnitude = std::fabs(x[j]);
    const Long halfUnit = (static_cast<Long>(std::nextafter(magnitude, DBL_MAX)) - magnitude) / 2;
    const auto gradient = [&](Long at) { return at - std::fabs(wideV[j]) + rho * std::pow(at / s, Q - 1); };
    const Long below = gradient(std::max<Long>(0, magnitude - halfUnit));
    const Long above = gradient(magnitude + halfUnit);
    const Long best = (below <= 0 && above >= 0) ? 0 : std::min(std::fabs(below), std::fabs(above));
    squares += best * best;
  }
  return static_cast<double>(std::sqrt(squares) / size);
}

}  // namespace lqreference
