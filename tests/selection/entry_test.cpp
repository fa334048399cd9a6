// select_penalty's mexFunction through the stand-in host: both forms' results
// against the C++ API bit for bit, the progress lines, Ctrl-C, and every heap
// failure turned into select_penalty:outOfMemory.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "heap_failures.h"
#include "selection.h"
#include "standin.h"

namespace {

using standin::Array;

// The seed fixes the data within one build, but std::normal_distribution may draw other numbers in
// another standard library. Expected results are therefore computed from the same vector and not
// stored as constants.
std::vector<double> normalData(std::size_t count, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<double> normal;
  std::vector<double> values(count);
  for (double& value : values) value = normal(generator);
  return values;
}

// Converts element by element so that integer counts can be compared with a record field read back
// as doubles.
template <typename T>
std::vector<double> asDoubles(const std::vector<T>& values) {
  return {values.begin(), values.end()};
}

TEST(SelectPenaltyEntry, CovarianceEbicIsTheLibrarysChoiceAndTable) {
  const std::vector<double> X = normalData(40 * 5, 1);
  // The arrays made here are temporaries that live until the end of this full expression, so the
  // raw pointers stay valid for the whole call. The criterion goes in as capitals and comes back
  // in the record in lower case.
  const std::vector<Array> outputs =
      standin::call(3, {standin::text("EBIC").get(), standin::matrix(40, 5, X).get(), standin::text("Gamma").get(),
                        standin::scalar(0.25).get()});
  const auto expected = selection::informationCriterion(X.data(), 40, 5, {}, 0.25, {});
  EXPECT_EQ(standin::values(outputs[0].get()), std::vector<double>{expected.lambda});
  EXPECT_EQ(standin::values(outputs[1].get()), expected.fit.X);
  const mxArray* record = outputs[2].get();
  EXPECT_EQ(standin::textOf(standin::field(record, "criterion")), "ebic");
  EXPECT_EQ(standin::values(standin::field(record, "lambdas")), expected.lambdas);
  // The index is 0-based in C++ and 1-based in the record, so a best of 0 must arrive as 1.
  EXPECT_EQ(standin::values(standin::field(record, "best")), std::vector<double>{expected.best + 1.0});
  EXPECT_EQ(standin::values(standin::field(record, "edges")), asDoubles(expected.edges));
  EXPECT_EQ(standin::values(standin::field(record, "ebic")), expected.ebic);
  EXPECT_EQ(standin::values(standin::field(record, "covariance")), expected.fit.W);
}

TEST(SelectPenaltyEntry, RegressionStarsIsTheLibrarysChoiceWithItsProgressLines) {
  const std::vector<double> A = normalData(30 * 4, 2), Y = normalData(30 * 2, 3);
  // The entry runs on two threads and prints, while the library call below gets a default
  // Execution. Exact equality holds only if neither changes a bit of the result.
  const std::vector<Array> outputs = standin::call(
      3, {standin::text("stars").get(), standin::matrix(30, 4, A).get(), standin::matrix(30, 2, Y).get(),
          standin::text("Subsamples").get(), standin::scalar(3).get(), standin::text("Threads").get(),
          standin::scalar(2).get(), standin::text("Verbose").get(), standin::scalar(1).get()});
  // Only the subsample count is set on both sides, so the entry must leave the remaining settings
  // at the library's defaults.
  selection::StarsSettings stars;
  stars.subsamples = 3;
  const auto expected = selection::stabilitySelection(A.data(), 30, 4, Y.data(), 2, {}, stars, {}, {});
  EXPECT_EQ(standin::values(outputs[0].get()), std::vector<double>{expected.alpha});
  EXPECT_EQ(standin::values(outputs[1].get()), expected.fit.B);
  const mxArray* record = outputs[2].get();
  EXPECT_EQ(standin::values(standin::field(record, "instability")), expected.instability);
  EXPECT_EQ(standin::values(standin::field(record, "frequency")), expected.frequency);
  EXPECT_EQ(standin::values(standin::field(record, "intercept")), expected.fit.intercept);
  // The elapsed time differs from run to run, so the match ends just before it.
  const std::string console = standin::takeConsole();
  for (const char* line : {"path 1 of 3 done in ", "path 3 of 3 done in "})
    EXPECT_NE(console.find(line), std::string::npos) << console;
}

TEST(SelectPenaltyEntry, CtrlCStopsThePathsWithAnError) {
  const std::vector<double> X = normalData(40 * 5, 4);
  for (const char* threads : {"1", "2"}) {
    // The request is state of the host and not of one call, so it is made before each run and set
    // to -1 after it.
    standin::requestInterrupt(0);
    EXPECT_EQ(standin::errorIdentifier(1, {standin::text("cv").get(), standin::matrix(40, 5, X).get(),
                                           standin::text("Threads").get(), standin::scalar(std::stod(threads)).get()}),
              "select_penalty:interrupted")
        << threads;
    standin::requestInterrupt(-1);
  }
}

TEST(SelectPenaltyEntry, EachFailedHeapRequestIsOutOfMemoryOrTheHostsOwn) {
  const Array X = standin::matrix(12, 3, normalData(12 * 3, 5));
  const Array Y = standin::matrix(12, 2, normalData(12 * 2, 6));
  const Array length = standin::text("PathLength"), two = standin::scalar(2);
  const Array folds = standin::text("Folds");
  // The number of heap requests depends on the standard library, so only a lower bound is
  // asserted. Two penalties and two folds keep the work small.
  EXPECT_GT(testsupport::countOutOfMemoryErrors({standin::text("ebic").get(), X.get(), length.get(), two.get()},
                                                "select_penalty:outOfMemory"),
            10);
  EXPECT_GT(testsupport::countOutOfMemoryErrors({standin::text("cv").get(), X.get(), Y.get(), length.get(), two.get(),
                                                 folds.get(), two.get()},
                                                "select_penalty:outOfMemory"),
            10);
}

}  // namespace
