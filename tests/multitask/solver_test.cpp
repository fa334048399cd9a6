// The multi-task solver through its C++ API: optimality checked here from the
// subgradient conditions (not by the solver), a design with a closed-form
// optimum, the gap as a true bound, paths, warm starts, capped and stopped
// runs, and refused penalties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "multitask.h"

namespace {

// Both matrices are column-major, as everywhere in these tests: A is n x d with entry (i, j) at
// A[i + j * n], and Y is n x T with entry (i, k) at Y[i + k * n].
struct Data {
  std::int32_t n, d, T;
  std::vector<double> A, Y;
};

// Gaussian design, a few active rows, noisy responses.
Data makeData(std::int32_t n, std::int32_t d, std::int32_t T, std::int32_t active, unsigned seed) {
  // One generator feeds A, then the truth, then the noise, so changing the order or number of
  // draws changes all later values for a seed. The standard does not fix the algorithm of
  // std::normal_distribution, so another standard library may give other data from the same seed.
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  // The cast comes before the multiplication so that the product is formed in std::size_t and not
  // in 32 bits.
  Data data{n, d, T, std::vector<double>(static_cast<std::size_t>(n) * d),
            std::vector<double>(static_cast<std::size_t>(n) * T)};
  for (double& value : data.A) value = normal(generator);
  std::vector<double> truth(static_cast<std::size_t>(d) * T, 0.0);
  for (std::int32_t j = 0; j < active; ++j) {
    // The index reads as ((j * 3) % d) + k * d, so active rows lie three apart: active = 6 and d =
    // 60 give rows 0, 3, 6, 9, 12 and 15. Rows stay distinct while 3 * active <= d + 2; after a
    // wrap two values of j can hit the same row.
    for (std::int32_t k = 0; k < T; ++k) truth[j * 3 % d + static_cast<std::size_t>(k) * d] = 1 + normal(generator);
  }
  for (std::int32_t i = 0; i < n; ++i) {
    for (std::int32_t k = 0; k < T; ++k) {
      // The noise has standard deviation 0.1, small beside coefficients that scatter around 1, so
      // the active rows dominate Y.
      double sum = 0.1 * normal(generator);
      for (std::int32_t j = 0; j < d; ++j) sum += data.A[i + static_cast<std::size_t>(j) * n] * truth[j + static_cast<std::size_t>(k) * d];
      data.Y[i + static_cast<std::size_t>(k) * n] = sum;
    }
  }
  return data;
}

// The test's own norms: p >= 1e6 is the maximum.
double norm(const std::vector<double>& x, double p) {
  // Entries are divided by the largest magnitude before std::pow, which keeps large p from
  // overflowing or wiping out the sum. For x = (3, 4) and p = 2: largest is 4, the sum is 0.5625 +
  // 1 = 1.5625, its root 1.25, and the result 5. A zero or empty vector returns early, before the
  // division by zero.
  double largest = 0;
  for (double value : x) largest = std::max(largest, std::fabs(value));
  if (p >= 1e6 || largest == 0) return largest;
  double sum = 0;
  for (double value : x) sum += std::pow(std::fabs(value) / largest, p);
  return largest * std::pow(sum, 1 / p);
}

// The exponent q* with 1/q + 1/q* = 1: q = 3 gives 1.5 and q = 1.5 gives 3. At q = 1 the formula
// would divide by zero, so a huge finite value stands for infinity; it is above the 1e6 cutoff at
// which norm() takes the maximum. At the other end an infinite q would give NaN, hence the direct
// 1.
double dual(double q) { return q == 1 ? 1e300 : q >= 1e6 ? 1 : q / (q - 1); }

// The row is gathered with stride `rows`, which must be the row count of M itself: d for
// coefficients and correlations, not n.
std::vector<double> row(const std::vector<double>& M, std::int32_t rows, std::int32_t j, std::int32_t T) {
  std::vector<double> r(static_cast<std::size_t>(T));
  for (std::int32_t k = 0; k < T; ++k) r[k] = M[j + static_cast<std::size_t>(k) * rows];
  return r;
}

// Correlations C = A'(Y - A B), d x T.
std::vector<double> correlations(const Data& data, const std::vector<double>& B) {
  const std::int32_t n = data.n, d = data.d, T = data.T;
  // The residual starts as a copy of Y and loses one column of A times one coefficient at a time,
  // so the data stay untouched.
  std::vector<double> R(data.Y);
  for (std::int32_t k = 0; k < T; ++k) {
    for (std::int32_t j = 0; j < d; ++j) {
      const double b = B[j + static_cast<std::size_t>(k) * d];
      // A zero coefficient leaves the residual as it is, and at a row-sparse solution this skips
      // the inner loop for whole rows of B.
      if (b == 0) continue;
      for (std::int32_t i = 0; i < n; ++i) R[i + static_cast<std::size_t>(k) * n] -= data.A[i + static_cast<std::size_t>(j) * n] * b;
    }
  }
  // This needs the finished residual, so it cannot be merged into the loop above: each entry of C
  // depends on all coefficients of its task.
  std::vector<double> C(static_cast<std::size_t>(d) * T, 0.0);
  for (std::int32_t k = 0; k < T; ++k) {
    for (std::int32_t j = 0; j < d; ++j) {
      double sum = 0;
      for (std::int32_t i = 0; i < n; ++i) sum += data.A[i + static_cast<std::size_t>(j) * n] * R[i + static_cast<std::size_t>(k) * n];
      C[j + static_cast<std::size_t>(k) * d] = sum;
    }
  }
  return C;
}

// P(B) = ||Y - A B||^2 / 2 + lambda * sum_j ||b_j||_q, computed from scratch so that it can check
// the value the solver reports. Lambda must be finite: an infinite one times a zero penalty would
// be NaN.
double objective(const Data& data, const std::vector<double>& B, double lambda, double q) {
  const std::int32_t n = data.n, d = data.d, T = data.T;
  double loss = 0;
  for (std::int32_t k = 0; k < T; ++k) {
    for (std::int32_t i = 0; i < n; ++i) {
      // The residual is built with the opposite sign, A B - Y, which the square below makes
      // irrelevant.
      double r = -data.Y[i + static_cast<std::size_t>(k) * n];
      for (std::int32_t j = 0; j < d; ++j) r += data.A[i + static_cast<std::size_t>(j) * n] * B[j + static_cast<std::size_t>(k) * d];
      loss += r * r;
    }
  }
  double penalty = 0;
  for (std::int32_t j = 0; j < d; ++j) penalty += norm(row(B, d, j, T), q);
  return loss / 2 + lambda * penalty;
}

// Largest violation of the optimality conditions, relative to lambda: every
// row's correlation c_j has ||c_j||_q* <= lambda, and a non-zero row b_j has
// ||c_j||_q* = lambda and <c_j, b_j> = lambda ||b_j||_q (Hoelder with equality).
double optimalityViolation(const Data& data, const std::vector<double>& B, double lambda, double q) {
  // Worked case with an orthonormal design, q = 2 and lambda = 1.5: the row (3, 4) of A'Y gives b
  // = (2.1, 2.8) and c = (0.9, 1.2). Then ||c|| = 1.5 = lambda and <c, b> = 1.89 + 3.36 = 5.25 =
  // 1.5 * 3.5, so the violation is 0 up to rounding.
  const std::vector<double> C = correlations(data, B);
  double worst = 0;
  for (std::int32_t j = 0; j < data.d; ++j) {
    const std::vector<double> c = row(C, data.d, j, data.T);
    const std::vector<double> b = row(B, data.d, j, data.T);
    const double dualNorm = norm(c, dual(q));
    const double bNorm = norm(b, q);
    if (bNorm == 0) {
      // For a zero row only an excess over lambda counts. A smaller dual norm gives a negative
      // number, which the maximum with `worst`, starting at 0, drops.
      worst = std::max(worst, (dualNorm - lambda) / lambda);
      continue;
    }
    double inner = 0;
    for (std::int32_t k = 0; k < data.T; ++k) inner += c[k] * b[k];
    // For a non-zero row both conditions are equalities, so deviations in either direction count.
    // The second is divided by lambda * bNorm, which is positive here because zero rows have left
    // the loop already.
    worst = std::max({worst, std::fabs(dualNorm - lambda) / lambda, std::fabs(inner - lambda * bNorm) / (lambda * bNorm)});
  }
  return worst;
}

// The duality gap at B, as the solver defines it but computed here: with the
// residual R = Y - A B and the correlations C = A'R, the dual point
// Theta = R / max(1, max_j ||c_j||_q* / lambda) gives
// P(B) - (<Y, Theta> - ||Theta||^2 / 2).
double dualityGap(const Data& data, const std::vector<double>& B, double lambda, double q) {
  const std::vector<double> C = correlations(data, B);
  double largest = 0;
  for (std::int32_t j = 0; j < data.d; ++j) largest = std::max(largest, norm(row(C, data.d, j, data.T), dual(q)));
  // Dividing by this makes the dual point feasible: with a largest dual norm of 3 and lambda = 1.5
  // the scale is 2, and the correlations of R / 2 reach at most 1.5. When the residual is feasible
  // already, the 1 keeps it unscaled.
  const double scale = std::max(1.0, largest / lambda);
  double dualObjective = 0;
  for (std::int32_t k = 0; k < data.T; ++k) {
    for (std::int32_t i = 0; i < data.n; ++i) {
      double r = data.Y[i + static_cast<std::size_t>(k) * data.n];
      for (std::int32_t j = 0; j < data.d; ++j) {
        r -= data.A[i + static_cast<std::size_t>(j) * data.n] * B[j + static_cast<std::size_t>(k) * data.d];
      }
      const double theta = r / scale;
      dualObjective += data.Y[i + static_cast<std::size_t>(k) * data.n] * theta - theta * theta / 2;
    }
  }
  // By weak duality the dual value of a feasible point is at most the optimal objective, so this
  // difference is at least P(B) minus the optimum, up to rounding.
  return objective(data, B, lambda, q) - dualObjective;
}

struct Case {
  double q;
  multitask::Method method;
};

class Optimality : public ::testing::TestWithParam<Case> {};

TEST_P(Optimality, MeetsTheSubgradientConditionsAndTheGapBoundsTheError) {
  const Case c = GetParam();
  const Data data = makeData(40, 60, 5, 6, 3);
  // A fifth of the smallest penalty with a zero solution leaves some rows active and others zero,
  // as the row counts checked below require.
  const double lambda = 0.2 * multitask::lambdaMax(data.A.data(), data.n, data.d, data.Y.data(), data.T, c.q);
  std::vector<double> B(static_cast<std::size_t>(data.d) * data.T);
  multitask::Options options;
  // The general-q steps are accurate to rounding, yet a relative gap of
  // 1e-9 leaves more slack in the optimality conditions than 1e-13 does.
  const bool general = c.q != 1 && c.q != 2 && c.q < 1e6;
  options.tolerance = general ? 1e-9 : 1e-13;
  options.method = c.method;
  const multitask::Info info = multitask::solve(B.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, lambda, c.q, options);
  ASSERT_TRUE(info.converged) << multitask::describe(info.reason);
  const double gap = dualityGap(data, B, lambda, c.q);
  // The extra 1e-12 allows for the different rounding of the solver's gap and the one recomputed
  // here.
  EXPECT_LE(gap, options.tolerance * info.objective + 1e-12 * info.objective);
  EXPECT_NEAR(info.gap, gap, 1e-12 * info.objective);
  // The gap bounds the squared distance to the dual optimum, so violations shrink roughly like its
  // square root: 1e-9 corresponds to about 3e-5, and 1e-13 to about 3e-7. That is why these limits
  // are so much larger than the tolerances.
  EXPECT_LT(optimalityViolation(data, B, lambda, c.q), general ? 1e-4 : 1e-6);
  EXPECT_NEAR(info.objective, objective(data, B, lambda, c.q), 1e-12 * info.objective);
  // With some rows non-zero and some zero, both branches of optimalityViolation() have been
  // exercised.
  EXPECT_GT(info.nonzeroRows, 0);
  EXPECT_LT(info.nonzeroRows, data.d);

  // A looser solve is above the optimum by no more than its gap.
  options.tolerance = 1e-3;
  std::vector<double> loose(B.size());
  const multitask::Info looseInfo = multitask::solve(loose.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, lambda, c.q, options);
  ASSERT_TRUE(looseInfo.converged);
  // info.objective is itself no lower than the optimum, apart from rounding, so the difference
  // understates the true error of the loose solve and must stay within its gap.
  EXPECT_LE(looseInfo.objective - info.objective, looseInfo.gap + 1e-12 * info.objective);
  EXPECT_LE(looseInfo.gap, 1e-3 * looseInfo.objective);
}

INSTANTIATE_TEST_SUITE_P(
    EveryRuleAndMethod, Optimality,
    ::testing::Values(Case{1, multitask::Method::proximalGradient}, Case{2, multitask::Method::proximalGradient},
                      Case{std::numeric_limits<double>::infinity(), multitask::Method::proximalGradient},
                      Case{1.5, multitask::Method::proximalGradient}, Case{3, multitask::Method::proximalGradient},
                      Case{4, multitask::Method::proximalGradient}, Case{8, multitask::Method::proximalGradient},
                      Case{1, multitask::Method::coordinateDescent}, Case{2, multitask::Method::coordinateDescent},
                      Case{std::numeric_limits<double>::infinity(), multitask::Method::coordinateDescent},
                      Case{1.5, multitask::Method::coordinateDescent}),
    [](const ::testing::TestParamInfo<Case>& info) {
      const Case& c = info.param;
      const char* method = c.method == multitask::Method::proximalGradient ? "Gradient" : "Coordinate";
      // Infinity is handled before the conversion below, since casting it to int is undefined.
      // Other names use ten times q, because a test name cannot hold a decimal point: 1.5 with
      // coordinate descent becomes Q15Coordinate. Names must be unique, so two q that agree in
      // their first decimal would clash.
      if (std::isinf(c.q)) return std::string("MaxNorm") + method;
      return "Q" + std::to_string(static_cast<int>(c.q * 10)) + method;
    });

// With orthonormal columns the rows separate: row j of the optimum is the
// q-norm shrinkage of row j of A'Y, here the Euclidean one in closed form.
TEST(KnownOptimum, OrthonormalDesignGivesEuclideanShrinkageOfEachRow) {
  const std::int32_t n = 6, d = 3, T = 2;
  // Columns of a scaled Householder-free orthonormal set: e1, e2, (e3 + e4)/sqrt(2).
  std::vector<double> A(static_cast<std::size_t>(n) * d, 0.0);
  A[0] = 1;
  A[1 + n] = 1;
  A[2 + 2 * n] = A[3 + 2 * n] = 1 / std::sqrt(2.0);
  // Two columns of six, one per task. The last two samples, (7, 1) and (-1, 1), lie where every
  // column of A is zero, so they add a constant to the loss and must not affect B.
  const std::vector<double> Y = {3, 0.5, 2, 2, 7, -1, 4, -0.5, 0, 0, 1, 1};
  const double lambda = 1.5;
  for (multitask::Method method : {multitask::Method::proximalGradient, multitask::Method::coordinateDescent}) {
    std::vector<double> B(static_cast<std::size_t>(d) * T);
    multitask::Options options;
    options.method = method;
    options.tolerance = 1e-15;
    ASSERT_TRUE(multitask::solve(B.data(), A.data(), n, d, Y.data(), T, lambda, 2, options).converged);
    // A'Y rows: (3, 4), (0.5, -0.5), (2 sqrt 2, 0).
    const double expected[3][2] = {{3 * (1 - lambda / 5), 4 * (1 - lambda / 5)},
                                   {0, 0},
                                   {2 * std::sqrt(2.0) - lambda, 0}};
    for (std::int32_t j = 0; j < d; ++j) {
      for (std::int32_t k = 0; k < T; ++k) EXPECT_NEAR(B[j + k * d], expected[j][k], 1e-12) << j << "," << k;
    }
  }
}

TEST(LambdaMax, IsTheSmallestPenaltyWithAZeroSolution) {
  const Data data = makeData(30, 20, 3, 4, 5);
  for (double q : {1.0, 2.0, 1.5, std::numeric_limits<double>::infinity()}) {
    const double top = multitask::lambdaMax(data.A.data(), data.n, data.d, data.Y.data(), data.T, q);
    // The buffer starts at ones so that the zeros expected below must have been written by the
    // solve. It is not a starting point, as options.B0 is not set.
    std::vector<double> B(static_cast<std::size_t>(data.d) * data.T, 1.0);
    multitask::Options options;
    // The tiny factor lifts the penalty off the exact threshold, where rounding could leave a row
    // barely active.
    const multitask::Info above = multitask::solve(B.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, top * (1 + 1e-9), q, options);
    EXPECT_TRUE(above.converged);
    EXPECT_TRUE(std::all_of(B.begin(), B.end(), [](double b) { return b == 0; })) << q;
    const multitask::Info below = multitask::solve(B.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, top * 0.95, q, options);
    EXPECT_TRUE(below.converged);
    EXPECT_GT(below.nonzeroRows, 0) << q;
  }
}

TEST(Path, EachPenaltyMatchesItsOwnSolveAndWarmStartsSaveWork) {
  const Data data = makeData(40, 80, 4, 5, 9);
  const double q = 2;
  const double top = multitask::lambdaMax(data.A.data(), data.n, data.d, data.Y.data(), data.T, q);
  // The penalties descend from the threshold, so each solution is a useful start for the next,
  // smaller penalty.
  const std::vector<double> lambdas = {top, 0.5 * top, 0.25 * top, 0.1 * top};
  const auto K = static_cast<std::int32_t>(lambdas.size());
  const std::size_t size = static_cast<std::size_t>(data.d) * data.T;
  // The solutions lie one after another, each a d x T column-major block; the one for penalty k
  // starts at k * size.
  std::vector<double> path(size * K);
  std::vector<multitask::Info> infos(K);
  multitask::Options options;
  options.tolerance = 1e-12;
  options.method = multitask::Method::proximalGradient;
  multitask::solvePath(path.data(), infos.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, lambdas.data(), K, q, options);
  EXPECT_EQ(infos[0].iterations, 0);  // lambda_max: zero is optimal at once
  EXPECT_EQ(infos[0].nonzeroRows, 0);
  std::int32_t pathIterations = 0, coldIterations = 0;
  for (std::int32_t k = 0; k < K; ++k) {
    ASSERT_TRUE(infos[k].converged) << k;
    std::vector<double> B(size);
    // The same options without a B0, so this solve gets no help from a neighbouring penalty and
    // its iterations are the baseline.
    const multitask::Info cold = multitask::solve(B.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, lambdas[k], q, options);
    const std::vector<double> slice(path.begin() + k * size, path.begin() + (k + 1) * size);
    // Objectives are compared instead of coefficients: both runs end within a relative gap of
    // 1e-12, which bounds the difference in objective directly but not the one in B.
    EXPECT_NEAR(objective(data, slice, lambdas[k], q), cold.objective, 1e-10 * cold.objective) << k;
    pathIterations += infos[k].iterations;
    coldIterations += cold.iterations;
  }
  // Only the totals are compared, since a warm start need not save iterations at every single
  // penalty.
  EXPECT_LT(pathIterations, coldIterations);
  // Nested supports shrink with the penalty.
  EXPECT_LE(infos[1].nonzeroRows, infos[3].nonzeroRows);
}

TEST(WarmStart, FromTheOptimumEndsAtTheFirstCheckAndMayAliasTheResult) {
  const Data data = makeData(30, 40, 3, 4, 11);
  const double lambda = 0.3 * multitask::lambdaMax(data.A.data(), data.n, data.d, data.Y.data(), data.T, 1.5);
  std::vector<double> B(static_cast<std::size_t>(data.d) * data.T);
  multitask::Options options;
  options.tolerance = 1e-6;
  ASSERT_TRUE(multitask::solve(B.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, lambda, 1.5, options).converged);
  // A copy is needed because the next solve reads its start from B and writes its result to the
  // same memory.
  const std::vector<double> optimum = B;
  options.B0 = B.data();
  const multitask::Info again = multitask::solve(B.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, lambda, 1.5, options);
  EXPECT_TRUE(again.converged);
  // The tolerance is unchanged, so the gap that ended the first solve is small enough at iteration
  // 0 of the second.
  EXPECT_EQ(again.iterations, 0);
  // Exact equality: a start that is accepted at once comes back without any change from rounding.
  EXPECT_EQ(B, optimum);
}

TEST(Termination, CappedRunReportsItsBestPointToTheProgressSink) {
  const Data data = makeData(30, 50, 4, 5, 13);
  const double lambda = 0.1 * multitask::lambdaMax(data.A.data(), data.n, data.d, data.Y.data(), data.T, 2);
  for (multitask::Method method : {multitask::Method::proximalGradient, multitask::Method::coordinateDescent}) {
    std::vector<double> B(static_cast<std::size_t>(data.d) * data.T);
    multitask::Options options;
    options.method = method;
    // Three iterations are far too few for this tolerance, so the limit is what ends the run; the
    // gap check below confirms it.
    options.tolerance = 1e-14;
    options.maxIterations = 3;
    std::vector<multitask::Progress> seen;
    // A lambda without captures converts to a plain function pointer, so the vector travels
    // through the state pointer and has to outlive the solve.
    options.progress = {[](void* state, const multitask::Progress& progress) {
                          static_cast<std::vector<multitask::Progress>*>(state)->push_back(progress);
                        },
                        &seen};
    const multitask::Info capped = multitask::solve(B.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, lambda, 2, options);
    EXPECT_FALSE(capped.converged);
    EXPECT_EQ(capped.reason, multitask::Reason::iterationLimit);
    EXPECT_EQ(capped.iterations, 3);
    EXPECT_STREQ(multitask::describe(capped.reason), "iteration limit");
    EXPECT_NEAR(capped.objective, objective(data, B, lambda, 2), 1e-10 * capped.objective);
    EXPECT_GT(capped.gap, 1e-14 * capped.objective);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().iteration, 0);
    EXPECT_EQ(seen.back().iteration, 3);
    // The returned point is the checked one with the smallest gap, not necessarily the last. Its
    // objective and gap must equal the reported ones exactly, because they are the same numbers
    // and not recomputations.
    const auto best = std::min_element(seen.begin(), seen.end(), [](const multitask::Progress& a,
                                                                     const multitask::Progress& b) { return a.gap < b.gap; });
    EXPECT_EQ(best->objective, capped.objective);
    EXPECT_EQ(best->gap, capped.gap);
    // Strict growth also rules out two reports for the same iteration.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i].iteration, seen[i - 1].iteration);
  }
}

