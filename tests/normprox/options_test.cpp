// shrinkRows with its opt-ins: the record of every row, threads (the bits, the
// record and the reports of one thread, the maximum norm's restarts at fixed
// blocks), the interrupt query, and the accurate method. Built to run under
// ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "counting_query.h"
#include "accurate.h"
#include "captured_reports.h"
#include "exact_bits.h"
#include "normprox.h"
#include "report.h"

namespace {

using exactbits::identicalBits;
using normprox::Method;
using normprox::Rule;
using normprox::RowOptions;
using normprox::RowOutcome;

// A row-major matrix and its thresholds.
struct Matrix {
  std::int32_t M, N;
  std::vector<double> values;  // column-major
  std::vector<double> rho;
};

// Gaussian rows with rho half of each row's 2-norm (so about half the rows'
// mass stays), seeded for the same matrix on every run. Only the first
// `filled` columns are non-zero, which keeps wide rows quick for the
// iterative rules.
Matrix gaussian(std::int32_t M, std::int32_t N, unsigned seed, std::int32_t filled = 1 << 30) {
  std::mt19937_64 generator(seed);
  std::normal_distribution<double> normal;
  Matrix m{M, N, std::vector<double>(static_cast<std::size_t>(M) * N), std::vector<double>(M)};
  for (std::size_t j = 0; j < m.values.size(); ++j) {
    m.values[j] = static_cast<std::int32_t>(j / M) < filled ? normal(generator) : 0.0;
  }
  for (std::int32_t i = 0; i < M; ++i) {
    double sum = 0.0;
    for (std::int32_t k = 0; k < N; ++k) sum += m.values[i + k * M] * m.values[i + k * M];
    m.rho[i] = 0.5 * std::sqrt(sum);
  }
  return m;
}

// Puts `row` (zeros after it) and its threshold into row i.
void plant(Matrix* m, std::int32_t i, const std::vector<double>& row, double rho) {
  for (std::int32_t k = 0; k < m->N; ++k) {
    m->values[i + k * m->M] = k < static_cast<std::int32_t>(row.size()) ? row[k] : 0.0;
  }
  m->rho[i] = rho;
}

struct Result {
  std::vector<double> X;
  std::vector<RowOutcome> outcomes;
  std::int32_t unconverged;
  std::vector<testsupport::CapturedReports::Line> lines;
};

Result run(const Matrix& m, double q, RowOptions options) {
  Result result{std::vector<double>(m.values.size(), -1.0), std::vector<RowOutcome>(m.M), 0, {}};
  testsupport::CapturedReports reports;
  options.outcomes = result.outcomes.data();
  result.unconverged = normprox::shrinkRows(result.X.data(), m.values.data(), m.M, m.N, m.rho.data(), q, options,
                                            reports.sink());
  result.lines = reports.lines;
  return result;
}

RowOptions withThreads(std::int32_t threads, Method method = Method::standard) {
  RowOptions options;
  options.threads = threads;
  options.method = method;
  return options;
}

void expectSameOutcomes(const Result& expected, const Result& actual) {
  ASSERT_EQ(expected.outcomes.size(), actual.outcomes.size());
  for (std::size_t i = 0; i < expected.outcomes.size(); ++i) {
    SCOPED_TRACE(i);
    const RowOutcome& a = expected.outcomes[i];
    const RowOutcome& b = actual.outcomes[i];
    EXPECT_EQ(a.rule, b.rule);
    EXPECT_TRUE(exactbits::sameBits(a.multiplier, b.multiplier));
    EXPECT_EQ(a.outerSteps, b.outerSteps);
    EXPECT_EQ(a.innerSteps, b.innerSteps);
    EXPECT_EQ(a.converged, b.converged);
  }
  EXPECT_EQ(expected.unconverged, actual.unconverged);
}

void expectSameReports(const Result& expected, const Result& actual) {
  ASSERT_EQ(expected.lines.size(), actual.lines.size());
  for (std::size_t i = 0; i < expected.lines.size(); ++i) {
    EXPECT_EQ(expected.lines[i].rule, actual.lines[i].rule);
    EXPECT_EQ(expected.lines[i].row, actual.lines[i].row);
    EXPECT_EQ(expected.lines[i].text, actual.lines[i].text);
  }
}

// The shapes of the thread tests: fewer rows than threads, one row, and rows
// in several blocks (threadBlockRows(2048) = 32), 24 values of each non-zero.
struct Shape {
  const char* name;
  std::int32_t M, N;
};
const Shape shapes[] = {{"two rows", 2, 5}, {"one row", 1, 7}, {"three blocks", 70, 2048}};
constexpr std::int32_t filledColumns = 24;

// Rows that exhaust the general rule's caps, its bisection's at q = 100 and a
// root solve's at q = 3, at either side of a block boundary, among rows that
// converge: zero rows at q = 100 (Gaussian rows would mostly take the cap),
// Gaussian ones at q = 3.
const std::int32_t cappedRows[] = {31, 32, 65};

Matrix withCapRows(double q) {
  Matrix m = gaussian(70, 2048, 11, filledColumns);
  if (q == 100) std::fill(m.values.begin(), m.values.end(), 0.0);
  // Rows the rule gets right, though it reports: its bisection caps at
  // q = 100, a root solve at q = 1.5.
  const std::vector<double> capped = q == 100 ? std::vector<double>{1, -0.001} : std::vector<double>{3e8, -2};
  const double rho = q == 100 ? 0.1 : 1e8;
  for (const std::int32_t row : cappedRows) plant(&m, row, capped, rho);
  return m;
}

TEST(RowThreads, EveryRuleButTheMaxNormGivesTheSerialBitsRecordAndReports) {
  const auto expectSerial = [](const Matrix& m, double q) {
    const Result serial = run(m, q, RowOptions{});
    for (const std::int32_t threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(threads);
      const Result threaded = run(m, q, withThreads(threads));
      EXPECT_TRUE(identicalBits(serial.X, threaded.X));
      expectSameOutcomes(serial, threaded);
      expectSameReports(serial, threaded);
    }
  };
  for (const Shape& shape : shapes) {
    for (const double q : {1.0, 2.0, 1.5, 3.0}) {
      SCOPED_TRACE(std::string(shape.name) + ", q = " + std::to_string(q));
      expectSerial(gaussian(shape.M, shape.N, 11, filledColumns), q);
    }
  }
  for (const double q : {100.0, 1.5}) {
    SCOPED_TRACE(std::string("rows at the caps, q = ") + std::to_string(q));
    expectSerial(withCapRows(q), q);
  }
  // The closed forms take blocks only from 2^18 values up: q = 1 blocks of
  // whole columns, q = 2 of rows (1001 rows leave a short last block).
  for (const double q : {1.0, 2.0}) {
    SCOPED_TRACE(std::string("closed form in blocks, q = ") + std::to_string(q));
    expectSerial(gaussian(1001, 700, 13), q);
  }
}

TEST(RowThreads, CapRowsSayTheyDidNotConverge) {
  for (const double q : {100.0, 1.5}) {
    SCOPED_TRACE(q);
    const Matrix m = withCapRows(q);
    const Result result = run(m, q, withThreads(3));
    EXPECT_EQ(3, result.unconverged);
    for (std::int32_t i = 0; i < m.M; ++i) {
      EXPECT_EQ(i != 31 && i != 32 && i != 65, result.outcomes[i].converged) << i;
    }
    // Each capped row gives its lines with its row, in row order.
    const std::size_t perRow = q == 100 ? 3 : 2;
    ASSERT_EQ(3 * perRow, result.lines.size());
    for (std::size_t line = 0; line < result.lines.size(); ++line) {
      EXPECT_EQ(cappedRows[line / perRow], result.lines[line].row);
    }
    if (q == 100) {
      EXPECT_EQ(1000, result.outcomes[31].outerSteps);
      EXPECT_EQ("\n The number of bisection steps exceed 1000.", result.lines[0].text);
    } else {
      EXPECT_EQ(0u, result.lines[0].text.find("\n The number of steps exceed 1000, in finding the root"));
    }
  }
}

// The maximum norm on n >= 2 threads: every block starts from multiplier 0, so
// the result is that of one-thread calls on each block in turn, in either
// memory order. 17 blocks of 32 rows give 2 threads runs of two blocks each.
TEST(RowThreads, MaxNormRestartsAtEveryBlockForEveryThreadCount) {
  std::vector<Shape> maxNormShapes(std::begin(shapes), std::end(shapes));
  maxNormShapes.push_back({"runs of blocks", 16 * normprox::threadBlockRows(2048) + 10, 2048});
  for (const Shape& shape : maxNormShapes) {
    SCOPED_TRACE(shape.name);
    const Matrix m = gaussian(shape.M, shape.N, 5, filledColumns);
    std::vector<double> rowMajor(m.values.size());
    for (std::int32_t k = 0; k < m.N; ++k) {
      for (std::int32_t i = 0; i < m.M; ++i) rowMajor[i * static_cast<std::size_t>(m.N) + k] = m.values[i + k * static_cast<std::size_t>(m.M)];
    }
    const std::int32_t blockRows = normprox::threadBlockRows(m.N);
    Result blockwise{std::vector<double>(m.values.size()), std::vector<RowOutcome>(m.M), 0, {}};
    for (std::int32_t first = 0; first < m.M; first += blockRows) {
      const std::int32_t count = std::min(blockRows, m.M - first);
      RowOptions options;
      options.outcomes = blockwise.outcomes.data() + first;
      normprox::shrinkRows(normprox::MatrixView{blockwise.X.data() + first, count, m.N, 1, m.M},
                           normprox::ConstMatrixView{m.values.data() + first, count, m.N, 1, m.M},
                           m.rho.data() + first, 1e6, options);
    }
    for (const std::int32_t threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      const Result threaded = run(m, 1e6, withThreads(threads));
      EXPECT_TRUE(identicalBits(blockwise.X, threaded.X));
      expectSameOutcomes(blockwise, threaded);
      std::vector<double> rowMajorOut(m.values.size(), -1.0);
      normprox::shrinkRows(normprox::MatrixView{rowMajorOut.data(), m.M, m.N, m.N, 1},
                           normprox::ConstMatrixView{rowMajor.data(), m.M, m.N, m.N, 1}, m.rho.data(), 1e6,
                           withThreads(threads));
      for (std::int32_t k = 0; k < m.N; ++k) {
        for (std::int32_t i = 0; i < m.M; ++i) {
          ASSERT_TRUE(exactbits::sameBits(blockwise.X[i + k * static_cast<std::size_t>(m.M)],
                                          rowMajorOut[i * static_cast<std::size_t>(m.N) + k]))
              << "row-major, row " << i << ", column " << k;
        }
      }
    }
    // One thread carries the multiplier across the blocks: within the
    // projection's tolerance of the blocked result, but not the same bits.
    const Result serial = run(m, 1e6, RowOptions{});
    for (std::size_t i = 0; i < serial.X.size(); ++i) EXPECT_NEAR(serial.X[i], blockwise.X[i], 1e-8);
  }
}

TEST(RowThreads, NegativeThresholdStopsAtItsRowOnEveryThreadCount) {
  Matrix m = gaussian(70, 2048, 3, filledColumns);
  m.rho[40] = -1;
  for (const double q : {1.0, 1.5}) {
    std::vector<double> serial(m.values.size(), -1.0);
    try {
      normprox::shrinkRows(serial.data(), m.values.data(), m.M, m.N, m.rho.data(), q);
      FAIL() << "accepted a negative threshold";
    } catch (const normprox::NegativeThreshold& error) {
      EXPECT_EQ(40, error.row());
    }
    for (const std::int32_t threads : {2, 8, 0}) {
      std::vector<double> X(m.values.size(), -1.0);
      try {
        normprox::shrinkRows(X.data(), m.values.data(), m.M, m.N, m.rho.data(), q, withThreads(threads));
        FAIL() << "accepted a negative threshold";
      } catch (const normprox::NegativeThreshold& error) {
        EXPECT_EQ(40, error.row());
      }
      // The rows before it are done, the rest untouched.
      for (std::int32_t k = 0; k < m.N; ++k) {
        for (std::int32_t i = 0; i < m.M; ++i) {
          const double expected = i < 40 ? serial[i + k * m.M] : -1.0;
          ASSERT_TRUE(exactbits::sameBits(expected, X[i + k * m.M])) << i << ", " << k;
        }
      }
    }
  }
  EXPECT_THROW(normprox::shrinkRows(m.values.data(), m.values.data(), m.M, m.N, m.rho.data(), 1.5, withThreads(-1)),
               std::invalid_argument);
}

using testsupport::CountingQuery;

TEST(RowInterrupt, OneThreadAsksBeforeEachRowOfTheIterativeRules) {
  const Matrix m = gaussian(40, 6, 2);
  for (const double q : {1.5, 1e6}) {
    CountingQuery query{0, 1000};
    RowOptions options;
    options.interrupt = {CountingQuery::requested, &query};
    std::vector<double> X(m.values.size());
    normprox::shrinkRows(X.data(), m.values.data(), m.M, m.N, m.rho.data(), q, options);
    EXPECT_EQ(m.M, query.asked);
    query = {0, 7};
    EXPECT_THROW(normprox::shrinkRows(X.data(), m.values.data(), m.M, m.N, m.rho.data(), q, options),
                 normprox::Interrupted);
    EXPECT_EQ(7, query.asked);
  }
}

TEST(RowInterrupt, ThreadsStopAndTheCallThrows) {
  // Rows slow enough that the call is still running when the query is first asked.
  const Matrix m = gaussian(4000, 64, 2);
  CountingQuery query{0, 1};
  RowOptions options = withThreads(4);
  options.interrupt = {CountingQuery::requested, &query};
  std::vector<double> X(m.values.size());
  EXPECT_THROW(normprox::shrinkRows(X.data(), m.values.data(), m.M, m.N, m.rho.data(), 1.7, options),
               normprox::Interrupted);
  EXPECT_GE(query.asked, 1);
}

TEST(RowMethod, AccurateShrinksEveryGeneralRowByTheAccurateRule) {
  Matrix m = gaussian(300, 9, 8);
  for (double& value : m.values) value *= 1e9;  // far from the scale of the default rule's tolerances
  for (double& rho : m.rho) rho *= 1e9;
  m.rho[4] = 0;
  m.rho[5] = 1e30;  // the row becomes zero
  for (const double q : {1.0001, 1.5, 3.0, 1e5}) {
    SCOPED_TRACE(q);
    const Result result = run(m, q, withThreads(1, Method::accurate));
    EXPECT_EQ(0, result.unconverged);
    EXPECT_TRUE(result.lines.empty());
    std::vector<double> row(m.N), x(m.N);
    for (std::int32_t i = 0; i < m.M; ++i) {
      for (std::int32_t k = 0; k < m.N; ++k) row[k] = m.values[i + k * m.M];
      double multiplier;
      std::int32_t steps[2];
      ASSERT_TRUE(normprox::shrinkLqAccurate(x.data(), &multiplier, steps, row.data(), m.N, m.rho[i], q));
      for (std::int32_t k = 0; k < m.N; ++k) ASSERT_TRUE(exactbits::sameBits(x[k], result.X[i + k * m.M]));
      const RowOutcome& outcome = result.outcomes[i];
      EXPECT_EQ(Rule::accurate, outcome.rule);
      EXPECT_TRUE(exactbits::sameBits(multiplier, outcome.multiplier));
      EXPECT_EQ(steps[0], outcome.outerSteps);
      EXPECT_EQ(steps[1], outcome.innerSteps);
      EXPECT_TRUE(outcome.converged);
    }
    // The same on threads.
    const Result threaded = run(m, q, withThreads(3, Method::accurate));
    EXPECT_TRUE(identicalBits(result.X, threaded.X));
    expectSameOutcomes(result, threaded);
  }
  // q = 1, 2 and the maximum norm keep their rules.
  for (const double q : {1.0, 2.0, 1e6}) {
    EXPECT_TRUE(identicalBits(run(m, q, RowOptions{}).X, run(m, q, withThreads(1, Method::accurate)).X));
  }
}

TEST(RowMethod, AnAccurateRowThatFailsReportsWithItsRow) {
  Matrix m = gaussian(3, 4, 8);
  m.values[1 + 2 * m.M] = std::numeric_limits<double>::quiet_NaN();
  const Result result = run(m, 1.5, withThreads(1, Method::accurate));
  EXPECT_EQ(1, result.unconverged);
  EXPECT_TRUE(result.outcomes[0].converged);
  EXPECT_FALSE(result.outcomes[1].converged);
  EXPECT_TRUE(result.outcomes[2].converged);
  ASSERT_EQ(2u, result.lines.size());
  EXPECT_EQ(1, result.lines[0].row);
  EXPECT_EQ(Rule::accurate, result.lines[0].rule);
  EXPECT_EQ("\n The accurate general-q rule did not converge on a row (info.converged tells which).",
            result.lines[0].text);
  EXPECT_EQ(normprox::contactLine, result.lines[1].text);
}

TEST(RowRecord, TellsTheRuleEachRowTook) {
  Matrix m = gaussian(4, 3, 1);
  // Powers of exponent 1001 that overflow: the accurate rule takes the row.
  plant(&m, 1, {1e3, -2e3, 5e2}, 10);
  // A largest magnitude whose (q-1)-th power overflows: the maximum norm.
  plant(&m, 2, {1e300, 1, 0}, 1);
  EXPECT_EQ(Rule::accurate, run(m, 1.001, RowOptions{}).outcomes[1].rule);
  EXPECT_EQ(Rule::generalQ, run(m, 1.001, RowOptions{}).outcomes[0].rule);
  EXPECT_EQ(Rule::maxNorm, run(m, 5, RowOptions{}).outcomes[2].rule);
  for (const auto& [q, rule] : {std::pair{1.0, Rule::softThreshold}, std::pair{2.0, Rule::euclidean},
                                std::pair{1e6, Rule::maxNorm}}) {
    const Result result = run(m, q, RowOptions{});
    for (const RowOutcome& outcome : result.outcomes) {
      EXPECT_EQ(rule, outcome.rule);
      EXPECT_TRUE(outcome.converged);
      EXPECT_EQ(0, outcome.innerSteps);
      EXPECT_EQ(q == 1e6, !std::isnan(outcome.multiplier));
    }
  }
  // The record changes no bit of the call without it.
  for (const double q : {1.0, 2.0, 1.5, 1e6}) {
    std::vector<double> X(m.values.size());
    normprox::shrinkRows(X.data(), m.values.data(), m.M, m.N, m.rho.data(), q);
    EXPECT_TRUE(identicalBits(X, run(m, q, RowOptions{}).X));
  }
}

}  // namespace
