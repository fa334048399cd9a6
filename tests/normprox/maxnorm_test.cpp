// projectL1Ball and shrinkMaxNorm on worked rows whose every trial value is
// known, so that the bits, the multiplier and the iteration count are exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "captured_reports.h"
#include "exact_bits.h"
#include "max_norm_case.h"
#include "normprox.h"

namespace {

using exactbits::sameBits;

// Every report of the kernels called here.
testsupport::CapturedReports reports;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// Prefilled into every output, to show what a call left unwritten.
constexpr double unwritten = -123.25;

struct Projection {
  std::vector<double> x;
  double multiplier = unwritten;
  std::int32_t steps = -1;
};

Projection project(const std::vector<double>& v, double z, double lambda0) {
  Projection result;
  result.x.assign(v.size(), unwritten);
  normprox::projectL1Ball(result.x.data(), &result.multiplier, &result.steps, v.data(),
                          static_cast<std::int32_t>(v.size()), z, lambda0, reports.sink());
  return result;
}

struct Shrinkage {
  std::vector<double> x;
  double multiplier = unwritten;
  std::int32_t steps[2] = {-1, -1};
};

Shrinkage shrink(const std::vector<double>& v, double z, double lambda0) {
  Shrinkage result;
  result.x.assign(v.size(), unwritten);
  normprox::shrinkMaxNorm(result.x.data(), &result.multiplier, result.steps, v.data(),
                          static_cast<std::int32_t>(v.size()), z, lambda0, reports.sink());
  return result;
}

using testsupport::MaxNormCase;

class MaxNormExample : public ::testing::TestWithParam<MaxNormCase> {};

TEST_P(MaxNormExample, ProjectsAndShrinksToTheExactBits) { testsupport::expectMaxNormCase(GetParam()); }

// v = (1, 2, 3, 4), z = 3 has the root 2 at a magnitude: from 0 the search
// brackets [1.75, 2.275] and lands on c = 2 in its second iteration; a start
// above the root needs one, a start on it none, and starts outside (0, 4) are
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Rows, MaxNormExample,
    ::testing::Values(
        MaxNormCase{"coldStart", {1, 2, 3, 4}, 3, 0, 2, 2, {0, 0, 1, 2}, {1, 2, 2, 2}},
        MaxNormCase{"warmStartAboveRoot", {1, 2, 3, 4}, 3, 2.5, 2, 1, {0, 0, 1, 2}, {1, 2, 2, 2}},
        MaxNormCase{"warmStartOnRoot", {1, 2, 3, 4}, 3, 2, 2, 0, {0, 0, 1, 2}, {1, 2, 2, 2}},
        MaxNormCase{"warmStartAtLargestIgnored", {1, 2, 3, 4}, 3, 4, 2, 2, {0, 0, 1, 2}, {1, 2, 2, 2}},
        MaxNormCase{"negativeWarmStartIgnored", {1, 2, 3, 4}, 3, -1, 2, 2, {0, 0, 1, 2}, {1, 2, 2, 2}},
        MaxNormCase{"nanWarmStartIgnored", {1, 2, 3, 4}, 3, nan, 2, 2, {0, 0, 1, 2}, {1, 2, 2, 2}},
        // Newton and secant agree at once; a start below every magnitude
        // makes f linear down to it, which gives the root with no iteration.
        MaxNormCase{"equalMagnitudes", {1, 1, 1, 1}, 2, 0, 0.5, 1, {0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}},
        MaxNormCase{"warmStartBelowEveryMagnitude", {1, 1, 1, 1}, 2, 0.7, 0.5, 0, {0.5, 0.5, 0.5, 0.5}, {0.5, 0.5, 0.5, 0.5}},
        // The root 2.5 is the first midpoint; for the second row no
        // magnitude is left inside the first bracket, where f is linear.
        MaxNormCase{"rootAtMidpoint", {3, 1, -4}, 2, 0, 2.5, 1, {0.5, 0, -1.5}, {2.5, 1, -2.5}},
        MaxNormCase{"linearAcrossBracket", {-1, 0, -4}, 1, 0, 3, 1, {0, 0, -1}, {-1, 0, -3}},
        MaxNormCase{"zeroRadius", {1, -2, 3}, 0, 0, 3, 1, {0, 0, 0}, {1, -2, 3}},
        MaxNormCase{"negativeZeroRadius", {1, -2, 3}, -0.0, 0, 3, 1, {0, 0, 0}, {1, -2, 3}},
        MaxNormCase{"singleEntry", {3}, 1, 0, 2, 1, {1}, {2}},
        MaxNormCase{"singleNegativeEntryWarm", {-3}, 1, 2.5, 2, 0, {-1}, {-2}},
        // Zero entries and a magnitude equal to the multiplier project to +0,
        // so the shrinkage keeps them as stored.
        MaxNormCase{"zerosAndTie", {-0.0, -2, 3, 4, 0}, 3, 0, 2, 1, {0, 0, 1, 2, 0}, {-0.0, -2, 2, 2, 0}},
        // A radius that covers the row returns it as stored, -0 included.
        MaxNormCase{"radiusCoversRow", {1, -2, -0.0}, 3, 0, 0, 0, {1, -2, -0.0}, {0, 0, 0}},
        MaxNormCase{"infiniteRadius", {1, -2, 3}, inf, 1, 0, 0, {1, -2, 3}, {0, 0, 0}},
        MaxNormCase{"allZeroRow", {-0.0, 0}, 0, 1, 0, 0, {-0.0, 0}, {0, 0}},
        MaxNormCase{"emptyRow", {}, 1, 1, 0, 0, {}, {}}),
    [](const ::testing::TestParamInfo<MaxNormCase>& info) { return std::string(info.param.name); });