// A stand-in for a host's Ctrl-C query: says stop at its `stopAt`-th ask
// (never when 0), and counts the asks.
struct CountingQuery {
  int stopAt = 0;
  int asks = 0;
  static bool requested(void* state) {
    auto& self = *static_cast<CountingQuery*>(state);
    // The count rises before the comparison, so it is at least 1 and a stopAt of 0 never matches.
    // Equality means that stop is said only once: a solver that went on asking would be told to
    // continue, and asks would exceed stopAt.
    return ++self.asks == self.stopAt;
  }
};

// The interrupt hook stops a single solve or a path, by either method, at the
// ask that says so (in the first penalty's solve, or a later one's), on the
// calling thread; a query that never says stop changes no bit of the result.
TEST(Termination, TheInterruptQueryStopsASolveOrAPathAtTheAskThatSaysSo) {
  const Data data = makeData(30, 40, 3, 4, 29);
  const double top = multitask::lambdaMax(data.A.data(), data.n, data.d, data.Y.data(), data.T, 1.5);
  const std::vector<double> lambdas = {0.5 * top, 0.2 * top, 0.1 * top};
  const std::size_t size = static_cast<std::size_t>(data.d) * data.T;
  for (multitask::Method method : {multitask::Method::proximalGradient, multitask::Method::coordinateDescent}) {
    SCOPED_TRACE(static_cast<int>(method));
    multitask::Options options;
    options.method = method;
    options.tolerance = 1e-12;
    std::vector<double> plain(3 * size), watched(3 * size);
    multitask::Info plainInfos[3], watchedInfos[3];
    multitask::solvePath(plain.data(), plainInfos, data.A.data(), data.n, data.d, data.Y.data(), data.T,
                         lambdas.data(), 3, 1.5, options);
    CountingQuery never;
    // The hook keeps a pointer to `never`, whose count after the run gives the number of asks in a
    // full path.
    options.interrupt = {CountingQuery::requested, &never};
    multitask::solvePath(watched.data(), watchedInfos, data.A.data(), data.n, data.d, data.Y.data(), data.T,
                         lambdas.data(), 3, 1.5, options);
    EXPECT_EQ(watched, plain);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(watchedInfos[k].iterations, plainInfos[k].iterations);
    // Asked at least once per iteration (per pass for coordinate descent).
    int iterations = 0;
    for (const multitask::Info& info : plainInfos) iterations += info.iterations;
    EXPECT_GE(never.asks, iterations);

    // The first ask, an early one, and one shortly before the end of the full path. The last
    // relies on runs being repeatable, so that the count from the watched run still applies.
    for (const int stopAt : {1, 3, never.asks - 2}) {
      SCOPED_TRACE(stopAt);
      CountingQuery query{stopAt};
      options.interrupt = {CountingQuery::requested, &query};
      EXPECT_THROW(multitask::solvePath(watched.data(), watchedInfos, data.A.data(), data.n, data.d, data.Y.data(),
                                        data.T, lambdas.data(), 3, 1.5, options),
                   multitask::Interrupted);
      // No ask followed the one that said stop, so the request took effect immediately.
      EXPECT_EQ(query.asks, stopAt);
      if (stopAt > 3) continue;  // past the first solve's end
      // Assigning in place resets the count while options.interrupt still points at the same
      // object.
      query = CountingQuery{stopAt};
      std::vector<double> B(size);
      EXPECT_THROW(multitask::solve(B.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, lambdas[2], 1.5,
                                    options),
                   multitask::Interrupted);
      EXPECT_EQ(query.asks, stopAt);
    }
  }
}

