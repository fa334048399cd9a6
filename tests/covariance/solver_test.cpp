#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "counting_query.h"
#include "covariance.h"
#include "reference.h"
#include "subproblem.h"

namespace {

using reference::Matrix;

// The largest minimum-norm subgradient of the objective at X, from the test's own inverses.
double kktViolation(const Matrix& X, const reference::Sets& d, const Matrix& Lambda) {
  double f;
  Matrix G;
  if (!reference::objective(X, d, Lambda, &f, &G)) return INFINITY;
  double worst = 0.0;
  for (int e = 0; e < d.p * d.p; ++e) {
    const double v = X[e] != 0.0 ? std::fabs(G[e] + std::copysign(Lambda[e], X[e]))
                                 : std::fmax(std::fabs(G[e]) - Lambda[e], 0.0);
    worst = std::fmax(worst, v);
  }
  return worst;
}

Matrix uniform(int p, double lambda, bool diagonal = true) {
  Matrix L(p * p, lambda);
  if (!diagonal)
    for (int i = 0; i < p; ++i) L[i + i * p] = 0.0;
  return L;
}

struct Solved {
  Matrix X, W;
  covariance::Info info;
};

Solved run(const reference::Sets& d, const Matrix& Lambda, covariance::Options options = {}) {
  Solved s;
  s.X.assign(d.p * d.p, NAN);
  s.W.assign(d.p * d.p * d.K, NAN);
  covariance::Problem problem{d.p, d.K, d.S.data(), Lambda.data(), d.observed.empty() ? nullptr : d.observed.data(),
                              d.weights.empty() ? nullptr : d.weights.data()};
  s.info = covariance::solve(s.X.data(), s.W.data(), problem, options);
  return s;
}

reference::Sets single(const Matrix& S, int p) {
  reference::Sets d;
  d.p = p;
  d.S = S;
  return d;
}

double largestDifference(const Matrix& a, const Matrix& b) {
  double worst = 0.0;
  for (std::size_t e = 0; e < a.size(); ++e) worst = std::fmax(worst, std::fabs(a[e] - b[e]));
  return worst;
}

// The chain of 12 variables from 40 samples: the estimate is optimal by the
// test's own KKT check, W is its inverse, the gap closes and the reference
// minimiser agrees.
TEST(Solve, ChainIsOptimalByItsOwnConditions) {
  const int p = 12;
  const auto d = single(reference::sampleCovariance(reference::chainPrecision(p, 0.4), p, 40, 3), p);
  for (bool diagonal : {true, false}) {
    const Matrix Lambda = uniform(p, 0.12, diagonal);
    covariance::Options options;
    options.tolerance = 1e-12;
    const Solved s = run(d, Lambda, options);
    EXPECT_TRUE(s.info.converged) << s.info.message;
    EXPECT_LE(kktViolation(s.X, d, Lambda), 1e-11);
    Matrix L;
    ASSERT_TRUE(reference::cholesky(s.X, p, &L));
    EXPECT_LE(largestDifference(reference::inverse(L, p), s.W), 1e-12);
    EXPECT_GE(s.info.dualityGap, -1e-12);
    EXPECT_LE(s.info.dualityGap, 1e-10);
    EXPECT_LE(s.info.iterations, 20);
    double f;
    reference::objective(s.X, d, Lambda, &f);
    EXPECT_NEAR(s.info.objective, f, 1e-12 * std::fabs(f));
    EXPECT_LE(largestDifference(reference::proximalGradient(d, Lambda, 1e-10), s.X), 1e-6);
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < p; ++i) EXPECT_EQ(s.X[i + j * p], s.X[j + i * p]);
  }
}

// Data scaled by 1e-6 and 1e6 with the penalty scaled alike: the estimate
// scales inversely, and the relative optimality is reached all the same.
TEST(Solve, ScaleOfTheData) {
  const int p = 10;
  const Matrix S = reference::sampleCovariance(reference::chainPrecision(p, 0.45), p, 30, 4);
  const Solved base = run(single(S, p), uniform(p, 0.1));
  for (double scale : {1e-6, 1e6}) {
    Matrix scaled = S;
    for (double& v : scaled) v *= scale * scale;
    const Matrix Lambda = uniform(p, 0.1 * scale * scale);
    const Solved s = run(single(scaled, p), Lambda);
    EXPECT_TRUE(s.info.converged) << s.info.message;
    EXPECT_LE(s.info.optimality, 1e-8);
    for (int e = 0; e < p * p; ++e) EXPECT_NEAR(s.X[e] * scale * scale, base.X[e], 1e-7 * std::fabs(base.X[e]) + 1e-9);
  }
}

