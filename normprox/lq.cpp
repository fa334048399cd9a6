#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "accurate.h"
#include "lq_row.h"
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
void negateFlagged(double* values, const std::int32_t* negated, std::int32_t n) {
  for (std::int32_t j = 0; j < n; ++j) {
    if (negated[j] == 1) values[j] = -values[j];
  }
}

// One solve of x + c*x^(p-1) = v, as solvePowerRoot describes it, in parts
// that solves side by side can take in turns: start, then evaluate (the power
// at the current point) and settle (its residual), then update, evaluate and
// settle again until a part reports the solve done. A lone solve that takes
// the parts in that order makes the same power evaluations as its loop would.
// Solves side by side let the processor overlap their evaluations, which a
// lone solve's chain of updates cannot.
class RootSolve {
 public:
  // Sets up the solve; false for the shortcuts v == 0 and c == 0, whose root
  // is then final, with no update.
  bool start(double v, double p, double c, double x0) {
    v_ = v;
    p_ = p;
    c_ = c;
    updates_ = 0;
    if (v == 0) {
      x_ = 0.0;
      return false;
    }
    if (c == 0) {
      x_ = v;
      return false;
    }
    x_ = (v > x0 && x0 > 0) ? x0 : v;
    exponent_ = p - 1;
    slope_ = exponent_ * c;
    return true;
  }

  void evaluate() { d_ = std::pow(x_, exponent_); }

  // The residual at the evaluated point; after an update, true when it meets
  // the tolerance or the updates reach the cap (which is reported to sink).
  bool settle(const ReportSink& sink) {
    g_ = d_ * c_ + x_ - v_;
    if (updates_ == 0) return false;
    if (std::fabs(g_) <= tolerance) return true;
    if (updates_ == iterationCap) {
      // Past about 1e8 the spacing of doubles exceeds the tolerance; the last
      // iterate is then the best answer there is.
      deliverReport(sink, Rule::generalQ,
                    "\n The number of steps exceed %d, in finding the root for f(x)= x + c x^{p-1} - v, 0< x< v.",
                    iterationCap);
      deliverReport(sink, Rule::generalQ, "%s", contactLine);
      return true;
    }
    return false;
  }

  // One Newton update with its safeguard; true when the root lies below the
  // floor, which ends the solve there.
  bool update() {
    ++updates_;
    // d is x^(p-1), so it serves the derivative 1 + (p-1)*c*x^(p-2) as well.
    x_ = x_ - g_ / (slope_ * d_ / x_ + 1);
    if (p_ > 2) {
      if (x_ > v_) x_ = v_;
    } else if (x_ < 0 || x_ > v_ || (x_ == 0 && v_ > tolerance)) {
      // Below p = 2 the residual is concave and an update from above the root
      // can overshoot past zero. Landing on 0 exactly would make the next
      // derivative 0/0, unless 0 already meets the tolerance (v <= 1e-8).
      x_ = positiveFloor;
      if (c_ * std::pow(positiveFloor, exponent_) + positiveFloor - v_ > 0) return true;
    }
    return false;
  }

  double root() const { return x_; }
  std::int32_t updates() const { return updates_; }

 private:
  double v_, p_, c_, exponent_, slope_, x_, d_, g_;
  std::int32_t updates_;
};

// Solves every element's equation for the multiplier t, warm-started from x,
// into x, several elements side by side in rounds: the updates of all of them,
// then their power evaluations back to back, then their residuals. Each
// element's own sequence is unchanged. Returns the largest change of an
// element and adds the updates made to *updates; neither depends on the order
// in which the solves finish, and the failure reports of solves read alike.
double solveElements(double* x, const double* v, std::int32_t n, double q, double t,
                     std::int64_t* updates, const ReportSink& sink) {
  constexpr int width = 4;
  RootSolve solves[width];
  std::int32_t element[width];
  bool updating[width];  // else the slot's point awaits its evaluation
  std::int32_t next = 0;
  double largestChange = 0.0;
  const auto finish = [&](const RootSolve& solve, std::int32_t j) {
    const double change = std::fabs(solve.root() - x[j]);
    if (change > largestChange) largestChange = change;
    *updates += solve.updates();
    x[j] = solve.root();
  };
  // Starts the next element that needs an evaluation in slot s; false when
  // none is left.
  const auto refill = [&](int s) {
    while (next < n) {
      const std::int32_t j = next++;
      if (solves[s].start(v[j], q, t, x[j])) {
        element[s] = j;
        updating[s] = false;
        return true;
      }
      finish(solves[s], j);
    }
    return false;
  };
  int busy = 0;
  while (busy < width && refill(busy)) ++busy;
  while (busy > 0) {
    bool done[width] = {};
    for (int s = 0; s < busy; ++s) {
      if (updating[s]) done[s] = solves[s].update();
    }
    for (int s = 0; s < busy; ++s) {
      if (!done[s]) solves[s].evaluate();
    }
    for (int s = 0; s < busy; ++s) {
      if (!done[s]) done[s] = solves[s].settle(sink);
      updating[s] = true;
    }
    for (int s = 0; s < busy;) {
      if (done[s]) {
        finish(solves[s], element[s]);
        if (!refill(s)) {
          // The last busy slot takes this one's place.
          --busy;
          solves[s] = solves[busy];
          element[s] = element[busy];
          updating[s] = updating[busy];
          done[s] = done[busy];
          continue;
        }
      }
      ++s;
    }
  }
  return largestChange;
}

}  // namespace

