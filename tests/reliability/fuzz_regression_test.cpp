// Inputs on which the fuzz targets (fuzz/) found a kernel giving a result that
// the mathematics rules out, kept with the bits the mended kernels give.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <limits>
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

// Each of these finite rows used to end with multiplier -inf and an infinite
// row. The maximum-norm shrinkage of a finite row is finite, and at these
// magnitudes it is v with every magnitude capped at the multiplier (the
// projection is what the capping takes off).
TEST(MaxNormAtLargeMagnitudes, FiniteRowsGiveTheirCappedRow) {
  const double m = 0x1.6c6c6c6c6c6c6p+109;  // about 4.6e32
  const double a = 0x1.ededededededep+494;  // about 1e149
  const std::vector<double> zeros(20, 0.0);
  const std::vector<testsupport::MaxNormCase> cases = {
      // c + d overflows, so the midpoint is taken from their halves.
      {"midpoint past the largest double", {1, DBL_MAX}, 1, 0, DBL_MAX, 2, {0, 0}, {1, DBL_MAX}},
      // Rounding leaves f = -z at both ends of the bracket: the secant is undefined.
      {"f equal at both ends", {-m, -m, -m, 0.1}, 0.1, 0, 0x1.6c6c6c6c6c6c5p+109, 3,
       {-0x1p+57, -0x1p+57, -0x1p+57, 0},
       {-0x1.6c6c6c6c6c6c5p+109, -0x1.6c6c6c6c6c6c5p+109, -0x1.6c6c6c6c6c6c5p+109, 0.1}},
      // Rounding carries the lower trial value above every magnitude, and the
      // active range empties with none left above the midpoint.
      {"no magnitude above the midpoint",
       {0x1.203af9ee75616p-50, -3, -3, -3, -3, -3, -3, -3, -3, -3, 0x1.ddedededededep-365, -a, -a, -a, -a, -a, -a,
        -a, -a, -0x1.d2d2d70707b7p+483},
       0x1.5798ee2308c3ap-26, 0x1.5798ee2308c3ap-26, 0x1.ededededededfp+494, 2, zeros,
       {0x1.203af9ee75616p-50, -3, -3, -3, -3, -3, -3, -3, -3, -3, 0x1.ddedededededep-365, -a, -a, -a, -a, -a, -a,
        -a, -a, -0x1.d2d2d70707b7p+483}},
  };
  for (const testsupport::MaxNormCase& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::expectMaxNormCase(c);
  }
}

// Finite magnitudes whose sum overflows have no meaningful multiplier: the
// search gives the all-NaN row instead of an infinite one.
TEST(MaxNormAtLargeMagnitudes, SumPastTheLargestDoubleGivesAllNaN) {
  const std::vector<double> v = {-73, DBL_MAX, DBL_MAX, DBL_MAX};
  std::vector<double> x(v.size(), -1);
  double multiplier = -1;
  std::int32_t steps = -1;
  normprox::projectL1Ball(x.data(), &multiplier, &steps, v.data(), 4, 0x1.5798ee2308c3ap-26, 2);
  EXPECT_TRUE(sameBits(std::vector<double>(4, nan), x));
  EXPECT_TRUE(sameBits(nan, multiplier));
  EXPECT_EQ(0, steps);
}

// For p < 2 a Newton update can land on 0 exactly, where the next derivative
// would be 0/0: the solve used to run to its cap on NaN and print its report.
TEST(SolvePowerRoot, UpdateLandingOnZeroRestartsFromTheFloor) {
  struct Case {
    const char* name;
    double v, p, c, x0;
    double root;
    std::int32_t steps;
  };
  const std::vector<Case> cases = {
      // x + 2 sqrt(x) = 1: the first update from 1 lands on 0; the root is (sqrt(2) - 1)^2.
      {"v = 1, p = 1.5, c = 2", 1, 1.5, 2, 0, 0x1.5f619980c4332p-3, 10},
      // p = 2 lands on v/3, which underflows to 0: 0 meets the tolerance and stands.
      {"a root that underflows", 4.9e-324, 2, 2, 4.9e-324, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reports.take();
    double root = -1;
    std::int32_t steps = -1;
    normprox::solvePowerRoot(&root, &steps, c.v, c.p, c.c, c.x0, reports.sink());
    EXPECT_TRUE(sameBits(c.root, root));
    EXPECT_EQ(c.steps, steps);
    EXPECT_EQ("", reports.take());
  }
}

// No element of a proximal step moves away from zero. A root solve ending an
// ulp past its value did (q = 2 through the general rule, near 1e307 with a
// threshold near 1e-154), and so did a row of 3 beside elements of 1.8e308,
// which came back 3 + 6 ulps; each now keeps its element's value.
TEST(GeneralQAtLargeMagnitudes, NoElementGrows) {
  const double tiny = 0x1.203af9ee75616p-50;
  const std::vector<double> v = {3, -0.0, DBL_MAX, -DBL_MAX, DBL_MAX, 0, 0, 0, tiny};
  std::vector<double> x(v.size(), -1);
  normprox::shrinkRows(x.data(), v.data(), 1, 9, &tiny, 3.0, reports.sink());
  EXPECT_TRUE(sameBits(std::vector<double>{3, 0, DBL_MAX, -DBL_MAX, DBL_MAX, 0, 0, 0, 0}, x));

  const double large = -0x1.c7b1f3cac7433p+1019;
  std::vector<double> w = {large, large}, y(2, -1);
  double multiplier = -1;
  std::int32_t steps[2] = {-1, -1};
  normprox::shrinkLq(y.data(), &multiplier, steps, w.data(), 2, 0x1.573d68f903ea2p-512, 2, reports.sink());
  EXPECT_TRUE(sameBits(std::vector<double>{large, large}, y));
  EXPECT_EQ("", reports.take());
}

}  // namespace
