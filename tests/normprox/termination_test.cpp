// projectL1Ball must return for every input. Each case runs under a CTest time
// limit, so a search that never ends fails here instead of hanging the suite.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "exact_bits.h"
#include "normprox.h"

namespace {

using exactbits::sameBits;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct Result {
  std::vector<double> x;
  double multiplier = -1;
  std::int32_t steps = -1;
};

Result project(const std::vector<double>& v, double z) {
  Result result;
  result.x.assign(v.size(), -1);
  normprox::projectL1Ball(result.x.data(), &result.multiplier, &result.steps, v.data(),
                          static_cast<std::int32_t>(v.size()), z, 0);
  return result;
}

Result shrink(const std::vector<double>& v, double z) {
  Result result;
  result.x.assign(v.size(), -1);
  std::int32_t steps[2] = {-1, -1};
  normprox::shrinkMaxNorm(result.x.data(), &result.multiplier, steps, v.data(),
                          static_cast<std::int32_t>(v.size()), z, 0);
  EXPECT_EQ(0, steps[1]);
  result.steps = steps[0];
  return result;
}

TEST(ProjectL1BallTermination, StalledSearchAtLargeMagnitudesStopsAtTheLowerTrialValue) {
  // Near 4e17 doubles lie 64 apart: from the third iteration the trial values
  // repeat while rounding keeps f at +-128, and the fourth leaves the bracket
  // and the active range as it found them.
  const Result result =
      project({9e17, 5e17, 5e17, 4e17, 4e17, 2e17}, 7.000000000000001e17);
  EXPECT_TRUE(sameBits(0x1.6345785d89fffp+58, result.multiplier));
  EXPECT_EQ(4, result.steps);
  EXPECT_TRUE(sameBits({0x1.bc16d674ec801p+58, 0x1.6345785d8a004p+56, 0x1.6345785d8a004p+56,
                        0x1p+6, 0x1p+6, 0},
                       result.x));
}

struct UndefinedRow {
  const char* name;
  std::vector<double> v;
  double z;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const UndefinedRow& c, std::ostream* out) { *out << c.name; }

class ProjectL1BallUndefinedRow : public ::testing::TestWithParam<UndefinedRow> {};

TEST_P(ProjectL1BallUndefinedRow, GivesAnAllNaNRow) {
  const UndefinedRow& row = GetParam();
  const std::vector<double> allNaN(row.v.size(), nan);

  const Result projection = project(row.v, row.z);
  EXPECT_TRUE(sameBits(allNaN, projection.x));
  EXPECT_TRUE(sameBits(nan, projection.multiplier));
  EXPECT_EQ(0, projection.steps);

  const Result shrinkage = shrink(row.v, row.z);
  EXPECT_TRUE(sameBits(allNaN, shrinkage.x));
  EXPECT_TRUE(sameBits(nan, shrinkage.multiplier));
  EXPECT_EQ(0, shrinkage.steps);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ProjectL1BallUndefinedRow,
    ::testing::Values(
        UndefinedRow{"nanEntry", {1, nan, 3}, 1},
        UndefinedRow{"nanEntryInfiniteRadius", {nan, 1}, inf},
        UndefinedRow{"infiniteEntry", {1, inf, -2}, 1},
        UndefinedRow{"negativeInfiniteEntry", {-inf, 4}, 100},
        UndefinedRow{"nanRadius", {1, -2}, nan},
        UndefinedRow{"nanRadiusZeroRow", {0, -0.0}, nan},
        // Finite entries whose sum overflows: the secant turns NaN in the
        // first iteration.
        UndefinedRow{"overflowingSums", std::vector<double>(20, 1e307), 7e307}),
    [](const ::testing::TestParamInfo<UndefinedRow>& info) { return std::string(info.param.name); });

TEST(ProjectL1BallTermination, InfiniteRadiusStillCoversAnInfiniteEntry) {
  const Result result = project({inf, -1}, inf);
  EXPECT_TRUE(sameBits({inf, -1}, result.x));
  EXPECT_TRUE(sameBits(0.0, result.multiplier));
  EXPECT_EQ(0, result.steps);
}

// Magnitudes past about 1e154 overflow the secant step's product; the search
// must still find the multiplier, here the larger magnitude less the radius.
TEST(ProjectL1BallTermination, HugeMagnitudesStillGiveTheMultiplier) {
  const std::vector<double> v = {0x1.79adac14d7afp+898, 0x1.1c873409fb2f6p+198};
  const double z = 0x1.9332c62ecd2fp+897;
  const Result result = project(v, z);
  const double expected = v[0] - z;
  EXPECT_NEAR(expected, result.multiplier, 1e-15 * expected);
  EXPECT_NEAR(v[0] - result.multiplier, result.x[0], 1e-15 * v[0]);
  EXPECT_TRUE(sameBits(0.0, result.x[1]));
}

}  // namespace