void solvePowerRoot(double* root, std::int32_t* steps, double v, double p, double c, double x0,
                    const ReportSink& sink) {
  RootSolve solve;
  if (solve.start(v, p, c, x0)) {
    solve.evaluate();
    solve.settle(sink);
    while (!solve.update()) {
      solve.evaluate();
      if (solve.settle(sink)) break;
    }
  }
  *root = solve.root();
  *steps = solve.updates();
}

double powerNorm(const double* x, double p, std::int32_t n) {
  double sum = 0.0;
  for (std::int32_t j = 0; j < n; ++j) sum += std::pow(x[j], p);
  return std::pow(sum, 1 / p);
}

void shrinkLq(double* x, double* multiplier, std::int32_t* steps, double* v, std::int32_t n,
              double rho, double q, const ReportSink& sink) {
  std::vector<std::int32_t> negated(static_cast<std::size_t>(n > 0 ? n : 0));
  shrinkLq(x, multiplier, steps, v, n, rho, q, negated.data(), sink);
}

void shrinkLq(double* x, double* multiplier, std::int32_t* steps, double* v, std::int32_t n,
              double rho, double q, std::int32_t* negated, const ReportSink& sink) {
  double reached;
  std::int32_t counts[2];
  if (shrinkLqRow(x, &reached, counts, v, n, rho, q, negated, sink).capped) return;
  *multiplier = reached;
  steps[0] = counts[0];
  steps[1] = counts[1];
}

