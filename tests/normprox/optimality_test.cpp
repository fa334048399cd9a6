// The rules' results on random rows against the optimality conditions of
// 1/2 ||x - v||^2 + rho ||x||_q, checked with arithmetic of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "normprox.h"

namespace {

// Rows of 1 to 9 entries in [-3, 3], a quarter of them exact zeros and some
// repeated, so that ties between magnitudes occur.
class RandomRows {
 public:
  explicit RandomRows(unsigned seed) : engine_(seed) {}

  std::vector<double> next() {
    std::vector<double> row(std::uniform_int_distribution<int>(1, 9)(engine_));
    for (double& value : row) {
      const int kind = std::uniform_int_distribution<int>(0, 3)(engine_);
      if (kind == 0) {
        value = 0;
      } else if (kind == 1) {
        value = std::uniform_int_distribution<int>(-3, 3)(engine_) * 0.5;
      } else {
        value = std::uniform_real_distribution<double>(-3, 3)(engine_);
      }
    }
    return row;
  }

  double fraction(double high) { return std::uniform_real_distribution<double>(0, high)(engine_); }

 private:
  std::mt19937 engine_;
};

double powerSum(const std::vector<double>& row, double p) {
  double sum = 0;
  for (double value : row) sum += std::pow(std::fabs(value), p);
  return sum;
}

TEST(ShrinkLqOptimality, RandomRowsAreStationary) {
  RandomRows rows(20240611);
  for (const double q : {1.5, 3.0}) {
    const double dualExponent = q / (q - 1);
    for (int trial = 0; trial < 300; ++trial) {
      std::vector<double> v = rows.next();
      const double dualNorm = std::pow(powerSum(v, dualExponent), 1 / dualExponent);
      // A tenth of the thresholds reach the dual norm, where zero is optimal.
      const double rho = rows.fraction(1.1) * dualNorm;
      SCOPED_TRACE(::testing::Message() << "q " << q << ", trial " << trial << ", rho " << rho);

      const std::vector<double> original = v;
      std::vector<double> x(v.size());
      double multiplier;
      std::int32_t steps[2];
      normprox::shrinkLq(x.data(), &multiplier, steps, v.data(), static_cast<std::int32_t>(v.size()),
                         rho, q);
      ASSERT_EQ(original, v);

      if (rho >= dualNorm) {
        for (double value : x) EXPECT_EQ(0, value);
        continue;
      }
      // x - v + rho * sign(x) |x|^(q-1) / ||x||_q^(q-1) = 0 entry by entry. Each
      // solve meets its equation to 1e-8 and the multiplier meets its own to
      // about 1e-8, which |x|^(q-1) scales.
      const double normPower = std::pow(std::pow(powerSum(x, q), 1 / q), q - 1);
      for (std::size_t j = 0; j < v.size(); ++j) {
        const double gradient = std::copysign(rho * std::pow(std::fabs(x[j]), q - 1) / normPower, x[j]);
        const double tolerance = 2e-8 * (1 + std::pow(std::fabs(x[j]), q - 1));
        EXPECT_NEAR(0, x[j] - v[j] + gradient, tolerance) << "entry " << j;
        EXPECT_LE(std::fabs(x[j]), std::fabs(v[j])) << "entry " << j;
        if (x[j] != 0) {
          EXPECT_EQ(std::signbit(v[j]), std::signbit(x[j])) << "entry " << j;
        }
      }
    }
  }
}

// The multiplier of the projection onto the l1 ball of radius z, from the
// magnitudes sorted in decreasing order.
double sortedProjectionMultiplier(const std::vector<double>& v, double z) {
  std::vector<double> magnitudes;
  for (double value : v) magnitudes.push_back(std::fabs(value));
  std::sort(magnitudes.begin(), magnitudes.end(), std::greater<double>());
  double total = 0;
  for (double magnitude : magnitudes) total += magnitude;
  if (total <= z) return 0;
  double partialSum = 0;
  for (std::size_t k = 0; k < magnitudes.size(); ++k) {
    partialSum += magnitudes[k];
    const double candidate = (partialSum - z) / static_cast<double>(k + 1);
    if (k + 1 == magnitudes.size() || magnitudes[k + 1] <= candidate) return candidate;
  }
  return 0;
}

TEST(ShrinkMaxNormOptimality, RowsCarryingTheMultiplierMatchASortedProjection) {
  // x = v - P(v): every entry clipped to [-lambda, lambda]. Each row starts
  // from the previous row's multiplier, as in the row driver.
  RandomRows rows(7);
  double multiplier = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const std::vector<double> v = rows.next();
    double l1Norm = 0;
    for (double value : v) l1Norm += std::fabs(value);
    const double rho = rows.fraction(1.1) * l1Norm;
    SCOPED_TRACE(::testing::Message() << "trial " << trial << ", rho " << rho << ", start " << multiplier);

    std::vector<double> x(v.size());
    std::int32_t steps[2];
    normprox::shrinkMaxNorm(x.data(), &multiplier, steps, v.data(), static_cast<std::int32_t>(v.size()),
                            rho, multiplier);

    // The search stops once f is within 1e-8 of 0, and f falls with slope -1
    // or steeper around its root.
    const double lambda = sortedProjectionMultiplier(v, rho);
    EXPECT_NEAR(lambda, multiplier, 1e-8);
    for (std::size_t j = 0; j < v.size(); ++j) {
      EXPECT_NEAR(std::clamp(v[j], -lambda, lambda), x[j], 1e-8) << "entry " << j;
    }
  }
}

}  // namespace
