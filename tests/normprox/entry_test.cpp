// normprox's mexFunction called through the stand-in host, as Octave or MATLAB
// would call it: results, the scalar threshold, the failure reports on the
// console, and every refused call with its identifier.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "heap_failures.h"
#include "report.h"
#include "standin.h"

namespace {

using standin::Array;
using standin::ArrayClass;
using standin::HostError;

TEST(NormproxEntry, ShrinksRowsWithOneThresholdPerRow) {
  const Array V = standin::matrix(2, 3, {3.0, -1.0, -0.5, 2.0, 4.0, -0.0});
  const Array rho = standin::matrix(2, 1, {1.0, 0.5});
  const std::vector<Array> outputs = standin::call(1, {V.get(), rho.get(), standin::scalar(1.0).get()});
  ASSERT_EQ(mxGetM(outputs[0].get()), 2u);
  ASSERT_EQ(mxGetN(outputs[0].get()), 3u);
  EXPECT_EQ(standin::values(outputs[0].get()), (std::vector<double>{2.0, -0.5, 0.0, 1.5, 3.0, 0.0}));
  EXPECT_FALSE(std::signbit(standin::values(outputs[0].get())[5]));
  EXPECT_EQ(standin::takeConsole(), "");
}

TEST(NormproxEntry, ScalarRhoAppliesToEveryRowAndLongerRhoIsCutToM) {
  const Array V = standin::matrix(3, 2, {3.0, -4.0, 0.0, 4.0, 3.0, -2.0});
  const Array q = standin::scalar(2.0);
  const std::vector<Array> fromScalar = standin::call(1, {V.get(), standin::scalar(1.0).get(), q.get()});
  const Array perRow = standin::matrix(1, 4, {1.0, 1.0, 1.0, 99.0});
  const std::vector<Array> fromVector = standin::call(1, {V.get(), perRow.get(), q.get()});
  const double c = (5.0 - 1.0) / 5.0;
  const std::vector<double> expected = {c * 3.0, c * -4.0, (2.0 - 1.0) / 2.0 * 0.0,
                                        c * 4.0, c * 3.0,  (2.0 - 1.0) / 2.0 * -2.0};
  EXPECT_EQ(standin::values(fromScalar[0].get()), expected);
  EXPECT_EQ(standin::values(fromVector[0].get()), expected);
}

TEST(NormproxEntry, EmptyShapesGiveEmptyResults) {
  const Array q = standin::scalar(1.0);
  const std::vector<Array> noRows =
      standin::call(1, {standin::matrix(0, 4, {}).get(), standin::empty().get(), q.get()});
  EXPECT_EQ(mxGetM(noRows[0].get()), 0u);
  EXPECT_EQ(mxGetN(noRows[0].get()), 4u);
  // No column, but each threshold is still checked.
  const Array noColumns = standin::matrix(2, 0, {});
  EXPECT_EQ(standin::errorIdentifier(1, {noColumns.get(), standin::matrix(2, 1, {0.0, -1.0}).get(), q.get()}),
            "normprox:negativeRho");
}

TEST(NormproxEntry, NegativeThresholdIsAHostErrorNotAnExit) {
  const Array V = standin::matrix(3, 1, {1.0, 2.0, 3.0});
  const Array rho = standin::matrix(3, 1, {0.0, -0.0, -1e-300});
  try {
    standin::call(1, {V.get(), rho.get(), standin::scalar(2.0).get()});
    FAIL() << "expected a host error";
  } catch (const HostError& error) {
    EXPECT_EQ(error.identifier(), "normprox:negativeRho");
    EXPECT_STREQ(error.what(), "rho should be non-negative!");
  }
  // The same process goes on computing.
  const std::vector<Array> outputs =
      standin::call(0, {V.get(), standin::scalar(0.5).get(), standin::scalar(1.0).get()});
  EXPECT_EQ(standin::values(outputs[0].get()), (std::vector<double>{0.5, 1.5, 2.5}));
}

TEST(NormproxEntry, FailureReportsReachTheConsoleInRowOrder) {
  // Root solves fail in rows 0 and 2 (a magnitude of 3e8 cannot meet the
  // absolute tolerance), not in row 1; the call still returns every row.
  const Array V = standin::matrix(3, 2, {3e8, 1, 3e8, -2, 2, -2});
  const Array rho = standin::matrix(3, 1, {10, 0.5, 10});
  standin::takeConsole();
  const std::vector<Array> outputs = standin::call(1, {V.get(), rho.get(), standin::scalar(3).get()});
  const std::string rootReport =
      std::string("\n The number of steps exceed 1000, in finding the root for f(x)= x + c x^{p-1} - v, 0< x< v.") +
      normprox::contactLine;
  EXPECT_EQ(rootReport + rootReport, standin::takeConsole());
  EXPECT_EQ(standin::values(outputs[0].get()).size(), 6u);
}

TEST(NormproxEntry, RefusesBadCallsWithTheirIdentifiers) {
  const Array V = standin::matrix(2, 2, {1.0, 2.0, 3.0, 4.0});
  const Array rho = standin::matrix(2, 1, {0.5, 0.5});
  const Array q = standin::scalar(2.0);
  const Array complexV = standin::makeArray({2, 2}, {1.0, 2.0, 3.0, 4.0}, {ArrayClass::doubleClass, true});
  const Array sparseV = standin::makeArray({2, 2}, {1.0, 2.0, 3.0, 4.0}, {ArrayClass::doubleClass, false, true});
  const Array singleV = standin::makeArray({2, 2}, {1.0, 2.0, 3.0, 4.0}, {ArrayClass::singleClass});
  const Array logicalV = standin::makeArray({2, 2}, {1.0, 0.0, 1.0, 0.0}, {ArrayClass::logicalClass});
  const Array threeDimensionalV = standin::makeArray({2, 1, 2}, {1.0, 2.0, 3.0, 4.0});
  const Array int32Rho = standin::makeArray({2, 1}, {1.0, 1.0}, {ArrayClass::int32Class});
  const Array complexRho = standin::makeArray({1, 1}, {1.0}, {ArrayClass::doubleClass, true});
  const Array charQ = standin::makeArray({1, 1}, {50.0}, {ArrayClass::charClass});
  const Array logicalQ = standin::makeArray({1, 1}, {1.0}, {ArrayClass::logicalClass});
  const Array complexQ = standin::makeArray({1, 1}, {2.0}, {ArrayClass::doubleClass, true});
  const Array tallV = standin::hugeArray({std::size_t{1} << 31, 1});
  const Array wideV = standin::hugeArray({1, std::size_t{1} << 31});
  const Array int32Q = standin::makeArray({1, 1}, {2.0}, {ArrayClass::int32Class});
  const Array V5 = standin::matrix(5, 1, {1.0, 2.0, 3.0, 4.0, 5.0});
  const Array rho3 = standin::matrix(3, 1, {1.0, 1.0, 1.0});
  const Array scalarRho = standin::scalar(1.0);
  const Array emptyArray = standin::empty();

  struct BadCall {
    const char* name;
    int nlhs;
    std::vector<const mxArray*> inputs;
    const char* identifier;
  };
  const std::vector<BadCall> cases = {
      {"no input", 1, {}, "normprox:wrongInputCount"},
      {"two inputs", 1, {V.get(), rho.get()}, "normprox:wrongInputCount"},
      {"four inputs", 1, {V.get(), rho.get(), q.get(), q.get()}, "normprox:wrongInputCount"},
      {"two outputs", 2, {V.get(), rho.get(), q.get()}, "normprox:tooManyOutputs"},
      {"complex V", 1, {complexV.get(), rho.get(), q.get()}, "normprox:invalidV"},
      {"sparse V", 1, {sparseV.get(), rho.get(), q.get()}, "normprox:invalidV"},
      {"single V", 1, {singleV.get(), rho.get(), q.get()}, "normprox:invalidV"},
      {"logical V", 1, {logicalV.get(), rho.get(), q.get()}, "normprox:invalidV"},
      {"three-dimensional V", 1, {threeDimensionalV.get(), rho.get(), q.get()}, "normprox:invalidV"},
      {"2^31 rows", 1, {tallV.get(), scalarRho.get(), q.get()}, "normprox:tooLarge"},
      {"2^31 columns", 1, {wideV.get(), scalarRho.get(), q.get()}, "normprox:tooLarge"},
      {"rho shorter than M", 1, {V.get(), emptyArray.get(), q.get()}, "normprox:rhoTooShort"},
      {"rho of 3 for 5 rows", 1, {V5.get(), rho3.get(), q.get()}, "normprox:rhoTooShort"},
      {"int32 rho", 1, {V.get(), int32Rho.get(), q.get()}, "normprox:invalidRho"},
      {"complex rho", 1, {V.get(), complexRho.get(), q.get()}, "normprox:invalidRho"},
      {"empty q", 1, {V.get(), rho.get(), emptyArray.get()}, "normprox:invalidQ"},
      {"char q", 1, {V.get(), rho.get(), charQ.get()}, "normprox:invalidQ"},
      {"logical q", 1, {V.get(), rho.get(), logicalQ.get()}, "normprox:invalidQ"},
      {"complex q", 1, {V.get(), rho.get(), complexQ.get()}, "normprox:invalidQ"},
  };
  for (const BadCall& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(standin::errorIdentifier(c.nlhs, c.inputs), c.identifier);
  }
  // An integer q is a number like any other.
  EXPECT_EQ(standin::errorIdentifier(1, {V.get(), rho.get(), int32Q.get()}), "no error");
}

TEST(NormproxEntry, MessagesNameTheArgumentAndWhatWasExpected) {
  const Array V5 = standin::matrix(5, 1, {1.0, 2.0, 3.0, 4.0, 5.0});
  const Array rho3 = standin::matrix(3, 1, {1.0, 1.0, 1.0});
  try {
    standin::call(1, {V5.get(), rho3.get(), standin::scalar(1.0).get()});
    FAIL() << "expected a host error";
  } catch (const HostError& error) {
    EXPECT_STREQ(error.what(), "rho must be a scalar or hold at least M = 5 values, got 3");
  }
  try {
    standin::call(1, {V5.get()});
    FAIL() << "expected a host error";
  } catch (const HostError& error) {
    EXPECT_STREQ(error.what(), "expected 3 inputs (V, rho, q), got 1");
  }
}

TEST(NormproxEntry, EachFailedHeapRequestIsOutOfMemoryOrTheHostsOwn) {
  // Scalar rho on several rows makes the entry take its threshold vector too.
  const Array V = standin::matrix(3, 2, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
  const Array rho = standin::scalar(0.5);
  // The max norm works on gathered rows: the threshold vector and the tile
  // scratch that holds the rows and their results.
  const Array q = standin::scalar(1e6);
  EXPECT_EQ(testsupport::countOutOfMemoryErrors({V.get(), rho.get(), q.get()}, "normprox:outOfMemory"), 2);
}

}  // namespace
