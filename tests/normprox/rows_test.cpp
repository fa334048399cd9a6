// The row driver: the rule picked from q, gathering and scattering rows of a
// column-major matrix, the closed-form rules for q = 1 and q = 2, the routing
// of every other q, the multiplier carried from row to row, the threshold
// check in row order, strided views against the column-major call, and the
// reports that reach the caller's sink with their rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "captured_reports.h"
#include "certified_row.h"
#include "exact_bits.h"
#include "normprox.h"
#include "report.h"

namespace {

using exactbits::bitsOf;
using exactbits::identicalBits;
using normprox::shrinkRows;
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();


void expectAllNaN(const std::vector<double>& actual) {
  for (double value : actual) EXPECT_TRUE(std::isnan(value)) << value;
}

std::vector<double> shrinkOneRow(const std::vector<double>& row, double rho, double q) {
  std::vector<double> out(row.size(), -1.0);
  shrinkRows(out.data(), row.data(), 1, static_cast<std::int32_t>(row.size()), &rho, q);
  return out;
}

struct RowCase {
  const char* name;
  std::vector<double> row;
  double rho;
  std::vector<double> expected;
};

TEST(SoftThreshold, ShrinksEachElementTowardZero) {
  const std::vector<RowCase> cases = {
      {"mixed signs", {3.0, -2.5, 0.25, -0.25}, 0.5, {2.5, -2.0, 0.0, 0.0}},
      {"magnitude equal to rho gives +0", {-0.5, 0.5}, 0.5, {0.0, 0.0}},
      {"rho zero copies the row, -0 becomes +0", {-0.0, 1.5, -7.0}, 0.0, {0.0, 1.5, -7.0}},
      {"negative zero threshold passes", {2.0, -2.0}, -0.0, {2.0, -2.0}},
      {"infinite threshold zeroes finite values", {1e300, -1e300}, inf, {0.0, 0.0}},
      {"infinite values stay infinite", {inf, -inf}, 1.0, {inf, -inf}},
      {"inexact difference rounds once", {0.3}, 0.1, {0.3 - 0.1}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(identicalBits(c.expected, shrinkOneRow(c.row, c.rho, 1.0)));
  }
}

TEST(SoftThreshold, NaNThresholdOrValueGivesNaN) {
  expectAllNaN(shrinkOneRow({1.0, -1.0, 0.0}, nan, 1.0));
  const std::vector<double> out = shrinkOneRow({nan, 2.0}, 1.0, 1.0);
  EXPECT_TRUE(std::isnan(out[0]));
  EXPECT_EQ(out[1], 1.0);
}

TEST(EuclideanShrinkage, ScalesTheRowByOneMinusRhoOverNorm) {
  // Expected values follow the same grouping: c = (norm - rho) / norm, x = c * v.
  const double norm345 = std::sqrt(3.0 * 3.0 + 4.0 * 4.0 + 12.0 * 12.0);
  const double c345 = (norm345 - 1.0) / norm345;
  const double norm01 = std::sqrt(((0.1 * 0.1) + 0.2 * 0.2) + 0.3 * 0.3);
  const double c01 = (norm01 - 0.125) / norm01;
  const std::vector<RowCase> cases = {
      {"3-4-12 row", {3.0, -4.0, 12.0}, 1.0, {c345 * 3.0, c345 * -4.0, c345 * 12.0}},
      {"sum in index order", {0.1, 0.2, 0.3}, 0.125, {c01 * 0.1, c01 * 0.2, c01 * 0.3}},
      {"rho equal to the norm gives zeros", {3.0, -4.0}, 5.0, {0.0, 0.0}},
      {"rho above the norm gives +0", {-3.0, -0.0}, 6.0, {0.0, 0.0}},
      {"all-zero row, rho zero", {0.0, -0.0, 0.0}, 0.0, {0.0, 0.0, 0.0}},
      {"rho zero keeps the row", {-0.0, 2.0}, 0.0, {-0.0, 2.0}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(identicalBits(c.expected, shrinkOneRow(c.row, c.rho, 2.0)));
  }
}

TEST(EuclideanShrinkage, InfiniteOrOverflowingRowsAndNaNThresholdGiveNaN) {
  expectAllNaN(shrinkOneRow({1.0, inf, 2.0}, 1.0, 2.0));
  expectAllNaN(shrinkOneRow({1e200, -1e200}, 1.0, 2.0));
  expectAllNaN(shrinkOneRow({3.0, 4.0}, nan, 2.0));
}

TEST(ShrinkRows, GathersAndScattersRowsWithStrideM) {
  // 3 x 4, column-major; distinct thresholds per row expose a row/column mix-up.
  const std::vector<double> V = {1.0, -4.0, 0.5,   // column 0
                                 2.0, 5.0, -1.5,   // column 1
                                 -3.0, 6.0, 2.5,   // column 2
                                 4.0, -7.0, 0.0};  // column 3
  const std::vector<double> rho = {1.5, 4.5, 1.0};
  std::vector<double> out(V.size(), -1.0);
  shrinkRows(out.data(), V.data(), 3, 4, rho.data(), 1.0);
  EXPECT_TRUE(identicalBits({0.0, 0.0, 0.0, 0.5, 0.5, -0.5, -1.5, 1.5, 1.5, 2.5, -2.5, 0.0}, out));
}

TEST(ShrinkRows, EmptyShapes) {
  std::vector<double> out(1, 7.0);
  const double negative = -1.0;
  // No row: no threshold is read, not even a negative one.
  shrinkRows(out.data(), nullptr, 0, 5, &negative, 2.0);
  EXPECT_EQ(out[0], 7.0);
  // No column: the thresholds are still checked in row order.
  const std::vector<double> rho = {0.0, 1.0, -2.0};
  try {
    shrinkRows(nullptr, nullptr, 3, 0, rho.data(), 1.0);
    FAIL() << "a negative threshold must be refused";
  } catch (const normprox::NegativeThreshold& error) {
    EXPECT_EQ(error.row(), 2);
  }
}

TEST(ShrinkRows, NegativeThresholdStopsAtItsRowAfterWritingEarlierRows) {
  const std::int32_t M = 5, N = 2;
  std::vector<double> V(M * N);
  for (std::size_t k = 0; k < V.size(); ++k) V[k] = static_cast<double>(k) + 1.0;
  const std::vector<double> rho = {0.5, 0.5, 0.5, -0.5, nan};
  std::vector<double> out(V.size(), -9.0);
  try {
    shrinkRows(out.data(), V.data(), M, N, rho.data(), 1.0);
    FAIL() << "a negative threshold must be refused";
  } catch (const normprox::NegativeThreshold& error) {
    EXPECT_EQ(error.row(), 3);
    EXPECT_STREQ(error.what(), "rho should be non-negative!");
  }
  EXPECT_TRUE(identicalBits({0.5, 1.5, 2.5, -9.0, -9.0, 5.5, 6.5, 7.5, -9.0, -9.0}, out));
}

// Every q other than exactly 1 and 2 is routed to an iterative rule; the result
// of the driver must be that rule's, row by row, with the max-norm rule warm
// started from the multiplier of the previous row.
struct RoutingCase {
  const char* name;
  double q;
  bool maxNorm;
};

TEST(ShrinkRows, RoutesEveryOtherQToTheIterativeRules) {
  const std::int32_t M = 3, N = 4;
  const std::vector<double> V = {3.0, 1.0, -2.0, -4.0, 1.5, 2.0, 0.0, -1.0, 0.5, 1.0, 2.5, -3.0};
  const std::vector<double> rho = {1.0, 0.5, 2.0};
  const std::vector<RoutingCase> cases = {
      {"q = 1e6", 1e6, true},
      {"q = +inf", inf, true},
      {"q just below 1e6", std::nextafter(1e6, 0.0), false},
      {"q just above 1", std::nextafter(1.0, 2.0), false},
      {"q just below 2", std::nextafter(2.0, 1.0), false},
      {"q = 3", 3.0, false},
      {"q = NaN", nan, false},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> out(V.size());
    shrinkRows(out.data(), V.data(), M, N, rho.data(), c.q);

    std::vector<double> expected(V.size());
    double multiplier = 0.0;
    double startingMultiplier = 0.0;
    std::int32_t steps[2];
    for (std::int32_t i = 0; i < M; ++i) {
      std::vector<double> row(N), x(N);
      for (std::int32_t k = 0; k < N; ++k) row[k] = V[i + k * M];
      if (c.maxNorm) {
        normprox::shrinkMaxNorm(x.data(), &multiplier, steps, row.data(), N, rho[i], startingMultiplier);
        startingMultiplier = multiplier;
      } else {
        x = testsupport::certifiedRow(row, rho[i], c.q).x;
      }
      for (std::int32_t k = 0; k < N; ++k) expected[i + k * M] = x[k];
    }
    EXPECT_TRUE(identicalBits(expected, out));
  }
}

// The driver works on tiles of rows (whole columns of short matrices, runs of
// rows of tall ones, gathered rows for the iterative rules) and streams large
// outputs past the caches. None of that may show in the bits: every shape must
// give, row by row, what the rules give one row at a time. The shapes straddle
// the tile sizes, end on partial tiles, have one row or one column, and reach
// the streaming size with an odd M, so that columns start on both alignments.
std::vector<double> rowByRow(const std::vector<double>& V, std::int32_t M, std::int32_t N,
                             const std::vector<double>& rho, double q) {
  std::vector<double> expected(V.size());
  double multiplier = 0.0;
  std::int32_t steps[2];
  std::vector<double> row(N), x(N);
  for (std::int32_t i = 0; i < M; ++i) {
    for (std::int32_t k = 0; k < N; ++k) row[k] = V[i + static_cast<std::size_t>(k) * M];
    if (q == 1) {
      for (std::int32_t k = 0; k < N; ++k) {
        const double a = row[k];
        x[k] = rho[i] >= std::fabs(a) ? 0.0 : (a < -rho[i] ? a + rho[i] : a - rho[i]);
      }
    } else if (q == 2) {
      double sum = 0.0;
      for (std::int32_t k = 0; k < N; ++k) sum += row[k] * row[k];
      const double norm = std::sqrt(sum);
      for (std::int32_t k = 0; k < N; ++k) x[k] = rho[i] >= norm ? 0.0 : ((norm - rho[i]) / norm) * row[k];
      std::vector<double> viaRule(N);
      normprox::shrinkL2(viaRule.data(), row.data(), N, rho[i]);
      EXPECT_TRUE(identicalBits(x, viaRule));
    } else if (q >= normprox::maxNormThreshold) {
      normprox::shrinkMaxNorm(x.data(), &multiplier, steps, row.data(), N, rho[i], multiplier);
    } else {
      x = testsupport::certifiedRow(row, rho[i], q).x;
    }
    for (std::int32_t k = 0; k < N; ++k) expected[i + static_cast<std::size_t>(k) * M] = x[k];
  }
  return expected;
}

TEST(ShrinkRows, TilesGiveTheBitsOfOneRowAtATime) {
  struct Shape {
    std::int32_t M, N;
    bool iterative;  // small enough for the iterative rules as well
  };
  const std::vector<Shape> shapes = {{1, 1, true},     {1, 7, true},      {3, 1, true},
                                     {1031, 3, true},  {4099, 2, true},   {9, 2300, true},
                                     {17, 1000, true}, {75, 1000, true},  {2051, 2047, false}};
  std::mt19937 generator(11);
  std::uniform_real_distribution<double> uniform(-2.0, 2.0);
  for (const Shape& shape : shapes) {
    std::vector<double> V(static_cast<std::size_t>(shape.M) * shape.N);
    for (double& value : V) {
      const double u = uniform(generator);
      value = u > 1.8 ? 0.0 : (u < -1.8 ? -0.0 : u);
    }
    std::vector<double> rho(shape.M);
    for (double& value : rho) value = uniform(generator) > 1.5 ? 0.0 : 0.4 * (uniform(generator) + 2.0);
    for (double q : {1.0, 2.0, 1e6, 3.0, 1.5}) {
      if (!shape.iterative && q != 1 && q != 2) continue;
      SCOPED_TRACE(testing::Message() << shape.M << " x " << shape.N << ", q = " << q);
      std::vector<double> out(V.size(), -9.0);
      shrinkRows(out.data(), V.data(), shape.M, shape.N, rho.data(), q);
      EXPECT_TRUE(identicalBits(rowByRow(V, shape.M, shape.N, rho, q), out));
    }
  }
}

TEST(ShrinkRows, NegativeThresholdInALaterTileOfGatheredRows) {
  // Rows of 1000 make tiles of 32 rows; the negative threshold of row 45
  // stops the second tile after 13 rows.
  const std::int32_t M = 80, N = 1000;
  std::vector<double> V(static_cast<std::size_t>(M) * N);
  for (std::size_t k = 0; k < V.size(); ++k) V[k] = std::sin(static_cast<double>(k));
  std::vector<double> rho(M, 3.0);
  rho[45] = -1.0;
  std::vector<double> out(V.size(), -9.0);
  try {
    shrinkRows(out.data(), V.data(), M, N, rho.data(), 1e6);
    FAIL() << "a negative threshold must be refused";
  } catch (const normprox::NegativeThreshold& error) {
    EXPECT_EQ(error.row(), 45);
  }
  std::vector<double> firstRows(static_cast<std::size_t>(45) * N);
  for (std::int32_t k = 0; k < N; ++k) {
    for (std::int32_t i = 0; i < 45; ++i) firstRows[i + k * 45] = V[i + static_cast<std::size_t>(k) * M];
  }
  const std::vector<double> expected = rowByRow(firstRows, 45, N, rho, 1e6);
  for (std::int32_t k = 0; k < N; ++k) {
    for (std::int32_t i = 0; i < M; ++i) {
      const double value = out[i + static_cast<std::size_t>(k) * M];
      if (i < 45) {
        EXPECT_EQ(bitsOf(value), bitsOf(expected[i + static_cast<std::size_t>(k) * 45]));
      } else {
        EXPECT_EQ(value, -9.0);
      }
    }
  }
}

TEST(RuleFor, PicksTheRuleByOrderedTestsOfQ) {
  using normprox::Rule;
  const struct {
    double q;
    Rule rule;
  } cases[] = {
      {1, Rule::softThreshold},     {2, Rule::euclidean},
      {1e6, Rule::maxNorm},         {inf, Rule::maxNorm},
      {std::nextafter(1e6, 0.0), Rule::generalQ}, {std::nextafter(1.0, 2.0), Rule::generalQ},
      {std::nextafter(2.0, 1.0), Rule::generalQ}, {3, Rule::generalQ},
      {0.5, Rule::generalQ},        {-inf, Rule::generalQ},
      {nan, Rule::generalQ},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.q);
    EXPECT_EQ(c.rule, normprox::ruleFor(c.q));
  }
}

// The elements (i, k) of a strided matrix, column-major.
std::vector<double> columnMajor(const std::vector<double>& data, std::int32_t M, std::int32_t N,
                                std::int64_t rowStride, std::int64_t columnStride) {
  std::vector<double> values(static_cast<std::size_t>(M) * N);
  for (std::int32_t k = 0; k < N; ++k) {
    for (std::int32_t i = 0; i < M; ++i) values[i + static_cast<std::size_t>(k) * M] = data[i * rowStride + k * columnStride];
  }
  return values;
}

// Every layout of V and out gives each row the bits of the column-major call:
// row-major on both sides (rows shrunk where they lie), one side of each kind
// and padded strides (rows gathered), padded columns (column tiles). A
// negative threshold stops every layout at its row, after the same rows. So
// does a call in place. The rows span two gathered tiles; 1100 rows and a stop
// at row 803 leave row-major rows after the last group of eight, and 23
// columns an odd entry after the last pair.
TEST(ShrinkRowsViews, EveryLayoutGivesTheBitsOfTheColumnMajorCall) {
  const std::int32_t M = 1100, N = 23;
  struct Layout {
    const char* name;
    std::int64_t vRowStride, vColumnStride, outRowStride, outColumnStride;
  };
  const Layout layouts[] = {
      {"row-major", N, 1, N, 1},
      {"row-major V, column-major out", N, 1, 1, M},
      {"padded columns, padded rows", 1, M + 3, N + 2, 1},
      {"padded columns", 1, M + 5, 1, M + 1},
  };
  std::mt19937 generator(5);
  std::uniform_real_distribution<double> uniform(-2.0, 2.0);
  std::vector<double> V(static_cast<std::size_t>(M) * N);
  for (double& value : V) value = uniform(generator) > 1.8 ? -0.0 : uniform(generator);
  std::vector<double> rho(M);
  for (double& value : rho) value = 0.5 * (uniform(generator) + 2.0);
  struct Stop {
    std::vector<double> rho;
    std::int32_t row;  // -1: none
  };
  std::vector<Stop> stops = {{rho, -1}, {rho, 800}, {rho, 803}};
  for (Stop& stop : stops) {
    if (stop.row >= 0) stop.rho[stop.row] = -1.0;
  }

  for (const double q : {1.0, 2.0, 1e6, 3.0, 1.5}) {
    for (const Stop& stop : stops) {
      // The general rule's rows are all gathered: one stop is enough for it.
      if (stop.row == 803 && normprox::ruleFor(q) == normprox::Rule::generalQ) continue;
      const std::vector<double>* thresholds = &stop.rho;
      const bool stops = stop.row >= 0;
      std::vector<double> expected(V.size(), -9.0);
      try {
        shrinkRows(expected.data(), V.data(), M, N, thresholds->data(), q);
      } catch (const normprox::NegativeThreshold&) {
      }
      // In place, out and V the same view: column-major, then row-major.
      std::vector<double> inPlace = V;
      std::vector<double> rowMajor(V.size());
      for (std::int32_t k = 0; k < N; ++k) {
        for (std::int32_t i = 0; i < M; ++i) rowMajor[i * static_cast<std::size_t>(N) + k] = V[i + static_cast<std::size_t>(k) * M];
      }
      try {
        shrinkRows(inPlace.data(), inPlace.data(), M, N, thresholds->data(), q);
      } catch (const normprox::NegativeThreshold&) {
      }
      try {
        shrinkRows(normprox::MatrixView{rowMajor.data(), M, N, N, 1},
                   normprox::ConstMatrixView{rowMajor.data(), M, N, N, 1}, thresholds->data(), q);
      } catch (const normprox::NegativeThreshold&) {
      }
      // Rows from the refused one on keep V.
      std::vector<double> expectedInPlace = expected;
      for (std::size_t at = 0; at < V.size(); ++at) {
        if (stops && static_cast<std::int32_t>(at % M) >= stop.row) expectedInPlace[at] = V[at];
      }
      EXPECT_TRUE(identicalBits(expectedInPlace, inPlace)) << "in place, q = " << q;
      EXPECT_TRUE(identicalBits(expectedInPlace, columnMajor(rowMajor, M, N, N, 1))) << "in place, row-major, q = " << q;

      for (const Layout& layout : layouts) {
        SCOPED_TRACE(testing::Message() << layout.name << ", q = " << q << ", stop at " << stop.row);
        const std::size_t vSize = (M - 1) * layout.vRowStride + (N - 1) * layout.vColumnStride + 1;
        const std::size_t outSize = (M - 1) * layout.outRowStride + (N - 1) * layout.outColumnStride + 1;
        std::vector<double> vData(vSize, nan);
        for (std::int32_t k = 0; k < N; ++k) {
          for (std::int32_t i = 0; i < M; ++i) {
            vData[i * layout.vRowStride + k * layout.vColumnStride] = V[i + static_cast<std::size_t>(k) * M];
          }
        }
        std::vector<double> outData(outSize, -9.0);
        std::int32_t refused = -1;
        try {
          shrinkRows(normprox::MatrixView{outData.data(), M, N, layout.outRowStride, layout.outColumnStride},
                     normprox::ConstMatrixView{vData.data(), M, N, layout.vRowStride, layout.vColumnStride},
                     thresholds->data(), q);
        } catch (const normprox::NegativeThreshold& error) {
          refused = error.row();
        }
        EXPECT_EQ(stop.row, refused);
        EXPECT_TRUE(identicalBits(expected, columnMajor(outData, M, N, layout.outRowStride, layout.outColumnStride)));
        // Padding is never written.
        std::vector<bool> inView(outSize, false);
        for (std::int32_t k = 0; k < N; ++k) {
          for (std::int32_t i = 0; i < M; ++i) inView[i * layout.outRowStride + k * layout.outColumnStride] = true;
        }
        for (std::size_t at = 0; at < outSize; ++at) {
          if (!inView[at]) {
            ASSERT_EQ(-9.0, outData[at]) << "padding at " << at;
          }
        }
      }
    }
  }
}

TEST(ShrinkRowsViews, ViewsOfDifferentShapesAreRefused) {
  std::vector<double> data(6, 1.0);
  const double rho[] = {1, 1, 1};
  EXPECT_THROW(shrinkRows(normprox::MatrixView{data.data(), 3, 2, 1, 3},
                          normprox::ConstMatrixView{data.data(), 2, 3, 1, 2}, rho, 1.0),
               std::invalid_argument);
}

// Rows [3e8 -2], [1 2], [3e8 -2] shrunk with the record and their reports.
struct ReportedCall {
  std::vector<double> V = {3e8, 1, 3e8, -2, 2, -2};  // 3 x 2
  std::vector<double> out = std::vector<double>(6);
  std::vector<normprox::RowOutcome> outcomes = std::vector<normprox::RowOutcome>(3);
  testsupport::CapturedReports reports;
  std::int32_t unconverged;

  ReportedCall(const std::vector<double>& rho, double q) {
    normprox::RowOptions options;
    options.outcomes = outcomes.data();
    unconverged = shrinkRows(out.data(), V.data(), 3, 2, rho.data(), q, options, reports.sink());
  }
};

// A root solve fails in rows 0 and 2 (a magnitude of 3e8 cannot meet the
// absolute tolerance, though the row is right), not in row 1: the sink gets
// each failure's two lines with their row, in row order, and the rule that
// failed.
TEST(ShrinkRowsReports, ReachTheSinkWithTheirRowsInRowOrder) {
  ReportedCall call({1e8, 0.5, 1e8}, 1.5);
  testsupport::CapturedReports& reports = call.reports;
  const std::vector<double>& out = call.out;
  EXPECT_EQ(2, call.unconverged);
  const std::string rootLine =
      "\n The number of steps exceed 1000, in finding the root for f(x)= x + c x^{p-1} - v, 0< x< v.";
  ASSERT_EQ(4u, reports.lines.size());
  const std::int32_t rows[] = {0, 0, 2, 2};
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(normprox::Rule::generalQ, reports.lines[k].rule);
    EXPECT_EQ(rows[k], reports.lines[k].row);
    EXPECT_EQ(k % 2 == 0 ? rootLine : std::string(normprox::contactLine), reports.lines[k].text);
  }
  for (const normprox::RowOutcome& outcome : call.outcomes) EXPECT_FALSE(outcome.mended);
  // The same row alone, called directly: no row to tell.
  std::vector<double> row = {3e8, -2};
  std::vector<double> x(2);
  double multiplier;
  std::int32_t steps[2];
  normprox::shrinkLq(x.data(), &multiplier, steps, row.data(), 2, 1e8, 1.5, reports.sink());
  ASSERT_EQ(6u, reports.lines.size());
  EXPECT_EQ(-1, reports.lines[4].row);
  EXPECT_TRUE(identicalBits({out[0], out[3]}, x));
}

// The same rows at q = 3 and a threshold of 10 the rule gets plainly wrong
// (the first magnitude comes out near 1.39e8 for about 3e8): the driver
// mends them with the accurate rule, drops the failed rule's reports and
// says so in the record, and keeps the right row 1 to the bit.
TEST(ShrinkRowsReports, MendedRowsDropTheirReportsAndSaySo) {
  const std::vector<double> rho = {10, 0.5, 10};
  ReportedCall call(rho, 3);
  const std::vector<double>& V = call.V;
  const std::vector<double>& out = call.out;
  const std::vector<normprox::RowOutcome>& outcomes = call.outcomes;
  EXPECT_EQ(0, call.unconverged);
  EXPECT_TRUE(call.reports.lines.empty());
  for (std::int32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const bool wrong = i != 1;
    EXPECT_EQ(wrong, outcomes[i].mended);
    EXPECT_EQ(wrong ? normprox::Rule::accurate : normprox::Rule::generalQ, outcomes[i].rule);
    EXPECT_TRUE(outcomes[i].converged);
    const testsupport::CertifiedRow expected = testsupport::certifiedRow({V[i], V[i + 3]}, rho[i], 3);
    EXPECT_EQ(wrong, expected.mended);
    EXPECT_TRUE(identicalBits(expected.x, {out[i], out[i + 3]}));
  }
  EXPECT_NEAR(299999990, out[0], 1e-6);
}

}  // namespace