// Fewer samples than variables, and S of rank n - 1 (centred data): a
// positive definite estimate that meets the conditions, with and without a
// penalised diagonal.
TEST(Solve, FewerSamplesThanVariables) {
  const int p = 30;
  Matrix centred = reference::sampleCovariance(reference::chainPrecision(p, 0.3), p, 12, 5);
  {
    // Rank 11 from 12 samples: remove the mean's rank-one part with a
    // sample covariance of the mean taken from 12 more draws.
    const Matrix mean = reference::sampleCovariance(reference::chainPrecision(p, 0.3), p, 1, 6);
    for (int e = 0; e < p * p; ++e) centred[e] = (12.0 * centred[e] + mean[e]) / 13.0;
  }
  const Matrix cases[] = {reference::sampleCovariance(reference::chainPrecision(p, 0.3), p, 12, 5), centred};
  for (const Matrix& S : cases) {
    for (bool diagonal : {true, false}) {
      for (double lambda : {0.1, 0.05}) {
        const Matrix Lambda = uniform(p, lambda, diagonal);
        covariance::Options options;
        options.maxIterations = 200;
        const Solved s = run(single(S, p), Lambda, options);
        EXPECT_TRUE(s.info.converged) << s.info.message << " lambda " << lambda;
        EXPECT_LE(kktViolation(s.X, single(S, p), Lambda), 1e-7 * lambda);
        Matrix L;
        EXPECT_TRUE(reference::cholesky(s.X, p, &L));
      }
    }
  }
}

// A constant variable with an unpenalised diagonal, an S that is not
// positive semi-definite beyond what the penalty covers, and a singular S
// with no penalty: no minimiser, said at once and without an exception. X
// and W hold NaN in the rows and columns of the components that have none;
// the constant variable is a component of its own, so the others are solved.
TEST(Solve, UnboundedProblemsAreReported) {
  const int p = 4;
  Matrix S = reference::sampleCovariance(reference::chainPrecision(p, 0.3), p, 20, 7);
  Matrix constant = S;
  for (int i = 0; i < p; ++i) constant[1 + i * p] = constant[i + 1 * p] = 0.0;
  Matrix indefinite(p * p, 0.9);  // eigenvalue 1 - 0.9 * ... : the matrix J - 0.1 I scaled
  for (int i = 0; i < p; ++i) indefinite[i + i * p] = -0.5;
  const struct {
    Matrix S;
    Matrix Lambda;
    std::vector<int> withoutEstimate;
  } cases[] = {{constant, uniform(p, 0.1, false), {1}},
               {indefinite, uniform(p, 0.2), {0, 1, 2, 3}},
               // Rank 2 from two samples, and no penalty at all.
               {reference::sampleCovariance(reference::chainPrecision(p, 0.3), p, 2, 8), uniform(p, 0.0), {0, 1, 2, 3}}};
  for (const auto& c : cases) {
    const Solved s = run(single(c.S, p), c.Lambda);
    EXPECT_FALSE(s.info.converged);
    EXPECT_EQ(s.info.reason, covariance::Reason::unbounded) << s.info.message;
    EXPECT_NE(s.info.message.find("no lower bound"), std::string::npos);
    std::vector<bool> none(p, false);
    for (int v : c.withoutEstimate) none[v] = true;
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < p; ++i) {
        EXPECT_EQ(std::isnan(s.X[i + j * p]), none[i] || none[j]) << i << ", " << j;
        EXPECT_EQ(std::isnan(s.W[i + j * p]), none[i] || none[j]) << i << ", " << j;
      }
  }
  // The rest of the constant case is the solve without the constant variable.
  const Solved partly = run(single(constant, p), uniform(p, 0.1, false));
  const int kept[] = {0, 2, 3};
  Matrix rest(9);
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 3; ++a) rest[a + 3 * b] = constant[kept[a] + p * kept[b]];
  const Solved alone = run(single(rest, 3), uniform(3, 0.1, false));
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 3; ++a) EXPECT_EQ(partly.X[kept[a] + p * kept[b]], alone.X[a + 3 * b]);
  // Pairwise deletion: indefinite, but the penalty leaves a minimiser.
  Matrix pairwise = S;
  pairwise[0 + 3 * p] = pairwise[3 + 0 * p] = 1.2 * std::sqrt(S[0] * S[3 + 3 * p]);
  const Matrix Lambda = uniform(p, 0.3);
  const Solved s = run(single(pairwise, p), Lambda);
  EXPECT_TRUE(s.info.converged) << s.info.message;
  EXPECT_LE(kktViolation(s.X, single(pairwise, p), Lambda), 1e-8);
}

// Data sets that each see the variables `seen[t]` marks, set t's covariance
// drawn from Theta with the samples and seed that draw(t) gives.
template <class Draw>
reference::Sets partlyObserved(const Matrix& Theta, int p, const std::vector<std::vector<int>>& seen, Draw draw) {
  const int K = static_cast<int>(seen.size());
  reference::Sets d;
  d.p = p;
  d.K = K;
  d.S.assign(p * p * K, 0.0);
  d.observed.assign(p * K, 0);
  for (int t = 0; t < K; ++t) {
    const auto [samples, seed] = draw(t);
    const Matrix St = reference::sampleCovariance(Theta, p, samples, seed);
    for (int i = 0; i < p; ++i) d.observed[i + t * p] = seen[t][i];
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < p; ++i)
        if (seen[t][i] && seen[t][j]) d.S[i + j * p + t * p * p] = St[i + j * p];
  }
  return d;
}

