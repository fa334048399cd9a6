// solvePowerRoot, powerNorm and shrinkLq: worked examples to the exact bits,
// the step records, the fallback to the maximum norm, the failure reports as
// the host console shows them, and the sign flags that cannot be had.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "captured_reports.h"
#include "exact_bits.h"
#include "failing_new.h"
#include "normprox.h"
#include "report.h"

namespace {

using exactbits::sameBits;

// Every report of the kernels called here.
testsupport::CapturedReports reports;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double unwritten = -123.25;

const std::string rootReport =
    std::string("\n The number of steps exceed 1000, in finding the root for f(x)= x + c x^{p-1} - v, "
                "0< x< v.") +
    normprox::contactLine;

struct RootCase {
  const char* name;
  double v, p, c, x0;
  double root;
  std::int32_t steps;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RootCase& c, std::ostream* out) { *out << c.name; }

class SolvePowerRoot : public ::testing::TestWithParam<RootCase> {};

TEST_P(SolvePowerRoot, FindsTheRootWithItsUpdateCount) {
  const RootCase& c = GetParam();
  reports.take();
  double root = unwritten;
  std::int32_t steps = -1;
  normprox::solvePowerRoot(&root, &steps, c.v, c.p, c.c, c.x0, reports.sink());
  EXPECT_TRUE(sameBits(c.root, root));
  EXPECT_EQ(c.steps, steps);
  EXPECT_EQ("", reports.take());
}

// x + x^2 = 3 has the root (sqrt(13) - 1)/2 = 1.30277563773199...; the start
// decides the last bit. Starts of 0, of v and beyond v all start from v.
INSTANTIATE_TEST_SUITE_P(
    Equations, SolvePowerRoot,
    ::testing::Values(
        RootCase{"zeroMagnitude", 0, 3, 1, 2, 0, 0},
        RootCase{"negativeZeroMagnitude", -0.0, 1.5, 7, 0, 0, 0},
        RootCase{"zeroMultiplier", 2.5, 3, 0, 1, 2.5, 0},
        RootCase{"quadraticFromV", 3, 3, 1, 0, 0x1.4d82b446159f6p+0, 5},
        RootCase{"quadraticWarm", 3, 3, 1, 1, 0x1.4d82b446159f3p+0, 4},
        RootCase{"quadraticStartAtV", 3, 3, 1, 3, 0x1.4d82b446159f6p+0, 5},
        RootCase{"quadraticStartBeyondV", 3, 3, 1, 4, 0x1.4d82b446159f6p+0, 5},
        RootCase{"quadraticNegativeStart", 3, 3, 1, -1, 0x1.4d82b446159f6p+0, 5},
        RootCase{"linear", 5, 2, 1, 0, 2.5, 1},
        // Rows whose last bit depends on forming the derivative as
        // ((p-1)*c*d)/x + 1.
        RootCase{"powerBelowTwo", 3.8, 1.3, 1.3, 0, 0x1.14b3bd2d58fdcp+1, 3},
        RootCase{"powerAboveTwo", 6.1, 2.2, 1, 0, 0x1.5f22dee7ae6e3p+1, 3},
        // The first update overshoots below 0, and the left side already
        // exceeds v at the floor.
        RootCase{"rootBelowTheFloor", 0.001, 1.1, 100, 0, 1e-30, 1}),
    [](const ::testing::TestParamInfo<RootCase>& info) { return std::string(info.param.name); });

TEST(SolvePowerRootFailure, ReportsAndHandsBackTheLastIterate) {
  struct Case {
    const char* name;
    double v;
    double root;
  };
  // Near 1e8 one unit in the last place of the left side exceeds the
  // tolerance; the last iterate is within it of the root 9999.500012499...
  for (const Case& c : {Case{"tooLargeForTheTolerance", 1e8, 0x1.387c00068db8cp+13},
                        Case{"notANumber", nan, nan}}) {
    SCOPED_TRACE(c.name);
    reports.take();
    double root = unwritten;
    std::int32_t steps = -1;
    normprox::solvePowerRoot(&root, &steps, c.v, 3, 1, 0, reports.sink());
    EXPECT_TRUE(sameBits(c.root, root));
    EXPECT_EQ(1000, steps);
    EXPECT_EQ(rootReport, reports.take());
  }
}

TEST(PowerNorm, SumsInIndexOrder) {
  const double pythagorean[] = {3, 4};
  EXPECT_TRUE(sameBits(5.0, normprox::powerNorm(pythagorean, 2, 2)));
  // Each 1 is lost against 1e16 when added after it, and kept when added first.
  const double largeFirst[] = {1e16, 1, 1};
  const double largeLast[] = {1, 1, 1e16};
  EXPECT_TRUE(sameBits(1e16, normprox::powerNorm(largeFirst, 1, 3)));
  EXPECT_TRUE(sameBits(1e16 + 2, normprox::powerNorm(largeLast, 1, 3)));
  EXPECT_TRUE(sameBits(0.0, normprox::powerNorm(nullptr, 3, 0)));
}

struct Row {
  std::vector<double> x;
  double multiplier = unwritten;
  std::int32_t steps[2] = {-1, -1};
  std::vector<double> vAfter;
};

// Runs shrinkLq on a copy of v over an output full of stale values.
Row shrink(const std::vector<double>& v, double rho, double q) {
  Row row;
  row.x.assign(v.size(), 7.0);
  row.vAfter = v;
  normprox::shrinkLq(row.x.data(), &row.multiplier, row.steps, row.vAfter.data(),
                     static_cast<std::int32_t>(v.size()), rho, q, reports.sink());
  return row;
}

struct LqCase {
  const char* name;
  std::vector<double> v;
  double rho, q;
  std::vector<double> x;
  double multiplier;
  std::int32_t bisectionSteps, newtonUpdates;
};

void PrintTo(const LqCase& c, std::ostream* out) { *out << c.name; }

class ShrinkLq : public ::testing::TestWithParam<LqCase> {};

TEST_P(ShrinkLq, ShrinksToTheExactBitsAndRestoresV) {
  const LqCase& c = GetParam();
  reports.take();
  const Row row = shrink(c.v, c.rho, c.q);
  EXPECT_TRUE(sameBits(c.x, row.x));
  EXPECT_TRUE(sameBits(c.multiplier, row.multiplier));
  EXPECT_EQ(c.bisectionSteps, row.steps[0]);
  EXPECT_EQ(c.newtonUpdates, row.steps[1]);
  EXPECT_TRUE(sameBits(c.v, row.vAfter));
  EXPECT_EQ("", reports.take());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShrinkLq,
    ::testing::Values(
        // x ~ (2.533464, -3.237935, 0, 0.936281), multiplier ~ 0.0726869.
        LqCase{"cubic",
               {3, -4, 0, 1}, 1, 3,
               {0x1.44488a04b2686p+1, -0x1.9e74a4a06ed9bp+1, 0, 0x1.df603b40b5094p-1},
               0x1.29b9b88d81882p-4, 23, 107},
        // x ~ (2.287858, -3.162700, 0, 0.627148), multiplier ~ 0.470817.
        LqCase{"threeHalves",
               {3, -4, 0, 1}, 1, 1.5,
               {0x1.24d888eeb31efp+1, -0x1.94d35c16e1b21p+1, 0, 0x1.41197f3d9a356p-1},
               0x1.e21dced9625d1p-2, 23, 97},
        LqCase{"thresholdAboveDualNorm", {3, -4, 0, 1}, 100, 3, {0, 0, 0, 0}, 0, 0, 0},
        // The bracket collapses to 0 and every solve returns its magnitude.
        LqCase{"zeroThreshold", {3, -4, -0.0, 1}, 0, 3, {3, -4, 0, 1}, 0, 1, 0},
        LqCase{"zeroRow", {0, -0.0}, 0, 3, {0, 0}, 0, 0, 0},
        LqCase{"emptyRow", {}, 1, 1.5, {}, 0, 0, 0},
        // Equal magnitudes and single entries collapse the bracket: one step.
        LqCase{"equalMagnitudes",
               {5, 5, -5}, 1, 4,
               {0x1.23ec7b2af05aep+2, 0x1.23ec7b2af05aep+2, -0x1.23ec7b2af05aep+2},
               0x1.2ef32313c145fp-8, 1, 9},
        LqCase{"singleEntryCubic", {-2}, 1, 3, {-0x1.00000003p+0}, 1, 1, 4},
        LqCase{"singleEntryThreeHalves", {-2}, 1, 1.5, {-0x1.ffffffea5c513p-1}, 1, 1, 3},
        // The bracket starts near 1e296 and is still wider than 1e-8 after
        // 1000 halvings, but within 1e-8 of its upper end: the search ends on
        // the last midpoint without a report.
        LqCase{"capWithinRelativeWidth",
               {1.7, -0.00068}, 1.19, 34,
               {0x1.051eb8679e705p-1, -0x1.64840e1719f8p-11},
               0x1.3cf7042d51c1ep+32, 1000, 3958},
        // ln(b*lo) - 999*ln(a*lo) is about 959: the maximum norm takes over,
        // with its own multiplier and step record (a single count).
        LqCase{"overflowFallsBackToMaxNorm", {3, -4, 0.5, 1}, 2, 1000, {2.5, -2.5, 0.5, 1}, 2.5, 2, 0},
        // ln(b*lo) - 999*ln(a*lo) is only about 367, but 2.5^999 overflows, so
        // the first solve of -2.5 would be NaN: the maximum norm takes over too.
        LqCase{"largestPowerOverflowFallsBackToMaxNorm",
               {0.75, 2, -2.5, -1.25, 0}, 0.5, 1000, {0.75, 2, -2, -1.25, 0}, 2, 2, 0}),
    [](const ::testing::TestParamInfo<LqCase>& info) { return std::string(info.param.name); });

TEST(ShrinkLqFailure, BisectionCapReportsAndLeavesMultiplierAndSteps) {
  // With q = 100 the bracket starts near 1e297 and its absolute width does not
  // get below 1e-8 in 1000 halvings.
  reports.take();
  const Row row = shrink({1, -0.001}, 0.1, 100);
  EXPECT_EQ(std::string("\n The number of bisection steps exceed 1000.") +
                "\n c1=3.388376e+03, c2=3.388376e+03, x_diff=7.691587e-10, f=1.894382e-05" +
                normprox::contactLine,
            reports.take());
  EXPECT_TRUE(sameBits({0x1.ccccccd19a3c8p-1, -0x1.0624dd2f1a9fcp-10}, row.x));
  EXPECT_TRUE(sameBits({1, -0.001}, row.vAfter));
  EXPECT_TRUE(sameBits(unwritten, row.multiplier));
  EXPECT_EQ(-1, row.steps[0]);
  EXPECT_EQ(-1, row.steps[1]);
}

TEST(ShrinkLqFailure, FailedSolveGivesItsLastIterateToTheElement) {
  reports.take();
  const Row row = shrink({3e8, -2}, 10, 3);
  EXPECT_EQ(rootReport, reports.take());
  EXPECT_TRUE(sameBits({0x1.091ddd7c621b5p+27, -0x1.ffffff70d59c7p+0}, row.x));
  EXPECT_TRUE(sameBits(0x1.1e54c7d048163p-27, row.multiplier));
  EXPECT_EQ(1, row.steps[0]);
  EXPECT_EQ(1001, row.steps[1]);

  // The same solve on its own: 1000 updates and the element's value.
  double root = unwritten;
  std::int32_t steps = -1;
  normprox::solvePowerRoot(&root, &steps, 3e8, 3, row.multiplier, 0, reports.sink());
  EXPECT_TRUE(sameBits(row.x[0], root));
  EXPECT_EQ(1000, steps);
  EXPECT_EQ(rootReport, reports.take());
}

TEST(ShrinkLqLargeMagnitudes, LowerBracketEndStartsAtTenToTheTen) {
  // The smallest magnitude is sought from 1e10 down, so the lower bracket end
  // is taken at 1e10 here, not at 2e10. Magnitudes this large cannot always
  // meet the absolute tolerance: three of the solves report.
  reports.take();
  const Row row = shrink({3e10, -4e10, 2e10}, 1e10, 1.5);
  EXPECT_EQ(rootReport + rootReport + rootReport, reports.take());
  EXPECT_TRUE(sameBits({0x1.591087912825dp+34, -0x1.dc403156f946p+34, 0x1.b244e12d1e4c9p+33}, row.x));
  EXPECT_TRUE(sameBits(0x1.5f52049d3004p+15, row.multiplier));
  EXPECT_EQ(38, row.steps[0]);
  EXPECT_EQ(3201, row.steps[1]);
}

TEST(ShrinkLqOutOfMemory, MissingSignFlagsThrowWithVUnchanged) {
  std::vector<double> v = {3, -4, -0.0, 1};
  std::vector<double> x(4, 7.0);
  double multiplier = unwritten;
  std::int32_t steps[2] = {-1, -1};
  testsupport::failAllocationsAfter(0);
  EXPECT_THROW(normprox::shrinkLq(x.data(), &multiplier, steps, v.data(), 4, 1, 3), std::bad_alloc);
  testsupport::allowAllocations();
  EXPECT_TRUE(sameBits({3, -4, -0.0, 1}, v));
  EXPECT_TRUE(sameBits(unwritten, multiplier));
}

}  // namespace
