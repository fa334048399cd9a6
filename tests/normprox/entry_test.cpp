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

// Matrices are given column by column, so row 0 of V is (3, -0.5, 4) with threshold 1 and row 1 is
// (-1, 2, -0.0) with threshold 0.5. With q = 1 each entry moves towards zero by its row's
// threshold and stops there, which gives (2, 0, 3) and (-0.5, 1.5, 0).
TEST(NormproxEntry, ShrinksRowsWithOneThresholdPerRow) {
  const Array V = standin::matrix(2, 3, {3.0, -1.0, -0.5, 2.0, 4.0, -0.0});
  const Array rho = standin::matrix(2, 1, {1.0, 0.5});
  // The scalar for q is a temporary that lives until the end of this full expression, so its raw
  // pointer stays valid for the whole call. An array whose pointer is kept longer needs a named
  // variable.
  const std::vector<Array> outputs = standin::call(1, {V.get(), rho.get(), standin::scalar(1.0).get()});
  ASSERT_EQ(mxGetM(outputs[0].get()), 2u);
  ASSERT_EQ(mxGetN(outputs[0].get()), 3u);
  EXPECT_EQ(standin::values(outputs[0].get()), (std::vector<double>{2.0, -0.5, 0.0, 1.5, 3.0, 0.0}));
  // Comparing vectors with == treats -0.0 and 0.0 as equal, so the sign of the last element, which
  // comes from the -0.0 in V, needs its own check.
  EXPECT_FALSE(std::signbit(standin::values(outputs[0].get())[5]));
  EXPECT_EQ(standin::takeConsole(), "");
}

// The rows are (3, 4), (-4, 3) and (0, -2), with Euclidean norms 5, 5 and 2. At q = 2 a row is
// multiplied by (norm - rho) / norm, here 0.8, 0.8 and 0.5.
TEST(NormproxEntry, ScalarRhoAppliesToEveryRow) {
  const Array V = standin::matrix(3, 2, {3.0, -4.0, 0.0, 4.0, 3.0, -2.0});
  const Array q = standin::scalar(2.0);
  const std::vector<Array> fromScalar = standin::call(1, {V.get(), standin::scalar(1.0).get(), q.get()});
  // A 1 x 3 row vector on purpose: rho needs one value per row of V but may lie in either
  // direction, and other tests pass it as a column.
  const Array perRow = standin::matrix(1, 3, {1.0, 1.0, 1.0});
  const std::vector<Array> fromVector = standin::call(1, {V.get(), perRow.get(), q.get()});
  const double c = (5.0 - 1.0) / 5.0;
  const std::vector<double> expected = {c * 3.0, c * -4.0, (2.0 - 1.0) / 2.0 * 0.0,
                                        c * 4.0, c * 3.0,  (2.0 - 1.0) / 2.0 * -2.0};
  // The comparison is exact, with no tolerance, so the expected values are written as the factor
  // first and then the product. Another order of operations could round differently and fail.
  EXPECT_EQ(standin::values(fromScalar[0].get()), expected);
  EXPECT_EQ(standin::values(fromVector[0].get()), expected);
}

TEST(NormproxEntry, EmptyShapesGiveEmptyResults) {
  const Array q = standin::scalar(1.0);
  const std::vector<Array> noRows =
      standin::call(1, {standin::matrix(0, 4, {}).get(), standin::empty().get(), q.get()});
  // An empty result still has the shape of V, 0 x 4 here, so both dimensions are checked and not
  // just that there are no elements.
  EXPECT_EQ(mxGetM(noRows[0].get()), 0u);
  EXPECT_EQ(mxGetN(noRows[0].get()), 4u);
  // No column, but each threshold is still checked.
  const Array noColumns = standin::matrix(2, 0, {});
  // The -1 belongs to the second of two rows that have no elements, so the refusal shows that
  // thresholds are checked even when there is nothing to shrink.
  EXPECT_EQ(standin::errorIdentifier(1, {noColumns.get(), standin::matrix(2, 1, {0.0, -1.0}).get(), q.get()}),
            "normprox:negativeRho");
}