TEST(MaxNormWarmStart, CarriedMultiplierCanLandOnTheExactRoot) {
  // The root of the second row is 2.5; from the first row's multiplier 3.75
  // the search finds it exactly, while a cold start stops one unit in the
  // last place above it.
  const Shrinkage first = shrink({4.7, -0.5, -7.2, 1.7}, 4.4, 0);
  ASSERT_TRUE(sameBits(3.75, first.multiplier));

  const std::vector<double> second = {6.1, -2.5, -6.5, 0.8};
  const Shrinkage warm = shrink(second, 7.6, first.multiplier);
  EXPECT_TRUE(sameBits({2.5, -2.5, -2.5, 0.8}, warm.x));
  EXPECT_TRUE(sameBits(2.5, warm.multiplier));
  EXPECT_EQ(1, warm.steps[0]);

  const Shrinkage cold = shrink(second, 7.6, 0);
  EXPECT_TRUE(sameBits({0x1.4000000000001p+1, -2.5, -0x1.4000000000001p+1, 0.8}, cold.x));
  EXPECT_TRUE(sameBits(0x1.4000000000001p+1, cold.multiplier));
  EXPECT_EQ(2, cold.steps[0]);
}

TEST(MaxNormNegativeRadius, ProjectionOnlyPrints) {
  reports.take();
  const Projection projection = project({1, -2, 3}, -1, 0);
  EXPECT_EQ("\n z should be nonnegative!", reports.take());
  EXPECT_TRUE(sameBits({unwritten, unwritten, unwritten}, projection.x));
  EXPECT_TRUE(sameBits(unwritten, projection.multiplier));
  EXPECT_EQ(-1, projection.steps);
}

TEST(MaxNormNegativeRadius, ShrinkageHasNoMinimiserAndGivesNaN) {
  reports.take();
  const Shrinkage shrinkage = shrink({1, -2, 3}, -0.5, 1);
  EXPECT_EQ("\n z should be nonnegative!", reports.take());
  EXPECT_TRUE(sameBits({nan, nan, nan}, shrinkage.x));
  EXPECT_TRUE(sameBits(nan, shrinkage.multiplier));
  EXPECT_EQ(0, shrinkage.steps[0]);
  EXPECT_EQ(0, shrinkage.steps[1]);
}

// A row with a NaN or an infinite entry has no projection: every entry is
// v minus the projection's quiet NaN, whose bits (sign included) it keeps
// where v is finite, as the NaN it subtracts is positive.
TEST(MaxNormNonFinite, EntriesKeepTheBitsOfVMinusTheQuietNaN) {
  std::uint64_t quietBits;
  std::memcpy(&quietBits, &nan, sizeof quietBits);
  for (const double bad : {nan, inf, -inf}) {
    SCOPED_TRACE(bad);
    const Shrinkage shrinkage = shrink({1.5, bad, -0.25, 0.0}, 1.0, 0.5);
    for (const std::size_t k : {std::size_t{0}, std::size_t{2}, std::size_t{3}}) {
      std::uint64_t bits;
      std::memcpy(&bits, &shrinkage.x[k], sizeof bits);
      EXPECT_EQ(quietBits, bits) << "entry " << k;
    }
    EXPECT_TRUE(std::isnan(shrinkage.x[1]));
    EXPECT_TRUE(std::isnan(shrinkage.multiplier));
    EXPECT_EQ(0, shrinkage.steps[0]);
  }
}

}  // namespace
