// updateCoordinate on hand-made blocks with exact expected bits (branches,
// clipping, the sums, coverage, NaN, the order of the additions), and on random
// problems: the work blocks against a direct product and the model decrease.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "deferred.h"
#include "exact_bits.h"
#include "problems.h"
#include "quadsweep.h"

namespace {

using exactbits::sameBits;
using quadsweeptest::Problem;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// What updateCoordinate reads and writes besides the problem.
struct State {
  std::vector<double> U;
  std::vector<double> D;
  double directionNorm = 0.0;
  double sweepChange = 0.0;
};

void update(const Problem& problem, State& state, std::int32_t c, std::int32_t r) {
  quadsweep::updateCoordinate(state.D.data(), state.U.data(), &state.directionNorm, &state.sweepChange,
                              problem.view(), c, r);
}

// p = 3, K = 2; nothing is symmetric and the mirror entries (2, 1) hold values
// that would show a read of the wrong one (the mask byte there is 0). At the
// entry (r, c) = (1, 2):
//   a = (1*1 + 3*1) + (1*1 + 3*1) = 8
//   b = (3 - 1) + (1*6 + 2*1 + 0.5*3) + (2.5 - 1) + (0.5*2 + 1*1 - 1*3) = 12, beta = 1.5
//   lambda = 1 + 1, ell = 0.25
// and at the diagonal entry (1, 1):
//   a = 1*1 + 1*1 = 2, b = (2 - 1) + (1*3 + 2*1 + 0.5*4) + (-1 - 1) + (0.5*4 + 1*1 - 1*2) = 7,
//   lambda = 1 + 0.
struct Fixture {
  Problem problem;
  State state;
};

Fixture handMadeBlocks() {
  Fixture f;
  Problem& q = f.problem;
  q.p = 3;
  q.K = 2;
  q.W = {2, 5, 7, 3, 1, 4, 6, 1, 3,  //
         1, 2, 5, 4, 1, 2, 2, 1, 3};
  q.S = {1, 4, 2, 5, 2,  0.5, 9, 3,   7,  //
         2, 1, 3, 6, -1, 8,   4, 2.5, 5};
  q.Lambda = {0.5, 0.5, 0.5, 0.5, 1, 7, 0.5, 1, 0.5,  //
              0.5, 0.5, 0.5, 0.5, 0, 9, 0.5, 1, 0.5};
  q.mask = {1, 1, 1, 1, 1, 0, 1, 1, 1,  //
            1, 1, 1, 1, 1, 0, 1, 1, 1};
  q.X = {0.5, 3, 0.25, 1, 0, 100, 4, 1, 0.75};
  f.state.U = {0.25, 1,   2, 3,  2, 1,   1, 0.5, 2,  //
               1,    0.5, 0, -2, 1, 0.5, 0, -1,  4};
  f.state.D = {0.125, 0, 0, 0.25, 0, 64, 0.5, 0, 0.375};
  f.state.directionNorm = 3.0;
  f.state.sweepChange = 0.5;
  return f;
}

constexpr std::size_t entry12 = 7;  // (1, 2) in block 0
constexpr std::size_t entry11 = 4;  // (1, 1) in block 0

TEST(QuadsweepUpdateCoordinate, StepsClippingAndSumsAtAnOffDiagonalEntry) {
  struct Case {
    const char* name;
    double d0;
    double x;
    double lambda0;
    double lambda1;
    std::uint8_t mask0;
    std::uint8_t mask1;
    double expectedD;
    double expectedSweepChange;
    double expectedDirectionNorm;
    bool movesU;
  };
  const double tiny = std::ldexp(1.0, -60);
  const std::vector<Case> cases = {
      // z = 2.5 > beta: mu = -1.5 - 0.25, mu + z = 0.75.
      {"first branch", 0.5, 2, 1, 1, 1, 1, -1.25, 0.5 + 1.75, 2.5 + 1.25, true},
      // z = 1.625 > beta: mu + z = -0.125 < 0, so D = -X and mu = -z.
      {"first branch clips", 0.5, 1.125, 1, 1, 1, 1, -1.125, 0.5 + 1.625, 2.5 + 1.125, true},
      // z = fl(1.75 + 2^-60) = 1.75 and mu = -1.75: no clipping, D = mu + d0 = 0, not -X.
      {"first branch, mu + z exactly 0", 1.75, tiny, 1, 1, 1, 1, 0.0, 0.5 + 1.75, 1.25, true},
      // z = -1 <= beta: mu = 0.25 - 1.5.
      {"second branch", -0.5, -0.5, 1, 1, 1, 1, -1.75, 0.5 + 1.25, 2.5 + 1.75, true},
      // z = 1.375: mu + z = 0.125 > 0, so D = -X and mu = -z.
      {"second branch clips", 0.25, 1.125, 1, 1, 1, 1, -1.125, 0.5 + 1.375, 2.75 + 1.125, true},
      {"second branch, mu + z exactly 0", 1.25, tiny, 1, 1, 1, 1, 0.0, 0.5 + 1.25, 1.75, true},
      // z = fl(d0 + 2^-60) = d0 clips: D = -X exactly, where mu + d0 would give 0.
      {"first branch clips to -X itself", 1.625, tiny, 1, 1, 1, 1, -tiny, 0.5 + 1.625, 1.375, true},
      {"second branch clips to -X itself", 1.375, tiny, 1, 1, 1, 1, -tiny, 0.5 + 1.375, 1.625, true},
      // ell = -0.25 and z = beta = 1.5: the second branch's mu = -1.75, not the first's -1.25.
      {"z equal to beta", 0.5, 1, -1, -1, 1, 1, -1.25, 0.5 + 1.75, 2.5 + 1.25, true},
      // ell = 2 >= |beta| at X + D = 0: clipped to mu = -0, nothing moves.
      {"already at its minimiser", 0.5, -0.5, 8, 8, 1, 1, 0.5, 0.5, 3.0, false},
      {"no weight, first branch", 0.5, 2, 0, 0, 1, 1, -1.0, 0.5 + 1.5, 2.5 + 1.0, true},
      {"no weight, second branch", 0, 1, 0, 0, 1, 1, -1.5, 0.5 + 1.5, 3.0 + 1.5, true},
      // Block 0 alone: a = 4, b = 11.5, beta = 2.875, and block 1's weight still
      // counts: ell = 2/4; mu = -2.875 - 0.5.
      {"only block 0 covers", 0.5, 3, 1, 1, 1, 0, -2.875, 0.5 + 3.375, 2.5 + 2.875, true},
      // Block 1 alone: a = 4, b = 1.5 + (-1) = 0.5, beta = 0.125, ell = 0.5.
      {"only block 1 covers", 0.5, 2, 1, 1, 0, 1, -0.125, 0.5 + 0.625, 2.5 + 0.125, true},
      // a = 0: beta = 0/0 and the entry turns NaN; U has no covering block to change.
      {"no block covers", 0.5, 2, 1, 1, 0, 0, nan, nan, nan, false},
      // NaN z takes the second branch and does not clip: D moves by ell - beta.
      {"NaN X", 0.5, nan, 1, 1, 1, 1, -0.75, 0.5 + 1.25, 2.5 + 0.75, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f = handMadeBlocks();
    f.state.D[entry12] = c.d0;
    f.problem.X[entry12] = c.x;
    f.problem.Lambda[entry12] = c.lambda0;
    f.problem.Lambda[9 + entry12] = c.lambda1;
    f.problem.mask[entry12] = c.mask0;
    f.problem.mask[9 + entry12] = c.mask1;
    const State before = f.state;
    update(f.problem, f.state, 2, 1);
    EXPECT_TRUE(sameBits(f.state.D[entry12], c.expectedD)) << f.state.D[entry12];
    EXPECT_TRUE(sameBits(f.state.sweepChange, c.expectedSweepChange)) << f.state.sweepChange;
    EXPECT_TRUE(sameBits(f.state.directionNorm, c.expectedDirectionNorm)) << f.state.directionNorm;
    for (std::size_t i = 0; i < before.D.size(); ++i) {
      if (i != entry12) {
        EXPECT_EQ(f.state.D[i], before.D[i]) << "D[" << i << "]";
      }
    }
    EXPECT_EQ(f.state.U != before.U, c.movesU);
  }
}

TEST(QuadsweepUpdateCoordinate, OffDiagonalStepMovesColumnsCAndROfEachCoveringWorkBlock) {
  Fixture f = handMadeBlocks();
  f.state.D[entry12] = 0.5;
  f.problem.X[entry12] = 2;
  update(f.problem, f.state, 2, 1);
  // mu = -1.75: column 2 of U_t gains mu * column 1 of W_t, column 1 gains mu * column 2.
  EXPECT_EQ(f.state.U, (std::vector<double>{0.25, 1, 2, -7.5, 0.25, -4.25, -4.25, -1.25, -5,  //
                                            1, 0.5, 0, -5.5, -0.75, -4.75, -7, -2.75, 0.5}));
}

TEST(QuadsweepUpdateCoordinate, DiagonalEntrySkipsTheProductTermAndMovesOneColumn) {
  Fixture f = handMadeBlocks();
  update(f.problem, f.state, 1, 1);
  // a = 2, b = 7, ell = 0.5; z = 0 <= 3.5, so mu = 0.5 - 3.5 = -3.
  EXPECT_EQ(f.state.D[entry11], -3.0);
  EXPECT_EQ(f.state.sweepChange, 0.5 + 3.0);
  EXPECT_EQ(f.state.directionNorm, 3.0 + 3.0);
  EXPECT_EQ(f.state.U, (std::vector<double>{0.25, 1, 2, -6, -1, -11, 1, 0.5, 2,  //
                                            1, 0.5, 0, -14, -2, -5.5, 0, -1, 4}));
}

TEST(QuadsweepUpdateCoordinate, NaNStepIsCarriedIntoTheWorkBlocks) {
  Fixture f = handMadeBlocks();
  f.problem.S[entry12] = nan;
  const std::vector<double> before = f.state.U;
  update(f.problem, f.state, 2, 1);
  EXPECT_TRUE(std::isnan(f.state.D[entry12]));
  for (std::int32_t t = 0; t < 2; ++t) {
    for (std::int32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(f.state.U[f.problem.at(k, 0, t)], before[f.problem.at(k, 0, t)]);
      EXPECT_TRUE(std::isnan(f.state.U[f.problem.at(k, 1, t)]));
      EXPECT_TRUE(std::isnan(f.state.U[f.problem.at(k, 2, t)]));
    }
  }
}

// Each case is built so that any other order or grouping of its additions
// changes the last bits. x = 25 * 2^-58 lies between 2^-54 and 2^-53, so
// 1 + x rounds back to 1 while 1 + (x + x) does not.
TEST(QuadsweepUpdateCoordinate, AdditionsFollowTheirOrderAndGrouping) {
  const double w = std::ldexp(5.0, -29);  // w * w = x
  const double x = w * w;
  struct Case {
    const char* name;
    std::int32_t c;
    std::int32_t r;
    double expectedD;
    double expectedDirectionNorm;
    Problem problem;
    State state;
  };
  const double half = std::ldexp(1.0, -53);
  const double weight = std::ldexp(3.0, -55);
  // clang-format off
  const std::vector<Case> cases = {
      // a = ((0 + 1) + 0) + x + x = 1, b = 1: D = -1. Summing block 1's square
      // and product first, or the blocks backwards, gives a = 1 + 2^-52.
      {"a: blocks in order, square then product", 1, 0, -1.0, 1.0,
       // p, K, S, Lambda, W, mask, X
       {2, 2, {0, 0, 2, 0, 0, 0, w, 0}, std::vector<double>(8, 0.0), {0, 0, 1, 0, w, 0, w, w},
        std::vector<std::uint8_t>(8, 1), {0, 0, 0, 0}},
       // U, D, directionNorm, sweepChange
       {std::vector<double>(8, 0.0), {0, 0, 0, 0}, 0.0, 0.0}},
      // b = (0 + (2 - 1)) + (0 + (2^-53 - 2^-53)) = 1; (b + S) - W would give 1 - 2^-53.
      {"b: the difference before the sum", 0, 0, -1.0, 1.0,
       {1, 2, {2, half}, {0, 0}, {1, half}, {1, 1}, {0}},
       {{0, 0}, {0}, 0.0, 0.0}},
      // b = ((0 + 1) + x*1) + w*w = 1; a dot product formed first gives 1 + 2^-52.
      {"b: each product added in turn", 0, 0, -1.0, 1.0,
       {2, 1, {2, 0, 0, 0}, {0, 0, 0, 0}, {1, w, 0, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}},
       {{x, 0, w, 0}, {0, 0, 0, 0}, 0.0, 0.0}},
      // lambda = (1 + 3*2^-55) + 3*2^-55 = 1 from blocks that do not cover; a = 1,
      // b = 0, z = 2: D = -ell = -1. Backwards the weights sum to 1 + 2^-52.
      {"lambda: blocks in order", 0, 0, -1.0, 1.0,
       {1, 3, {1, 0, 0}, {1, weight, weight}, {1, 0, 0}, {1, 0, 0}, {2}},
       {{0, 0, 0}, {0}, 0.0, 0.0}},
      // d0 = 2^-53 moves to -2^-53: (1 - 2^-53) + 2^-53 = 1, while adding the new
      // magnitude before removing the old gives 1 - 2^-53.
      {"directionNorm: old magnitude out first", 0, 0, -half, 1.0,
       {1, 1, {1 + 2 * half}, {0}, {1}, {1}, {0}},
       {{0}, {half}, 1.0, 0.0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State state = c.state;
    update(c.problem, state, c.c, c.r);
    EXPECT_TRUE(sameBits(state.D[c.r + c.c * c.problem.p], c.expectedD)) << state.D[c.r + c.c * c.problem.p];
    EXPECT_TRUE(sameBits(state.directionNorm, c.expectedDirectionNorm)) << state.directionNorm;
  }
}

// The symmetric matrix of the entries on and above the diagonal of D that block
// t covers, in long double.
std::vector<long double> coveredDirection(const Problem& problem, const std::vector<double>& D,
                                          std::int32_t t) {
  const std::int32_t p = problem.p;
  std::vector<long double> covered(static_cast<std::size_t>(p) * p, 0.0L);
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t i = 0; i <= j; ++i) {
      if (problem.mask[problem.at(i, j, t)] == 0) continue;
      covered[i + j * p] = D[i + j * p];
      covered[j + i * p] = D[i + j * p];
    }
  }
  return covered;
}

// A random sequence of entries on and above the diagonal.
std::vector<std::pair<std::int32_t, std::int32_t>> randomEntries(std::int32_t p, int count,
                                                                   unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_int_distribution<std::int32_t> pick(0, p - 1);
  std::vector<std::pair<std::int32_t, std::int32_t>> entries;
  while (static_cast<int>(entries.size()) < count) {
    const std::int32_t i = pick(generator);
    const std::int32_t j = pick(generator);
    entries.emplace_back(std::max(i, j), std::min(i, j));
  }
  return entries;
}

TEST(QuadsweepUpdateCoordinate, WorkBlocksStayTheProductOfWAndTheCoveredDirection) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const Problem problem = quadsweeptest::randomProblem(4, 3, seed, false);
    const std::int32_t p = problem.p;
    State state{std::vector<double>(problem.W.size(), 0.0), std::vector<double>(p * p, 0.0)};
    int update_count = 0;
    for (const auto& [c, r] : randomEntries(p, 60, seed)) {
      update(problem, state, c, r);
      ++update_count;
      for (std::int32_t t = 0; t < problem.K; ++t) {
        const std::vector<long double> covered = coveredDirection(problem, state.D, t);
        for (std::int32_t j = 0; j < p; ++j) {
          for (std::int32_t i = 0; i < p; ++i) {
            long double product = 0.0L;
            for (std::int32_t k = 0; k < p; ++k) {
              product += static_cast<long double>(problem.W[problem.at(i, k, t)]) * covered[k + j * p];
            }
            ASSERT_NEAR(static_cast<double>(product), state.U[problem.at(i, j, t)], 1e-12)
                << "after update " << update_count << " of (" << r << ", " << c << "), U_" << t << "(" << i
                << ", " << j << ")";
          }
        }
      }
    }
    // The updates did move the direction.
    EXPECT_GT(state.directionNorm, 0.5);
  }
}

