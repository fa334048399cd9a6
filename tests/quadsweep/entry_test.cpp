// quadsweep's mexFunction called through the stand-in host, as Octave or
// MATLAB would call it: a known direction, the blocks taken from the shape of
// S, the mask bytes, the sweep count and its defaults, the seed and the
// process's generator, every refused call with its identifier, and heap
// failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "exact_bits.h"
#include "heap_failures.h"
#include "problems.h"
#include "standin.h"

namespace {

using exactbits::identicalBits;
using quadsweeptest::drawsSince;
using standin::Array;
using standin::ArrayClass;
using standin::HostError;

// Comparing with NaN is false even against itself, so the tests below look for it with std::isnan
// or compare bits, and never with EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The inputs of one call; `seed` is passed as an eighth input when set.
struct Inputs {
  // The order matters: each braced initialiser below fills these fields by position, and list()
  // passes them on in the same order.
  Array S, Lambda, Mask, tol, sweeps, X, W, seed;

  // The pointers are borrowed from the arrays held here, so a list must not outlive this object,
  // and it has to be taken again after a field is replaced.
  std::vector<const mxArray*> list() const {
    std::vector<const mxArray*> inputs = {S.get(),      Lambda.get(), Mask.get(), tol.get(),
                                          sweeps.get(), X.get(),      W.get()};
    // A null seed gives a call of seven inputs. An empty array is not null, so it is still passed
    // as an eighth input; the seed test depends on that difference.
    if (seed) inputs.push_back(seed.get());
    return inputs;
  }
};

// For tests that need just the numbers: it asks for one output and returns its values as a vector,
// so nothing refers to the output array once that is gone.
std::vector<double> call(const Inputs& inputs) {
  const std::vector<Array> outputs = standin::call(1, inputs.list());
  return standin::values(outputs[0].get());
}

// p = 2, K = 1, W = I, so the three active entries do not interact: each
// reaches its minimiser in its first update, whatever the order, and the next
// sweep stops after one zero step. (0, 0): beta = 3 - 1 = 2, ell = 0.5, so
// D = 0.5 - 2. (0, 1): beta = -0.25, ell = 0.5, z = 1, so D = 0.25 - 0.5.
// (1, 1): beta = 1.5, ell = 1.375, z = 0.25, and the step -0.125 would carry
// X + D below zero: clipped to D = -0.25. Below the diagonal every input holds
// a value that would show if it were read.
Inputs knownProblem() {
  // Values are column-major, so the second of each four is entry (1, 0): 100 in S, -5 in Lambda, 0
  // in Mask, 7 in X. The -5 also shows that the weight check passes over entries below the
  // diagonal, as a negative weight above it is refused.
  return {standin::matrix(2, 2, {3, 100, -0.25, 2.5}),
          standin::matrix(2, 2, {0.5, -5, 0.5, 1.375}),
          standin::matrix(2, 2, {1, 0, 1, 1}),
          standin::scalar(1e-6),
          standin::scalar(3),
          standin::matrix(2, 2, {0, 7, 1, 0.25}),
          standin::matrix(2, 2, {1, 0, 0, 1}),
          nullptr};
}
// Column-major again: (0, 0), (1, 0), (0, 1), (1, 1). The entry below the diagonal stays 0. The
// inputs and steps are exact binary fractions, which is why the tests can compare with == and need
// no tolerance.
const std::vector<double> knownDirection = {-1.5, 0, -0.25, -0.25};
constexpr int knownActiveCount = 3;

// A problem of p = 4, K = 3 with every entry on and above the diagonal active.
Inputs randomInputs(unsigned problemSeed) {
  const quadsweeptest::Problem problem = quadsweeptest::randomProblem(4, 3, problemSeed, false);
  // The problem keeps its mask as 0 and 1 elements; they are widened to doubles here because the
  // call takes Mask as a double or logical array.
  const std::vector<double> mask(problem.mask.begin(), problem.mask.end());
  return {standin::matrix(4, 12, problem.S),
          standin::matrix(4, 12, problem.Lambda),
          standin::matrix(4, 12, mask),
          standin::scalar(1e-6),
          standin::scalar(3),
          standin::matrix(4, 4, problem.X),
          standin::matrix(4, 12, problem.W),
          nullptr};
}
// 4 * 5 / 2 entries lie on or above the diagonal of a 4 x 4 matrix.
constexpr int randomActiveCount = 10;

TEST(QuadsweepEntry, ComputesAKnownDirectionWhateverTheGeneratorState) {
  for (unsigned state : {1u, 2u, 3u}) {
    SCOPED_TRACE(state);
    // No seed is passed, so this state decides the order in which the entries are visited. The
    // direction has to come out the same for all three states.
    std::srand(state);
    const Inputs inputs = knownProblem();
    const std::vector<Array> outputs = standin::call(1, inputs.list());
    ASSERT_EQ(mxGetM(outputs[0].get()), 2u);
    ASSERT_EQ(mxGetN(outputs[0].get()), 2u);
    EXPECT_EQ(standin::values(outputs[0].get()), knownDirection);
    // Three sweeps of three draws make 9, even though the second sweep can stop after a zero step:
    // stopping early does not save draws. drawsSince reseeds and advances the generator, so it can
    // be asked once per run, after the call.
    EXPECT_EQ(drawsSince(state), 3 * knownActiveCount);
  }
}

TEST(QuadsweepEntry, ColumnsOfSBeyondKBlocksAreIgnored) {
  // p = 3 and N = 8: K = 2. The last two columns of S are NaN and never read.
  const quadsweeptest::Problem problem = quadsweeptest::randomProblem(3, 2, 4, false);
  const std::vector<double> mask(problem.mask.begin(), problem.mask.end());
  // The fixed seed gives both calls the same visiting order; without it their bits could differ
  // for a reason that has nothing to do with the width of S.
  Inputs inputs = {standin::matrix(3, 6, problem.S),
                   standin::matrix(3, 6, problem.Lambda),
                   standin::matrix(3, 6, mask),
                   standin::empty(),
                   standin::scalar(2),
                   standin::matrix(3, 3, problem.X),
                   standin::matrix(3, 6, problem.W),
                   standin::scalar(17)};
  const std::vector<double> expected = call(inputs);
  const auto widened = [](std::vector<double> values) {
    // Two extra columns of three rows are 6 values. In column-major order they go at the end, so
    // the first six columns keep their places.
    values.insert(values.end(), 6, nan);
    return standin::matrix(3, 8, values);
  };
  inputs.S = widened(problem.S);
  const std::vector<double> fromWide = call(inputs);
  EXPECT_TRUE(identicalBits(fromWide, expected));
  // Equal results could both be NaN, so this also shows that no NaN from the extra columns, or
  // from the problem itself, reached the direction.
  for (double value : fromWide) EXPECT_TRUE(std::isfinite(value));
}

TEST(QuadsweepEntry, NoRowsGiveAnEmptyDirectionAndNoDraw) {
  // With p = 0 the block count cannot be found as N / p, although S has three columns. Each of the
  // other inputs may then be empty, because p^2*K and p^2 are both 0.
  const Inputs inputs = {standin::matrix(0, 3, {}), standin::empty(), standin::empty(), standin::empty(),
                         standin::empty(),          standin::empty(), standin::empty(), nullptr};
  std::srand(8);
  const std::vector<Array> outputs = standin::call(1, inputs.list());
  EXPECT_EQ(mxGetM(outputs[0].get()), 0u);
  EXPECT_EQ(mxGetN(outputs[0].get()), 0u);
  EXPECT_EQ(drawsSince(8), 0);
}

// p = 1, K = 1, X = 1: a covered entry moves to -0.5 (a = 1, b = 1.5 - 1,
// z = 1 > beta), an uncovered one divides by a = 0 and turns NaN.
TEST(QuadsweepEntry, MaskValuesAboveZeroCover) {
  struct Case {
    const char* name;
    double value;
    ArrayClass arrayClass;
    bool covers;
  };
  // The rule is "greater than zero", not "non-zero": -1, -Inf and NaN would cover under a test
  // against 0. Nor is it a conversion to an integer, which would turn 1e-300 into 0 and lose a
  // covering value.
  const std::vector<Case> cases = {
      {"1e-300", 1e-300, ArrayClass::doubleClass, true},
      {"2", 2.0, ArrayClass::doubleClass, true},
      {"Inf", inf, ArrayClass::doubleClass, true},
      {"0", 0.0, ArrayClass::doubleClass, false},
      {"-0", -0.0, ArrayClass::doubleClass, false},
      {"-1", -1.0, ArrayClass::doubleClass, false},
      {"-Inf", -inf, ArrayClass::doubleClass, false},
      {"NaN", nan, ArrayClass::doubleClass, false},
      {"logical true", 1.0, ArrayClass::logicalClass, true},
      {"logical false", 0.0, ArrayClass::logicalClass, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Inputs inputs = {standin::scalar(1.5),
                           standin::scalar(0),
                           standin::makeArray({1, 1}, {c.value}, {c.arrayClass}),
                           standin::scalar(1e-6),
                           standin::scalar(1),
                           standin::scalar(1),
                           standin::scalar(1),
                           nullptr};
    const std::vector<double> D = call(inputs);
    // NaN equals nothing, so the uncovered branch has to ask isnan; the value is printed if it
    // turns out to be a number.
    if (c.covers) {
      EXPECT_EQ(D[0], -0.5);
    } else {
      EXPECT_TRUE(std::isnan(D[0])) << D[0];
    }
  }
}

TEST(QuadsweepEntry, SweepCountOfAnyNumericClassIsTruncatedTowardZeroAndDefaultsToThree) {
  struct Case {
    const char* name;
    Array sweeps;
    int sweepsRun;
  };
  const auto ofClass = [](double value, ArrayClass arrayClass) {
    return standin::makeArray({1, 1}, {value}, {arrayClass});
  };
  // Neither this array nor the loop variable is const, because each sweeps array is moved into the
  // inputs of its call. A case can therefore be used once.
  Case cases[] = {
      {"2.9", standin::scalar(2.9), 2},
      {"3.999", standin::scalar(3.999), 3},
      {"1", standin::scalar(1), 1},
      {"0", standin::scalar(0), 0},
      {"-0", standin::scalar(-0.0), 0},
      {"empty", standin::empty(), 3},
      {"empty int32", standin::makeArray({0, 0}, {}, {ArrayClass::int32Class}), 3},
      {"int32 3", ofClass(3, ArrayClass::int32Class), 3},
      {"uint8 2", ofClass(2, ArrayClass::uint8Class), 2},
      {"single 2.5", ofClass(2.5, ArrayClass::singleClass), 2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs inputs = knownProblem();
    inputs.sweeps = std::move(c.sweeps);
    // The call seeds the generator itself, so the draws can be counted from 11 without a
    // std::srand here.
    inputs.seed = standin::scalar(11);
    const std::vector<double> D = call(inputs);
    // The draw count is what reveals the number of sweeps, since the direction is already final
    // after the first one. For 2.9 the count is 3 * 2 = 6, for an empty input 3 * 3 = 9.
    EXPECT_EQ(drawsSince(11), knownActiveCount * c.sweepsRun);
    // With no sweep the direction keeps its starting value, zero in all four entries.
    EXPECT_EQ(D, c.sweepsRun == 0 ? std::vector<double>(4, 0.0) : knownDirection);
  }
}

TEST(QuadsweepEntry, ToleranceHasNoEffect) {
  Inputs inputs = randomInputs(6);
  // The same seed for each call leaves the tolerance as the one thing that changes between them.
  inputs.seed = standin::scalar(5);
  const std::vector<double> reference = call(inputs);
  const std::vector<std::pair<const char*, Array>> tolerances = [] {
    std::vector<std::pair<const char*, Array>> list;
    list.emplace_back("empty", standin::empty());
    list.emplace_back("NaN", standin::scalar(nan));
    list.emplace_back("-1", standin::scalar(-1));
    list.emplace_back("a vector", standin::matrix(1, 3, {1, 2, 3}));
    return list;
  }();
  for (const auto& [name, tol] : tolerances) {
    SCOPED_TRACE(name);
    // The listed array is const and stays in the list, so the inputs get a new one with the same
    // shape and values.
    inputs.tol = standin::makeArray({mxGetM(tol.get()), mxGetN(tol.get())}, standin::values(tol.get()));
    EXPECT_TRUE(identicalBits(call(inputs), reference));
  }
}

TEST(QuadsweepEntry, SeedFixesTheBitsAndWithoutItTheProcessSequenceContinues) {
  // 10 active entries times 3 sweeps, so 30 draws per call.
  const int drawsPerCall = randomActiveCount * 3;
  Inputs seeded = randomInputs(8);
  seeded.seed = standin::scalar(2024);
  // An unrelated state, so that finding the generator 30 draws past 2024 proves the seed replaced
  // it.
  std::srand(999);
  const std::vector<double> withSeed = call(seeded);
  EXPECT_EQ(drawsSince(2024), drawsPerCall);
  std::srand(5);
  EXPECT_TRUE(identicalBits(call(seeded), withSeed));

  seeded.seed = standin::scalar(2025);
  // This needs a problem whose entries interact through W, so that the visiting order shows in the
  // last bits. In knownProblem all seeds would give the same direction.
  EXPECT_FALSE(identicalBits(call(seeded), withSeed));

  // Without a seed the call draws from wherever the process left the generator.
  Inputs unseeded = randomInputs(8);
  // Seeding the process by hand and passing no seed must equal passing 2024: the seed input does
  // the same as std::srand.
  std::srand(2024);
  EXPECT_TRUE(identicalBits(call(unseeded), withSeed));
  // This call starts at draw 30 of the sequence, where the one before it stopped, so its order and
  // its bits differ. Together they account for 60 draws.
  const std::vector<double> continued = call(unseeded);
  EXPECT_FALSE(identicalBits(continued, withSeed));
  EXPECT_EQ(drawsSince(2024), 2 * drawsPerCall);

  // An empty seed is no seed.
  unseeded.seed = standin::empty();
  // drawsSince has moved the generator, so it must be seeded again before the comparison.
  std::srand(2024);
  EXPECT_TRUE(identicalBits(call(unseeded), withSeed));

  // The ends of the range.
  for (double edge : {0.0, 4294967295.0}) {
    SCOPED_TRACE(edge);
    seeded.seed = standin::scalar(edge);
    const std::vector<double> first = call(seeded);
    EXPECT_EQ(drawsSince(static_cast<unsigned>(edge)), drawsPerCall);
    EXPECT_TRUE(identicalBits(call(seeded), first));
  }
}

TEST(QuadsweepEntry, SeedOfAnyIntegerClassAndScalarLambdaForEveryEntry) {
  Inputs inputs = randomInputs(3);
  inputs.seed = standin::scalar(77);
  const std::vector<double> reference = call(inputs);
  for (const ArrayClass arrayClass : {ArrayClass::int32Class, ArrayClass::uint32Class, ArrayClass::uint8Class}) {
    // 77 fits all three classes, uint8 included, so the class alone varies.
    inputs.seed = standin::makeArray({1, 1}, {77}, {arrayClass});
    EXPECT_TRUE(exactbits::sameBits(call(inputs), reference)) << mxGetClassName(inputs.seed.get());
  }
  // One weight: the same bits as that weight written into every entry of every block.
  inputs.Lambda = standin::matrix(4, 12, std::vector<double>(48, 0.125));
  const std::vector<double> full = call(inputs);
  // The seed is still the 77 left by the loop above, so both calls visit the entries in the same
  // order.
  inputs.Lambda = standin::scalar(0.125);
  EXPECT_TRUE(exactbits::sameBits(call(inputs), full));
  // Guards against an empty comparison: if the weights had no effect, the scalar and the full
  // array would agree whatever was read.
  EXPECT_FALSE(exactbits::sameBits(full, reference));
}

TEST(QuadsweepEntry, RefusesBadCallsWithTheirIdentifiers) {
  // p = 2, K = 2 unless a case says otherwise: the stacks need 8 values, X 4.
  const Inputs good = {standin::matrix(2, 4, {1, 0, 0, 1, 2, 0, 0, 2}),
                       standin::matrix(2, 4, {0, 0, 0, 0, 0, 0, 0, 0}),
                       standin::matrix(2, 4, {1, 1, 1, 1, 1, 1, 1, 1}),
                       standin::scalar(1e-6),
                       standin::scalar(3),
                       standin::matrix(2, 2, {1, 0, 1, 1}),
                       standin::matrix(2, 4, {1, 0, 0, 1, 1, 0, 0, 1}),
                       standin::scalar(1)};
  // Replaces one input of the good call by position: 0 is S, 1 Lambda, 2 Mask, 3 tol, 4 sweeps, 5
  // X, 6 W, 7 the seed. The good call includes a seed so that slot 7 exists.
  const auto with = [&](int slot, const mxArray* input) {
    std::vector<const mxArray*> inputs = good.list();
    inputs[static_cast<std::size_t>(slot)] = input;
    return inputs;
  };
  // These 2 x 4 arrays have the right shape for a stack, so there the class or storage alone is at
  // fault. As X, sweeps or seed the shape is wrong too, and for X the expected identifier shows
  // that the class is checked before the size.
  const Array singleArray =
      standin::makeArray({2, 4}, std::vector<double>(8, 1.0), {ArrayClass::singleClass});
  const Array complexArray =
      standin::makeArray({2, 4}, std::vector<double>(8, 1.0), {ArrayClass::doubleClass, true});
  const Array sparseArray =
      standin::makeArray({2, 4}, std::vector<double>(8, 1.0), {ArrayClass::doubleClass, false, true});
  const Array int32Array = standin::makeArray({2, 4}, std::vector<double>(8, 1.0), {ArrayClass::int32Class});
  const Array charArray = standin::makeArray({1, 1}, {51.0}, {ArrayClass::charClass});
  const Array logicalArray =
      standin::makeArray({2, 4}, std::vector<double>(8, 1.0), {ArrayClass::logicalClass});
  // Mask accepts the logical class, so this one isolates sparse storage.
  const Array sparseLogical =
      standin::makeArray({2, 4}, std::vector<double>(8, 1.0), {ArrayClass::logicalClass, false, true});
  // One value fewer and, below, one more than the 8 of p^2*K, so both sides of the length check
  // are tried at its edge.
  const Array seven = standin::matrix(1, 7, std::vector<double>(7, 1.0));
  const Array nine = standin::matrix(1, 9, std::vector<double>(9, 1.0));
  const Array three = standin::matrix(1, 3, {1, 1, 1});
  // The right number of values for X in the wrong shape: a check of the count alone would accept
  // it.
  const Array fourInARow = standin::matrix(1, 4, {1, 0, 1, 1});
  const Array twoByThree = standin::matrix(2, 3, {1, 0, 1, 1, 0, 0});
  const Array tallS = standin::matrix(2, 1, {1, 1});
  const Array twoSweeps = standin::matrix(1, 2, {2, 9});
  // Index 6 is entry (0, 1) of the second block, and the NaN below at index 2 is entry (0, 1) of
  // the first. Both lie above the diagonal, where weights are checked.
  const Array negativeLambda = standin::matrix(2, 4, {0, 0, 0, 0, 0, 0, -1, 0});
  const Array nanLambda = standin::matrix(2, 4, {0, 0, nan, 0, 0, 0, 0, 0});
  const Array optionName = standin::text("Threads");
  // 4 * (2^29 + 1) values; 46341^2 values with no block; 2^32 + 1 blocks of 1 x 1.
  const Array overLimit = standin::hugeArray({2, (std::size_t{1} << 30) + 2});
  // 46341^2 is 2147488281, just above 2^31 = 2147483648, while 46340^2 is below it. With no
  // columns S is also too narrow, so this case fixes that the size is checked first.
  const Array squareOverLimit = standin::hugeArray({46341, 0});
  // Cut to 32 bits, 2^32 + 1 becomes 1 and would pass for a single block, so the limit has to be
  // tested at full width.
  const Array wrappingBlocks = standin::hugeArray({1, (std::size_t{1} << 32) + 1});

  struct BadCall {
    const char* name;
    int nlhs;
    // Borrowed pointers: the arrays they name have to live until the loop over the cases has run.
    std::vector<const mxArray*> inputs;
    const char* identifier;
  };
  std::vector<const mxArray*> sixInputs = good.list();
  sixInputs.resize(6);
  std::vector<const mxArray*> nineInputs = good.list();
  // Nine inputs, with a number where an option name would stand. The next two lists put a text
  // there instead, which is read as a name but not a known one, hence their different identifier.
  nineInputs.push_back(good.seed.get());
  std::vector<const mxArray*> optionAfterW = good.list();
  // The name takes the place of the seed and the value follows it, so an option may start directly
  // after W.
  optionAfterW[7] = optionName.get();
  optionAfterW.push_back(good.seed.get());
  std::vector<const mxArray*> optionAfterSeed = good.list();
  optionAfterSeed.push_back(optionName.get());
  optionAfterSeed.push_back(good.seed.get());
  std::vector<BadCall> cases = {
      {"three outputs", 3, good.list(), "quadsweep:tooManyOutputs"},
      {"no input", 1, {}, "quadsweep:wrongInputCount"},
      {"six inputs", 1, sixInputs, "quadsweep:wrongInputCount"},
      {"a ninth input that is no option name", 1, nineInputs, "quadsweep:invalidOption"},
      {"an option after W", 1, optionAfterW, "quadsweep:unknownOption"},
      {"an option after the seed", 1, optionAfterSeed, "quadsweep:unknownOption"},
      {"single S", 1, with(0, singleArray.get()), "quadsweep:invalidS"},
      {"logical S", 1, with(0, logicalArray.get()), "quadsweep:invalidS"},
      {"complex Lambda", 1, with(1, complexArray.get()), "quadsweep:invalidLambda"},
      {"int32 Mask", 1, with(2, int32Array.get()), "quadsweep:invalidMask"},
      {"complex Mask", 1, with(2, complexArray.get()), "quadsweep:invalidMask"},
      {"sparse logical Mask", 1, with(2, sparseLogical.get()), "quadsweep:invalidMask"},
      {"char tol", 1, with(3, charArray.get()), "quadsweep:invalidTol"},
      {"logical sweeps", 1, with(4, logicalArray.get()), "quadsweep:invalidSweeps"},
      {"int32 X", 1, with(5, int32Array.get()), "quadsweep:invalidX"},
      {"sparse W", 1, with(6, sparseArray.get()), "quadsweep:invalidW"},
      {"2 x 4 single seed", 1, with(7, singleArray.get()), "quadsweep:invalidSeed"},
      {"logical seed", 1, with(7, logicalArray.get()), "quadsweep:invalidSeed"},
      {"S with fewer columns than rows", 1, with(0, tallS.get()), "quadsweep:sTooNarrow"},
      {"p^2*K above 2^31", 1, with(0, overLimit.get()), "quadsweep:tooLarge"},
      {"p^2 above 2^31", 1, with(0, squareOverLimit.get()), "quadsweep:tooLarge"},
      {"2^32 + 1 blocks", 1, with(0, wrappingBlocks.get()), "quadsweep:tooLarge"},
      {"Lambda of 7 values", 1, with(1, seven.get()), "quadsweep:lambdaTooShort"},
      {"Mask of 7 values", 1, with(2, seven.get()), "quadsweep:maskTooShort"},
      {"X of 3 values", 1, with(5, three.get()), "quadsweep:xTooShort"},
      {"W of 7 values", 1, with(6, seven.get()), "quadsweep:wTooShort"},
      {"Lambda of 9 values", 1, with(1, nine.get()), "quadsweep:lambdaTooLong"},
      {"Mask of 9 values", 1, with(2, nine.get()), "quadsweep:maskTooLong"},
      {"W of 9 values", 1, with(6, nine.get()), "quadsweep:wTooLong"},
      {"X 1 x 4", 1, with(5, fourInARow.get()), "quadsweep:xWrongSize"},
      {"X 2 x 3", 1, with(5, twoByThree.get()), "quadsweep:xWrongSize"},
      {"negative Lambda", 1, with(1, negativeLambda.get()), "quadsweep:negativeLambda"},
      {"NaN Lambda", 1, with(1, nanLambda.get()), "quadsweep:nanLambda"},
      {"two sweep counts", 1, with(4, twoSweeps.get()), "quadsweep:invalidSweeps"},
  };
  // Owns the scalars made below. The cases keep raw pointers to them, which would dangle if the
  // scalars were temporaries.
  std::vector<Array> values;
  const auto addValueCase = [&](const char* name, int slot, double value, const char* identifier) {
    values.push_back(standin::scalar(value));
    cases.push_back({name, 1, with(slot, values.back().get()), identifier});
  };
  addValueCase("NaN sweeps", 4, nan, "quadsweep:invalidSweeps");
  addValueCase("Inf sweeps", 4, inf, "quadsweep:invalidSweeps");
  addValueCase("-Inf sweeps", 4, -inf, "quadsweep:invalidSweeps");
  // One more than the largest 32-bit signed integer, 2147483647.
  addValueCase("2^31 sweeps", 4, 2147483648.0, "quadsweep:invalidSweeps");
  addValueCase("-1 sweeps", 4, -1.0, "quadsweep:invalidSweeps");
  // Truncation would make this 0, a valid count, so the value has to be judged before it is
  // truncated. The same holds for 1e-6 and 0.999 below: between 0 and 1 nothing is accepted.
  addValueCase("-0.5 sweeps", 4, -0.5, "quadsweep:invalidSweeps");
  addValueCase("a tolerance as sweeps", 4, 1e-6, "quadsweep:invalidSweeps");
  addValueCase("0.999 sweeps", 4, 0.999, "quadsweep:invalidSweeps");
  addValueCase("negative seed", 7, -1.0, "quadsweep:invalidSeed");
  // Unlike a sweep count, a seed is not truncated: a fraction is refused.
  addValueCase("fractional seed", 7, 1.5, "quadsweep:invalidSeed");
  // The first value past the range; reduced to 32 bits it would silently become seed 0.
  addValueCase("seed 2^32", 7, 4294967296.0, "quadsweep:invalidSeed");
  addValueCase("NaN seed", 7, nan, "quadsweep:invalidSeed");
  const Array twoSeeds = standin::matrix(1, 2, {1, 2});
  cases.push_back({"two seeds", 1, with(7, twoSeeds.get()), "quadsweep:invalidSeed"});

  for (const BadCall& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(standin::errorIdentifier(c.nlhs, c.inputs), c.identifier);
  }
  // The process goes on computing.
  EXPECT_EQ(standin::errorIdentifier(0, good.list()), "no error");
}

TEST(QuadsweepEntry, MessagesNameTheInputsAndWhatWasExpected) {
  const Inputs inputs = knownProblem();
  // A call that is accepted returns "no error", so a missing refusal shows up as a plain text
  // mismatch.
  const auto messageOf = [](const std::vector<const mxArray*>& list) -> std::string {
    try {
      standin::call(1, list);
    } catch (const HostError& error) {
      return error.what();
    }
    return "no error";
  };
  std::vector<const mxArray*> six = inputs.list();
  six.resize(6);
  EXPECT_EQ(messageOf(six),
            "expected 7 inputs (S, Lambda, Mask, tol, sweeps, X, W) and an optional seed, got 6");
  std::vector<const mxArray*> list = inputs.list();
  const Array three = standin::matrix(3, 1, {1, 1, 1});
  list[6] = three.get();
  EXPECT_EQ(messageOf(list), "W must hold p^2*K = 4 values, got 3");
  // W is still the bad array from the step before, so this also fixes the order: Lambda is
  // reported ahead of W.
  list[1] = three.get();
  EXPECT_EQ(messageOf(list), "Lambda must hold p^2*K = 4 values (or one for every entry), got 3");
  list = inputs.list();
  // Three values are too few as well as the wrong shape; the message gives the shape in either
  // case.
  list[5] = three.get();
  EXPECT_EQ(messageOf(list), "X must be p x p = 2 x 2, got a 3x1 double array");
  const Array charMask = standin::makeArray({2, 2}, {1, 1, 1, 1}, {ArrayClass::charClass});
  list = inputs.list();
  list[2] = charMask.get();
  EXPECT_EQ(messageOf(list), "Mask must be a real, dense double or logical array, got a 2x2 char array");
  const Array tall = standin::matrix(3, 2, {1, 1, 1, 1, 1, 1});
  list = inputs.list();
  list[0] = tall.get();
  EXPECT_EQ(messageOf(list), "S must be p x (p*K) with at least one block, so at least p = 3 columns, got 3 x 2");
  // Column-major, so -0.25 is in the first row and second column. The message counts rows, columns
  // and blocks from 1, as the host's users do.
  const Array negative = standin::matrix(2, 2, {0.5, 0, -0.25, 1});
  list = inputs.list();
  list[1] = negative.get();
  EXPECT_EQ(messageOf(list), "Lambda must be non-negative and not NaN, got -0.25 at (1, 2) of block 1");
  const Array tolerance = standin::scalar(1e-6);
  list = inputs.list();
  list[4] = tolerance.get();
  EXPECT_EQ(messageOf(list),
            "sweeps must be 0 or a count from 1 to below 2^31 (truncated toward zero), got 1e-06 (a tolerance in "
            "the sweeps slot?)");
}

TEST(QuadsweepEntry, EachFailedHeapRequestIsOutOfMemoryOrTheHostsOwn) {
  const Inputs inputs = knownProblem();
  // The call layer's view of the inputs, the mask bytes, the work blocks and
  // the active list.
  EXPECT_EQ(testsupport::countOutOfMemoryErrors(inputs.list(), "quadsweep:outOfMemory"), 4);
  // After the failed calls the same inputs must still give the full result, so a failure leaves
  // nothing behind that changes a later call.
  EXPECT_EQ(call(inputs), knownDirection);
}

}  // namespace
