// The penalty's selection against brute force: every fold, subsample and path
// solved again here by the solvers' own path calls, scored by this file's own
// formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "selection.h"

namespace {

using Matrix = std::vector<double>;

// n samples of p variables with a chain-structured precision, column-major.
Matrix chainData(int n, int p, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  Matrix data(static_cast<std::size_t>(n) * p);
  for (int r = 0; r < n; ++r) {
    // Starting again from zero makes the rows independent. Within a row a variable depends on the
    // others only through its direct neighbours, so the true precision matrix is tridiagonal, with
    // p - 1 edges.
    double previous = 0.0;
    for (int j = 0; j < p; ++j) {
      previous = 0.6 * previous + normal(generator);
      data[r + j * n] = previous;
    }
  }
  return data;
}

// The test's own covariance of some rows: centred, divided by the row count.
Matrix covarianceOf(const Matrix& data, int n, int p, const std::vector<int>& rows) {
  // The divisor is the row count, not one less: the values 1 and 3 have mean 2 and variance (1 +
  // 1) / 2 = 1. The rows must not be empty, or 0 / 0 fills the result with NaN.
  Matrix S(p * p, 0.0);
  std::vector<double> mean(p, 0.0);
  for (int j = 0; j < p; ++j) {
    for (int r : rows) mean[j] += data[r + j * n];
    mean[j] /= rows.size();
  }
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) {
      double sum = 0.0;
      for (int r : rows) sum += (data[r + i * n] - mean[i]) * (data[r + j * n] - mean[j]);
      S[i + j * p] = sum / rows.size();
    }
  return S;
}

// log det by Gaussian elimination without pivoting (X is positive definite).
double logDet(Matrix X, int p) {
  // The determinant is the product of the pivots, so the sum of their logs is its log. For rows
  // (2, 1) and (1, 2) the pivots are 2 and 2 - 0.5 * 1 = 1.5, which gives log 3. X is taken by
  // value because the elimination overwrites it.
  double sum = 0.0;
  for (int k = 0; k < p; ++k) {
    sum += std::log(X[k + k * p]);
    for (int i = k + 1; i < p; ++i) {
      // The factor has to be kept before the inner loop, whose first step sets X[i + k * p] to
      // zero.
      const double factor = X[i + k * p] / X[k + k * p];
      for (int j = k; j < p; ++j) X[i + j * p] -= factor * X[k + j * p];
    }
  }
  return sum;
}

// The trace of the product S X without forming it: the sum of S(i, j) * X(j, i) equals this
// elementwise sum because the matrices are symmetric.
double trace(const Matrix& S, const double* X, int p) {
  double sum = 0.0;
  for (int e = 0; e < p * p; ++e) sum += S[e] * X[e];
  return sum;
}

// Looks only above the diagonal, so a symmetric pair counts once and six variables give at most 15
// edges. The comparison is with exact zero, so any tiny nonzero entry counts as an edge.
int edges(const double* X, int p) {
  int count = 0;
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < j; ++i) count += X[i + j * p] != 0.0;
  return count;
}

// covariance::solvePath over lambdas with the diagonal unpenalised: p x p x L.
Matrix solvedPath(const Matrix& S, int p, const std::vector<double>& lambdas, const covariance::Options& options) {
  // X and W hold one p x p block per penalty, in the order of lambdas. The block of penalty k
  // starts at k * p * p, so for p = 6 the third one starts at 72.
  Matrix X(p * p * lambdas.size()), W(X.size());
  std::vector<covariance::Info> info(lambdas.size());
  covariance::Problem problem{p, 1, S.data(), nullptr, nullptr};
  covariance::solvePath(X.data(), W.data(), info.data(), problem, lambdas.data(),
                        static_cast<std::int32_t>(lambdas.size()), false, options);
  return X;
}

std::vector<int> rowsOf(const std::vector<std::int32_t>& rows) { return {rows.begin(), rows.end()}; }

// A regression whose first three features carry the T tasks, with intercept 3.
struct Regression {
  // A is rows x d and Y is rows x T, both column-major, so task t of row r is Y[r + t * rows].
  int rows, d, T;
  Matrix A, Y;
};

// A is filled before Y draws its noise from the same generator, so changing that order changes the
// data of every seed. d must be at least 3, because the first three columns of A are read below.
Regression regressionData(int rows, int d, int T, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  Regression data{rows, d, T, Matrix(rows * d), Matrix(rows * T)};
  for (double& value : data.A) value = normal(generator);
  // Task t has the coefficients 2, -(t + 1) and 0.5 on the first three features: 2, -1, 0.5 for
  // the first task and 2, -3, 0.5 for the third. The remaining features carry nothing, so a sparse
  // choice of rows exists to be found.
  for (int t = 0; t < T; ++t)
    for (int r = 0; r < rows; ++r)
      data.Y[r + t * rows] = 2 * data.A[r] - data.A[r + rows] * (t + 1) + 0.5 * data.A[r + 2 * rows] +
                             normal(generator) + 3.0;
  return data;
}