TEST(NormproxEntry, NegativeThresholdIsAHostErrorNotAnExit) {
  const Array V = standin::matrix(3, 1, {1.0, 2.0, 3.0});
  // Only the last value is below zero, since -0.0 compares equal to 0. Its tiny size, 1e-300,
  // means that a check with any larger tolerance would let it through.
  const Array rho = standin::matrix(3, 1, {0.0, -0.0, -1e-300});
  try {
    standin::call(1, {V.get(), rho.get(), standin::scalar(2.0).get()});
    // Reached only if the call returns normally. FAIL leaves the test function without throwing,
    // so the handler below does not see it.
    FAIL() << "expected a host error";
  } catch (const HostError& error) {
    EXPECT_EQ(error.identifier(), "normprox:negativeRho");
    EXPECT_STREQ(error.what(), "rho should be non-negative!");
  }
  // The same process goes on computing.
  const std::vector<Array> outputs =
      standin::call(0, {V.get(), standin::scalar(0.5).get(), standin::scalar(1.0).get()});
  // The call asked for 0 outputs, yet the first one is still filled, as the host expects for a
  // result that goes to ans. With rho = 0.5 and q = 1 each of 1, 2, 3 drops by 0.5.
  EXPECT_EQ(standin::values(outputs[0].get()), (std::vector<double>{0.5, 1.5, 2.5}));
}

TEST(NormproxEntry, FailureReportsReachTheConsoleInRowOrder) {
  // Root solves fail in rows 0 and 2 (a magnitude of 3e8 cannot meet the
  // absolute tolerance, though the rows are right), not in row 1; the call
  // still returns every row.
  const Array V = standin::matrix(3, 2, {3e8, 1, 3e8, -2, 2, -2});
  // Column-major V makes rows 0 and 2 both (3e8, -2) with threshold 1e8, while row 1 is (1, 2)
  // with threshold 0.5.
  const Array rho = standin::matrix(3, 1, {1e8, 0.5, 1e8});
  // Discards any text left from earlier calls, because the check below compares the whole console
  // text.
  standin::takeConsole();
  const std::vector<Array> outputs = standin::call(1, {V.get(), rho.get(), standin::scalar(1.5).get()});
  const std::string rootReport =
      std::string("\n The number of steps exceed 1000, in finding the root for f(x)= x + c x^{p-1} - v, 0< x< v.") +
      normprox::contactLine;
  // Two copies and nothing else: one report for each of the two failing rows and none for row 1.
  // Equality on the full string also catches a repeated or extra line.
  EXPECT_EQ(rootReport + rootReport, standin::takeConsole());
  // Six values for the 3 x 2 input. Only the size is checked here, not the numbers.
  EXPECT_EQ(standin::values(outputs[0].get()).size(), 6u);
}

