// The call layer's option reading and the record builder behind a small entry
// of this test's own, `info = probe(options...)`, called through the stand-in
// host as Octave or MATLAB would call a module: each option it knows is read
// by its kind in the description and its value returned in the record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "arrays.h"
#include "calls.h"
#include "host.h"
#include "record.h"
#include "standin.h"

namespace {

// Each value doubles as an index into `options` and as the argument that tells a reader which
// option to read, so the order here must be that of the table rows. Were two entries swapped on
// one side only, a reader would check a value against another option's kind and range.
// `optionCount` stays last because it sizes the table.
enum Option { optionTolerance, optionMaxIterations, optionVerbose, optionMethod, optionStart, optionCount };
constexpr const char* methods[] = {"fast", "accurate"};
// The three numbers after the kind are the smallest value, the largest and the default:
// MaxIterations accepts 0 to 1000 and is 100 when absent. For a choice the default is an index
// into `methods`, so 0 means "fast", and the closing 2 must match the length of that array. Start
// gives no kind, so `probe` checks its array by hand.
const calls::Parameter options[optionCount] = {
    {"Tolerance", "tolerance", calls::Kind::real, -INFINITY, INFINITY, 1e-6},
    {"MaxIterations", "max_iterations", calls::Kind::count, 0, 1000, 100},
    {"Verbose", "verbose", calls::Kind::flag, 0, 1, 0},
    {"Method", "method", calls::Kind::choice, 0, 0, 0, methods, 2},
    {"Start", "start"},
};
// The name given here becomes the first part of each error identifier, as in
// "probe:invalidTolerance". The null pointer and zero say that there are no positional arguments,
// so names and values are expected from input 1 on.
const calls::Function description = {"probe", nullptr, 0, options, optionCount, "info", 1};

// Positions in `fieldNames`, which the record setters take in place of names. A new field needs
// its entry at the same place in both lists, and the record test also fixes the total at 7 and
// "perRow" at index 5.
enum Field { fieldTolerance, fieldMaxIterations, fieldVerbose, fieldMethod, fieldStart, fieldPerRow, fieldConverged,
             fieldCount };
constexpr const char* fieldNames[fieldCount] = {"tolerance", "maxIterations", "verbose", "method",
                                                "start",     "perRow",        "converged"};

// Failures are returned rather than raised here, so that the inputs, the call and the record have
// all gone out of scope before `mexFunction` hands the failure to the host. `plhs[0]` is written
// only at the end, so a refused call leaves it untouched.
calls::Failure probe(mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const host::CallArrays inputs(prhs, nrhs);
  calls::Call call(description, calls::Spelling::octave);
  // This has to come before any reader, since it pairs the names with their values. A name missing
  // from the description is refused at this point, before the values are looked at one by one.
  if (calls::Failure failure = call.readOctave(inputs.data(), inputs.count(), 1)) return failure;
  // These starting values don't reach the record: when an option is absent its reader stores the
  // default from the table, so a call without inputs reports a tolerance of 1e-6, not 0.
  double tolerance = 0.0;
  std::uint64_t maxIterations = 0;
  bool verbose = false;
  int method = 0;
  if (calls::Failure failure = call.readReal(optionTolerance, &tolerance)) return failure;
  if (calls::Failure failure = call.readCount(optionMaxIterations, &maxIterations)) return failure;
  if (calls::Failure failure = call.readFlag(optionVerbose, &verbose)) return failure;
  if (calls::Failure failure = call.readChoice(optionMethod, &method)) return failure;
  const calls::Array* start = call.option(optionStart);
  // A null pointer means that Start was not given, which is allowed, so it is tested before
  // anything is read through it. The remaining tests guarantee two plain doubles for the copy
  // below: [1 2] fails because it has one row, and a 2x1 single array fails on its class.
  if (start != nullptr && !(start->isRealDenseDouble() && start->isMatrix() && start->rows() == 2 &&
                            start->columns() == 1)) {
    // The text begins at "must" because `refuseOption` puts the option's name in front of it and
    // derives the identifier "probe:invalidStart".
    return call.refuseOption(optionStart, "must be a real, dense 2x1 double matrix, got %s",
                             calls::describe(*start).text);
  }

  // The record is built only once every input has been accepted, so none of the refusals above has
  // a half-filled one to discard.
  host::Record record(fieldNames, fieldCount);
  record.setReal(fieldTolerance, tolerance);
  record.setCount(fieldMaxIterations, maxIterations);
  record.setFlag(fieldVerbose, verbose);
  // `method` is an index, so the record carries the spelling of the table and not that of the
  // caller: "Accurate" comes back as "accurate".
  record.setText(fieldMethod, methods[method]);
  if (start != nullptr) {
    // `setReals` creates the 2x1 field and returns its storage, which has to be filled here,
    // element by element.
    double* copy = record.setReals(fieldStart, 2, 1);
    copy[0] = start->doubles[0];
    copy[1] = start->doubles[1];
  }
  // Fixed values that show the column setters at work: 32-bit integers arrive in the record as
  // doubles, and the bools below as logicals. The zero in the middle checks that it is kept like
  // any other value.
  const std::int32_t steps[3] = {4, 0, 1000};
  record.setColumn(fieldPerRow, steps, 3);
  const bool converged[3] = {true, false, true};
  record.setFlagColumn(fieldConverged, converged, 3);
  // Ownership of the finished structure passes to the output here, so the record must not be used
  // after this line.
  plhs[0] = record.release();
  return {};
}

}  // namespace