// The rows `train` of M (rows x columns), centred on their means.
Matrix centredRows(const Matrix& M, int rows, int columns, const std::vector<std::int32_t>& train) {
  // The means come from the rows in train alone, which keeps held-out rows out of a fold's fit.
  // Row i of the result is row train[i] of M, so the order of train is kept.
  const int m = train.size();
  Matrix taken(m * columns);
  for (int j = 0; j < columns; ++j) {
    double sum = 0.0;
    for (int r : train) sum += M[r + j * rows];
    for (int i = 0; i < m; ++i) taken[i + j * m] = M[train[i] + j * rows] - sum / m;
  }
  return taken;
}

// multitask::solvePath at alpha * m over the centred rows: d x T x L.
Matrix regressionPath(const Regression& data, const std::vector<std::int32_t>& train,
                      const std::vector<double>& alphas, const multitask::Options& options) {
  const int m = train.size(), L = alphas.size();
  const Matrix a = centredRows(data.A, data.rows, data.d, train), y = centredRows(data.Y, data.rows, data.T, train);
  std::vector<double> lambdas(L);
  // alpha is a penalty per row, while the solver's grows with the number of rows: alpha 0.1 on 48
  // rows becomes 4.8. The same alpha can so be compared between training sets of different sizes.
  for (int k = 0; k < L; ++k) lambdas[k] = alphas[k] * m;
  Matrix B(data.d * data.T * L);
  std::vector<multitask::Info> infos(L);
  multitask::solvePath(B.data(), infos.data(), a.data(), m, data.d, y.data(), data.T, lambdas.data(), L, 2.0, options);
  return B;
}

// The rows 0 to rows - 1 in order, for using the subset helpers on the complete data.
std::vector<std::int32_t> everyRow(int rows) {
  std::vector<std::int32_t> all(rows);
  std::iota(all.begin(), all.end(), 0);
  return all;
}

constexpr int n = 60, p = 6;

TEST(Folds, AreScikitLearnsKFoldAndTheSameForTheSameSeed) {
  // 11 = 3 * 3 + 2, so the first two folds take one extra row and the sizes are 4, 4 and 3.
  // Without shuffling the test parts are consecutive blocks.
  const auto folds = selection::kFold(11, 3, false, 0);
  ASSERT_EQ(folds.size(), 3u);
  const std::vector<std::vector<std::int32_t>> tests = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10}};
  for (int f = 0; f < 3; ++f) {
    EXPECT_EQ(folds[f].test, tests[f]);
    EXPECT_EQ(folds[f].train.size() + folds[f].test.size(), 11u);
  }
  const auto shuffled = selection::kFold(11, 3, true, 7);
  // The set drops repeats, so a size of 11 means that eleven different rows are tested.
  std::set<std::int32_t> seen;
  for (const auto& fold : shuffled) seen.insert(fold.test.begin(), fold.test.end());
  EXPECT_EQ(seen.size(), 11u);
  EXPECT_EQ(shuffled[1].test, selection::kFold(11, 3, true, 7)[1].test);
  // Two seeds could by chance give the same fold; the ones written here are expected to differ.
  EXPECT_NE(shuffled[0].test, selection::kFold(11, 3, true, 8)[0].test);
  EXPECT_NE(shuffled[0].test, tests[0]);
}