// Asked for a gap of 0, the solve stalls on these data (on others the gap
// rounds to 0 and ends it as converged): it says so, and
// answers with the point of smallest gap among those it checked (the
// accelerated method's gap wanders at rounding), not its last.
TEST(Termination, AGapHeldUpByRoundingEndsAsStalledAtTheBestPointChecked) {
  const Data data = makeData(40, 60, 5, 6, 7);
  for (const double q : {1.5, 3.0}) {
    SCOPED_TRACE(q);
    const double lambda = 0.2 * multitask::lambdaMax(data.A.data(), data.n, data.d, data.Y.data(), data.T, q);
    std::vector<double> B(static_cast<std::size_t>(data.d) * data.T);
    struct Seen {
      // Starting at infinity lets the first reported gap become the smallest.
      double smallestGap = INFINITY, lastGap = 0;
    } seen;
    multitask::Options options;
    options.tolerance = 0;
    options.progress = {[](void* state, const multitask::Progress& progress) {
                          Seen& s = *static_cast<Seen*>(state);
                          s.smallestGap = std::min(s.smallestGap, progress.gap);
                          s.lastGap = progress.gap;
                        },
                        &seen};
    const multitask::Info info =
        multitask::solve(B.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, lambda, q, options);
    EXPECT_EQ(info.reason, multitask::Reason::stalled);
    EXPECT_FALSE(info.converged);
    // The stall has to be noticed in reasonable time, not after a long run without progress.
    EXPECT_LT(info.iterations, 2000);
    EXPECT_EQ(info.gap, seen.smallestGap);
    // Strictly smaller than the last gap, which shows that on these data the answer really is an
    // earlier point than the final one.
    EXPECT_LT(info.gap, seen.lastGap);
    // A stalled run is still accurate: its gap is at rounding level relative to the objective, and
    // the recomputed gap below confirms this for the returned B.
    EXPECT_LT(info.gap, 1e-12 * info.objective);
    EXPECT_NEAR(info.objective, objective(data, B, lambda, q), 1e-12 * info.objective);
    EXPECT_LT(dualityGap(data, B, lambda, q), 1e-12 * info.objective);
  }
}

