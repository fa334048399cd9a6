// The default general-q rule through shrinkRows on rows that it gets plainly
// wrong and rows it gets right, across scales from 1e-200 to 1e200, q from
// 1.0001 to 1e5 and rows dominated by one element: every finite row within
// 1e-7 * max|v_j| of the accurate rule's result, and to the bit the rule's own
// result (shrinkLq) wherever that one is right; the record marks the others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "accurate.h"
#include "captured_reports.h"
#include "certified_row.h"
#include "exact_bits.h"
#include "lq_reference.h"
#include "normprox.h"

namespace {

using exactbits::identicalBits;

struct RowCase {
  std::vector<double> v;
  double rho;
};

// Rows of unit scale: Gaussian ones at two thresholds (a share of the dual
// norm), and rows where one element dominates.
std::vector<RowCase> unitRows(double q) {
  std::mt19937_64 engine(7);
  std::normal_distribution<double> normal;
  const double dualExponent = q / (q - 1);
  std::vector<RowCase> rows;
  for (const std::int32_t n : {3, 10, 40}) {
    for (const double share : {0.5, 0.01}) {
      std::vector<double> v(static_cast<std::size_t>(n));
      for (double& value : v) value = normal(engine);
      double largest = 0.0, sum = 0.0;
      for (double value : v) largest = std::max(largest, std::fabs(value));
      for (double value : v) sum += std::pow(std::fabs(value) / largest, dualExponent);
      rows.push_back({v, share * largest * std::pow(sum, 1 / dualExponent)});
    }
  }
  rows.push_back({{1, 1000}, 1});
  rows.push_back({{1e-3, -1, 1e-6, 0}, 0.1});
  rows.push_back({{3e3, -1e-3, 2e-3, 5}, 2});
  return rows;
}

TEST(CertifiedRows, EveryRowWithinTheBoundOfTheAccurateRuleAndTheRightOnesToTheBit) {
  std::int32_t mendedRows = 0, keptRows = 0;
  for (const double q : {1.0001, 1.3, 1.5, 2.5, 3.0, 4.0, 8.0, 100.0, 1e5}) {
    const std::vector<RowCase> unit = unitRows(q);
    for (const double scale : {1e-200, 1e-170, 1e-3, 3e-4, 1.0, 1e3, 1e200}) {
      SCOPED_TRACE(::testing::Message() << "q " << q << ", scale " << scale);
      // One call on a matrix of the rows, padded with zeros to one length.
      std::size_t N = 0;
      for (const RowCase& row : unit) N = std::max(N, row.v.size());
      const auto M = static_cast<std::int32_t>(unit.size());
      std::vector<double> V(static_cast<std::size_t>(M) * N, 0.0), rho(static_cast<std::size_t>(M));
      for (std::int32_t i = 0; i < M; ++i) {
        for (std::size_t k = 0; k < unit[i].v.size(); ++k) V[i + k * M] = scale * unit[i].v[k];
        rho[i] = scale * unit[i].rho;
      }
      std::vector<double> X(V.size());
      std::vector<normprox::RowOutcome> outcomes(static_cast<std::size_t>(M));
      normprox::RowOptions options;
      options.outcomes = outcomes.data();
      testsupport::CapturedReports reports;
      normprox::shrinkRows(X.data(), V.data(), M, static_cast<std::int32_t>(N), rho.data(), q, options,
                           reports.sink());
      for (std::int32_t i = 0; i < M; ++i) {
        SCOPED_TRACE(i);
        std::vector<double> v(N), x(N);
        double largest = 0.0;
        for (std::size_t k = 0; k < N; ++k) {
          v[k] = V[i + k * M];
          x[k] = X[i + k * M];
          largest = std::max(largest, std::fabs(v[k]));
        }
        std::vector<double> accurate(N);
        double multiplier;
        std::int32_t steps[2];
        ASSERT_TRUE(normprox::shrinkLqAccurate(accurate.data(), &multiplier, steps, v.data(),
                                               static_cast<std::int32_t>(N), rho[i], q));
        for (std::size_t k = 0; k < N; ++k) {
          ASSERT_LE(std::fabs(x[k] - accurate[k]), 1e-7 * largest) << "entry " << k;
        }
        const testsupport::CertifiedRow expected = testsupport::certifiedRow(v, rho[i], q);
        EXPECT_TRUE(identicalBits(expected.x, x));
        EXPECT_EQ(expected.mended, outcomes[i].mended);
        if (outcomes[i].mended) {
          EXPECT_EQ(normprox::Rule::accurate, outcomes[i].rule);
        }
        (outcomes[i].mended ? mendedRows : keptRows) += 1;
      }
    }
  }
  // The table holds both kinds of row.
  EXPECT_GT(mendedRows, 0);
  EXPECT_GT(keptRows, 0);
  RecordProperty("mended", mendedRows);
  RecordProperty("kept", keptRows);
}

// Rows the rule gets plainly wrong (991.56 for about 999 in the first), their
// minimisers from the long-double reference.
TEST(CertifiedRows, KnownWrongRowsAreMended) {
  struct Case {
    std::vector<double> v;
    double rho, q;
  };
  const std::vector<Case> cases = {
      {{1, 1000}, 1, 4},
      {{3e8, -2}, 10, 3},
      {{3, -4, 0.5, 1}, 2, 1000},
  };
  for (const Case& c : cases) {
    const auto n = static_cast<std::int32_t>(c.v.size());
    std::vector<double> x(c.v.size());
    normprox::RowOutcome outcome;
    normprox::RowOptions options;
    options.outcomes = &outcome;
    testsupport::CapturedReports reports;
    normprox::shrinkRows(x.data(), c.v.data(), 1, n, &c.rho, c.q, options, reports.sink());
    SCOPED_TRACE(c.q);
    EXPECT_TRUE(outcome.mended);
    EXPECT_TRUE(outcome.converged);
    EXPECT_TRUE(reports.lines.empty());
    double largest = 0.0;
    for (double value : c.v) largest = std::max(largest, std::fabs(value));
    const std::vector<double> minimiser = lqreference::shrink(c.v, c.rho, c.q);
    for (std::int32_t k = 0; k < n; ++k) EXPECT_NEAR(minimiser[k], x[k], 1e-12 * largest) << k;
  }
}

}  // namespace
