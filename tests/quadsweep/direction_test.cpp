// computeDirection: the active set (counted by the std::rand draws it costs),
// sweeps that do not run, entries no block covers, the shuffle with its order
// carried from sweep to sweep and the stop test after every update, and the
// generator: the same seed gives the same bits, at n draws per sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "counting_query.h"
#include "exact_bits.h"
#include "problems.h"
#include "quadsweep.h"

namespace {

using quadsweeptest::drawsSince;
using quadsweeptest::Problem;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> direction(const Problem& problem, std::int32_t sweeps, double fill = 7.0) {
  std::vector<double> D(static_cast<std::size_t>(problem.p) * problem.p, fill);
  quadsweep::computeDirection(D.data(), problem.view(), sweeps);
  return D;
}

TEST(QuadsweepComputeDirection, NoSweepDrawsNothingAndClearsD) {
  const Problem problem = quadsweeptest::randomProblem(3, 2, 5, false);
  for (std::int32_t sweeps : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(sweeps);
    std::srand(41);
    EXPECT_EQ(direction(problem, sweeps), std::vector<double>(9, 0.0));
    EXPECT_EQ(drawsSince(41), 0);
  }
}

// p = 1 and K = 2, so the active count n (0 or 1) shows as the number of draws
// of two sweeps. g sums S_t - W_t over the covering blocks, lambda sums the
// weights of all blocks.
TEST(QuadsweepComputeDirection, ActiveSetTakesStrictOrderedTests) {
  struct Case {
    const char* name;
    double x;
    double s0, w0, lambda0;
    std::uint8_t mask1;
    double s1, lambda1;
    bool active;
  };
  const std::vector<Case> cases = {
      {"X = -0 and lambda = |g| exactly", -0.0, 3, 1, 2, 0, 0, 0, false},
      {"X = 0 and lambda just below |g|", 0.0, 3, 1, 2 - std::ldexp(1.0, -51), 0, 0, 0, true},
      {"negative g counts by its magnitude", 0.0, -1, 1, 1.5, 0, 0, 0, true},
      // g = 2 from block 0 alone; lambda = 1 + 1.5 includes block 1's weight.
      {"a block that does not cover still adds its weight", 0.0, 3, 1, 1, 0, 6, 1.5, false},
      // g = 2 + (6 - 1) = 7 > 2.5.
      {"a covering block adds its difference", 0.0, 3, 1, 1, 1, 6, 1.5, true},
      {"the smallest non-zero X", 5e-324, 1, 1, 1, 0, 0, 0, true},
      {"a negative X", -0.5, 1, 1, 1, 0, 0, 0, true},
      {"NaN X with g = 0", nan, 1, 1, 0, 0, 0, 0, false},
      {"NaN g", 0.0, nan, 1, 0, 0, 0, 0, false},
      {"NaN weight", 0.0, 3, 1, nan, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Problem problem;
    problem.p = 1;
    problem.K = 2;
    problem.S = {c.s0, c.s1};
    problem.W = {c.w0, 1.0};
    problem.Lambda = {c.lambda0, c.lambda1};
    problem.mask = {1, c.mask1};
    problem.X = {c.x};
    std::srand(7);
    const std::vector<double> D = direction(problem, 2);
    EXPECT_EQ(drawsSince(7), c.active ? 2 : 0);
    if (!c.active) {
      EXPECT_EQ(D[0], 0.0);
    }
  }
}

TEST(QuadsweepComputeDirection, EmptyActiveSetMakesNoUpdateAndNoDraw) {
  // X is non-zero only below the diagonal (and -0 above it); |g| <= lambda
  // everywhere, with equality at (0, 0), (0, 1) and (1, 2).
  Problem problem;
  problem.p = 3;
  problem.K = 1;
  problem.S = {3, 9, 9, 0.5, 1, 9, 0, -2, 1};
  problem.W = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  problem.Lambda = {2, 0, 0, 0.5, 0.25, 0, 0, 2, 0};
  problem.mask = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  problem.X = {-0.0, 1, 2, 0, -0.0, 3, 0, 0, 0};
  std::srand(3);
  EXPECT_EQ(direction(problem, 5), std::vector<double>(9, 0.0));
  EXPECT_EQ(drawsSince(3), 0);
}

TEST(QuadsweepComputeDirection, EntriesNoBlockCoversTurnNaNAndKeepEveryPassGoing) {
  // K = 0: no block at all. The active entries are where X is non-zero on or
  // above the diagonal; the first update makes directionNorm NaN, so the one
  // sweep visits all three instead of stopping.
  Problem problem;
  problem.p = 3;
  problem.K = 0;
  problem.X = {0, 5, 0, 1, 0, 0, 0, 4, -2};
  std::srand(9);
  const std::vector<double> D = direction(problem, 1);
  EXPECT_EQ(drawsSince(9), 3);
  for (std::size_t i = 0; i < D.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 3 || i == 7 || i == 8) {
      EXPECT_TRUE(std::isnan(D[i]));
    } else {
      EXPECT_EQ(D[i], 0.0);
    }
  }
}

// The list order of every sweep after std::srand(seed): each sweep exchanges
// entry k with entry k + draw % (n - k), starting from the order the previous
// sweep left (or, for `carried` false, from `initial` again).
std::vector<std::vector<int>> sweepOrders(unsigned seed, const std::vector<int>& initial, int sweeps,
                                          bool carried) {
  std::srand(seed);
  std::vector<std::vector<int>> orders;
  std::vector<int> list = initial;
  const auto n = static_cast<unsigned>(list.size());
  for (int s = 0; s < sweeps; ++s) {
    if (!carried) list = initial;
    for (unsigned k = 0; k < n; ++k) {
      const unsigned j = k + static_cast<unsigned>(std::rand()) % (n - k);
      std::swap(list[k], list[j]);
    }
    orders.push_back(list);
  }
  return orders;
}

// W = I decouples the three active entries: (0, 0) and (0, 2) reach their
// minimisers -2 and -1 in one update each, and (1, 1), non-zero in X, is at
// its minimiser from the start. So a sweep that begins at (1, 1) ends after
// that first update (0.05 * 0 >= 0), and one that begins elsewhere moves both
// others; later sweeps then stop at once. Over two sweeps the direction is
// all zero exactly when both begin at (1, 1), which the order of the list in
// each sweep decides.
TEST(QuadsweepComputeDirection, ShuffleCarriesTheOrderAndTheFirstZeroStepEndsTheSweep) {
  Problem problem;
  problem.p = 3;
  problem.K = 1;
  problem.S = {3, 0, 0, 0, 0, 0, 1, 0, 1};
  problem.W = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  problem.Lambda = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  problem.mask = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  problem.X = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  const std::vector<double> moved = {-2, 0, 0, 0, 0, 0, -1, 0, 0};
  // Column order (0,0), (1,1), (0,2), as pair numbers; the stopper is 1.
  const std::vector<int> columnOrder = {0, 1, 2};
  const std::vector<int> rowOrder = {0, 2, 1};
  const int stopper = 1;
  const int sweeps = 2;
  const auto staysZero = [&](const std::vector<std::vector<int>>& orders) {
    for (const std::vector<int>& order : orders) {
      if (order[0] != stopper) return false;
    }
    return true;
  };

  int zeroOutcomes = 0;
  int seedsThatTellCarriedFromReset = 0;
  int seedsThatTellColumnFromRowOrder = 0;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    const bool expectZero = staysZero(sweepOrders(seed, columnOrder, sweeps, true));
    zeroOutcomes += expectZero;
    seedsThatTellCarriedFromReset += expectZero != staysZero(sweepOrders(seed, columnOrder, sweeps, false));
    seedsThatTellColumnFromRowOrder += expectZero != staysZero(sweepOrders(seed, rowOrder, sweeps, true));

    std::srand(seed);
    const std::vector<double> D = direction(problem, sweeps);
    EXPECT_EQ(D, expectZero ? std::vector<double>(9, 0.0) : moved);
    EXPECT_EQ(drawsSince(seed, 100), 3 * sweeps);
  }
  // The seeds do tell the rules apart.
  EXPECT_GT(zeroOutcomes, 0);
  EXPECT_GT(seedsThatTellCarriedFromReset, 0);
  EXPECT_GT(seedsThatTellColumnFromRowOrder, 0);
}