TEST(Screening, ChangesNothingButTheWork) {
  // Five times as many columns as samples and only five active rows leave many rows that can be
  // ruled out.
  const Data data = makeData(40, 200, 4, 5, 17);
  for (double q : {2.0, std::numeric_limits<double>::infinity()}) {
    const double lambda = 0.3 * multitask::lambdaMax(data.A.data(), data.n, data.d, data.Y.data(), data.T, q);
    multitask::Options options;
    options.tolerance = 1e-12;
    std::vector<double> screened(static_cast<std::size_t>(data.d) * data.T), plain(screened.size());
    const multitask::Info with = multitask::solve(screened.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, lambda, q, options);
    options.screening = false;
    const multitask::Info without = multitask::solve(plain.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, lambda, q, options);
    ASSERT_TRUE(with.converged && without.converged);
    EXPECT_GT(with.screenedRows, data.d / 2) << q;
    EXPECT_EQ(without.screenedRows, 0);
    // Each objective is within a relative 1e-12 of the optimum, so the two can differ by about
    // that much; 1e-11 leaves room for rounding.
    EXPECT_NEAR(with.objective, without.objective, 1e-11 * without.objective);
    for (std::int32_t j = 0; j < data.d; ++j) {
      // Both runs must agree on which rows are exactly zero, while the values of the non-zero rows
      // may differ slightly.
      EXPECT_EQ(norm(row(screened, data.d, j, data.T), 2) == 0, norm(row(plain, data.d, j, data.T), 2) == 0) << j;
    }
  }
}