LqEnd shrinkLqRow(double* x, double* multiplier, std::int32_t* steps, double* v, std::int32_t n, double rho,
                  double q, std::int32_t* negated, const ReportSink& sink) {
  const double dualExponent = 1 / (1 - 1 / q);

  double dualSum = 0.0;
  double hi = 0.0;
  // Starts at 1e10, not infinity: when every magnitude exceeds it the bracket
  // is merely wider than it need be.
  double lo = 1e10;
  for (std::int32_t j = 0; j < n; ++j) {
    x[j] = 0.0;
    negated[j] = 0;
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
  // Far from magnitude 1, and near q = 1 where the dual exponent is large,
  // the sum of powers can leave the normal range, and with it every decision
  // taken from it (it once gave NaN, zero or silently wrong rows). Those rows
  // go to the accurate rule, which works on magnitudes scaled to at most 1;
  // rows whose largest power overflows above q = 2 keep the maximum norm.
  const bool sumOutOfRange = hi > 0 && hi <= DBL_MAX && (dualSum > DBL_MAX || dualSum < DBL_MIN);
  if (sumOutOfRange && !(q > 2 && rho > 0 && (q - 1) * std::log(hi) >= logarithmLimit)) {
    negateFlagged(v, negated, n);
    if (!shrinkLqAccurate(x, multiplier, steps, v, n, rho, q)) {
      deliverReport(sink, Rule::generalQ,
                    "\n The accurate general-q rule did not converge on a row whose powers leave the range of doubles.");
      deliverReport(sink, Rule::generalQ, "%s", contactLine);
    }
    return {Rule::accurate, false};
  }
  const double dualNorm = std::pow(dualSum, 1 / dualExponent);
  if (rho >= dualNorm) {
    negateFlagged(v, negated, n);
    *multiplier = 0.0;
    steps[0] = steps[1] = 0;
    return {Rule::generalQ, false, true};
  }

  // The multiplier for a magnitude u alone; it varies as u^(2-q), so the
  // extreme magnitudes bracket the multiplier of the row.
  const double a = (dualNorm - rho) / dualNorm;
  const double b = 1 - a;
  const auto multiplierFor = [&](double u) { return (b * u) / std::pow(a * u, q - 1); };
  // The bracket [lowEnd, highEnd] on the multiplier (the report calls its
  // ends c1 and c2).
  double lowEnd;
  double highEnd;
  if (q > 2) {
    // The q-norm is then as good as the maximum norm. The second test catches
    // rows whose largest magnitude overflows x^(q-1) in its first solve, which
    // would make that element NaN (a positive threshold makes t positive).
    if (std::log(b * lo) - (q - 1) * std::log(a * lo) >= logarithmLimit ||
        (rho > 0 && (q - 1) * std::log(hi) >= logarithmLimit)) {
      negateFlagged(v, negated, n);
      shrinkMaxNorm(x, multiplier, steps, v, n, rho, 0.0, sink);
      return {Rule::maxNorm, false};
    }
    lowEnd = multiplierFor(hi);
    highEnd = multiplierFor(lo);
  } else {
    lowEnd = multiplierFor(lo);
    highEnd = multiplierFor(hi);
  }

  double t = std::fabs(lowEnd - highEnd) <= tolerance ? lowEnd : (lowEnd + highEnd) * 0.5;
  // Set when the last bracket update raised lowEnd; the start counts as raised.
  bool raisedLast = true;
  // At most 1000 updates per solve and 1000 steps of n < 2^31 solves: no
  // overflow here, but more than an int32 step record holds.
  std::int64_t updates = 0;
  std::int32_t k = 0;
  bool capped = false;
  for (;;) {
    ++k;
    const double largestChange = solveElements(x, v, n, q, t, &updates, sink);
    const double f = std::pow(powerNorm(x, q, n), 1 - q) * rho - t;
    if (std::fabs(f) <= tolerance || std::fabs(lowEnd - highEnd) <= tolerance) break;
    // Elements that no longer move end the search once f changes sign against
    // the last bracket update.
    if (f > 0) {
      if (largestChange <= tolerance && !raisedLast) break;
      lowEnd = t;
      raisedLast = true;
    } else {
      if (largestChange <= tolerance && raisedLast) break;
      highEnd = t;
      raisedLast = false;
    }
    t = (lowEnd + highEnd) * 0.5;
    if (k == iterationCap) {
      if (highEnd * tolerance >= std::fabs(lowEnd - highEnd)) break;
      deliverReport(sink, Rule::generalQ, "\n The number of bisection steps exceed %d.", iterationCap);
      deliverReport(sink, Rule::generalQ, "\n c1=%e, c2=%e, x_diff=%e, f=%e", lowEnd, highEnd, largestChange, f);
      deliverReport(sink, Rule::generalQ, "%s", contactLine);
      capped = true;
      break;
    }
  }
  // A root solve that ends an ulp past its element's value would move the
  // element away from zero, as no proximal step does (seen at magnitudes near
  // 1e307 with a threshold near 1e-154); elsewhere this changes nothing.
  for (std::int32_t j = 0; j < n; ++j) {
    if (x[j] > v[j]) x[j] = v[j];  // a NaN stays, for the checks after it
  }
  negateFlagged(x, negated, n);
  negateFlagged(v, negated, n);
  *multiplier = t;
  steps[0] = k;
  steps[1] = updates < std::numeric_limits<std::int32_t>::max()
                 ? static_cast<std::int32_t>(updates)
                 : std::numeric_limits<std::int32_t>::max();
  return {Rule::generalQ, capped};
}

}  // namespace normprox

namespace normprox {
namespace {

// The scratch values per element: one for the certificate's powers or the
// accurate solution, four for the accurate rule's own.
constexpr std::size_t certifiedScratchPerValue = 5;

// A bound on ||x - x*||_2, x* the minimiser for the row v: the Euclidean norm
// of the residual r = x + rho * grad ||x||_q - v of the optimality conditions.
// x is then the exact minimiser for v + r, and the minimiser moves no further
// than its data (the map is nonexpansive), so the bound is rigorous up to the
// few roundings of each r_j. Infinite when x is all zero or not finite.
// Costs one power per element (the rule itself takes tens to hundreds);
// `powers` holds n doubles.
double residualBound(const double* x, const double* v, std::int32_t n, double rho, double q, double* powers) {
  double largestX = 0.0, largestV = 0.0;
  for (std::int32_t j = 0; j < n; ++j) {
    const double magnitude = std::fabs(x[j]);
    if (!(magnitude <= DBL_MAX)) return std::numeric_limits<double>::infinity();
    largestX = std::max(largestX, magnitude);
    largestV = std::max(largestV, std::fabs(v[j]));
  }
  if (largestX == 0) return std::numeric_limits<double>::infinity();
  // With w_j = |x_j| / max|x|, the gradient's element j is
  // sign(x_j) w_j^(q-1) (sum of w^q)^(-(q-1)/q): no power can overflow.
  const double exponent = q - 1;
  double powerSum = 0.0;
  const auto powersBy = [&](auto power) {
    for (std::int32_t j = 0; j < n; ++j) {
      const double ratio = std::fabs(x[j]) / largestX;
      powers[j] = power(ratio);
      powerSum += powers[j] * ratio;
    }
  };
  // The common q take a square root or products instead of pow: 2.6 ms
  // against 17 ms per 10^6 elements here, 1.1% of the rule's time on a row of
  // 10^6 at q = 1.5. The certificate only decides; no result comes from it.
  if (exponent == 0.5) {
    powersBy([](double r) { return std::sqrt(r); });
  } else if (exponent == 2) {
    powersBy([](double r) { return r * r; });
  } else if (exponent == 3) {
    powersBy([](double r) { return r * r * r; });
  } else {
    powersBy([exponent](double r) { return std::pow(r, exponent); });
  }
  const double gradientScale = rho * std::pow(powerSum, -exponent / q);
  // Squares in units of the row's largest value, so that none overflows.
  const double unit = std::max(largestX, largestV);
  double squares = 0.0;
  for (std::int32_t j = 0; j < n; ++j) {
    const double residual = ((x[j] + std::copysign(gradientScale * powers[j], x[j])) - v[j]) / unit;
    squares += residual * residual;
  }
  return std::sqrt(squares) * unit;
}

// The report lines of one row, held until it is known whether its result is
// kept. A line that cannot be held, for want of memory, is handed on at once,
// after those held before it, and so are the row's later lines.
class HeldReports {
 public:
  explicit HeldReports(const ReportSink& outer) : outer_(outer) {}
  ReportSink sink() { return {hold, this}; }