// Three data sets that each see part of 7 variables, some pairs in none of
// them: only this model uses them. The estimate matches the reference
// minimiser of the same objective and the pairs seen by no set stay 0.
TEST(Solve, PartlyObservedDataSets) {
  const int p = 7, K = 3;
  const std::vector<std::vector<int>> seen = {
      {1, 1, 1, 1, 0, 0, 0}, {0, 0, 1, 1, 1, 1, 0}, {1, 0, 0, 0, 1, 1, 1}};
  const reference::Sets d = partlyObserved(reference::chainPrecision(p, 0.4), p, seen,
                                           [](int t) { return std::pair<int, unsigned>(25 + 10 * t, 11 + t); });
  const Matrix Lambda = uniform(p, 0.08);
  covariance::Options options;
  options.tolerance = 1e-12;
  const Solved s = run(d, Lambda, options);
  EXPECT_TRUE(s.info.converged) << s.info.message;
  EXPECT_LE(kktViolation(s.X, d, Lambda), 1e-11);
  EXPECT_LE(largestDifference(reference::proximalGradient(d, Lambda, 1e-10), s.X), 1e-6);
  EXPECT_EQ(s.X[1 + 4 * p], 0.0);  // variables 1 and 4 are never seen together
  EXPECT_GE(s.info.dualityGap, -1e-12);
  EXPECT_LE(s.info.dualityGap, 1e-10);
  // W's blocks are the inverses of X's restrictions.
  for (int t = 0; t < K; ++t) {
    std::vector<int> index;
    const Matrix A = reference::restrict(s.X, d, t, &index);
    const int m = static_cast<int>(index.size());
    Matrix L;
    ASSERT_TRUE(reference::cholesky(A, m, &L));
    const Matrix B = reference::inverse(L, m);
    for (int b = 0; b < m; ++b)
      for (int a = 0; a < m; ++a) EXPECT_NEAR(s.W[index[a] + index[b] * p + t * p * p], B[a + b * m], 1e-12);
  }
  // An unobserved variable is refused.
  reference::Sets missing = d;
  for (int t = 0; t < K; ++t) missing.observed[6 + t * p] = 0;
  EXPECT_THROW(run(missing, Lambda), std::invalid_argument);
}

// Three fully observed data sets with weights w: the same minimiser as one
// set with S = sum w_t S_t / sum w and Lambda / sum w, at sum w times its
// objective; the KKT conditions of the weighted objective hold by the test's
// own gradient, and the weighted gap closes. A variable unlinked to the others
// takes its closed form. A set of weight 0 is the same as leaving it out.
TEST(Solve, WeightedDataSets) {
  const int p = 9, K = 3;
  const Matrix Theta = reference::chainPrecision(p, 0.4);
  reference::Sets d;
  d.p = p;
  d.K = K;
  d.weights = {28.0, 150.0, 0.5};
  Matrix pooled(p * p, 0.0);
  const double total = 28.0 + 150.0 + 0.5;
  for (int t = 0; t < K; ++t) {
    Matrix St = reference::sampleCovariance(Theta, p, 20 + 15 * t, 40 + t);
    for (int i = 0; i < 8; ++i) St[8 + i * p] = St[i + 8 * p] = 0.0;
    d.S.insert(d.S.end(), St.begin(), St.end());
    for (int e = 0; e < p * p; ++e) pooled[e] += d.weights[t] * St[e] / total;
  }
  const Matrix Lambda = uniform(p, 3.0, false);
  covariance::Options options;
  options.tolerance = 1e-12;
  const Solved weighted = run(d, Lambda, options);
  EXPECT_TRUE(weighted.info.converged) << weighted.info.message;
  EXPECT_GE(weighted.info.isolated, 1);
  EXPECT_LE(kktViolation(weighted.X, d, Lambda), 1e-10);
  EXPECT_GE(weighted.info.dualityGap, -1e-9);
  EXPECT_LE(weighted.info.dualityGap, 1e-8);
  double f;
  reference::objective(weighted.X, d, Lambda, &f);
  EXPECT_NEAR(weighted.info.objective, f, 1e-12 * std::fabs(f));
  const Solved equivalent = run(single(pooled, p), uniform(p, 3.0 / total, false), options);
  EXPECT_LE(largestDifference(weighted.X, equivalent.X), 1e-9);
  EXPECT_NEAR(weighted.info.objective, total * equivalent.info.objective, 1e-10 * std::fabs(f));
  for (int t = 0; t < K; ++t) {
    for (int e = 0; e < p * p; ++e) EXPECT_EQ(weighted.W[e + t * p * p], weighted.W[e]);
  }

  reference::Sets dropped = d;
  dropped.weights = {28.0, 0.0, 0.5};
  reference::Sets two = d;
  two.K = 2;
  two.weights = {28.0, 0.5};
  two.S.erase(two.S.begin() + p * p, two.S.begin() + 2 * p * p);
  const Solved withZero = run(dropped, Lambda, options), without = run(two, Lambda, options);
  EXPECT_EQ(withZero.X, without.X);
  EXPECT_EQ(withZero.info.objective, without.info.objective);

  for (double bad : {-1.0, double(NAN), double(INFINITY)}) {
    reference::Sets refused = d;
    refused.weights[1] = bad;
    EXPECT_THROW(run(refused, Lambda), std::invalid_argument);
  }
  reference::Sets unseen = d;
  unseen.weights = {0.0, 0.0, 0.0};
  EXPECT_THROW(run(unseen, Lambda), std::invalid_argument);
}