TEST(Arguments, AreRefusedWithTheirReasons) {
  const Matrix data = chainData(n, p, 1);
  // Only ArgumentError is caught. An exception of another type leaves the lambda and fails the
  // test, as does a call that returns normally.
  const auto expectReason = [](const char* reason, const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << "accepted, expected " << reason;
    } catch (const selection::ArgumentError& error) {
      EXPECT_EQ(error.reason, reason) << error.what();
    }
  };
  // Both ends of the range are refused: five folds of four rows would leave one empty, and a
  // single fold would leave nothing to train on.
  expectReason("invalidFolds", [] { selection::kFold(4, 5, false, 0); });
  expectReason("invalidFolds", [] { selection::kFold(4, 1, false, 0); });
  expectReason("gridNotDecreasing", [] { selection::resolveGrid({{0.5, 0.2, 0.3}, 0, 0}, 1.0, 4, 0.01); });
  // Equal neighbours are refused too, so the grid must fall strictly.
  expectReason("gridNotDecreasing", [] { selection::resolveGrid({{0.5, 0.5}, 0, 0}, 1.0, 4, 0.01); });
  // This grid does fall, so the negative penalty itself must be what is reported.
  expectReason("invalidGrid", [] { selection::resolveGrid({{0.5, -1.0}, 0, 0}, 1.0, 4, 0.01); });
  // A ratio above 1 would make the last penalty larger than the first.
  expectReason("invalidRatio", [] { selection::logGrid(1.0, 1.5, 4); });
  const Regression regression = regressionData(30, 4, 2, 1);
  // Both bounds are themselves refused. NaN needs its own case because every ordered comparison
  // with it is false, so a check for values outside the range would let it pass.
  for (double beta : {0.0, 1.0, -0.5, 2.0, std::nan("")}) {
    selection::StarsSettings stars;
    stars.beta = beta;
    expectReason("invalidBeta", [&] { selection::stabilitySelection(data.data(), n, p, {}, stars, {}, {}); });
    expectReason("invalidBeta", [&] {
      selection::stabilitySelection(regression.A.data(), 30, 4, regression.Y.data(), 2, {}, stars, {}, {});
    });
  }
  for (double gamma : {-1.0, HUGE_VAL}) {
    expectReason("invalidGamma", [&] {
      selection::informationCriterion(regression.A.data(), 30, 4, regression.Y.data(), 2, {}, gamma, {});
    });
  }
  selection::StarsSettings tooLarge;
  // One more than the 30 rows there are to draw from.
  tooLarge.subsampleSize = 31;
  expectReason("invalidSubsampleSize", [&] {
    selection::stabilitySelection(regression.A.data(), 30, 4, regression.Y.data(), 2, {}, tooLarge, {}, {});
  });
  expectReason("invalidFolds", [&] {
    auto splits = selection::kFold(n, 3, false, 0);
    // Rows are counted from 0, so n is the first index past the end.
    splits[0].test.push_back(n);
    selection::crossValidateCovariance(data.data(), n, p, splits, {}, 1, {}, {});
  });
}

TEST(Grid, IsLogSpacedFromTheLargestPenalty) {
  const auto grid = selection::logGrid(2.0, 0.01, 5);
  ASSERT_EQ(grid.size(), 5u);
  // The two ends must be exact; rounding through logarithms is tolerated only between them. The
  // five values are about 2, 0.632, 0.2, 0.0632 and 0.02.
  EXPECT_EQ(grid[0], 2.0);
  EXPECT_EQ(grid[4], 2.0 * 0.01);
  for (int k = 1; k < 4; ++k) EXPECT_NEAR(std::log(grid[k]), std::log(2.0) + k / 4.0 * std::log(0.01), 1e-14);
  const Matrix data = chainData(n, p, 2);
  std::vector<int> all(n);
  std::iota(all.begin(), all.end(), 0);
  const Matrix S = covarianceOf(data, n, p, all);
  // The largest absolute covariance off the diagonal. The diagonal is left out because it carries
  // no penalty.
  double largest = 0.0;
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < p; ++i)
      if (i != j) largest = std::max(largest, std::fabs(S[i + j * p]));
  EXPECT_NEAR(selection::covarianceLambdaMax(S.data(), p), largest, 1e-15);
  // At lambda_max the estimate is diagonal, just below it is not.
  const Matrix X = solvedPath(S, p, {largest, 0.99 * largest}, {});
  EXPECT_EQ(edges(X.data(), p), 0);
  EXPECT_GT(edges(X.data() + p * p, p), 0);
}

