#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "lanes.h"
#include "normprox.h"
#include "report.h"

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

// The partition of the search is the exchange partition: scans from both ends
// of slots b..e, the first magnitude above the pivot from the front swapped
// with the first not above it from the back, and so on, each magnitude handed
// to its accounting as it is placed. Its outcome is fixed by the pivot alone:
// with q = b + (the number of magnitudes <= pivot), the k-th magnitude above
// the pivot in b..q-1 and the k-th not above it counted down from e in q..e
// trade places; the front accounting sees slots b..q-1 in increasing order and
// the back accounting slots e down to q. So the functions below reach that
// arrangement without branching on the data (whose outcomes a processor cannot
// predict) and run the accountings over it afterwards, in those orders.

// Up to this many misplaced slots are listed on each side before swapping.
constexpr std::int32_t swapBlock = 64;

// Arranges slots b..e around `pivot` as the exchange partition does, given
// frontCount, the number of magnitudes <= pivot among them (so the pivot must
// not be NaN). Returns q = b + frontCount, the first slot of the back part.
// The compactions of the search keep one side of this arrangement. Cost O(e - b).
std::int32_t arrange(double* x, std::int32_t b, std::int32_t e, double pivot, std::int32_t frontCount) {
  const std::int32_t q = b + frontCount;
  std::int32_t left[swapBlock];
  std::int32_t right[swapBlock];
  std::int32_t i = b;
  std::int32_t j = e;
  std::int32_t leftCount = 0, leftTaken = 0, rightCount = 0, rightTaken = 0;
  for (;;) {
    if (leftTaken == leftCount) {
      leftCount = leftTaken = 0;
      for (; i < q && leftCount < swapBlock; ++i) {
        left[leftCount] = i;
        leftCount += x[i] > pivot;
      }
    }
    if (rightTaken == rightCount) {
      rightCount = rightTaken = 0;
      for (; j >= q && rightCount < swapBlock; --j) {
        right[rightCount] = j;
        rightCount += !(x[j] > pivot);
      }
    }
    const std::int32_t pairs = std::min(leftCount - leftTaken, rightCount - rightTaken);
    if (pairs == 0) return q;
    for (std::int32_t k = 0; k < pairs; ++k) std::swap(x[left[leftTaken + k]], x[right[rightTaken + k]]);
    leftTaken += pairs;
    rightTaken += pairs;
  }
}

// The number of magnitudes <= pivot in slots b..e.
std::int32_t countNotAbove(const double* x, std::int32_t b, std::int32_t e, double pivot) {
  std::int32_t count = 0;
  for (std::int32_t i = b; i <= e; ++i) count += x[i] <= pivot;
  return count;
}

// The number and the sum of the magnitudes in a range, in the order the
// accountings see them.
struct Tally {
  std::int32_t count = 0;
  double sum = 0.0;

  // Adds m where the test holds: the sum starts at +0 and the magnitudes are
  // positive, so adding +0 elsewhere leaves it as the exchange partition's
  // accountings leave it.
  void addWhere(bool test, double m) {
    count += test;
    sum += test ? m : 0.0;
  }
};