// Partly observed sets with weights: optimal by the test's own conditions
// on the weighted objective.
TEST(Solve, WeightedPartlyObservedSets) {
  const int p = 6;
  reference::Sets d = partlyObserved(reference::chainPrecision(p, 0.4), p, {{1, 1, 1, 1, 0, 0}, {0, 0, 1, 1, 1, 1}},
                                     [](int t) { return std::pair<int, unsigned>(25, 50 + t); });
  d.weights = {3.0, 0.25};
  const Matrix Lambda = uniform(p, 0.05);
  covariance::Options options;
  options.tolerance = 1e-12;
  const Solved s = run(d, Lambda, options);
  EXPECT_TRUE(s.info.converged) << s.info.message;
  EXPECT_LE(kktViolation(s.X, d, Lambda), 1e-10);
  EXPECT_LE(largestDifference(reference::proximalGradient(d, Lambda, 1e-10), s.X), 1e-6);
  EXPECT_GE(s.info.dualityGap, -1e-10);
  EXPECT_LE(s.info.dualityGap, 1e-8);
}

// The model the coordinate update minimises is the second-order expansion of
// the objective over the sets, and each direction minimises it over its
// active entries.
TEST(Direction, MinimisesTheModelOfThePartlyObservedObjective) {
  const int p = 5;
  covariance::Subproblem sub;
  sub.n = p;
  sub.K = 2;
  const int seen[2][p] = {{1, 1, 1, 0, 1}, {0, 1, 1, 1, 1}};
  reference::Sets d;
  d.p = p;
  d.K = 2;
  d.S.assign(p * p * 2, 0.0);
  d.observed.assign(p * 2, 0);
  sub.S.assign(p * p * 2, 0.0);
  sub.mask.assign(p * p * 2, 0);
  sub.Lambda.assign(p * p * 2, 0.0);
  sub.covered.assign(p * p, 0);
  sub.Ssum.assign(p * p, 0.0);
  sub.observed.resize(2);
  for (int t = 0; t < 2; ++t) {
    const Matrix St = reference::sampleCovariance(reference::chainPrecision(p, 0.3), p, 9, 20 + t);
    for (int i = 0; i < p; ++i) {
      d.observed[i + t * p] = seen[t][i];
      if (seen[t][i]) sub.observed[t].push_back(i);
    }
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < p; ++i)
        if (seen[t][i] && seen[t][j]) {
          const int e = i + j * p;
          d.S[e + t * p * p] = sub.S[e + t * p * p] = St[e];
          sub.mask[e + t * p * p] = sub.covered[e] = 1;
          sub.Ssum[e] += St[e];
        }
  }
  const Matrix Lambda = uniform(p, 0.05);
  std::copy(Lambda.begin(), Lambda.end(), sub.Lambda.begin());
  Matrix X(p * p, 0.0);
  for (int i = 0; i < p; ++i) X[i + i * p] = 1.0 + 0.1 * i;
  X[1 + 2 * p] = X[2 + 1 * p] = 0.2;
  // W_t, embedded, from the test's inverses; G the smooth gradient.
  Matrix W(p * p * 2, 0.0), G;
  double f0;
  ASSERT_TRUE(reference::objective(X, d, Matrix(p * p, 0.0), &f0, &G));
  std::vector<std::vector<int>> index(2);
  for (int t = 0; t < 2; ++t) {
    const Matrix A = reference::restrict(X, d, t, &index[t]);
    const int m = static_cast<int>(index[t].size());
    Matrix L;
    reference::cholesky(A, m, &L);
    const Matrix B = reference::inverse(L, m);
    for (int b = 0; b < m; ++b)
      for (int a = 0; a < m; ++a) W[index[t][a] + index[t][b] * p + t * p * p] = B[a + b * m];
  }
  Matrix D(p * p);
  std::mt19937 generator(1);
  covariance::DirectionWork work;
  covariance::StopRequest stop;
  covariance::computeDirection(D.data(), sub, X.data(), W.data(), G.data(), 500, 0.0, 0.0, generator, work, stop);
  // Hessian term H(D) = sum_t W_t D_t W_t, D_t masked to set t.
  const auto hessian = [&](const Matrix& V) {
    Matrix H(p * p, 0.0);
    for (int t = 0; t < 2; ++t)
      for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i)
          for (int k = 0; k < p; ++k)
            for (int l = 0; l < p; ++l)
              if (sub.mask[k + l * p + t * p * p])
                H[i + j * p] += W[i + k * p + t * p * p] * V[k + l * p] * W[l + j * p + t * p * p];
    return H;
  };
  // Second-order expansion: f(X + eps D) - f(X) - eps <G, D> = eps^2/2 <D, H(D)> + O(eps^3).
  const double eps = 1e-4;
  Matrix moved = X;
  for (int e = 0; e < p * p; ++e) moved[e] += eps * D[e];
  double f1;
  ASSERT_TRUE(reference::objective(moved, d, Matrix(p * p, 0.0), &f1));
  const Matrix HD = hessian(D);
  double linear = 0.0, quadratic = 0.0;
  for (int e = 0; e < p * p; ++e) linear += G[e] * D[e], quadratic += D[e] * HD[e];
  EXPECT_NEAR((f1 - f0 - eps * linear) / (eps * eps), 0.5 * quadratic, 1e-3 * std::fabs(quadratic));
  // Optimality of D for the model on every active entry; inactive ones stay 0.
  std::vector<std::uint8_t> active(p * p, 0);
  for (const auto& entry : work.active) active[entry.row + entry.column * p] = active[entry.column + entry.row * p] = 1;
  for (int e = 0; e < p * p; ++e) {
    if (!active[e]) {
      EXPECT_EQ(D[e], 0.0);
      continue;
    }
    const double g = G[e] + HD[e], z = X[e] + D[e];
    if (z != 0.0) {
      EXPECT_NEAR(g + std::copysign(Lambda[e], z), 0.0, 1e-12) << e;
    } else {
      EXPECT_LE(std::fabs(g), Lambda[e] + 1e-12) << e;
    }
  }
  EXPECT_EQ(D[3 + 0 * p], 0.0);  // never seen together
}

