// sparse_inverse_covariance's mexFunction through the stand-in host: the
// result against the C++ API bit for bit, S as a cell array, Ctrl-C, and a
// refused cell array.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "covariance.h"
#include "standin.h"

namespace {

using standin::Array;

const std::vector<double> first = {2.0, 0.5, 0.1, 0.5, 1.0, 0.3, 0.1, 0.3, 1.5};
const std::vector<double> second = {1.0, -0.4, 0.2, -0.4, 2.0, 0.0, 0.2, 0.0, 0.8};

TEST(CovarianceEntry, ReturnsTheSolversBitsAndItsRecord) {
  const Array S = standin::matrix(3, 3, first);
  const std::vector<Array> outputs = standin::call(3, {S.get(), standin::scalar(0.05).get()});
  // The scalar penalty 0.05 has to act as a full matrix of 0.05, diagonal included.
  std::vector<double> X(9), W(9), Lambda(9, 0.05);
  const covariance::Info info = covariance::solve(X.data(), W.data(), {3, 1, first.data(), Lambda.data(), nullptr}, {});
  EXPECT_EQ(standin::values(outputs[0].get()), X);
  EXPECT_EQ(standin::values(outputs[1].get()), W);
  const mxArray* record = outputs[2].get();
  EXPECT_EQ(standin::values(standin::field(record, "converged")), std::vector<double>{1});
  EXPECT_EQ(standin::textOf(standin::field(record, "reason")), "optimal");
  EXPECT_EQ(standin::values(standin::field(record, "objective")), std::vector<double>{info.objective});
  EXPECT_EQ(standin::takeConsole(), "");
}

// Two data sets, as a cell array and as a 3 x 3 x 2 array: the same bits.
TEST(CovarianceEntry, CellArrayOfSIsTheStackedArray) {
  // The second matrix follows the first, so entry (i, j) of set t is at i + 3j + 9t.
  std::vector<double> stacked = first;
  stacked.insert(stacked.end(), second.begin(), second.end());
  const Array array = standin::makeArray({3, 3, 2}, stacked);
  std::vector<Array> matrices;
  matrices.push_back(standin::matrix(3, 3, first));
  matrices.push_back(standin::matrix(3, 3, second));
  const Array cells = standin::cell(std::move(matrices));
  const Array lambda = standin::scalar(0.05);
  const std::vector<Array> fromArray = standin::call(2, {array.get(), lambda.get()});
  const std::vector<Array> fromCells = standin::call(2, {cells.get(), lambda.get()});
  EXPECT_EQ(standin::values(fromCells[0].get()), standin::values(fromArray[0].get()));
  EXPECT_EQ(standin::values(fromCells[1].get()), standin::values(fromArray[1].get()));
  // A 3 x 3 and a 2 x 2 matrix cannot be stacked into one array, so the cell array is refused as
  // an invalid S.
  std::vector<Array> mixed;
  mixed.push_back(standin::matrix(3, 3, first));
  mixed.push_back(standin::matrix(2, 2, {1, 0, 0, 1}));
  const Array bad = standin::cell(std::move(mixed));
  EXPECT_EQ(standin::errorIdentifier(1, {bad.get(), lambda.get()}), "sparse_inverse_covariance:invalidS");
}

TEST(CovarianceEntry, CtrlCStopsTheSolveWithAnError) {
  const Array S = standin::matrix(3, 3, first);
  // The second Newton iteration sees the request.
  standin::requestInterrupt(1);
  // EXPECT rather than ASSERT, which would leave the test on a failure and skip the reset below.
  EXPECT_EQ(standin::errorIdentifier(1, {S.get(), standin::scalar(0.01).get(), standin::text("Screen").get(),
                                         standin::scalar(0).get()}),
            "sparse_inverse_covariance:interrupted");
  standin::requestInterrupt(-1);
}

}  // namespace