// F(D) = sum_t [<S_t - W_t, D_t> + 1/2 <D_t, W_t D_t W_t>] + sum_ij lambda(i, j) |X(i, j) + D(i, j)|,
// with D_t the covered direction of block t and X, D read as the symmetric
// matrices of their upper triangles.
long double model(const Problem& problem, const std::vector<double>& D) {
  const std::int32_t p = problem.p;
  long double value = 0.0L;
  for (std::int32_t t = 0; t < problem.K; ++t) {
    const std::vector<long double> covered = coveredDirection(problem, D, t);
    std::vector<long double> WD(static_cast<std::size_t>(p) * p, 0.0L);
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i < p; ++i) {
        for (std::int32_t k = 0; k < p; ++k)
          WD[i + j * p] += problem.W[problem.at(i, k, t)] * covered[k + j * p];
      }
    }
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i < p; ++i) {
        long double WDW = 0.0L;
        for (std::int32_t k = 0; k < p; ++k) WDW += WD[i + k * p] * problem.W[problem.at(k, j, t)];
        const std::size_t here = problem.at(i, j, t);
        value += (static_cast<long double>(problem.S[here]) - problem.W[here]) * covered[i + j * p];
        value += 0.5L * covered[i + j * p] * WDW;
      }
    }
  }
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t i = 0; i < p; ++i) {
      const std::size_t upper = std::min(i, j) + std::max(i, j) * p;
      long double lambda = 0.0L;
      for (std::int32_t t = 0; t < problem.K; ++t) lambda += problem.Lambda[problem.at(i, j, t)];
      value += lambda * std::fabs(static_cast<long double>(problem.X[upper]) + D[upper]);
    }
  }
  return value;
}