TEST(QuadsweepComputeDirection, SameSeedSameBitsAtNDrawsPerSweep) {
  const Problem problem = quadsweeptest::randomProblem(5, 3, 21, false);
  const int n = 15;  // every entry on and above the diagonal is non-zero in X
  const int sweeps = 4;
  std::srand(123);
  const std::vector<double> first = direction(problem, sweeps, nan);
  EXPECT_EQ(drawsSince(123), n * sweeps);
  std::srand(123);
  const std::vector<double> again = direction(problem, sweeps, -1.0);
  EXPECT_TRUE(exactbits::identicalBits(first, again));
  std::srand(124);
  EXPECT_NE(direction(problem, sweeps), first);

  for (std::int32_t j = 0; j < problem.p; ++j) {
    for (std::int32_t i = 0; i < problem.p; ++i) {
      const double value = first[problem.at(i, j)];
      if (i > j) {
        EXPECT_EQ(value, 0.0) << "below the diagonal at (" << i << ", " << j << ")";
      } else {
        EXPECT_TRUE(std::isfinite(value)) << "(" << i << ", " << j << ")";
      }
    }
  }
}


quadsweep::DirectionRecord recordOf(const Problem& problem, std::int32_t sweeps, unsigned seed,
                                    std::vector<double>* D) {
  D->assign(static_cast<std::size_t>(problem.p) * problem.p, 7.0);
  quadsweep::DirectionRecord record;
  record.sweeps = -1;
  std::srand(seed);
  quadsweep::computeDirection(D->data(), problem.view(), sweeps, &record);
  return record;
}