// Finds the root of f(t) = (sum of magnitudes > t) - (their number)*t - z for
// the `count` finite magnitudes in x, which sum to `total` > z and peak at
// `largest`, rearranging them in place; notAboveLambda0 of them are <= lambda0.
// Writes the multiplier and the number of iterations and returns true; returns
// false when a NaN reaches a trial value (sums that overflow). Cost O(count)
// per iteration.
bool searchMultiplier(double* lambda, std::int32_t* iterations, double* x, std::int32_t count,
                      double total, double largest, double z, double lambda0,
                      std::int32_t notAboveLambda0) {
  SearchState s{0.0, total - z, count, largest, -z, 0, 0.0, 0, count - 1};

  if (lambda0 > 0 && lambda0 < largest) {
    const std::int32_t firstAbove = arrange(x, 0, count - 1, lambda0, notAboveLambda0);
    double sumAbove = 0.0;
    for (std::int32_t k = count - 1; k >= firstAbove; --k) sumAbove += x[k];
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

    // The front accounting counts and sums the magnitudes > c, the back one
    // those > d and the others apart; the two run side by side.
    const std::int32_t firstAboveMid =
        arrange(x, s.first, s.last, mid, countNotAbove(x, s.first, s.last, mid));
    // The magnitudes in (c, mid], (mid, d] and (d, hi].
    Tally cToMid, midToD, dToHi;
    std::int32_t front = s.first;
    std::int32_t back = s.last;
    for (; front < firstAboveMid && back >= firstAboveMid; ++front, --back) {
      cToMid.addWhere(x[front] > c, x[front]);
      dToHi.addWhere(x[back] > d, x[back]);
      midToD.addWhere(!(x[back] > d), x[back]);
    }
    for (; front < firstAboveMid; ++front) cToMid.addWhere(x[front] > c, x[front]);
    for (; back >= firstAboveMid; --back) {
      dToHi.addWhere(x[back] > d, x[back]);
      midToD.addWhere(!(x[back] > d), x[back]);
    }
    const std::int32_t nAboveD = dToHi.count + s.nHi;
    const double sumAboveD = dToHi.sum + s.sHi;
    const std::int32_t nAboveMid = midToD.count + nAboveD;
    const double sumAboveMid = midToD.sum + sumAboveD;
    const std::int32_t nAboveC = cToMid.count + nAboveMid;
    const double sumAboveC = cToMid.sum + sumAboveMid;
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
    // The new active range keeps one side of the partition around c (the
    // magnitudes above it, of the front part) or around d (those not above it,
    // of the back part); the accountings have counted both.
    if (fm < 0) {
      s = {c, fc, nAboveC, mid, fm, nAboveMid, sumAboveMid, 0, firstAboveMid - 1};
      s.first = arrange(x, previous.first, firstAboveMid - 1, c, firstAboveMid - previous.first - cToMid.count);
    } else {
      s = {mid, fm, nAboveMid, d, fd, nAboveD, sumAboveD, firstAboveMid, 0};
      s.last = arrange(x, firstAboveMid, previous.last, d, midToD.count) - 1;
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

// How the multiplier of a projection was settled.
enum class Projection {
  inside,     // z covers the sum of the magnitudes: the projection is v itself
  undefined,  // non-finite data, a NaN z, or sums that overflowed
  found,      // the multiplier is in *lambda
};

// The multiplier of the projection of v (n entries) onto the l1 ball of radius
// z >= 0, with x as the working array: the gathering step (branch-free, the
// magnitudes of the non-zero entries into x in index order, their sum in that
// order, the largest, and how many of them are <= lambda0) and the search.
Projection findMultiplier(double* lambda, std::int32_t* iterations, double* x, const double* v,
                          std::int32_t n, double z, double lambda0) {
  std::int32_t count = 0;
  std::int32_t notAboveLambda0 = 0;
  double total = 0.0;
  double largest = 0.0;
  bool finite = true;
  for (std::int32_t i = 0; i < n; ++i) {
    // A zero entry adds +0 to the sum, which leaves it as skipping the entry does.
    const double magnitude = std::fabs(v[i]);
    const bool nonZero = v[i] != 0;
    x[count] = magnitude;
    count += nonZero;
    notAboveLambda0 += nonZero && magnitude <= lambda0;
    total += magnitude;
    largest = magnitude > largest ? magnitude : largest;
    finite = finite && std::isfinite(magnitude);
  }
  if (z >= total) return Projection::inside;
  // The search is defined for finite data only.
  if (!finite || std::isnan(z) ||
      !searchMultiplier(lambda, iterations, x, count, total, largest, z, lambda0, notAboveLambda0)) {
    return Projection::undefined;
  }
  return Projection::found;
}

// The closing step: v - lambda above lambda, v + lambda below -lambda, +0 between.
inline lanes::Pair closing(lanes::Pair v, lanes::Pair lambda) {
  const lanes::Pair zero = lanes::broadcast(0.0);
  return lanes::choose(v > lambda, v - lambda, lanes::choose(v < -lambda, v + lambda, zero));
}

}  // namespace

void projectL1Ball(double* x, double* multiplier, std::int32_t* steps, const double* v,
                   std::int32_t n, double z, double lambda0, const ReportSink& sink) {
  if (z < 0) {
    deliverReport(sink, Rule::maxNorm, "\n z should be nonnegative!");
    return;
  }
  double lambda = 0.0;
  std::int32_t iterations = 0;
  switch (findMultiplier(&lambda, &iterations, x, v, n, z, lambda0)) {
    case Projection::inside:
      std::copy(v, v + n, x);
      *multiplier = 0.0;
      *steps = 0;
      return;
    case Projection::undefined:
      std::fill(x, x + n, notANumber);
      *multiplier = notANumber;
      *steps = 0;
      return;
    case Projection::found:
      lanes::write<false>(x, n, [&](std::int32_t i, bool pair) {
        return closing(lanes::at(v, i, pair), lanes::broadcast(lambda));
      });
      *multiplier = lambda;
      *steps = iterations;
      return;
  }
}

// x = v - projectL1Ball(v, z), with the subtraction fused into the
// projection's closing step: each entry still takes both roundings.
void shrinkMaxNorm(double* x, double* multiplier, std::int32_t* steps, const double* v,
                   std::int32_t n, double z, double lambda0, const ReportSink& sink) {
  steps[0] = 0;
  steps[1] = 0;
  if (z < 0) {
    // The projection reports and writes nothing; with a negative
    // weight on the max norm the objective has no minimiser: report that as
    // NaN rather than a plausible-looking row.
    projectL1Ball(x, multiplier, steps, v, n, z, lambda0, sink);
    std::fill(x, x + n, notANumber);
    *multiplier = notANumber;
    return;
  }
  double lambda = 0.0;
  std::int32_t iterations = 0;
  switch (findMultiplier(&lambda, &iterations, x, v, n, z, lambda0)) {
    case Projection::inside:
      // The projection is v itself.
      lanes::write<false>(x, n, [&](std::int32_t i, bool pair) {
        const lanes::Pair entry = lanes::at(v, i, pair);
        return entry - entry;
      });
      *multiplier = 0.0;
      return;
    case Projection::undefined:
      // The NaN comes from memory, as the projection's NaN row would: v minus
      // a NaN constant may be compiled as v plus its negation, a NaN of the
      // other sign.
      std::fill(x, x + n, notANumber);
      lanes::write<false>(x, n, [&](std::int32_t i, bool pair) {
        return lanes::at(v, i, pair) - lanes::at(x, i, pair);
      });
      *multiplier = notANumber;
      return;
    case Projection::found:
      lanes::write<false>(x, n, [&](std::int32_t i, bool pair) {
        const lanes::Pair entry = lanes::at(v, i, pair);
        return entry - closing(entry, lanes::broadcast(lambda));
      });
      *multiplier = lambda;
      steps[0] = iterations;
      return;
  }
}

}  // namespace normprox