HOST_ENTRY void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const calls::Failure failure = probe(plhs, nrhs, prhs);
  if (failure) host::raise(failure);
}

namespace {

using standin::Array;
using standin::ArrayClass;

// The inputs are bare pointers, so the `Array` objects that own them must live until the call
// returns. The tests therefore keep them as named locals.
std::vector<Array> callProbe(const std::vector<const mxArray*>& inputs) { return standin::call(1, inputs); }

// Uses EXPECT because gtest's ASSERT macros work only in functions that return void. A failed
// check is thus recorded and the value still read. Counts can be read this way too, since the
// record stores them as doubles.
double realField(const mxArray* record, const char* name) {
  const mxArray* value = standin::field(record, name);
  EXPECT_TRUE(mxIsDouble(value));
  EXPECT_EQ(mxGetNumberOfElements(value), 1u);
  return mxGetScalar(value);
}

TEST(HostOptions, NoOptionsLeaveEveryDefault) {
  const std::vector<Array> outputs = callProbe({});
  const mxArray* info = outputs[0].get();
  EXPECT_EQ(realField(info, "tolerance"), 1e-6);
  EXPECT_EQ(realField(info, "maxIterations"), 100.0);
  EXPECT_TRUE(mxIsLogical(standin::field(info, "verbose")));
  // `standin::values` gives doubles for any class, so false reads as 0.0; the class itself is
  // checked separately on the line above.
  EXPECT_EQ(standin::values(standin::field(info, "verbose")), std::vector<double>{0.0});
  EXPECT_EQ(standin::textOf(standin::field(info, "method")), "fast");
  // A field never set is null, which the host shows as [].
  EXPECT_EQ(mxGetField(info, 0, "start"), nullptr);
}

TEST(HostOptions, NamesMatchIgnoringCaseAndTheLastOfARepeatedNameWins) {
  const Array tolerance = standin::text("tolerance");
  const Array TOLERANCE = standin::text("TOLERANCE");
  const Array first = standin::scalar(0.5);
  // The winning value is single on purpose, and 0.25 is exact in that class, so the comparison
  // with the double can be exact. A value such as 0.1 would differ after widening.
  const Array last = standin::makeArray({1, 1}, {0.25}, {ArrayClass::singleClass});
  const Array method = standin::text("mEtHoD");
  const Array accurate = standin::text("Accurate");
  const std::vector<Array> outputs =
      callProbe({tolerance.get(), first.get(), method.get(), accurate.get(), TOLERANCE.get(), last.get()});
  EXPECT_EQ(realField(outputs[0].get(), "tolerance"), 0.25);
  EXPECT_EQ(standin::textOf(standin::field(outputs[0].get(), "method")), "accurate");
}

TEST(HostOptions, ReadersTakeEveryNumericClassThatHoldsTheValue) {
  const Array maxIterations = standin::text("MaxIterations");
  const Array verbose = standin::text("Verbose");
  // 7 and 1 are exact in all five classes. Logical is left out because only the flag takes it, as
  // the block after the loop shows; a logical Tolerance is refused in a later test.
  for (const ArrayClass arrayClass : {ArrayClass::doubleClass, ArrayClass::singleClass, ArrayClass::int32Class,
                                      ArrayClass::uint8Class, ArrayClass::uint32Class}) {
    const Array count = standin::makeArray({1, 1}, {7.0}, {arrayClass});
    const Array flag = standin::makeArray({1, 1}, {1.0}, {arrayClass});
    const std::vector<Array> outputs = callProbe({maxIterations.get(), count.get(), verbose.get(), flag.get()});
    EXPECT_EQ(realField(outputs[0].get(), "maxIterations"), 7.0) << mxGetClassName(count.get());
    EXPECT_EQ(standin::values(standin::field(outputs[0].get(), "verbose")), std::vector<double>{1.0});
  }
  const Array logicalTrue = standin::makeArray({1, 1}, {1.0}, {ArrayClass::logicalClass});
  const Array start = standin::text("Start");
  const Array column = standin::matrix(2, 1, {3.0, -4.0});
  const std::vector<Array> outputs = callProbe({verbose.get(), logicalTrue.get(), start.get(), column.get()});
  EXPECT_EQ(standin::values(standin::field(outputs[0].get(), "verbose")), std::vector<double>{1.0});
  EXPECT_EQ(standin::values(standin::field(outputs[0].get(), "start")), (std::vector<double>{3.0, -4.0}));
}

TEST(HostOptions, RecordHoldsPerRowColumnsOfDoublesAndLogicals) {
  const std::vector<Array> outputs = callProbe({});
  const mxArray* info = outputs[0].get();
  // ASSERT stops the test here, since the field lookups below make sense only on a structure.
  ASSERT_TRUE(mxIsStruct(info));
  ASSERT_EQ(mxGetM(info), 1u);
  ASSERT_EQ(mxGetN(info), 1u);
  ASSERT_EQ(mxGetNumberOfFields(info), 7);
  EXPECT_STREQ(mxGetFieldNameByNumber(info, 5), "perRow");
  const mxArray* perRow = standin::field(info, "perRow");
  EXPECT_TRUE(mxIsDouble(perRow));
  EXPECT_EQ(mxGetM(perRow), 3u);
  EXPECT_EQ(mxGetN(perRow), 1u);
  EXPECT_EQ(standin::values(perRow), (std::vector<double>{4.0, 0.0, 1000.0}));
  const mxArray* converged = standin::field(info, "converged");
  EXPECT_TRUE(mxIsLogical(converged));
  EXPECT_EQ(mxGetM(converged), 3u);
  EXPECT_EQ(standin::values(converged), (std::vector<double>{1.0, 0.0, 1.0}));
}

// One row of the refusal table. `inputs` only borrows its arrays, so they have to outlive the
// table, and `what` labels the row in a failure report.
struct RefusedCall {
  const char* what;
  std::vector<const mxArray*> inputs;
  const char* identifier;
  const char* message;
};

TEST(HostOptions, MalformedOptionsAreRefusedNamingTheOptionAndWhatWasExpected) {
  const Array tolerance = standin::text("Tolerance");
  const Array maxIterations = standin::text("MaxIterations");
  const Array verbose = standin::text("Verbose");
  const Array method = standin::text("Method");
  const Array start = standin::text("Start");
  const Array one = standin::scalar(1.0);
  const Array half = standin::scalar(0.5);
  const Array minusOne = standin::scalar(-1.0);
  const Array tooMany = standin::scalar(1001.0);
  // NaN compares false with both ends of a range, so a check written only as "below 0 or above
  // 1000" would let it through.
  const Array nan = standin::scalar(std::numeric_limits<double>::quiet_NaN());
  const Array pair = standin::matrix(1, 2, {1.0, 2.0});
  const Array row = standin::matrix(1, 2, {1.0, 2.0});
  const Array singleColumn = standin::makeArray({2, 1}, {1.0, 2.0}, {ArrayClass::singleClass});
  const Array complexOne = standin::makeArray({1, 1}, {1.0}, {ArrayClass::doubleClass, true});
  const Array sparseOne = standin::makeArray({1, 1}, {1.0}, {ArrayClass::doubleClass, false, true});
  const Array logicalOne = standin::makeArray({1, 1}, {1.0}, {ArrayClass::logicalClass});
  const Array two = standin::scalar(2.0);
  const Array slow = standin::text("slow");
  const Array bogus = standin::text("Bogus");
  // Nine characters, but stacked in a column: the class alone doesn't make a name, the array must
  // also be a row.
  const Array columnName = standin::makeArray({9, 1}, std::vector<double>(9, 'T'), {ArrayClass::charClass});
  const Array empty = standin::empty();

  // Messages number inputs from 1, so 'Bogus', third in its call, is "input 3". A count has two
  // messages: a value of the wrong class or shape is told what kind is needed, while a number
  // outside the rule, such as 0.5 or 1001, is shown the range and itself.
  const std::vector<RefusedCall> calls = {
      {"odd count", {tolerance.get(), one.get(), verbose.get()}, "probe:invalidOption",
       "options come in name-value pairs, got an odd number (3) of inputs from input 1 on"},
      {"name not text", {one.get(), one.get()}, "probe:invalidOption",
       "input 1 must be an option name (a character row vector), got a 1x1 double array"},
      {"name a char column", {columnName.get(), one.get()}, "probe:invalidOption",
       "input 1 must be an option name (a character row vector), got a 9x1 char array"},
      {"unknown name", {tolerance.get(), one.get(), bogus.get(), one.get()}, "probe:unknownOption",
       "unknown option 'Bogus' (input 3); the options are Tolerance, MaxIterations, Verbose, Method, Start"},
      {"real not scalar", {tolerance.get(), pair.get()}, "probe:invalidTolerance",
       "option 'Tolerance' must be a real numeric scalar, got a 1x2 double array"},
      {"real complex", {tolerance.get(), complexOne.get()}, "probe:invalidTolerance",
       "option 'Tolerance' must be a real numeric scalar, got a complex 1x1 double array"},
      {"real sparse", {tolerance.get(), sparseOne.get()}, "probe:invalidTolerance",
       "option 'Tolerance' must be a real numeric scalar, got a sparse 1x1 double array"},
      {"real logical", {tolerance.get(), logicalOne.get()}, "probe:invalidTolerance",
       "option 'Tolerance' must be a real numeric scalar, got a 1x1 logical array"},
      {"real empty", {tolerance.get(), empty.get()}, "probe:invalidTolerance",
       "option 'Tolerance' must be a real numeric scalar, got a 0x0 double array"},
      {"count fraction", {maxIterations.get(), half.get()}, "probe:invalidMaxIterations",
       "option 'MaxIterations' must be an integer from 0 to 1000, got 0.5"},
      {"count negative", {maxIterations.get(), minusOne.get()}, "probe:invalidMaxIterations",
       "option 'MaxIterations' must be an integer from 0 to 1000, got -1"},
      {"count above maximum", {maxIterations.get(), tooMany.get()}, "probe:invalidMaxIterations",
       "option 'MaxIterations' must be an integer from 0 to 1000, got 1001"},
      {"count NaN", {maxIterations.get(), nan.get()}, "probe:invalidMaxIterations",
       "option 'MaxIterations' must be an integer from 0 to 1000, got NaN"},
      {"count text", {maxIterations.get(), slow.get()}, "probe:invalidMaxIterations",
       "option 'MaxIterations' must be a non-negative integer scalar, got a 1x4 char array"},
      {"flag two", {verbose.get(), two.get()}, "probe:invalidVerbose",
       "option 'Verbose' must be true or false (a logical scalar, or 0 or 1), got 2"},
      {"flag vector", {verbose.get(), pair.get()}, "probe:invalidVerbose",
       "option 'Verbose' must be true or false (a logical scalar, or 0 or 1), got a 1x2 double array"},
      {"choice unknown", {method.get(), slow.get()}, "probe:invalidMethod",
       "option 'Method' must be one of fast, accurate, got 'slow'"},
      {"choice number", {method.get(), one.get()}, "probe:invalidMethod",
       "option 'Method' must be one of fast, accurate, got a 1x1 double array"},
      {"matrix wrong shape", {start.get(), row.get()}, "probe:invalidStart",
       "option 'Start' must be a real, dense 2x1 double matrix, got a 1x2 double array"},
      {"matrix wrong class", {start.get(), singleColumn.get()}, "probe:invalidStart",
       "option 'Start' must be a real, dense 2x1 double matrix, got a 2x1 single array"},
  };
  for (const RefusedCall& refused : calls) {
    try {
      callProbe(refused.inputs);
      // Reached only when the call returned normally. It records the failure and lets the loop go
      // on to the remaining rows.
      ADD_FAILURE() << refused.what << ": accepted";
    } catch (const standin::HostError& error) {
      EXPECT_EQ(error.identifier(), refused.identifier) << refused.what;
      EXPECT_STREQ(error.what(), refused.message) << refused.what;
    }
  }
  // The same process goes on: a good call after all of them.
  EXPECT_EQ(realField(callProbe({tolerance.get(), half.get()})[0].get(), "tolerance"), 0.5);
}

TEST(HostOptions, AnEntryWithNoOptionsSaysSo) {
  const calls::Function plain = {"plain", nullptr, 0, nullptr, 0, "X", 1};
  const Array name = standin::text("Threads");
  const Array value = standin::scalar(2.0);
  const mxArray* arguments[] = {name.get(), value.get()};
  const host::CallArrays inputs(arguments, 2);
  calls::Call none(plain, calls::Spelling::octave);
  // With a count of zero there is nothing to pair, so the call is accepted although the entry has
  // no options.
  EXPECT_FALSE(none.readOctave(inputs.data(), 0, 1));
  const calls::Failure failure = none.readOctave(inputs.data(), 2, 1);
  EXPECT_STREQ(failure.identifier, "plain:unknownOption");
  EXPECT_STREQ(failure.message, "unknown option 'Threads' (input 1): plain takes no options");
}

TEST(HostOptions, PositionalArgumentsAreNamedWithoutTheOptionPrefix) {
  const calls::Parameter positional[] = {{"q", "q", calls::Kind::real, 1.0, INFINITY, 0.0},
                                         {"seed", "seed", calls::Kind::count, 0, 4294967295.0, 0.0}};
  const calls::Function function = {"normprox", positional, 2, nullptr, 0, "X", 1};
  const Array vector = standin::matrix(1, 2, {1.0, 2.0});
  // 4294967295 is the largest 32-bit unsigned value and exactly the maximum that `seed` allows, so
  // it tests that the bound is inclusive and that nothing on the way narrows to a signed 32-bit
  // integer. A double holds it exactly.
  const Array big = standin::makeArray({1, 1}, {4294967295.0}, {ArrayClass::uint32Class});
  const mxArray* arguments[] = {vector.get(), big.get()};
  const host::CallArrays inputs(arguments, 2);
  calls::Call call(function, calls::Spelling::octave);
  ASSERT_FALSE(call.readOctave(inputs.data(), 2, 1));
  // Starts at 7.0, outside anything the input could supply, to show that a refused read leaves the
  // caller's variable alone.
  double value = 7.0;
  const calls::Failure failure = call.readPositionalReal(0, &value);
  EXPECT_STREQ(failure.identifier, "normprox:invalidQ");
  EXPECT_STREQ(failure.message, "q must be a real numeric scalar, got a 1x2 double array");
  EXPECT_EQ(value, 7.0);
  std::uint64_t seed = 0;
  // The free function takes the description and the array directly, whereas `readPositionalReal`
  // above finds both from the index.
  EXPECT_FALSE(calls::readCount(&seed, call, positional[1], call.positional(1)));
  EXPECT_EQ(seed, 4294967295u);
}

}  // namespace

namespace {

TEST(HostInterrupt, TheStandInAnswersTrueOnceAfterTheQueriesItWasToldToLetPass) {
  // The pending request is state shared by the whole process, so the test first makes sure that
  // none is left over.
  EXPECT_FALSE(host::interruptRequested());
  // The argument is the number of queries that still answer false: with 2, the third one answers
  // true.
  standin::requestInterrupt(2);
  EXPECT_FALSE(host::interruptRequested());
  EXPECT_FALSE(host::interruptRequested());
  EXPECT_TRUE(host::interruptRequested());
  // The request is consumed.
  EXPECT_FALSE(host::interruptRequested());
  standin::requestInterrupt(0);
  // With 0 pending the next query would answer true; a negative number withdraws the request
  // before it is seen.
  standin::requestInterrupt(-1);
  EXPECT_FALSE(host::interruptRequested());
}

}  // namespace