TEST(CovarianceCrossValidation, ChoosesAsABruteForceLoopOverTheSameGridAndFolds) {
  const Matrix data = chainData(n, p, 3);
  const auto splits = selection::kFold(n, 4, true, 11);
  const std::vector<double> grid = {0.4, 0.25, 0.15, 0.08, 0.04, 0.01};
  selection::CovarianceSettings settings;
  // The call below also asks for 4 refinements, but the resulting penalties must equal the given
  // grid: an explicit grid is used as it is.
  const auto result = selection::crossValidateCovariance(data.data(), n, p, splits, {grid, 0, 0}, 4, settings, {});
  ASSERT_EQ(result.lambdas, grid);
  std::vector<double> mean(grid.size(), 0.0);
  for (std::size_t f = 0; f < splits.size(); ++f) {
    const Matrix train = covarianceOf(data, n, p, rowsOf(splits[f].train));
    const Matrix test = covarianceOf(data, n, p, rowsOf(splits[f].test));
    const Matrix X = solvedPath(train, p, grid, settings.solver);
    for (std::size_t k = 0; k < grid.size(); ++k) {
      const double* Xk = X.data() + k * p * p;
      // The mean Gaussian log-likelihood of a held-out sample, with the constant p log(2 pi)
      // included. X comes from the training rows and the covariance in the trace from the test
      // rows.
      const double score = (-trace(test, Xk, p) + logDet(Matrix(Xk, Xk + p * p), p) - p * std::log(2 * M_PI)) / 2;
      // Scores are stored penalty by penalty with the folds next to each other: with 4 folds,
      // penalty 2 and fold 3 are at 2 * 4 + 3 = 11.
      EXPECT_NEAR(result.scores[k * splits.size() + f], score, 1e-8);
      mean[k] += score / splits.size();
    }
  }
  // max_element returns the first maximum, so a tie goes to the larger penalty, since the grid
  // falls.
  const std::size_t best = std::max_element(mean.begin(), mean.end()) - mean.begin();
  EXPECT_EQ(result.best, static_cast<std::int32_t>(best));
  EXPECT_EQ(result.lambda, grid[best]);
  // A choice inside the grid shows that the scores really have a peak; at an end, a wrong score
  // that only rises or falls could still agree.
  EXPECT_GT(best, 0u);
  EXPECT_LT(best, grid.size() - 1);
  // The refit is the solve on all the data at the chosen penalty.
  std::vector<int> all(n);
  std::iota(all.begin(), all.end(), 0);
  const Matrix X = solvedPath(covarianceOf(data, n, p, all), p, {result.lambda}, settings.solver);
  for (int e = 0; e < p * p; ++e) EXPECT_NEAR(result.fit.X[e], X[e], 1e-7);
}

TEST(CovarianceCrossValidation, RefinesBetweenTheBestsNeighbours) {
  const Matrix data = chainData(n, p, 4);
  const auto splits = selection::kFold(n, 3, false, 0);
  // The same grid of 4 penalties without and with one refinement, so the first result tells around
  // which penalty the second must have refined.
  const auto once = selection::crossValidateCovariance(data.data(), n, p, splits, {{}, 4, 0.01}, 1, {}, {});
  const auto twice = selection::crossValidateCovariance(data.data(), n, p, splits, {{}, 4, 0.01}, 2, {}, {});
  ASSERT_EQ(once.lambdas.size(), 4u);
  ASSERT_EQ(twice.lambdas.size(), 8u);
  const std::size_t b = once.best;
  // The refined interval runs between the neighbours of the best penalty. At the first penalty it
  // has no upper neighbour and starts at the penalty itself; at the last it reaches down to 0.01
  // times that penalty.
  const double high = b == 0 ? once.lambdas[0] : b == 3 ? once.lambdas[3] : once.lambdas[b - 1];
  const double low = b == 0 ? once.lambdas[1] : b == 3 ? 0.01 * once.lambdas[3] : once.lambdas[b + 1];
  std::vector<double> expected = once.lambdas;
  // Dividing by 5 puts four new points strictly inside the interval, so neither end is added
  // twice. From 1 down to 0.00001 they would be 0.1, 0.01, 0.001 and 0.0001.
  for (int k = 1; k <= 4; ++k)
    expected.push_back(std::pow(10.0, std::log10(high) + k * (std::log10(low) - std::log10(high)) / 5));
  // Sorting through reverse iterators leaves the merged grid falling, the order in which the
  // result lists it.
  std::sort(expected.rbegin(), expected.rend());
  for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(twice.lambdas[k], expected[k], 1e-15 * expected[k]);
  // Each refined score is the cold solve's, to the solver's tolerance.
  for (std::size_t f = 0; f < splits.size(); ++f) {
    const Matrix train = covarianceOf(data, n, p, rowsOf(splits[f].train));
    const Matrix test = covarianceOf(data, n, p, rowsOf(splits[f].test));
    for (std::size_t k = 0; k < 8; ++k) {
      const Matrix X = solvedPath(train, p, {twice.lambdas[k]}, {});
      EXPECT_NEAR(twice.scores[k * splits.size() + f], selection::logLikelihood(test.data(), X.data(), p), 1e-8);
    }
  }
  // The best index must refer to the merged list of eight, not to the four penalties of one round.
  const std::size_t best = std::max_element(twice.meanScores.begin(), twice.meanScores.end()) -
                           twice.meanScores.begin();
  EXPECT_EQ(twice.best, static_cast<std::int32_t>(best));
}

