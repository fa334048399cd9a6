#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "console.h"
#include "normprox.h"

namespace normprox {
namespace {

constexpr double tolerance = 1e-8;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// In exact arithmetic every iteration at least halves the bracket, so a search
// that makes progress ends long before this (2098 halvings take the widest
// double bracket to zero); the cap only ends one that rounding keeps cycling.
constexpr std::int32_t searchIterationCap = 4096;

// The bracket [lo, hi] on the multiplier with f at both ends, the number of
// magnitudes above each end and their sum above hi, and the active range
// first..last of the working array: the magnitudes in (lo, hi].
struct SearchState {
  double lo, fLo;
  std::int32_t nLo;
  double hi, fHi;
  std::int32_t nHi;
  double sHi;
  std::int32_t first, last;

  bool operator==(const SearchState& other) const {
    return lo == other.lo && fLo == other.fLo && nLo == other.nLo && hi == other.hi &&
           fHi == other.fHi && nHi == other.nHi && sHi == other.sHi && first == other.first &&
           last == other.last;
  }
};

// Partitions slots b..e of x around `pivot`: magnitudes <= pivot to the front,
// the others to the back, each handed to its accounting once, as it is placed.
// A NaN pivot would stop both scans at the same slot for ever, so it must not be NaN.
// Returns the first slot of the back part. Cost O(e - b).
template <typename FrontAccounting, typename BackAccounting>
std::int32_t exchangePartition(double* x, std::int32_t b, std::int32_t e, double pivot,
                               FrontAccounting&& front, BackAccounting&& back) {
  std::int32_t i = b;
  std::int32_t j = e;
  do {
    while (i <= e && x[i] <= pivot) front(x[i++]);
    while (j >= b && x[j] > pivot) back(x[j--]);
    if (i < j) {
      back(x[i]);
      front(x[j]);
      std::swap(x[i], x[j]);
      ++i;
      --j;
    }
  } while (i <= j);
  return i;
}

// Drops the magnitudes <= threshold from slots b..e by moving kept ones over
// them from the back; returns the first of the retained slots, which run to e.
std::int32_t dropNotAbove(double* x, std::int32_t b, std::int32_t e, double threshold) {
  std::int32_t i = b;
  std::int32_t j = e;
  do {
    while (i <= e && x[i] <= threshold) ++i;
    while (j >= b && x[j] > threshold) --j;
    if (i < j) x[j--] = x[i++];
  } while (i <= j);
  return i;
}

// Drops the magnitudes > threshold from slots b..e by moving kept ones over
// them from the front; returns the last of the retained slots, which start at b.
std::int32_t dropAbove(double* x, std::int32_t b, std::int32_t e, double threshold) {
  std::int32_t i = b;
  std::int32_t j = e;
  do {
    while (i <= e && x[i] <= threshold) ++i;
    while (j >= b && x[j] > threshold) --j;
    if (i < j) x[i++] = x[j--];
  } while (i <= j);
  return j;
}

// Finds the root of f(t) = (sum of magnitudes > t) - (their number)*t - z for
// the `count` finite magnitudes in x, which sum to `total` > z and peak at
// `largest`, rearranging them in place. Writes the multiplier and the number of
// iterations and returns true; returns false when a NaN reaches a trial value
// (sums that overflow). Cost O(count) per iteration.
bool searchMultiplier(double* lambda, std::int32_t* iterations, double* x, std::int32_t count,
                      double total, double largest, double z, double lambda0) {
  SearchState s{0.0, total - z, count, largest, -z, 0, 0.0, 0, count - 1};

  if (lambda0 > 0 && lambda0 < largest) {
    double sumAbove = 0.0;
    const std::int32_t firstAbove = exchangePartition(
        x, 0, count - 1, lambda0, [](double) {}, [&sumAbove](double m) { sumAbove += m; });
    const std::int32_t nAbove = count - firstAbove;
    const double g = (sumAbove - nAbove * lambda0) - z;
    if (g < 0) {
      s.hi = lambda0;
      s.fHi = g;
      s.nHi = nAbove;
      s.sHi = sumAbove;
      s.last = firstAbove - 1;
      if (firstAbove == 0) {
        *lambda = (sumAbove - z) / nAbove;
        *iterations = 0;
        return true;
      }
    } else {
      s.lo = lambda0;
      s.fLo = g;
      s.nLo = nAbove;
      s.first = firstAbove;
    }
    if (std::fabs(g) < tolerance) {
      *lambda = lambda0;
      *iterations = 0;
      return true;
    }
  }

  for (std::int32_t iteration = 1;; ++iteration) {
    *iterations = iteration;
    // Newton steps from both ends bound the root from below, the secant through
    // them from above.
    double c = s.fLo / s.nLo + s.lo;
    if (s.nHi != 0) {
      const double fromHi = s.fHi / s.nHi + s.hi;
      if (fromHi > c) c = fromHi;
    }
    double d = s.hi - ((s.hi - s.lo) * s.fHi) / (s.fHi - s.fLo);
    if (std::isinf(d)) {
      // Past about 1e154 the product overflows and d would leave the bracket;
      // dividing first keeps it inside (the quotient lies in [0, 1]).
      d = s.hi - (s.hi - s.lo) * (s.fHi / (s.fHi - s.fLo));
    }
    if (std::fabs(c - d) <= tolerance) {
      *lambda = c;
      return true;
    }
    double mid = (d + c) * 0.5;
    // Past about 9e307 the sum overflows; halving first keeps the midpoint.
    if (std::isinf(mid)) mid = d * 0.5 + c * 0.5;
    if (!std::isfinite(mid)) {
      // c is infinite or NaN only when the magnitudes' sums overflowed. Else d
      // is: rounding has left f equal at both ends, so the bracket can shrink
      // no further and c stands, as for a stalled search.
      if (!std::isfinite(c)) return false;
      *lambda = c;
      return true;
    }

    std::int32_t k1 = 0, k2 = 0, k3 = 0;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    const std::int32_t firstAboveMid = exchangePartition(
        x, s.first, s.last, mid,
        [&](double m) {
          if (m > c) {
            ++k1;
            s1 += m;
          }
        },
        [&](double m) {
          if (m > d) {
            ++k3;
            s3 += m;
          } else {
            ++k2;
            s2 += m;
          }
        });
    const std::int32_t nAboveD = k3 + s.nHi;
    const double sumAboveD = s3 + s.sHi;
    const std::int32_t nAboveMid = k2 + nAboveD;
    const double sumAboveMid = s2 + sumAboveD;
    const std::int32_t nAboveC = k1 + nAboveMid;
    const double sumAboveC = s1 + sumAboveMid;
    const double fd = (sumAboveD - nAboveD * d) - z;
    const double fm = (sumAboveMid - nAboveMid * mid) - z;
    const double fc = (sumAboveC - nAboveC * c) - z;
    if (std::fabs(fm) < tolerance) {
      *lambda = mid;
      return true;
    }
    if (std::fabs(fd) < tolerance) {
      *lambda = d;
      return true;
    }
    if (std::fabs(fc) < tolerance) {
      *lambda = c;
      return true;
    }

    const SearchState previous = s;
    if (fm < 0) {
      s = {c, fc, nAboveC, mid, fm, nAboveMid, sumAboveMid, 0, firstAboveMid - 1};
      s.first = dropNotAbove(x, previous.first, firstAboveMid - 1, c);
    } else {
      s = {mid, fm, nAboveMid, d, fd, nAboveD, sumAboveD, firstAboveMid, 0};
      s.last = dropAbove(x, firstAboveMid, previous.last, d);
    }
    if (s.first > s.last) {
      // No magnitude left inside the bracket: f is linear across it. Rounding
      // at large magnitudes can carry c above every magnitude, leaving none
      // above mid; c is then the multiplier, as for a stalled search.
      *lambda = nAboveMid > 0 ? (sumAboveMid - z) / nAboveMid : c;
      return true;
    }
    // Far from zero the spacing of doubles exceeds the tolerance, and rounding
    // can then hold every test above while the state repeats itself.
    if (s == previous || iteration == searchIterationCap) {
      *lambda = c;
      return true;
    }
  }
}

}  // namespace

void projectL1Ball(double* x, double* multiplier, std::int32_t* steps, const double* v,
                   std::int32_t n, double z, double lambda0) {
  if (z < 0) {
    mexPrintf("\n z should be nonnegative!");
    return;
  }

  std::int32_t count = 0;
  double total = 0.0;
  double largest = 0.0;
  bool finite = true;
  for (std::int32_t i = 0; i < n; ++i) {
    if (v[i] == 0) continue;
    const double magnitude = std::fabs(v[i]);
    x[count++] = magnitude;
    total += magnitude;
    if (magnitude > largest) largest = magnitude;
    if (!std::isfinite(magnitude)) finite = false;
  }

  if (z >= total) {
    for (std::int32_t i = 0; i < n; ++i) x[i] = v[i];
    *multiplier = 0.0;
    *steps = 0;
    return;
  }

  double lambda = 0.0;
  std::int32_t iterations = 0;
  if (!finite || std::isnan(z) ||
      !searchMultiplier(&lambda, &iterations, x, count, total, largest, z, lambda0)) {
    // The search is defined for finite data only; the row has no meaningful result.
    for (std::int32_t i = 0; i < n; ++i) x[i] = notANumber;
    *multiplier = notANumber;
    *steps = 0;
    return;
  }

  for (std::int32_t i = 0; i < n; ++i) {
    if (v[i] > lambda) {
      x[i] = v[i] - lambda;
    } else if (v[i] < -lambda) {
      x[i] = v[i] + lambda;
    } else {
      x[i] = 0.0;
    }
  }
  *multiplier = lambda;
  *steps = iterations;
}

void shrinkMaxNorm(double* x, double* multiplier, std::int32_t* steps, const double* v,
                   std::int32_t n, double z, double lambda0) {
  std::int32_t iterations = 0;
  projectL1Ball(x, multiplier, &iterations, v, n, z, lambda0);
  if (z < 0) {
    // The projection wrote nothing, and with a negative weight on the max norm
    // the objective has no minimiser: report that as NaN rather than a
    // plausible-looking row.
    for (std::int32_t i = 0; i < n; ++i) x[i] = notANumber;
    *multiplier = notANumber;
  } else {
    for (std::int32_t i = 0; i < n; ++i) x[i] = v[i] - x[i];
  }
  steps[0] = iterations;
  steps[1] = 0;
}

}  // namespace normprox