  void handOn() {
    for (const Line& line : lines_) outer_.deliver(outer_.state, Report{line.rule, line.row, line.text.c_str()});
    lines_.clear();
  }

 private:
  struct Line {
    Rule rule;
    std::int32_t row;
    std::string text;
  };

  static void hold(void* state, const Report& report) {
    HeldReports& self = *static_cast<HeldReports*>(state);
    if (!self.passingThrough_) {
      try {
        self.lines_.push_back({report.rule, report.row, report.text});
        return;
      } catch (...) {
        self.handOn();
        self.passingThrough_ = true;
      }
    }
    self.outer_.deliver(self.outer_.state, report);
  }

  const ReportSink& outer_;
  std::vector<Line> lines_;
  bool passingThrough_ = false;
};

}  // namespace

CertifiedScratch::CertifiedScratch(std::int32_t length)
    : signFlags_(static_cast<std::size_t>(length > 0 ? length : 0)),
      values_(certifiedScratchPerValue * static_cast<std::size_t>(length > 0 ? length : 0)) {}

LqEnd shrinkLqCertified(double* x, double* multiplier, std::int32_t* steps, double* v, std::int32_t n, double rho,
                        double q, CertifiedScratch& scratch, const ReportSink& sink) {
  HeldReports held(sink);
  LqEnd end = shrinkLqRow(x, multiplier, steps, v, n, rho, q, scratch.signFlags(), held.sink());
  // The accurate rule's rows need no certificate, nor do the rows that the
  // rule's own test on the dual norm found zero.
  if (end.rule == Rule::accurate || end.zero) {
    held.handOn();
    return end;
  }
  double largest = 0.0;
  for (std::int32_t j = 0; j < n; ++j) largest = std::max(largest, std::fabs(v[j]));
  const double allowed = certifiedError * largest;
  double* solution = scratch.values();
  const double ruleBound = residualBound(x, v, n, rho, q, solution);
  if (ruleBound <= allowed) {
    held.handOn();
    return end;
  }
  // The residual can be loose by far (an element the rule leaves at zero has
  // the whole of its v_j as residual, though near q = 1 its true value may be
  // far below any double): the accurate solution settles it, for a few
  // percent of the rule's time, and serves as the mend.
  double accurateMultiplier;
  std::int32_t accurateSteps[2];
  if (!shrinkLqAccurate(solution, &accurateMultiplier, accurateSteps, v, n, rho, q, solution + n)) {
    // Its last iterate is still near the minimiser where the rule may be far
    // off (on 60 such rows, with thresholds within 1e-8 of the dual norm or
    // below 1e-8 of it, within 6e-9 of max|v_j| where the rule's was up to
    // 0.96 off): it replaces the rule's where its residual is the smaller.
    // A NaN or infinite input, or a NaN q, has no better answer.
    bool finite = true;
    for (std::int32_t j = 0; j < n && finite; ++j) finite = std::fabs(solution[j]) <= DBL_MAX;
    if (!finite || residualBound(solution, v, n, rho, q, solution + n) >= ruleBound) {
      held.handOn();
      return end;
    }
  }
  bool agrees = true;
  for (std::int32_t j = 0; j < n && agrees; ++j) agrees = std::fabs(x[j] - solution[j]) <= allowed;
  if (agrees) {
    held.handOn();
    return end;
  }
  std::copy(solution, solution + n, x);
  *multiplier = accurateMultiplier;
  steps[0] = accurateSteps[0];
  steps[1] = accurateSteps[1];
  return {Rule::accurate, false, false, true};
}

}  // namespace normprox