TEST(EdgeCases, ZeroColumnsInfiniteLambdaAndEmptyShapes) {
  Data data = makeData(20, 10, 3, 3, 19);
  // Y was drawn before this and its active rows are 0, 3 and 6, so clearing column 4 does not
  // remove any signal.
  std::fill(data.A.begin() + 4 * data.n, data.A.begin() + 5 * data.n, 0.0);  // column 4 is zero
  std::vector<double> B(static_cast<std::size_t>(data.d) * data.T, 5.0);
  multitask::Options options;
  // The start is 5 everywhere, including row 4. With a zero column that row only adds to the
  // penalty, so the solve must reset it to exactly 0 and not keep the start.
  options.B0 = B.data();
  multitask::Info info = multitask::solve(B.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, 0.01, 2, options);
  EXPECT_TRUE(info.converged);
  for (std::int32_t k = 0; k < data.T; ++k) EXPECT_EQ(B[4 + k * data.d], 0.0);
  EXPECT_GE(info.screenedRows, 1);

  // B0 still points at B, which now holds the previous solution, so an infinite penalty has to
  // clear a non-zero start as well.
  info = multitask::solve(B.data(), data.A.data(), data.n, data.d, data.Y.data(), data.T, std::numeric_limits<double>::infinity(), 1.5, options);
  EXPECT_TRUE(info.converged);
  EXPECT_TRUE(std::all_of(B.begin(), B.end(), [](double b) { return b == 0; }));

  // No samples: zero is optimal with objective zero.
  options.B0 = nullptr;
  // With n = 0 neither A nor Y has an entry, so null pointers are accepted for both.
  info = multitask::solve(B.data(), nullptr, 0, data.d, nullptr, data.T, 1.0, 2, options);
  EXPECT_TRUE(info.converged);
  EXPECT_EQ(info.objective, 0.0);
  EXPECT_TRUE(std::all_of(B.begin(), B.end(), [](double b) { return b == 0; }));
}

TEST(Penalties, OutsideTheirRangesAreRefused) {
  const Data data = makeData(5, 4, 2, 1, 23);
  std::vector<double> B(8);
  const multitask::Options options;
  // NaN needs its own cases because every ordered comparison with it is false: a test such as
  // lambda <= 0 or q < 1 alone would let it through.
  for (const auto& [lambda, q] : {std::pair{0.0, 2.0}, std::pair{-1.0, 2.0}, std::pair{std::nan(""), 2.0},
                                  std::pair{1.0, 0.5}, std::pair{1.0, std::nan("")}}) {
    EXPECT_THROW(multitask::solve(B.data(), data.A.data(), 5, 4, data.Y.data(), 2, lambda, q, options), std::invalid_argument)
        << lambda << " " << q;
  }
  // The first penalty is valid, so the refusal shows that later entries of a path are checked too.
  const double lambdas[2] = {1.0, -1.0};
  multitask::Info infos[2];
  std::vector<double> path(16);
  EXPECT_THROW(multitask::solvePath(path.data(), infos, data.A.data(), 5, 4, data.Y.data(), 2, lambdas, 2, 2, options), std::invalid_argument);
}

}  // namespace
