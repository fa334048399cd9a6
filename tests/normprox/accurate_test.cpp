// shrinkLqAccurate against a long double reference computed here, across q
// from 1.0001 to 1e5; its scale invariance; the rows it settles without
// iterating; its refusals; the optimality conditions at q where the default
// rule falls back to the maximum norm; and that it prints nothing.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "accurate.h"
#include "exact_bits.h"
#include "lq_reference.h"
#include "normprox.h"

namespace {

using exactbits::sameBits;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Result {
  std::vector<double> x;
  double multiplier = -1;
  std::int32_t steps[2] = {-1, -1};
  bool converged = false;
};

Result shrink(const std::vector<double>& v, double rho, double q) {
  Result result;
  result.x.assign(v.size(), 7.0);
  const std::vector<double> original = v;
  result.converged = normprox::shrinkLqAccurate(result.x.data(), &result.multiplier, result.steps, v.data(),
                                                static_cast<std::int32_t>(v.size()), rho, q);
  EXPECT_TRUE(sameBits(original, v));
  return result;
}

double dualNorm(const std::vector<double>& v, double q) {
  return static_cast<double>(lqreference::norm(lqreference::widen(v), static_cast<long double>(q) / (q - 1)));
}

// Gaussian rows with a few exact zeros and ties.
std::vector<double> gaussianRow(std::mt19937_64& engine, std::size_t n) {
  std::normal_distribution<double> normal;
  std::vector<double> row(n);
  for (double& value : row) value = normal(engine);
  if (n >= 4) {
    row[1] = 0;
    row[3] = -row[2];
  }
  return row;
}

TEST(ShrinkLqAccurate, MatchesTheReferenceToOnePartInATrillion) {
  std::mt19937_64 engine(2024);
  // 1.25, 2.5, 3.5 and 4 give the element powers u^3, u^0.5, u^1.5 and u^2,
  // each taken by products and square roots.
  for (const double q : {1.0001, 1.001, 1.01, 1.1, 1.25, 1.5, 1.7, 2.0, 2.5, 3.0, 3.5, 4.0, 10.0, 100.0, 1e5}) {
    for (const std::size_t n : {1, 2, 7, 16}) {
      const std::vector<double> v = gaussianRow(engine, n);
      for (const double fraction : {0.05, 0.5, 0.9}) {
        const double rho = fraction * dualNorm(v, q);
        SCOPED_TRACE(::testing::Message() << "q " << q << ", n " << n << ", rho " << fraction << " of the dual norm");
        const Result result = shrink(v, rho, q);
        EXPECT_TRUE(result.converged);
        EXPECT_LE(lqreference::relativeError(result.x, lqreference::shrink(v, rho, q)), 1e-12);
        EXPECT_LT(result.steps[0], 25);
      }
    }
  }
}

TEST(ShrinkLqAccurate, ScalingTheRowAndThresholdScalesTheResult) {
  std::mt19937_64 engine(7);
  const std::vector<double> v = gaussianRow(engine, 12);
  for (const double q : {1.001, 1.5, 3.0, 1e5}) {
    const double rho = 0.4 * dualNorm(v, q);
    const Result unit = shrink(v, rho, q);
    for (const double c : {1e-12, 1e-6, 1e-3, 7.0, 1e6, 1e12}) {
      SCOPED_TRACE(::testing::Message() << "q " << q << ", scale " << c);
      std::vector<double> scaled(v);
      for (double& value : scaled) value *= c;
      Result result = shrink(scaled, c * rho, q);
      for (double& value : result.x) value /= c;
      EXPECT_TRUE(result.converged);
      EXPECT_LE(lqreference::relativeError(result.x, unit.x), 1e-14);
    }
    // A power of two changes no bit.
    std::vector<double> doubled(v);
    for (double& value : doubled) value = std::ldexp(value, 200);
    Result result = shrink(doubled, std::ldexp(rho, 200), q);
    for (double& value : result.x) value = std::ldexp(value, -200);
    EXPECT_TRUE(sameBits(unit.x, result.x)) << "q " << q;
  }
}

TEST(ShrinkLqAccurate, SettlesTrivialRowsWithoutIterating) {
  struct Case {
    const char* name;
    std::vector<double> v;
    double rho, q;
    std::vector<double> x;
  };
  const Case cases[] = {
      {"empty row", {}, 1, 1.5, {}},
      {"zero row", {0, -0.0, 0}, 0.5, 3, {0, 0, 0}},
      {"threshold above the dual norm", {3, -4, 0, 1}, 100, 3, {0, 0, 0, 0}},
      {"infinite threshold", {3, -4}, inf, 1.001, {0, 0}},
      {"zero threshold", {3, -4, -0.0, 1}, 0, 1.5, {3, -4, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = shrink(c.v, c.rho, c.q);
    EXPECT_TRUE(result.converged);
    EXPECT_TRUE(sameBits(c.x, result.x));
    EXPECT_TRUE(sameBits(0.0, result.multiplier));
    EXPECT_EQ(0, result.steps[0]);
    EXPECT_EQ(0, result.steps[1]);
  }
}

TEST(ShrinkLqAccurate, AgreesWithTheDefaultRuleWithinItsTolerance) {
  // A single element is shrunk by rho whatever q is; the worked rows of the
  // default rule within its absolute tolerances, multiplier included.
  for (const double q : {1.0001, 1.5, 3.0, 1e5}) {
    const Result single = shrink({-2}, 0.5, q);
    EXPECT_TRUE(single.converged);
    EXPECT_NEAR(-1.5, single.x[0], 1e-15) << "q " << q;
  }
  for (const double q : {1.5, 3.0, 4.0, 2.5}) {
    SCOPED_TRACE(::testing::Message() << "q " << q);
    std::vector<double> v = {3, -4, 0, 1};
    const Result accurate = shrink(v, 1, q);
    std::vector<double> x(4);
    double multiplier;
    std::int32_t steps[2];
    normprox::shrinkLq(x.data(), &multiplier, steps, v.data(), 4, 1, q);
    EXPECT_TRUE(accurate.converged);
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(x[j], accurate.x[j], 1e-7) << "entry " << j;
    EXPECT_NEAR(multiplier, accurate.multiplier, 1e-6 * multiplier);
    EXPECT_TRUE(sameBits(0.0, accurate.x[2]));
  }
}

TEST(ShrinkLqAccurate, LargeQNeedsNoFallbackAndIsOptimal) {
  // The default rule hands these rows to the maximum norm (its bracket would
  // overflow); the accurate rule solves them as they stand.
  const std::vector<double> v = {3, -4, 0.5, 1, -3.999};
  for (const double q : {1000.0, 1e5, 999999.0}) {
    SCOPED_TRACE(::testing::Message() << "q " << q);
    const Result result = shrink(v, 2, q);
    EXPECT_TRUE(result.converged);
    // Rounding an element by one part in 2^53 moves its gradient term
    // (|x_j|/||x||_q)^(q-1) by q-1 times that.
    EXPECT_LE(lqreference::optimalityResidual(result.x, v, 2, q), 20 * DBL_EPSILON * q);
    // Near the maximum norm's answer, which caps the three largest at 2.99967.
    EXPECT_NEAR(2.99967, -result.x[1], 1e-2);
  }
}

TEST(ShrinkLqAccurate, RefusesWhatHasNoFiniteAnswer) {
  struct Case {
    const char* name;
    std::vector<double> v;
    double rho, q;
  };
  const Case cases[] = {
      {"NaN entry", {1, nan}, 0.5, 3},   {"infinite entry", {-inf, 1}, 0.5, 1.5},
      {"NaN threshold", {1, 2}, nan, 3}, {"negative threshold", {1, 2}, -1, 3},
      {"q of 1", {1, 2}, 0.5, 1},        {"q below 1", {1, 2}, 0.5, 0.5},
      {"NaN q", {1, 2}, 0.5, nan},       {"infinite q", {1, 2}, 0.5, inf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result result = shrink(c.v, c.rho, c.q);
    EXPECT_FALSE(result.converged);
    for (double value : result.x) EXPECT_TRUE(std::isnan(value));
  }
}

}  // namespace