TEST(Execution, GivesTheSameBitsOnAnyNumberOfThreads) {
  const Matrix data = chainData(n, p, 5);
  const auto splits = selection::kFold(n, 5, true, 3);
  selection::Execution serial, threaded;
  threaded.threads = 3;
  const auto one = selection::crossValidateCovariance(data.data(), n, p, splits, {}, 3, {}, serial);
  const auto three = selection::crossValidateCovariance(data.data(), n, p, splits, {}, 3, {}, threaded);
  // Compared without tolerance. Floating-point sums depend on their order, so the library must
  // combine the folds in a fixed order and not as the threads finish.
  EXPECT_EQ(one.scores, three.scores);
  EXPECT_EQ(one.fit.X, three.fit.X);
  selection::StarsSettings stars;
  stars.subsamples = 6;
  const auto starsOne = selection::stabilitySelection(data.data(), n, p, {}, stars, {}, serial);
  const auto starsThree = selection::stabilitySelection(data.data(), n, p, {}, stars, {}, threaded);
  EXPECT_EQ(starsOne.instability, starsThree.instability);
  EXPECT_EQ(starsOne.frequency, starsThree.frequency);
}

TEST(Execution, StopsOnAnInterruptAndReportsEachTask) {
  const Matrix data = chainData(n, p, 5);
  const auto splits = selection::kFold(n, 4, false, 0);
  for (int threads : {1, 2}) {
    selection::Execution execution;
    execution.threads = threads;
    // Asks to stop from the first poll on, so the call has to end by throwing, with one thread as
    // with two.
    execution.interrupt = {[](void*) { return true; }, nullptr};
    EXPECT_THROW(selection::crossValidateCovariance(data.data(), n, p, splits, {}, 1, {}, execution),
                 selection::Interrupted);
    std::vector<std::string> lines;
    // The callback must be cleared before the second run, or that run would throw as well.
    execution.interrupt = {};
    // The vector has no lock, so this relies on the library never reporting from two threads at
    // once.
    execution.progress = [&](const std::string& line) { lines.push_back(line); };
    selection::crossValidateCovariance(data.data(), n, p, splits, {}, 1, {}, execution);
    ASSERT_EQ(lines.size(), 4u);
    // rfind from position 0 tests for a prefix. The number counts finished tasks, so the last line
    // says 4 of 4 whichever fold ends last.
    EXPECT_EQ(lines[3].rfind("path 4 of 4 done in ", 0), 0u) << lines[3];
  }
}

TEST(InformationCriterion, IsTheFormulaOnThePath) {
  const Matrix data = chainData(n, p, 6);
  std::vector<int> all(n);
  std::iota(all.begin(), all.end(), 0);
  const Matrix S = covarianceOf(data, n, p, all);
  for (double gamma : {0.0, 0.5, 1.0}) {
    const auto result = selection::informationCriterion(data.data(), n, p, {{}, 8, 0.05}, gamma, {});
    ASSERT_EQ(result.lambdas.size(), 8u);
    const Matrix X = solvedPath(S, p, result.lambdas, {});
    std::size_t best = 0;
    std::vector<double> ebic(8);
    for (std::size_t k = 0; k < 8; ++k) {
      const double* Xk = X.data() + k * p * p;
      const int E = edges(Xk, p);
      // The term with log(2 pi) is left out. It is the same for all penalties, so it cannot move
      // the minimum.
      const double likelihood = n / 2.0 * (logDet(Matrix(Xk, Xk + p * p), p) - trace(S, Xk, p));
      EXPECT_EQ(result.edges[k], E);
      EXPECT_NEAR(result.bic[k], -2 * likelihood + E * std::log(n), 1e-9 * std::fabs(likelihood));
      // With gamma 0 this is the plain BIC. For 5 edges, n = 60, p = 6 and gamma 0.5 the two
      // penalty terms are 5 log 60 = 20.47 and 4 * 0.5 * 5 * log 6 = 17.92.
      ebic[k] = -2 * likelihood + E * std::log(n) + 4 * gamma * E * std::log(p);
      EXPECT_NEAR(result.ebic[k], ebic[k], 1e-9 * std::fabs(likelihood));
      // The strict comparison keeps the earlier, larger penalty on a tie.
      if (ebic[k] < ebic[best]) best = k;
    }
    EXPECT_EQ(result.best, static_cast<std::int32_t>(best));
    for (int e = 0; e < p * p; ++e) EXPECT_NEAR(result.fit.X[e], X[best * p * p + e], 1e-8);
  }
}

