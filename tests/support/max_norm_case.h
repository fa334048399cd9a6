#pragma once
// A row for projectL1Ball and shrinkMaxNorm with every expected bit: the
// multiplier and iteration count they share, and each one's result.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "captured_reports.h"
#include "exact_bits.h"
#include "normprox.h"

namespace testsupport {

struct MaxNormCase {
  const char* name;
  std::vector<double> v;
  double z;
  double lambda0;
  double lambda;
  std::int32_t steps;
  std::vector<double> projected;  // x of projectL1Ball
  std::vector<double> shrunk;     // x of shrinkMaxNorm
};

// Names the case in test listings instead of dumping its bytes.
inline void PrintTo(const MaxNormCase& c, std::ostream* out) { *out << c.name; }

// Both kernels on the case, over outputs full of a stale value; neither reports.
inline void expectMaxNormCase(const MaxNormCase& c) {
  constexpr double unwritten = -123.25;
  CapturedReports reports;
  const auto n = static_cast<std::int32_t>(c.v.size());

  std::vector<double> x(c.v.size(), unwritten);
  double multiplier = unwritten;
  std::int32_t steps[2] = {-1, -1};
  normprox::projectL1Ball(x.data(), &multiplier, steps, c.v.data(), n, c.z, c.lambda0, reports.sink());
  EXPECT_TRUE(exactbits::sameBits(c.projected, x)) << "projectL1Ball";
  EXPECT_TRUE(exactbits::sameBits(c.lambda, multiplier)) << "projectL1Ball";
  EXPECT_EQ(c.steps, steps[0]) << "projectL1Ball";

  x.assign(c.v.size(), unwritten);
  multiplier = unwritten;
  steps[0] = steps[1] = -1;
  normprox::shrinkMaxNorm(x.data(), &multiplier, steps, c.v.data(), n, c.z, c.lambda0, reports.sink());
  EXPECT_TRUE(exactbits::sameBits(c.shrunk, x)) << "shrinkMaxNorm";
  EXPECT_TRUE(exactbits::sameBits(c.lambda, multiplier)) << "shrinkMaxNorm";
  EXPECT_EQ(c.steps, steps[0]) << "shrinkMaxNorm";
  EXPECT_EQ(0, steps[1]) << "shrinkMaxNorm";

  EXPECT_EQ("", reports.take());
}

}  // namespace testsupport
