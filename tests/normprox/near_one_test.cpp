// The default general-q rule near q = 1, where the dual exponent q/(q-1) runs
// to 10001 and the direct sum of the magnitudes' powers overflows, underflows
// or turns subnormal for ordinary data. Through shrinkRows: every row finite,
// no report, and the rows whose sum leaves the normal range (the mended ones)
// optimal to 1e-8 relative to ||v||.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lq_reference.h"
#include "normprox.h"
#include "captured_reports.h"

namespace {

// The rule's own sum, as it forms it: powers of the magnitudes in index order.
bool directSumOutOfRange(const std::vector<double>& row, double q) {
  const double dualExponent = 1 / (1 - 1 / q);
  double sum = 0;
  for (double value : row) {
    if (value != 0) sum += std::pow(std::fabs(value), dualExponent);
  }
  return sum > DBL_MAX || sum < DBL_MIN;
}

TEST(ShrinkRowsNearQOfOne, EveryRowFiniteAndTheMendedOnesOptimal) {
  constexpr std::int32_t M = 6;
  std::mt19937_64 engine(11);
  std::normal_distribution<double> normal;
  int mended = 0, kept = 0;
  for (const double q : {1.0001, 1.001, 1.01, 1.1}) {
    for (const double magnitude : {1e-3, 1.0, 1e3}) {
      for (const std::int32_t N : {2, 50, 1000}) {
        SCOPED_TRACE(::testing::Message() << "q " << q << ", magnitude " << magnitude << ", length " << N);
        std::vector<double> V(static_cast<std::size_t>(M) * N);
        for (double& value : V) value = magnitude * normal(engine);
        std::vector<std::vector<double>> rows(M, std::vector<double>(N));
        std::vector<double> rho(M);
        for (std::int32_t i = 0; i < M; ++i) {
          for (std::int32_t k = 0; k < N; ++k) rows[i][k] = V[i + k * M];
          rho[i] = 0.5 * static_cast<double>(
                             lqreference::norm(lqreference::widen(rows[i]), static_cast<long double>(q) / (q - 1)));
        }
        std::vector<double> X(V.size());
        testsupport::CapturedReports reports;
        normprox::shrinkRows(X.data(), V.data(), M, N, rho.data(), q, reports.sink());
        EXPECT_EQ("", reports.take());
        for (std::int32_t i = 0; i < M; ++i) {
          std::vector<double> x(N);
          for (std::int32_t k = 0; k < N; ++k) {
            x[k] = X[i + k * M];
            ASSERT_TRUE(std::isfinite(x[k])) << "row " << i << ", entry " << k;
          }
          if (directSumOutOfRange(rows[i], q)) {
            ++mended;
            EXPECT_LE(lqreference::optimalityResidual(x, rows[i], rho[i], q), 1e-8) << "row " << i;
          } else {
            ++kept;
          }
        }
      }
    }
  }
  // The table holds both kinds of row.
  EXPECT_GT(mended, 0);
  EXPECT_GT(kept, 0);
  RecordProperty("mended", mended);
  RecordProperty("kept", kept);
}

}  // namespace