TEST(Stars, IsHugesRuleOnTheSubsamplesPaths) {
  const Matrix data = chainData(n, p, 7);
  selection::StarsSettings stars;
  stars.subsamples = 8;
  stars.seed = 5;
  const selection::Grid grid{{}, 12, 0.02};
  for (double beta : {0.05, 0.1, 0.3}) {
    stars.beta = beta;
    const auto result = selection::stabilitySelection(data.data(), n, p, grid, stars, {}, {});
    EXPECT_EQ(result.subsampleSize, 48);  // floor(0.8 n) at n <= 144
    // Size, count and seed must be those of the run above, so that these are the same subsamples
    // it drew.
    const auto samples = selection::subsamples(n, 48, 8, 5);
    const std::size_t L = result.lambdas.size();
    ASSERT_EQ(L, 12u);
    std::vector<Matrix> theta(L, Matrix(p * p, 0.0));
    for (const auto& sample : samples) {
      const Matrix X = solvedPath(covarianceOf(data, n, p, rowsOf(sample)), p, result.lambdas, {});
      for (std::size_t k = 0; k < L; ++k)
        for (int e = 0; e < p * p; ++e)
          if (e % (p + 1) != 0) theta[k][e] += (X[k * p * p + e] != 0.0) / 8.0;
    }
    std::size_t first = L;
    for (std::size_t k = 0; k < L; ++k) {
      double sum = 0.0;
      for (double value : theta[k]) sum += value * (1 - value);
      // The mean of 4 q (1 - q) over the p(p - 1) entries off the diagonal, where q is an edge's
      // share. It is 0 when all subsamples agree; an edge in 2 of 8 gives 4 * 0.25 * 0.75 = 0.75,
      // and one in 4 of 8 gives the largest value, 1.
      const double instability = 4 * sum / (p * (p - 1));
      EXPECT_NEAR(result.instability[k], instability, 1e-14);
      // Only the first crossing of beta counts, even if the instability falls again at smaller
      // penalties.
      if (first == L && instability >= beta) first = k;
    }
    // The choice is the last penalty before the crossing: a crossing at 5 gives 4. It is 0 when
    // the very first penalty crosses and also when none does.
    const std::size_t best = first == L || first == 0 ? 0 : first - 1;
    EXPECT_EQ(result.best, static_cast<std::int32_t>(best)) << beta;
    for (int e = 0; e < p * p; ++e) EXPECT_NEAR(result.frequency[e], theta[best][e], 1e-15);
  }
}

TEST(PathStop, EndsThePathOnceItIsDenserThanAsked) {
  const Matrix data = chainData(n, p, 8);
  std::vector<int> all(n);
  std::iota(all.begin(), all.end(), 0);
  const Matrix S = covarianceOf(data, n, p, all);
  const std::vector<double> grid = selection::logGrid(selection::covarianceLambdaMax(S.data(), p), 0.01, 10);
  const Matrix X = solvedPath(S, p, grid, {});
  selection::CovarianceSettings settings;
  settings.stop.maxEdges = 4;
  std::vector<std::int64_t> seen;
  const auto solved = selection::walkCovariancePath(
      S.data(), p, grid, nullptr, settings,
      [&](std::int32_t k, const double* Xk, const double*, const covariance::Info&) {
        seen.push_back(selection::edgeCount(Xk, p));
        // Exact equality with the full path: stopping early must not change the solutions that
        // come before the stop.
        EXPECT_EQ(Matrix(Xk, Xk + p * p), Matrix(X.data() + k * p * p, X.data() + (k + 1) * p * p));
      });
  ASSERT_EQ(static_cast<std::size_t>(solved), seen.size());
  ASSERT_LT(seen.size(), grid.size());
  // The penalty that exceeds the limit is still solved, handed to the callback and counted; the
  // walk ends after it. Only the earlier ones respect the limit of 4.
  EXPECT_GT(seen.back(), 4);
  for (std::size_t k = 0; k + 1 < seen.size(); ++k) EXPECT_LE(seen[k], 4);
  // The -1 cannot act as a limit here, since any edge count exceeds it and the walk would end
  // after one penalty. The second value ends it instead: 0.02 and 0.0199999 give nearly the same
  // estimate, so 0.01 is not reached and 2 is returned.
  settings.stop = {-1, 1e-3};
  const auto still = selection::walkCovariancePath(S.data(), p, {0.02, 0.0199999, 0.01}, nullptr, settings,
                                                   [](std::int32_t, const double*, const double*,
                                                      const covariance::Info&) {});
  EXPECT_EQ(still, 2);
}