TEST(NormproxEntry, RefusesBadCallsWithTheirIdentifiers) {
  const Array V = standin::matrix(2, 2, {1.0, 2.0, 3.0, 4.0});
  const Array rho = standin::matrix(2, 1, {0.5, 0.5});
  const Array q = standin::scalar(2.0);
  // The last braces hold the class, then a complex flag, then a sparse flag. Each bad V below
  // keeps two rows, so rho still fits and V is the only thing wrong.
  const Array complexV = standin::makeArray({2, 2}, {1.0, 2.0, 3.0, 4.0}, {ArrayClass::doubleClass, true});
  const Array sparseV = standin::makeArray({2, 2}, {1.0, 2.0, 3.0, 4.0}, {ArrayClass::doubleClass, false, true});
  const Array singleV = standin::makeArray({2, 2}, {1.0, 2.0, 3.0, 4.0}, {ArrayClass::singleClass});
  const Array logicalV = standin::makeArray({2, 2}, {1.0, 0.0, 1.0, 0.0}, {ArrayClass::logicalClass});
  const Array threeDimensionalV = standin::makeArray({2, 1, 2}, {1.0, 2.0, 3.0, 4.0});
  const Array int32Rho = standin::makeArray({2, 1}, {1.0, 1.0}, {ArrayClass::int32Class});
  const Array complexRho = standin::makeArray({1, 1}, {1.0}, {ArrayClass::doubleClass, true});
  const Array charQ = standin::makeArray({1, 1}, {50.0}, {ArrayClass::charClass});
  // Its value, 1, would be a valid q, so it can only be refused for its class. The same goes for
  // the char scalar above, whose value is also at least 1.
  const Array logicalQ = standin::makeArray({1, 1}, {1.0}, {ArrayClass::logicalClass});
  const Array complexQ = standin::makeArray({1, 1}, {2.0}, {ArrayClass::doubleClass, true});
  // 2^31 is one more than the largest 32-bit signed integer, 2147483647, the type in which row and
  // column counts reach shrinkRows. The shift is done in std::size_t because the result does not
  // fit in a 32-bit int.
  const Array tallV = standin::hugeArray({std::size_t{1} << 31, 1});
  const Array wideV = standin::hugeArray({1, std::size_t{1} << 31});
  const Array int32Q = standin::makeArray({1, 1}, {2.0}, {ArrayClass::int32Class});
  const Array V5 = standin::matrix(5, 1, {1.0, 2.0, 3.0, 4.0, 5.0});
  const Array rho3 = standin::matrix(3, 1, {1.0, 1.0, 1.0});
  const Array V4 = standin::matrix(4, 1, {1.0, 2.0, 3.0, 4.0});
  // Four values in a shape that is not a vector. Against V with 2 rows the count is wrong and rho
  // is too long; against V4 the count matches, so the shape itself must be refused. The 1 x 1 x 4
  // array does the same with a third dimension.
  const Array squareRho = standin::matrix(2, 2, {1.0, 1.0, 1.0, 1.0});
  const Array deepRho = standin::makeArray({1, 1, 4}, {1.0, 1.0, 1.0, 1.0});
  const Array scalarRho = standin::scalar(1.0);
  const Array emptyArray = standin::empty();
  const Array vectorQ = standin::matrix(1, 2, {1.0, 2.0});
  const Array nanQ = standin::scalar(std::nan(""));
  const Array halfQ = standin::scalar(0.5);
  const Array minusInfQ = standin::scalar(-HUGE_VAL);
  const Array optionName = standin::text("Threads");
  // One letter short of a real option name, so accepting abbreviations would make its case fail.
  const Array unknownName = standin::text("Thread");
  const Array methodName = standin::text("Method");
  const Array negative = standin::scalar(-1.0);
  const Array fast = standin::text("fast");

  // The inputs are plain pointers that own nothing, so every array they refer to is a named local
  // that outlives the loop. A temporary scalar, as used in the tests above, would be destroyed
  // before its call ran.
  struct BadCall {
    const char* name;
    int nlhs;
    std::vector<const mxArray*> inputs;
    const char* identifier;
  };
  // Each case has one fault and otherwise acceptable arguments, so the identifier does not depend
  // on which check runs first. The two oversized matrices take a scalar rho for this reason: a
  // vector would also have the wrong length.
  const std::vector<BadCall> cases = {
      {"no input", 1, {}, "normprox:wrongInputCount"},
      {"two inputs", 1, {V.get(), rho.get()}, "normprox:wrongInputCount"},
      {"a fourth input that is no option name", 1, {V.get(), rho.get(), q.get(), q.get()}, "normprox:invalidOption"},
      {"an option name without its value", 1, {V.get(), rho.get(), q.get(), optionName.get()}, "normprox:invalidOption"},
      {"an option that does not exist", 1, {V.get(), rho.get(), q.get(), unknownName.get(), q.get()},
       "normprox:unknownOption"},
      {"a negative thread count", 1, {V.get(), rho.get(), q.get(), optionName.get(), negative.get()},
       "normprox:invalidThreads"},
      {"a method that does not exist", 1, {V.get(), rho.get(), q.get(), methodName.get(), fast.get()},
       "normprox:invalidMethod"},
      {"three outputs", 3, {V.get(), rho.get(), q.get()}, "normprox:tooManyOutputs"},
      {"complex V", 1, {complexV.get(), rho.get(), q.get()}, "normprox:invalidV"},
      {"sparse V", 1, {sparseV.get(), rho.get(), q.get()}, "normprox:invalidV"},
      {"single V", 1, {singleV.get(), rho.get(), q.get()}, "normprox:invalidV"},
      {"logical V", 1, {logicalV.get(), rho.get(), q.get()}, "normprox:invalidV"},
      {"three-dimensional V", 1, {threeDimensionalV.get(), rho.get(), q.get()}, "normprox:invalidV"},
      {"2^31 rows", 1, {tallV.get(), scalarRho.get(), q.get()}, "normprox:tooLarge"},
      {"2^31 columns", 1, {wideV.get(), scalarRho.get(), q.get()}, "normprox:tooLarge"},
      {"rho shorter than M", 1, {V.get(), emptyArray.get(), q.get()}, "normprox:rhoTooShort"},
      {"rho of 3 for 5 rows", 1, {V5.get(), rho3.get(), q.get()}, "normprox:rhoTooShort"},
      {"rho of 3 for 2 rows", 1, {V.get(), rho3.get(), q.get()}, "normprox:rhoTooLong"},
      {"2 x 2 rho for 2 rows", 1, {V.get(), squareRho.get(), q.get()}, "normprox:rhoTooLong"},
      {"2 x 2 rho for 4 rows", 1, {V4.get(), squareRho.get(), q.get()}, "normprox:invalidRho"},
      {"1 x 1 x 4 rho for 4 rows", 1, {V4.get(), deepRho.get(), q.get()}, "normprox:invalidRho"},
      {"int32 rho", 1, {V.get(), int32Rho.get(), q.get()}, "normprox:invalidRho"},
      {"complex rho", 1, {V.get(), complexRho.get(), q.get()}, "normprox:invalidRho"},
      {"empty q", 1, {V.get(), rho.get(), emptyArray.get()}, "normprox:invalidQ"},
      {"char q", 1, {V.get(), rho.get(), charQ.get()}, "normprox:invalidQ"},
      {"logical q", 1, {V.get(), rho.get(), logicalQ.get()}, "normprox:invalidQ"},
      {"complex q", 1, {V.get(), rho.get(), complexQ.get()}, "normprox:invalidQ"},
      {"vector q", 1, {V.get(), rho.get(), vectorQ.get()}, "normprox:invalidQ"},
      {"NaN q", 1, {V.get(), rho.get(), nanQ.get()}, "normprox:invalidQ"},
      {"q below 1", 1, {V.get(), rho.get(), halfQ.get()}, "normprox:invalidQ"},
      {"q of -Inf", 1, {V.get(), rho.get(), minusInfQ.get()}, "normprox:invalidQ"},
  };
  for (const BadCall& c : cases) {
    SCOPED_TRACE(c.name);
    // A call that is accepted yields the text "no error" instead of an identifier, so a missing
    // refusal shows up as an ordinary mismatch under the name of its case.
    EXPECT_EQ(standin::errorIdentifier(c.nlhs, c.inputs), c.identifier);
  }
  // An integer q is a number like any other.
  EXPECT_EQ(standin::errorIdentifier(1, {V.get(), rho.get(), int32Q.get()}), "no error");
}