// Fewer samples than variables make the model's Hessian W (x) W
// ill-conditioned: at an early iterate two sweeps leave the direction far
// from the model's minimiser, and the conjugate-gradient refinement brings
// the model's own residual (computed here from the test's products) within
// the target.
TEST(Direction, RefinementReachesTheModelsTargetWhereSweepsStall) {
  const int p = 30;
  const Matrix S = reference::sampleCovariance(reference::chainPrecision(p, 0.3), p, 12, 30);
  covariance::Subproblem sub;
  sub.n = p;
  sub.K = 1;
  sub.S = S;
  sub.Lambda = uniform(p, 0.01);
  sub.mask.assign(p * p, 1);
  sub.covered.assign(p * p, 1);
  sub.observed.resize(1);
  for (int i = 0; i < p; ++i) sub.observed[0].push_back(i);
  // X: the solver's iterate after a few Newton steps, dense; W its inverse,
  // G = S - W.
  covariance::Options options;
  options.maxIterations = 6;
  const Solved early = run(single(S, p), sub.Lambda, options);
  ASSERT_EQ(early.info.reason, covariance::Reason::iterationLimit);
  const Matrix& X = early.X;
  const Matrix& W = early.W;
  Matrix G(p * p);
  for (int e = 0; e < p * p; ++e) G[e] = S[e] - W[e];
  const auto residual = [&](const Matrix& D) {
    double worst = 0.0;
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < p; ++i) {
        double g = G[i + j * p];
        for (int k = 0; k < p; ++k)
          for (int l = 0; l < p; ++l) g += W[i + k * p] * D[k + l * p] * W[l + j * p];
        const double z = X[i + j * p] + D[i + j * p], lambda = sub.Lambda[i + j * p];
        worst = std::fmax(worst, z != 0.0 ? std::fabs(g + std::copysign(lambda, z)) : std::fmax(std::fabs(g) - lambda, 0.0));
      }
    return worst;
  };
  const double start = residual(Matrix(p * p, 0.0));
  const double target = 0.1 * start;
  for (bool refined : {false, true}) {
    Matrix D(p * p);
    std::mt19937 generator(2);
    covariance::DirectionWork work;
    covariance::StopRequest stop;
    covariance::computeDirection(D.data(), sub, X.data(), W.data(), G.data(), 2, 0.0, refined ? target : 0.0,
                                 generator, work, stop);
    ASSERT_GE(work.active.size() * 4, static_cast<std::size_t>(p * (p + 1) / 2));  // dense enough to refine
    for (int j = 0; j < p; ++j)
      for (int i = 0; i < p; ++i) ASSERT_EQ(D[i + j * p], D[j + i * p]);
    if (refined) {
      EXPECT_LE(residual(D), 1.01 * target);
    } else {
      EXPECT_GT(residual(D), 2.0 * target);
    }
  }
}

// Two blocks of correlated variables and isolated ones: the split and the
// whole solve agree, the isolated variables take their closed form, and four
// threads give the same bits as one.
TEST(Screening, SplitAndWholeAgree) {
  const int p = 14;
  Matrix Theta(p * p, 0.0);
  for (int i = 0; i < p; ++i) Theta[i + i * p] = 1.0;
  for (int i = 0; i < 4; ++i) Theta[i + (i + 1) * p] = Theta[i + 1 + i * p] = 0.45;   // 0..4
  for (int i = 6; i < 10; ++i) Theta[i + (i + 1) * p] = Theta[i + 1 + i * p] = -0.45;  // 6..10
  const auto d = single(reference::sampleCovariance(Theta, p, 400, 8), p);
  const Matrix Lambda = uniform(p, 0.15);
  covariance::Options options;
  options.tolerance = 1e-12;
  const Solved split = run(d, Lambda, options);
  options.screen = false;
  const Solved whole = run(d, Lambda, options);
  EXPECT_TRUE(split.info.converged && whole.info.converged);
  EXPECT_GE(split.info.components, 3);
  EXPECT_GE(split.info.isolated, 1);
  EXPECT_EQ(whole.info.components, 1);
  EXPECT_LE(largestDifference(split.X, whole.X), 1e-10);
  EXPECT_NEAR(split.info.objective, whole.info.objective, 1e-12 * std::fabs(whole.info.objective));
  for (int i = 0; i < p; ++i) {
    bool alone = true;
    for (int j = 0; j < p; ++j) alone = alone && (i == j || std::fabs(d.S[i + j * p]) <= 0.15);
    if (alone) {
      EXPECT_EQ(split.X[i + i * p], 1.0 / (d.S[i + i * p] + 0.15));
    }
  }
  options.screen = true;
  options.threads = 4;
  const Solved threaded = run(d, Lambda, options);
  EXPECT_EQ(threaded.X, split.X);
  EXPECT_EQ(threaded.W, split.W);
}