TEST(MultitaskCriterion, IsTheFormulaOnThePath) {
  const Regression data = regressionData(50, 9, 3, 12);
  // These hide the file-wide n of 60, so the formulas below use the 50 rows of this data.
  const int n = data.rows, d = data.d, T = data.T;
  selection::MultitaskSettings settings;
  // The path is solved separately by the library and by the test, and the tight tolerance lets the
  // two agree to 1e-9 and closer.
  settings.solver.tolerance = 1e-12;
  const Matrix a = centredRows(data.A, n, d, everyRow(n)), y = centredRows(data.Y, n, T, everyRow(n));
  for (double gamma : {0.0, 0.5, 1.0}) {
    const auto result =
        selection::informationCriterion(data.A.data(), n, d, data.Y.data(), T, {{}, 10, 0.01}, gamma, settings);
    ASSERT_EQ(result.alphas.size(), 10u);
    const Matrix B = regressionPath(data, everyRow(n), result.alphas, settings.solver);
    std::vector<double> ebic(10);
    std::size_t best = 0;
    for (int k = 0; k < 10; ++k) {
      const double* Bk = B.data() + k * d * T;
      // The residuals use centred data, so no intercept is needed in the fitted values.
      double rss = 0.0;
      int entries = 0, rows = 0;
      for (int t = 0; t < T; ++t)
        for (int r = 0; r < n; ++r) {
          double fitted = 0.0;
          for (int i = 0; i < d; ++i) fitted += a[r + i * n] * Bk[i + t * d];
          rss += std::pow(y[r + t * n] - fitted, 2);
        }
      for (int i = 0; i < d; ++i) {
        bool any = false;
        for (int t = 0; t < T; ++t) {
          // Two counts are kept: single nonzero coefficients, and features that at least one task
          // uses. A feature with three nonzero tasks adds 3 to entries and 1 to rows.
          entries += Bk[i + t * d] != 0.0;
          any = any || Bk[i + t * d] != 0.0;
        }
        rows += any;
      }
      double logModels = 0.0;  // log C(d, rows)
      // Builds the binomial as a product of ratios: for d = 9 and 3 rows, 7/1 * 8/2 * 9/3 = 84.
      // With no rows the loop does not run and the log is 0. The cast keeps the ratios from being
      // rounded to integers.
      for (int j = 1; j <= rows; ++j) logModels += std::log(double(d - rows + j) / j);
      // The likelihood with one noise variance for all tasks, estimated as rss / (n T); constants
      // shared by all penalties are dropped.
      const double likelihood = -n * T / 2.0 * std::log(rss / (n * T));
      EXPECT_EQ(result.support[k], rows);
      EXPECT_EQ(result.degrees[k], entries);
      EXPECT_NEAR(result.logLikelihood[k], likelihood, 1e-9 * std::fabs(likelihood));
      EXPECT_NEAR(result.bic[k], -2 * likelihood + entries * std::log(n), 1e-9 * std::fabs(likelihood));
      // The BIC part charges for coefficients, while the gamma part charges for the number of ways
      // to choose that many features.
      ebic[k] = -2 * likelihood + entries * std::log(n) + 2 * gamma * logModels;
      EXPECT_NEAR(result.ebic[k], ebic[k], 1e-9 * std::fabs(likelihood));
      if (ebic[k] < ebic[best]) best = k;
    }
    EXPECT_EQ(result.best, static_cast<std::int32_t>(best));
    EXPECT_GT(best, 0u);
    for (int e = 0; e < d * T; ++e) EXPECT_NEAR(result.fit.B[e], B[best * d * T + e], 1e-10);
    // 3 is the intercept in the generated data; the wide margin leaves room for noise and
    // shrinkage.
    EXPECT_NEAR(result.fit.intercept[0], 3.0, 0.6);
  }
}

TEST(MultitaskStars, IsHugesRuleOnTheSupportOfTheRows) {
  const Regression data = regressionData(60, 8, 2, 13);
  const int d = data.d, T = data.T;
  selection::StarsSettings stars;
  stars.subsamples = 7;
  stars.seed = 4;
  selection::MultitaskSettings settings;
  settings.solver.tolerance = 1e-10;
  for (double beta : {0.05, 0.2}) {
    stars.beta = beta;
    selection::Execution threaded;
    threaded.threads = 3;
    const auto result = selection::stabilitySelection(data.A.data(), data.rows, d, data.Y.data(), T,
                                                      {{}, 12, 0.005}, stars, settings, {});
    // The same selection spread over three threads, whose instabilities must match the first run
    // exactly.
    const auto spread = selection::stabilitySelection(data.A.data(), data.rows, d, data.Y.data(), T,
                                                      {{}, 12, 0.005}, stars, settings, threaded);
    EXPECT_EQ(result.instability, spread.instability);
    EXPECT_EQ(result.subsampleSize, 48);
    const std::size_t L = result.alphas.size();
    ASSERT_EQ(L, 12u);
    std::vector<Matrix> theta(L, Matrix(d, 0.0));
    for (const auto& sample : selection::subsamples(data.rows, 48, 7, 4)) {
      const Matrix B = regressionPath(data, sample, result.alphas, settings.solver);
      // T is 2 here, so i and i + d are the feature's two coefficients. A feature counts once per
      // subsample if either is nonzero; a third task would need another term.
      for (std::size_t k = 0; k < L; ++k)
        for (int i = 0; i < d; ++i) theta[k][i] += (B[k * d * T + i] != 0.0 || B[k * d * T + i + d] != 0.0) / 7.0;
    }
    std::size_t first = L;
    for (std::size_t k = 0; k < L; ++k) {
      double sum = 0.0;
      // Averaged over the d features instead of over pairs of variables: a feature in 3 of 7
      // subsamples adds 4 * 3/7 * 4/7 = 48/49.
      for (double value : theta[k]) sum += 4 * value * (1 - value);
      EXPECT_NEAR(result.instability[k], sum / d, 1e-14);
      if (first == L && sum / d >= beta) first = k;
    }
    const std::size_t best = first == L || first == 0 ? 0 : first - 1;
    EXPECT_EQ(result.best, static_cast<std::int32_t>(best)) << beta;
    for (int i = 0; i < d; ++i) EXPECT_NEAR(result.frequency[i], theta[best][i], 1e-15);
    // The final fit must be the same, bit for bit, as a direct fit on all rows at the chosen
    // alpha, so nothing from the subsamples may leak into it.
    const auto refit = selection::fitMultitask(data.A.data(), data.rows, d, data.Y.data(), T, result.alpha, settings);
    EXPECT_EQ(result.fit.B, refit.B);
  }
}