TEST(NormproxEntry, MessagesNameTheArgumentAndWhatWasExpected) {
  const Array V5 = standin::matrix(5, 1, {1.0, 2.0, 3.0, 4.0, 5.0});
  const Array rho3 = standin::matrix(3, 1, {1.0, 1.0, 1.0});
  // Has as many rows as V5 but 25 elements. The expected message says 25, so it is the number of
  // elements that counts, not the first dimension.
  const Array square = standin::matrix(5, 5, std::vector<double>(25, 1.0));
  const Array one = standin::scalar(1.0);
  const Array vectorQ = standin::matrix(1, 2, {2.0, 1.0});
  const Array smallQ = standin::scalar(0.999);
  const Array name = standin::text("Thread");
  // Pointers to the named arrays above, paired with the complete message. Numbers in the text,
  // such as the 3 values of rho or the option name being input 4 counted from 1, must follow the
  // call.
  const struct {
    std::vector<const mxArray*> inputs;
    const char* message;
  } cases[] = {
      {{V5.get(), rho3.get(), one.get()}, "rho must be a scalar or hold M = 5 values, one per row of V, got 3"},
      {{V5.get(), square.get(), one.get()}, "rho must be a scalar or hold M = 5 values, one per row of V, got 25"},
      {{V5.get()}, "expected 3 inputs (V, rho, q), got 1"},
      {{V5.get(), one.get(), vectorQ.get()}, "q must be a real numeric scalar, got a 1x2 double array"},
      {{V5.get(), one.get(), smallQ.get()}, "q must be at least 1, got 0.999"},
      {{V5.get(), one.get(), one.get(), name.get(), one.get()},
       "unknown option 'Thread' (input 4); the options are Threads, Method"},
  };
  for (const auto& c : cases) {
    try {
      standin::call(1, c.inputs);
      // Unlike FAIL, this records the failure and carries on, so one accepted call does not hide
      // the results of the cases after it.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const HostError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(NormproxEntry, EachFailedHeapRequestIsOutOfMemoryOrTheHostsOwn) {
  // Scalar rho on several rows makes the entry take its threshold vector too.
  const Array V = standin::matrix(3, 2, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0});
  const Array rho = standin::scalar(0.5);
  // The max norm works on gathered rows: the threshold vector and the tile
  // scratch that holds the rows and their results; the call layer's view of
  // the inputs takes one more.
  const Array q = standin::scalar(1e6);
  // The count is exact, one for each request named above: threshold vector, tile scratch and input
  // view. Adding or removing an allocation on this path changes it, and so can a q that takes
  // another rule or a rho with one value per row.
  EXPECT_EQ(testsupport::countOutOfMemoryErrors({V.get(), rho.get(), q.get()}, "normprox:outOfMemory"), 3);
}

}  // namespace