// One connected component large enough for its sweeps to share the threads
// (dense rows, from fewer samples than variables): the same bits on one,
// two and three threads.
TEST(Screening, ThreadsInsideOneComponentKeepTheBits) {
  const int p = 260;
  const auto d = single(reference::sampleCovariance(reference::chainPrecision(p, 0.3), p, 130, 14), p);
  const Matrix Lambda = uniform(p, 0.02, false);
  covariance::Options options;
  options.maxIterations = 3;
  const Solved one = run(d, Lambda, options);
  ASSERT_EQ(one.info.components, 1);
  for (int threads : {2, 3}) {
    options.threads = threads;
    const Solved shared = run(d, Lambda, options);
    EXPECT_EQ(shared.X, one.X) << threads;
    EXPECT_EQ(shared.W, one.W) << threads;
  }
}

// The column route against Newton, method forced each way, on a table of
// one-set problems: optimal by the test's own conditions (KKT from its own
// inverse, the duality gap), the same estimate within the tolerance, and
// passes counted as iterations. Fixtures: a dense chain, a penalised
// diagonal with a weight matrix, variables isolated inside one unscreened
// component, a weighted set, and a warm start from a larger penalty.
TEST(Columns, AgreeWithNewtonOnOneFullyObservedSet) {
  struct Case {
    const char* name;
    int p, samples;
    double link, lambda;
    bool diagonal, weighted, isolated, warm;
  };
  const Case cases[] = {
      {"dense chain", 16, 40, 0.4, 0.03, false, false, false, false},
      {"penalised diagonal, weight matrix", 12, 30, 0.3, 0.08, true, false, false, false},
      {"isolated variables, unscreened", 14, 400, 0.45, 0.15, true, false, true, false},
      {"weighted set", 10, 25, 0.4, 2.0, false, true, false, false},
      {"warm start", 15, 60, 0.4, 0.05, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int p = c.p;
    Matrix Theta = reference::chainPrecision(p, c.link);
    if (c.isolated) {
      for (int i = 0; i + 1 < p; ++i) {
        if (i % 5 == 4 || i % 5 == 3) Theta[i + (i + 1) * p] = Theta[i + 1 + i * p] = 0.0;
      }
    }
    reference::Sets d = single(reference::sampleCovariance(Theta, p, c.samples, 30 + p), p);
    if (c.weighted) d.weights = {25.0};
    Matrix Lambda = uniform(p, c.lambda, c.diagonal);
    if (c.diagonal && !c.isolated) {
      for (int j = 0; j < p; ++j) {
        for (int i = 0; i < j; ++i) Lambda[i + j * p] = Lambda[j + i * p] = c.lambda * (1.0 + 0.5 * ((i + j) % 3));
      }
    }
    covariance::Options options;
    options.tolerance = 1e-10;
    options.screen = !c.isolated;
    Solved start;
    if (c.warm) {
      start = run(d, uniform(p, 2 * c.lambda, c.diagonal), options);
      options.X0 = start.X.data();
      options.W0 = start.W.data();
    }
    options.method = covariance::Method::newton;
    const Solved newton = run(d, Lambda, options);
    options.method = covariance::Method::columns;
    const Solved columns = run(d, Lambda, options);
    ASSERT_TRUE(columns.info.converged) << columns.info.message;
    EXPECT_GT(columns.info.iterations, 0);
    const double largest = *std::max_element(Lambda.begin(), Lambda.end());
    EXPECT_LE(kktViolation(columns.X, d, Lambda), 1e-9 * largest);
    EXPECT_LE(columns.info.optimality, options.tolerance);
    EXPECT_GE(columns.info.dualityGap, -1e-9);
    EXPECT_LE(columns.info.dualityGap, 1e-8);
    double f;
    ASSERT_TRUE(reference::objective(columns.X, d, Lambda, &f));
    EXPECT_NEAR(columns.info.objective, f, 1e-12 * std::fabs(f));
    EXPECT_NEAR(columns.info.objective, newton.info.objective, 1e-10 * std::fabs(f));
    EXPECT_LE(largestDifference(columns.X, newton.X), 1e-7);
    Matrix L;
    ASSERT_TRUE(reference::cholesky(columns.X, p, &L));
    EXPECT_LE(largestDifference(columns.W, reference::inverse(L, p)), 1e-9);
    for (int j = 0; j < p; ++j) {
      for (int i = 0; i < p; ++i) EXPECT_EQ(columns.X[i + j * p], columns.X[j + i * p]);
    }
    options.method = covariance::Method::automatic;
    EXPECT_EQ(run(d, Lambda, options).X, columns.X);
  }
}

// The column route along a path agrees with Newton's; with fewer samples
// than variables and a tiny penalty on the diagonal too the passes stall and
// Newton finishes from their point under the automatic choice, still
// optimal; forcing the
// columns on data sets that do not all observe every variable is refused.
TEST(Columns, PathsStallsAndRefusals) {
  const int p = 15;
  const Matrix S = reference::sampleCovariance(reference::chainPrecision(p, 0.4), p, 60, 9);
  const double lambdas[] = {0.3, 0.1, 0.03};
  covariance::Problem problem{p, 1, S.data(), nullptr, nullptr};
  covariance::Options options;
  options.tolerance = 1e-10;
  Matrix X[2], W[2];
  covariance::Info info[2][3];
  const covariance::Method methods[] = {covariance::Method::newton, covariance::Method::columns};
  for (int m = 0; m < 2; ++m) {
    options.method = methods[m];
    X[m].resize(3 * p * p);
    W[m].resize(3 * p * p);
    covariance::solvePath(X[m].data(), W[m].data(), info[m], problem, lambdas, 3, false, options);
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(info[1][k].converged) << k;
    EXPECT_LE(kktViolation(Matrix(X[1].begin() + k * p * p, X[1].begin() + (k + 1) * p * p), single(S, p),
                           uniform(p, lambdas[k], false)),
              1e-9 * lambdas[k]);
  }
  EXPECT_LE(largestDifference(X[0], X[1]), 1e-7);

  const int q = 30;
  const Matrix few = reference::sampleCovariance(reference::chainPrecision(q, 0.3), q, 12, 5);
  const Matrix Lambda = uniform(q, 0.01, true);
  covariance::Options automatic;
  automatic.maxIterations = 200;
  std::vector<covariance::Progress> lines;
  automatic.progress = [&](const covariance::Progress& line) { lines.push_back(line); };
  const Solved s = run(single(few, q), Lambda, automatic);
  EXPECT_TRUE(s.info.converged) << s.info.message;
  EXPECT_LE(kktViolation(s.X, single(few, q), Lambda), 1e-7 * 0.01);
  // Passes first (no sweeps), then Newton steps, counted on from them.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1].sweeps, 0);
  EXPECT_GT(lines.back().sweeps, 0);
  for (std::size_t k = 0; k < lines.size(); ++k) EXPECT_EQ(lines[k].iteration, static_cast<int>(k));
  EXPECT_EQ(lines.back().iteration, s.info.iterations);

  reference::Sets two;
  two.p = 4;
  two.K = 2;
  const Matrix S4 = reference::sampleCovariance(reference::chainPrecision(4, 0.4), 4, 20, 3);
  two.S.insert(two.S.end(), S4.begin(), S4.end());
  two.S.insert(two.S.end(), S4.begin(), S4.end());
  covariance::Options forced;
  forced.method = covariance::Method::columns;
  EXPECT_THROW(run(two, uniform(4, 0.1), forced), std::invalid_argument);
  two.weights = {1.0, 0.0};
  EXPECT_NO_THROW(run(two, uniform(4, 0.1), forced));
  two.K = 1;
  two.weights.clear();
  two.S.resize(16);
  two.observed = {1, 1, 0, 1};
  EXPECT_THROW(run(two, uniform(4, 0.1), forced), std::invalid_argument);
}

// Fewer samples than variables and a tiny penalty off the diagonal only: W
// is nearly singular, coordinate descent on the columns' lassos cannot keep
// it positive definite, and the exact column solves can. The column route
// alone (no Newton step: no sweeps) reaches the test's own conditions from a
// cold start and from a warm start at a larger penalty, with the same bits
// on three threads (and under the automatic choice from the cold start).
// The larger problem's columns have tens of active coefficients: several
// join at once and leave from inside the factor.
TEST(Columns, ExactColumnsSolveNearlySingularProblems) {
  struct Case {
    int q, samples;
  };
  for (const Case& size : {Case{30, 12}, Case{60, 24}}) {
    const int q = size.q;
    const reference::Sets d =
        single(reference::sampleCovariance(reference::chainPrecision(q, 0.3), q, size.samples, 5), q);
    const Matrix Lambda = uniform(q, 0.003, false);
    for (bool warm : {false, true}) {
      SCOPED_TRACE(std::to_string(q) + (warm ? " variables, warm start" : " variables, cold start"));
      covariance::Options options;
      options.tolerance = 1e-8;
      options.maxIterations = 500;
      Solved start;
      if (warm) {
        start = run(d, uniform(q, 0.1, false), options);
        ASSERT_TRUE(start.info.converged) << start.info.message;
        options.X0 = start.X.data();
        options.W0 = start.W.data();
      }
      options.method = covariance::Method::columns;
      int sweeps = 0;
      options.progress = [&](const covariance::Progress& line) { sweeps += line.sweeps; };
      const Solved columns = run(d, Lambda, options);
      ASSERT_TRUE(columns.info.converged) << columns.info.message;
      EXPECT_EQ(sweeps, 0);
      EXPECT_LE(kktViolation(columns.X, d, Lambda), 1e-7 * 0.003);
      // The gap sums the entries' shortfalls: q^2 of them.
      EXPECT_LE(columns.info.dualityGap, 1e-11 * q * q);
      Matrix L;
      ASSERT_TRUE(reference::cholesky(columns.X, q, &L));
      EXPECT_LE(largestDifference(columns.W, reference::inverse(L, q)), 1e-8);
      options.progress = nullptr;
      options.threads = 3;
      EXPECT_EQ(run(d, Lambda, options).X, columns.X);
      // From the shrunk cold start the passes are exact from the first and the
      // automatic choice keeps to them; from the warm start coordinate descent
      // runs first, and the automatic choice hands it over to Newton where it stalls.
      if (!warm) {
        options.method = covariance::Method::automatic;
        options.progress = [&](const covariance::Progress& line) { sweeps += line.sweeps; };
        EXPECT_EQ(run(d, Lambda, options).X, columns.X);
        EXPECT_EQ(sweeps, 0);
      }
    }
  }
}

// A path of decreasing penalties, each warm-started from the last, agrees
// with cold solves and needs fewer steps; a warm start at the optimum takes none.
TEST(Path, WarmStartsAgreeWithColdSolves) {
  const int p = 15;
  const Matrix S = reference::sampleCovariance(reference::chainPrecision(p, 0.4), p, 60, 9);
  const auto d = single(S, p);
  const double lambdas[] = {0.3, 0.2, 0.1, 0.05};
  Matrix X(p * p * 4), W(p * p * 4);
  covariance::Info info[4];
  covariance::Options options;
  options.tolerance = 1e-10;
  covariance::Problem problem{p, 1, S.data(), nullptr, nullptr};
  covariance::solvePath(X.data(), W.data(), info, problem, lambdas, 4, false, options);
  int warm = 0, cold = 0;
  for (int k = 0; k < 4; ++k) {
    const Solved s = run(d, uniform(p, lambdas[k], false), options);
    EXPECT_TRUE(info[k].converged);
    EXPECT_LE(largestDifference(Matrix(X.begin() + k * p * p, X.begin() + (k + 1) * p * p), s.X), 1e-8);
    warm += info[k].iterations;
    cold += s.info.iterations;
  }
  EXPECT_LT(warm, cold);
  options.X0 = X.data() + 3 * p * p;
  options.W0 = W.data() + 3 * p * p;
  const Solved again = run(d, uniform(p, 0.05, false), options);
  EXPECT_EQ(again.info.iterations, 0);
  EXPECT_EQ(again.X, Matrix(X.begin() + 3 * p * p, X.end()));
  const double rising[] = {0.1, 0.2};
  EXPECT_THROW(covariance::solvePath(X.data(), W.data(), info, problem, rising, 2, false, options),
               std::invalid_argument);
}

// A capped run returns its best point and says why it stopped; progress
// comes once per outer iteration; the seed fixes the result.
TEST(Solve, CappedRunAndProgress) {
  const int p = 20;
  const auto d = single(reference::sampleCovariance(reference::chainPrecision(p, 0.4), p, 30, 10), p);
  const Matrix Lambda = uniform(p, 0.05);
  covariance::Options options;
  options.maxIterations = 2;
  options.screen = false;
  std::vector<covariance::Progress> lines;
  options.progress = [&](const covariance::Progress& line) { lines.push_back(line); };
  const Solved capped = run(d, Lambda, options);
  EXPECT_FALSE(capped.info.converged);
  EXPECT_EQ(capped.info.reason, covariance::Reason::iterationLimit);
  EXPECT_EQ(capped.info.iterations, 2);
  EXPECT_GT(capped.info.optimality, options.tolerance);
  EXPECT_GT(capped.info.dualityGap, 0.0);
  ASSERT_EQ(lines.size(), 3u);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(lines[k].iteration, k);
  EXPECT_LT(lines[2].objective, lines[0].objective);
  EXPECT_EQ(lines[2].objective, capped.info.objective);
  EXPECT_GT(lines[1].activeEntries, 0);
  EXPECT_NE(capped.info.message.find("iteration limit"), std::string::npos);
  options.progress = nullptr;
  EXPECT_EQ(run(d, Lambda, options).X, capped.X);
}

// The interruption query is asked before every Newton iteration and stops
// the solve by throwing, on one thread and on several (four components).
TEST(Solve, InterruptionStopsTheSolve) {
  const int p = 20;
  const Matrix block = reference::sampleCovariance(reference::chainPrecision(5, 0.4), 5, 8, 13);
  Matrix S(p * p, 0.0);
  for (int b = 0; b < 4; ++b)
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i) S[(5 * b + i) + (5 * b + j) * p] = block[i + j * 5];
  covariance::Options options;
  testsupport::CountingQuery query{0, 3};
  options.interrupt = {testsupport::CountingQuery::requested, &query};
  std::vector<covariance::Progress> lines;
  options.progress = [&](const covariance::Progress& line) { lines.push_back(line); };
  EXPECT_THROW(run(single(S, p), uniform(p, 0.01), options), covariance::Interrupted);
  EXPECT_EQ(query.asked, 3);
  EXPECT_LE(lines.size(), 2u);
  options.threads = 4;
  const auto always = [](void*) { return true; };
  options.interrupt = {always, nullptr};
  EXPECT_THROW(run(single(S, p), uniform(p, 0.01), options), covariance::Interrupted);
  const auto never = [](void*) { return false; };
  options.interrupt = {never, nullptr};
  EXPECT_TRUE(run(single(S, p), uniform(p, 0.01), options).info.converged);
}

TEST(Solve, BadProblemsAreRefused) {
  const int p = 3;
  const auto d = single(reference::sampleCovariance(reference::chainPrecision(p, 0.3), p, 10, 12), p);
  Matrix negative = uniform(p, 0.1);
  negative[1] = negative[3] = -0.1;
  EXPECT_THROW(run(d, negative), std::invalid_argument);
  Matrix notPositive(p * p, 0.0);
  notPositive[0] = notPositive[4] = 1.0;  // X0(2, 2) = 0
  covariance::Options options;
  options.X0 = notPositive.data();
  options.screen = false;
  EXPECT_THROW(run(d, uniform(p, 0.01), options), std::invalid_argument);
}

}  // namespace