TEST(MultitaskCrossValidation, ChoosesAsABruteForceLoopOverTheSameGridAndFolds) {
  const Regression data = regressionData(40, 8, 3, 9);
  const int rows = data.rows, d = data.d, T = data.T;
  const Matrix &A = data.A, &Y = data.Y;
  const auto splits = selection::kFold(rows, 4, true, 1);
  selection::MultitaskSettings settings;
  settings.solver.tolerance = 1e-12;
  const auto result = selection::crossValidateMultitask(A.data(), rows, d, Y.data(), T, splits, {{}, 12, 0.01},
                                                        settings, {});
  ASSERT_EQ(result.alphas.size(), 12u);
  std::vector<double> mean(12, 0.0);
  for (std::size_t f = 0; f < splits.size(); ++f) {
    const auto& train = splits[f].train;
    const int m = train.size();
    Matrix a(m * d), y(m * T);
    // Means of the training rows only. They are kept because the predictions for the test rows
    // need them again.
    std::vector<double> xMean(d, 0.0), yMean(T, 0.0);
    for (int j = 0; j < d; ++j) {
      for (int r : train) xMean[j] += A[r + j * rows] / m;
      for (int i = 0; i < m; ++i) a[i + j * m] = A[train[i] + j * rows] - xMean[j];
    }
    for (int t = 0; t < T; ++t) {
      for (int r : train) yMean[t] += Y[r + t * rows] / m;
      for (int i = 0; i < m; ++i) y[i + t * m] = Y[train[i] + t * rows] - yMean[t];
    }
    std::vector<double> lambdas(12);
    for (int k = 0; k < 12; ++k) lambdas[k] = result.alphas[k] * m;
    Matrix B(d * T * 12);
    std::vector<multitask::Info> infos(12);
    multitask::solvePath(B.data(), infos.data(), a.data(), m, d, y.data(), T, lambdas.data(), 12, 2.0,
                         settings.solver);
    for (int k = 0; k < 12; ++k) {
      double mse = 0.0;
      for (int t = 0; t < T; ++t) {
        double squares = 0.0;
        for (int r : splits[f].test) {
          // Adding the task's training mean and centring the features on theirs has the effect of
          // the unpenalised intercept.
          double prediction = yMean[t];
          // The coefficient of feature j for task t lies in block k: for k = 1, t = 2, j = 3, d =
          // 8 and T = 3 it is 24 + 3 + 16 = 43.
          for (int j = 0; j < d; ++j) prediction += (A[r + j * rows] - xMean[j]) * B[k * d * T + j + t * d];
          squares += std::pow(prediction - Y[r + t * rows], 2);
        }
        // Averages over the fold's test rows and then over the tasks, so each task weighs the
        // same.
        mse += squares / splits[f].test.size() / T;
      }
      EXPECT_NEAR(result.mse[k * splits.size() + f], mse, 1e-8);
      // Folds are weighted equally, whatever their size.
      mean[k] += mse / splits.size();
    }
  }
  // This is an error, so the smallest mean wins, unlike the covariance scores; min_element gives a
  // tie to the larger alpha.
  const std::size_t best = std::min_element(mean.begin(), mean.end()) - mean.begin();
  EXPECT_EQ(result.best, static_cast<std::int32_t>(best));
  EXPECT_GT(best, 0u);
  EXPECT_EQ(result.fit.intercept.size(), static_cast<std::size_t>(T));
  EXPECT_NEAR(result.fit.intercept[0], 3.0, 0.6);
}

}  // namespace