TEST(QuadsweepUpdateCoordinate, ModelNeverIncreasesOnSymmetricProblems) {
  for (unsigned seed : {11u, 12u, 13u, 14u}) {
    SCOPED_TRACE(seed);
    Problem problem = quadsweeptest::randomProblem(4, 2, seed, true);
    // Weights large enough against a that many minimisers sit at X + D = 0.
    for (double& weight : problem.Lambda) weight *= 20.0;
    const std::int32_t p = problem.p;
    State state{std::vector<double>(problem.W.size(), 0.0), std::vector<double>(p * p, 0.0)};
    const long double start = model(problem, state.D);
    long double previous = start;
    int clipped = 0;
    for (const auto& [c, r] : randomEntries(p, 80, seed)) {
      update(problem, state, c, r);
      const long double current = model(problem, state.D);
      ASSERT_LE(current, previous + 1e-12L * (1.0L + std::fabs(previous)))
          << "update of (" << r << ", " << c << ")";
      previous = current;
      if (state.D[r + c * p] == -problem.X[r + c * p]) ++clipped;
    }
    // Not a vacuous pass: the model went down, and some updates stopped at X + D = 0.
    EXPECT_LT(previous, start - 0.1L);
    EXPECT_GT(clipped, 0);
  }
}

// The sweeps defer each update's work-block update to the next update, which
// makes it alongside its own coefficient sums (two elements first, the rest
// beside the chain). On any sequence of entries that must leave D, U and both
// sums exactly as updates made one by one: diagonal and repeated entries,
// consecutive entries sharing a row or a column, blocks covering only one of
// two consecutive entries, zero steps and the NaN steps of an entry no block
// covers.
TEST(QuadsweepUpdateCoordinate, DeferredWorkBlockUpdatesGiveTheBitsOfUpdatesMadeOneByOne) {
  struct Shape {
    std::int32_t p, K;
  };
  for (const Shape shape : {Shape{1, 1}, Shape{2, 3}, Shape{7, 2}, Shape{16, 1}, Shape{33, 3}}) {
    SCOPED_TRACE(testing::Message() << "p = " << shape.p << ", K = " << shape.K);
    Problem problem = quadsweeptest::randomProblem(shape.p, shape.K, 17 + shape.p, false);
    std::mt19937 generator(shape.p * 31 + shape.K);
    // One entry that no block covers, once the sequence has visited it.
    const std::int32_t uncovered = shape.p / 2;
    if (shape.p > 1) {
      for (std::int32_t t = 0; t < shape.K; ++t) problem.mask[problem.at(0, uncovered, t)] = 0;
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> entries;  // (c, r)
    for (int k = 0; k < 200; ++k) {
      std::int32_t c = generator() % shape.p;
      std::int32_t r = generator() % (c + 1);
      if (k % 7 == 3 && !entries.empty()) c = entries.back().first;             // same column
      if (k % 7 == 5 && !entries.empty()) r = std::min(entries.back().second, c);  // same row
      if (k % 11 == 0) r = c;                                                  // diagonal
      if (k == 150 && shape.p > 1) {
        c = uncovered;
        r = 0;
      }
      entries.emplace_back(c, r);
      if (k % 13 == 0) entries.emplace_back(c, r);  // the same entry again: a zero step
    }
    const std::size_t blocks = static_cast<std::size_t>(shape.p) * shape.p * shape.K;
    State oneByOne{std::vector<double>(blocks, 0.0), std::vector<double>(shape.p * shape.p, 0.0)};
    State deferred = oneByOne;
    quadsweep::PendingStep pending;
    for (const auto& [c, r] : entries) {
      update(problem, oneByOne, c, r);
      quadsweep::updateCoordinateDeferred(deferred.D.data(), deferred.U.data(), &deferred.directionNorm,
                                          &deferred.sweepChange, &pending, problem.view(), c, r);
      ASSERT_TRUE(sameBits(oneByOne.directionNorm, deferred.directionNorm));
      ASSERT_TRUE(sameBits(oneByOne.sweepChange, deferred.sweepChange));
    }
    quadsweep::applyStep(deferred.U.data(), problem.view(), pending);
    for (std::size_t i = 0; i < blocks; ++i) ASSERT_TRUE(sameBits(oneByOne.U[i], deferred.U[i])) << "U " << i;
    for (std::size_t i = 0; i < oneByOne.D.size(); ++i) {
      ASSERT_TRUE(sameBits(oneByOne.D[i], deferred.D[i])) << "D " << i;
    }
    if (shape.p > 1) {
      EXPECT_TRUE(std::isnan(deferred.directionNorm));
    }
  }
}

}  // namespace