TEST(QuadsweepRecord, TellsTheSweepsTheStopTestTheActiveSetAndTheLastChange) {
  const Problem problem = quadsweeptest::randomProblem(5, 3, 21, false);
  std::vector<double> D;
  for (const std::int32_t sweeps : {0, 1, 4}) {
    SCOPED_TRACE(sweeps);
    const quadsweep::DirectionRecord record = recordOf(problem, sweeps, 123, &D);
    // The record changes neither the direction nor the draws.
    std::srand(123);
    EXPECT_TRUE(exactbits::identicalBits(direction(problem, sweeps), D));
    EXPECT_EQ(sweeps, record.sweeps);
    EXPECT_EQ(15, record.activeCount);
    EXPECT_EQ(sweeps > 0, std::isfinite(record.relativeChange));
  }
  // The last sweep's change over the l1 norm of D, from the record of one
  // sweep: the first sweep's change is the l1 norm itself when no update ends
  // it early.
  const quadsweep::DirectionRecord first = recordOf(problem, 1, 123, &D);
  ASSERT_FALSE(first.stoppedByTest);
  EXPECT_EQ(1.0, first.relativeChange);

  // No active entry: the sweeps run, change nothing, and no test fires.
  Problem empty = problem;
  std::fill(empty.X.begin(), empty.X.end(), 0.0);
  std::fill(empty.Lambda.begin(), empty.Lambda.end(), 1e9);
  const quadsweep::DirectionRecord none = recordOf(empty, 5, 3, &D);
  EXPECT_EQ(5, none.sweeps);
  EXPECT_EQ(0, none.activeCount);
  EXPECT_FALSE(none.stoppedByTest);
  EXPECT_TRUE(std::isnan(none.relativeChange));
}

TEST(QuadsweepRecord, TheStopTestEndingASweepIsRecorded) {
  // X = W = I and a zero gradient off the diagonal: each diagonal entry
  // reaches its minimiser in its first update, so the second sweep's first
  // step is zero and the test ends it there.
  Problem problem;
  problem.p = 2;
  problem.K = 1;
  problem.S = {2, 0, 0, 3};
  problem.W = {1, 0, 0, 1};
  problem.Lambda = {0, 0, 0, 0};
  problem.mask = {1, 1, 1, 1};
  problem.X = {1, 0, 0, 1};
  std::vector<double> D;
  const quadsweep::DirectionRecord record = recordOf(problem, 2, 5, &D);
  EXPECT_EQ(2, record.sweeps);
  EXPECT_EQ(2, record.activeCount);
  EXPECT_TRUE(record.stoppedByTest);
  EXPECT_EQ(0.0, record.relativeChange);
}

using testsupport::CountingQuery;

TEST(QuadsweepInterrupt, AskedBeforeEachSweepAndLeavesTheSweepsDone) {
  const Problem problem = quadsweeptest::randomProblem(5, 3, 21, false);
  CountingQuery query{0, 3};
  std::vector<double> D(25, 7.0);
  quadsweep::DirectionRecord record;
  std::srand(77);
  EXPECT_THROW(quadsweep::computeDirection(D.data(), problem.view(), 10, &record,
                                           quadsweep::InterruptQuery{CountingQuery::requested, &query}),
               quadsweep::Interrupted);
  EXPECT_EQ(3, query.asked);
  EXPECT_EQ(2, record.sweeps);
  std::srand(77);
  EXPECT_TRUE(exactbits::identicalBits(direction(problem, 2), D));

  query = {0, 1000};
  quadsweep::computeDirection(D.data(), problem.view(), 10, nullptr,
                              quadsweep::InterruptQuery{CountingQuery::requested, &query});
  EXPECT_EQ(10, query.asked);
}

}  // namespace
