/*
 * Turns a host call's arguments into a Problem and Options, runs the solver on them, and turns its
 * results, progress and exceptions into what the host reports. check has to succeed before run: it
 * settles p and K from S first, since later checks measure their arrays against them, and it stops
 * at the first refusal. CheckedCall carries the state between the two, with pointers that lead
 * into the host's arrays or into its own vectors, so both must outlive run. The Info records that
 * run fills go to resultOf, while failureOf translates an exception that ended a solve.
 */
#include "covariance_call.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <thread>
#include <typeinfo>

namespace covariance {

namespace {

using calls::Array;
using calls::Failure;
using calls::Fault;

constexpr calls::Parameter positional[positionalCount] = {
    {"S", "S"},
    {"Lambda", "Lambda"},
};

// Only the defaults of the scalars are read from here; the others are the
// solver's own (Options, SweepSchedule).
const calls::Parameter options[optionCount] = {
    {"PenalizeDiagonal", "penalize_diagonal", calls::Kind::flag, 0, 1, 1},
    {"Tolerance", "tolerance", calls::Kind::real, 0, INFINITY, Options{}.tolerance},
    {"MaxIterations", "max_iterations", calls::Kind::count, 0, INT32_MAX, static_cast<double>(Options{}.maxIterations)},
    {"X0", "X0"},
    {"W0", "W0"},
    {"Sweeps", "sweeps"},
    {"Verbose", "verbose", calls::Kind::flag, 0, 1, 0},
    {"Seed", "seed", calls::Kind::count, 0, UINT32_MAX, static_cast<double>(Options{}.seed)},
    // 0 is one per core, as everywhere; more than 4096 is almost surely a mistake.
    {"Threads", "threads", calls::Kind::count, 0, 4096, static_cast<double>(Options{}.threads)},
    {"Observed", "observed"},
    {"Screen", "screen", calls::Kind::flag, 0, 1, Options{}.screen ? 1.0 : 0.0},
    {"Weights", "weights"},
};

// Largest |A(i,j) - A(j,i)| against the largest |A(i,j)|, per p x p slice.
bool isSymmetric(const double* A, std::int32_t p, std::int32_t slices) {
  // The values must already be known to be finite: fmax drops a NaN operand, so a slice with NaN
  // entries could pass as symmetric. Callers therefore test finiteness first.
  for (std::int32_t t = 0; t < slices; ++t) {
    const double* a = A + static_cast<std::size_t>(t) * p * p;
    double largest = 0.0, asymmetry = 0.0;
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i <= j; ++i) {
        largest = std::fmax(largest, std::fabs(a[i + static_cast<std::size_t>(j) * p]));
        asymmetry = std::fmax(asymmetry,
                              std::fabs(a[i + static_cast<std::size_t>(j) * p] - a[j + static_cast<std::size_t>(i) * p]));
      }
    }
    // The tolerance is relative to the slice's own largest entry, so scaling a slice does not
    // change the verdict, and one slice's large values cannot hide asymmetry in another. A slice
    // of zeros passes, as 0 <= 0.
    if (!(asymmetry <= asymmetryTolerance * largest)) return false;
  }
  return true;
}

// Covers the gap that isSymmetric leaves for NaN and infinity. A count of 0 gives true.
bool allFinite(const double* values, std::uint64_t count) {
  for (std::uint64_t k = 0; k < count; ++k) {
    if (!std::isfinite(values[k])) return false;
  }
  return true;
}

// A cell array of K p x p matrices is copied into one p x p x K stack.
Failure checkCellOfS(CheckedCall* checked, const calls::Call& call, const Array& S) {
  // For a cell array the element count is the number of data sets.
  const std::uint64_t K = S.count;
  if (K == 0) return call.refusePositional(argumentS, "%s", "must hold at least one matrix, got an empty cell array");
  std::uint64_t p = 0;
  for (std::uint64_t t = 0; t < K; ++t) {
    const Array& slice = S.cells[t];
    // The first cell only has to be square and thereby sets p; each later one must match it. Cells
    // of 4x4, 4x4 and 5x5 are refused at the third, which the message calls cell 3, counting from
    // 1.
    if (!slice.isRealDenseDouble() || !slice.isMatrix() || slice.rows() != slice.columns() ||
        (t > 0 && slice.rows() != p)) {
      return call.refusePositional(
          argumentS, "must be a cell array of real, dense p x p double matrices of one size; cell %" PRIu64 " is %s",
          t + 1, calls::describe(slice).text);
    }
    p = slice.rows();
  }
  // Checked before the casts to 32 bits and before the allocation, so neither sees an oversized
  // stack.
  if (p * p * K >= calls::sizeLimit) {
    return call.fail(Fault::value, "tooLarge", "S must have fewer than 2^31 elements in all, got %s",
                     calls::describe(S).text);
  }
  checked->problem.p = static_cast<std::int32_t>(p);
  checked->problem.K = static_cast<std::int32_t>(K);
  checked->stackedS.resize(p * p * K);
  // Block t starts at t * p * p: with p = 3 the second matrix fills elements 9 to 17. Copying is
  // needed because the cells are separate arrays, while the solver reads the K blocks from one
  // pointer.
  for (std::uint64_t t = 0; t < K; ++t) {
    const double* values = S.cells[t].doubles;
    std::copy(values, values + p * p, checked->stackedS.begin() + static_cast<std::ptrdiff_t>(t * p * p));
  }
  // The problem now points into stackedS, which must not be resized or destroyed while the problem
  // is in use.
  checked->problem.S = checked->stackedS.data();
  return {};
}

// A numeric array is used where it lies, without a copy; only the cell form needs its own storage.
// Values are not looked at yet, because which of them matter depends on the Observed option, read
// later.
Failure checkS(CheckedCall* checked, const calls::Call& call) {
  const Array& S = call.positional(argumentS);
  if (S.type == Array::Type::cell) return checkCellOfS(checked, call, S);
  if (!S.isRealDenseDouble() || S.dimensionCount > 3 || S.dimensions[0] != S.dimensions[1]) {
    return call.refusePositionalType(argumentS,
                                     "must be a real, dense p x p double matrix, p x p x K array or cell array of K "
                                     "p x p matrices, got %s",
                                     calls::describe(S).text);
  }
  const std::uint64_t p = S.dimensions[0];
  // A plain matrix is one data set; a 5x5x3 array gives p = 5 and K = 3.
  const std::uint64_t K = S.dimensionCount == 3 ? S.dimensions[2] : 1;
  if (K == 0 || p * p * K >= calls::sizeLimit) {
    return call.fail(Fault::value, "tooLarge", "S must have at least one slice and fewer than 2^31 elements, got %s",
                     calls::describe(S).text);
  }
  checked->problem.p = static_cast<std::int32_t>(p);
  checked->problem.K = static_cast<std::int32_t>(K);
  checked->problem.S = S.doubles;
  return {};
}

// Decides between one solve with a full penalty matrix and a path of scalar penalties. It compares
// shapes with p, so checkS has to run first.
Failure checkLambda(CheckedCall* checked, const calls::Call& call) {
  const Array& Lambda = call.positional(argumentLambda);
  const std::uint64_t count = Lambda.count;
  const std::uint64_t p = static_cast<std::uint64_t>(checked->problem.p);
  const bool matrix = Lambda.isMatrix() && Lambda.rows() == p && Lambda.columns() == p;
  if (!Lambda.isRealDenseDouble()) {
    return call.refusePositionalType(argumentLambda,
                                     "must be a non-negative scalar, a decreasing vector of them or a p x p matrix, "
                                     "got %s",
                                     calls::describe(Lambda).text);
  }
  // A matrix of the wrong shape is refused here, as it is neither p x p nor a vector.
  if (count == 0 || !(matrix || Lambda.isVector())) {
    return call.refusePositional(argumentLambda,
                                 "must be a non-negative scalar, a decreasing vector of them or a p x p matrix, got %s",
                                 calls::describe(Lambda).text);
  }
  const double* values = Lambda.doubles;
  for (std::uint64_t k = 0; k < count; ++k) {
    // Written as a negated comparison so that NaN, for which >= is false, is refused too; the
    // second test catches positive infinity.
    if (!(values[k] >= 0.0) || !std::isfinite(values[k])) {
      return call.refusePositional(argumentLambda, "must be finite and non-negative, got %s",
                                   calls::formatNumber(values[k]).text);
    }
  }
  // Kept apart from problem.Lambda, which stays unset until run knows whether to pass this matrix
  // on or to hand the values to solvePath.
  checked->Lambda = values;
  // For p = 3, a 3x3 array is a penalty matrix and a vector of 3 values is a path of three solves.
  // With p = 1 a 1x1 array fits both readings and is taken as a path of length 1.
  checked->path = !matrix || p == 1;
  if (checked->path) {
    if (count >= calls::sizeLimit) return call.refusePositional(argumentLambda, "%s", "must hold fewer than 2^31 values");
    checked->pathLength = static_cast<std::int32_t>(count);
    // Equal neighbours are accepted: 0.5, 0.5, 0.1 passes, while 0.1, 0.5 is refused and the
    // message names 0.5.
    for (std::uint64_t k = 1; k < count; ++k) {
      if (!(values[k] <= values[k - 1])) {
        return call.refusePositional(argumentLambda, "must decrease along a path, got %s after a smaller value",
                                     calls::formatNumber(values[k]).text);
      }
    }
  } else if (!isSymmetric(values, checked->problem.p, 1)) {
    // The solver takes the lower triangle as a mirror of the upper, so an asymmetric matrix would
    // otherwise have half its values ignored silently. The loop above has already ruled out NaN
    // and infinity.
    return call.refusePositional(argumentLambda, "%s", "must be symmetric");
  }
  return {};
}

// A real dense double array of rows x columns (a p x p x K array reads as p x pK).
Failure readMatrix(const double** values, const calls::Call& call, int option, std::uint64_t rows,
                   std::uint64_t columns) {
  // The option is dereferenced at once, so callers must have established with given() that it is
  // present.
  const Array& array = *call.option(option);
  // The three-dimensional form is accepted when its last two sizes multiply to the wanted columns:
  // for p = 5 and K = 3, W0 may be 5x15 or 5x5x3. Both have the same column-major layout, so the
  // pointer serves either way.
  const bool shaped = (array.isMatrix() && array.rows() == rows && array.columns() == columns) ||
                      (array.dimensionCount == 3 && array.dimensions[0] == rows &&
                       array.dimensions[1] * array.dimensions[2] == columns);
  if (!array.isRealDenseDouble() || !shaped) {
    return call.refuseOption(option, "must be a real, dense %" PRIu64 "x%" PRIu64 " double matrix, got %s", rows,
                             columns, calls::describe(array).text);
  }
  *values = array.doubles;
  return {};
}

// Overwrites the schedule only after the whole option has been validated; an absent option leaves
// the defaults. With the default first of 1 and growth of 2, a single value of 4 allows 1, 3, 4, 4
// sweeps in successive iterations.
Failure checkSweeps(SweepSchedule* schedule, const calls::Call& call) {
  if (!call.given(optionSweeps)) return {};
  const Array& sweeps = *call.option(optionSweeps);
  const std::uint64_t n = sweeps.count;
  // A null v marks a wrong type and makes valid false below, so no element is read through it.
  const double* v = sweeps.isRealDenseDouble() ? sweeps.doubles : nullptr;
  bool valid = v != nullptr && (n == 1 || n == 3);
  // The bound of 1e6 and the whole-number test make the later casts to 32-bit integers exact. NaN
  // fails the comparisons. The loop ends at the first bad value.
  for (std::uint64_t k = 0; valid && k < n; ++k) valid = v[k] >= 0.0 && v[k] <= 1e6 && v[k] == std::floor(v[k]);
  if (valid && n == 1) valid = v[0] >= 1.0;
  // Growth, the middle value, may be 0, which keeps the budget at its first value throughout.
  if (valid && n == 3) valid = v[0] >= 1.0 && v[2] >= v[0];
  if (!valid) {
    return call.refuseOption(optionSweeps,
                             "must be the most sweeps per direction, at least 1, or [first growth most] with 1 <= "
                             "first <= most (integers up to 1e6), got %s",
                             calls::describe(sweeps).text);
  }
  if (n == 1) {
    schedule->maxSweeps = static_cast<std::int32_t>(v[0]);
    // Keeps first <= most, the relation that the three-value form demands of the caller.
    if (schedule->firstSweeps > schedule->maxSweeps) schedule->firstSweeps = schedule->maxSweeps;
  } else {
    schedule->firstSweeps = static_cast<std::int32_t>(v[0]);
    schedule->sweepGrowth = static_cast<std::int32_t>(v[1]);
    schedule->maxSweeps = static_cast<std::int32_t>(v[2]);
  }
  return {};
}

// Converts the mask to one byte per entry, column t for data set t, whether it came as logicals or
// doubles. Without the option problem.observed is left alone, and its default of null means that
// everything is observed.
Failure checkObserved(CheckedCall* checked, const calls::Call& call) {
  if (!call.given(optionObserved)) return {};
  const std::uint64_t p = static_cast<std::uint64_t>(checked->problem.p);
  const std::uint64_t K = static_cast<std::uint64_t>(checked->problem.K);
  const Array& observed = *call.option(optionObserved);
  const bool logical = observed.type == Array::Type::logical && !observed.isSparse && observed.logicals != nullptr;
  if ((!logical && !observed.isRealDenseDouble()) || !observed.isMatrix() || observed.rows() != p ||
      observed.columns() != K) {
    return call.refuseOption(optionObserved,
                             "must be a p x K logical matrix (p = %" PRIu64 " variables, K = %" PRIu64
                             " data sets), got %s",
                             p, K, calls::describe(observed).text);
  }
  checked->observed.resize(p * K);
  for (std::uint64_t k = 0; k < p * K; ++k) {
    const double value = logical ? observed.logicals[k] : observed.doubles[k];
    // NaN differs from both 0 and 1, so it is refused here as well.
    if (value != 0.0 && value != 1.0) {
      return call.refuseOption(optionObserved, "must hold only 0 and 1, got %s", calls::formatNumber(value).text);
    }
    checked->observed[k] = value != 0.0;
  }
  // Each row needs at least one set bit, since a variable seen by no data set would have no
  // covariance data at all. The message numbers the variable from 0 for Python and from 1
  // otherwise.
  for (std::uint64_t i = 0; i < p; ++i) {
    bool seen = false;
    for (std::uint64_t t = 0; t < K; ++t) seen = seen || checked->observed[i + t * p] != 0;
    if (!seen) {
      return call.refuseOption(optionObserved, "must observe every variable; variable %" PRIu64 " is in no data set",
                               i + (call.spelling() == calls::Spelling::python ? 0 : 1));
    }
  }
  // Set only once the mask has passed, and pointing into checked->observed, which must then keep
  // its storage.
  checked->problem.observed = checked->observed.data();
  return {};
}

// K weights of the data sets' terms, each finite and non-negative.
Failure checkWeights(CheckedCall* checked, const calls::Call& call) {
  if (!call.given(optionWeights)) return {};
  const std::uint64_t K = static_cast<std::uint64_t>(checked->problem.K);
  const Array& weights = *call.option(optionWeights);
  if (!weights.isRealDenseDouble() || !weights.isVector() || weights.count != K) {
    return call.refuseOption(optionWeights, "must be a vector of K = %" PRIu64 " weights, one per data set, got %s",
                             K, calls::describe(weights).text);
  }
  // The weights are copied before their values are checked, because validWeights works on the
  // plain array. It is the solver's own rule, so a vector accepted here is not refused by solve
  // for its weights.
  checked->weights.assign(weights.doubles, weights.doubles + K);
  if (!validWeights(checked->weights.data(), checked->problem.K)) {
    return call.refuseOption(optionWeights, "%s", "must hold finite, non-negative values");
  }
  checked->problem.weights = checked->weights.data();
  return {};
}

// Reads the options in a fixed order, so a call with several bad ones reports the first in this
// order. It needs p and K for the shapes of X0, W0, Weights and Observed.
Failure checkOptions(CheckedCall* checked, const calls::Call& call) {
  Options& o = checked->options;
  const std::uint64_t p = static_cast<std::uint64_t>(checked->problem.p);
  const std::uint64_t K = static_cast<std::uint64_t>(checked->problem.K);
  if (Failure f = call.readFlag(optionPenalizeDiagonal, &checked->penalizeDiagonal)) return f;
  if (Failure f = call.readReal(optionTolerance, &o.tolerance)) return f;
  // Shared by the three count options below, each of which is narrowed right after its read. Those
  // casts rely on the ranges in the options table, such as INT32_MAX for MaxIterations.
  std::uint64_t count = 0;
  if (Failure f = call.readCount(optionMaxIterations, &count)) return f;
  o.maxIterations = static_cast<std::int32_t>(count);
  if (call.given(optionX0)) {
    if (Failure f = readMatrix(&o.X0, call, optionX0, p, p)) return f;
    // The order matters: isSymmetric is reached only when allFinite has passed. Positive
    // definiteness is not tested here; the solver reports that by throwing InvalidStart.
    if (!allFinite(o.X0, p * p) || !isSymmetric(o.X0, checked->problem.p, 1)) {
      return call.refuseOption(optionX0, "%s", "must be finite and symmetric");
    }
  }
  if (call.given(optionW0)) {
    // W0 alone is refused, as there would be no X0 for it to be the inverse of.
    if (!call.given(optionX0)) return call.refuseOption(optionW0, "%s", "needs X0, whose inverse it is");
    if (Failure f = readMatrix(&o.W0, call, optionW0, p, p * K)) return f;
  }
  if (Failure f = checkSweeps(&o.sweeps, call)) return f;
  if (Failure f = call.readFlag(optionVerbose, &checked->verbose)) return f;
  if (Failure f = call.readCount(optionSeed, &count)) return f;
  o.seed = static_cast<std::uint32_t>(count);
  if (Failure f = call.readCount(optionThreads, &count)) return f;
  // hardware_concurrency may return 0 when the number of cores is unknown; the max turns that into
  // one thread.
  o.threads = count > 0 ? static_cast<std::int32_t>(count)
                        : static_cast<std::int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  if (Failure f = call.readFlag(optionScreen, &o.screen)) return f;
  // The solver's messages count variables as the host does.
  o.firstIndex = call.spelling() == calls::Spelling::python ? 0 : 1;
  if (Failure f = checkWeights(checked, call)) return f;
  return checkObserved(checked, call);
}

// S's entries that its data set observes must be finite and symmetric.
Failure checkValuesOfS(const CheckedCall& checked, const calls::Call& call) {
  // Runs after checkOptions because it needs the observation mask. Applied earlier, it would
  // refuse an S that holds NaN only at pairs its data set does not observe.
  const std::int32_t p = checked.problem.p;
  const std::uint8_t* observed = checked.problem.observed;
  for (std::int32_t t = 0; t < checked.problem.K; ++t) {
    const double* St = checked.problem.S + static_cast<std::size_t>(t) * p * p;
    const std::uint8_t* seen = observed == nullptr ? nullptr : observed + static_cast<std::size_t>(t) * p;
    double largest = 0.0, asymmetry = 0.0;
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i <= j; ++i) {
        // Skips a pair unless both variables are observed. If a set observes variables 0 and 2 of
        // three, only entries (0,0), (0,2) and (2,2) and their mirrors are read.
        if (seen != nullptr && !(seen[i] && seen[j])) continue;
        const double a = St[i + static_cast<std::size_t>(j) * p], b = St[j + static_cast<std::size_t>(i) * p];
        if (!std::isfinite(a) || !std::isfinite(b)) {
          // Reports whichever of the two mirrored entries is not finite, taking the upper one when
          // both are bad.
          return call.refusePositional(argumentS, "must be finite where its data set observes both variables, got %s",
                                       calls::formatNumber(std::isfinite(a) ? b : a).text);
        }
        largest = std::fmax(largest, std::fabs(a));
        asymmetry = std::fmax(asymmetry, std::fabs(a - b));
      }
    }
    // Judged per data set over its observed entries only, so a large unobserved value cannot
    // loosen the tolerance. A set that observes nothing leaves both maxima at 0 and passes.
    if (!(asymmetry <= asymmetryTolerance * largest)) return call.refusePositional(argumentS, "%s", "must be symmetric");
  }
  return {};
}

}  // namespace

const calls::Function callDescription = {"sparse_inverse_covariance", positional, positionalCount, options,
                                         optionCount, "X, W and info", 3};

// The sequence is a chain of dependencies: S gives p and K, Lambda and the options are measured
// against them, and the values of S need the mask that the options supply.
Failure check(CheckedCall* checked, const calls::Call& call) {
  if (Failure f = checkS(checked, call)) return f;
  if (Failure f = checkLambda(checked, call)) return f;
  if (Failure f = checkOptions(checked, call)) return f;
  return checkValuesOfS(*checked, call);
}

// For a path, X, W and infos must have room for pathLength consecutive results; otherwise for one.
// Exceptions from the solver pass through to the caller, for failureOf to translate.
void run(double* X, double* W, Info* infos, CheckedCall& checked) {
  // A local copy, so that the pointer to the temporary penalty matrix set below does not remain in
  // checked after this function returns.
  Problem problem = checked.problem;
  if (checked.path) {
    solvePath(X, W, infos, problem, checked.Lambda, checked.pathLength, checked.penalizeDiagonal, checked.options);
    return;
  }
  const std::int32_t p = problem.p;
  // Copied because the diagonal may be cleared and the caller's matrix must stay unchanged. On a
  // path solvePath takes penalizeDiagonal itself, so this step is not needed there.
  std::vector<double> Lambda(checked.Lambda, checked.Lambda + static_cast<std::size_t>(p) * p);
  if (!checked.penalizeDiagonal) {
    for (std::int32_t i = 0; i < p; ++i) Lambda[i + static_cast<std::size_t>(i) * p] = 0.0;
  }
  problem.Lambda = Lambda.data();
  infos[0] = solve(X, W, problem, checked.options);
}

// Tests run from the specific type to the general: InvalidStart derives from
// std::invalid_argument, so testing that base first would report a bad X0 under the general
// identifier.
calls::Failure failureOf(const std::exception& error) {
  const char* module = callDescription.module;
  char identifier[64];
  auto named = [&](const char* reason) {
    std::snprintf(identifier, sizeof identifier, "%s:%s", module, reason);
    return identifier;
  };
  if (dynamic_cast<const Interrupted*>(&error) != nullptr) {
    return calls::failure(Fault::failed, named("interrupted"), "interrupted by the user (Ctrl-C)");
  }
  if (dynamic_cast<const InvalidStart*>(&error) != nullptr) {
    // The exception's text goes in as an argument to "%s", not as the format, so a percent sign in
    // it is printed as it stands.
    return calls::failure(Fault::value, named("invalidX0"), "%s", error.what());
  }
  if (dynamic_cast<const std::invalid_argument*>(&error) != nullptr) {
    return calls::failure(Fault::value, named("invalidArgument"), "%s", error.what());
  }
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
    return calls::failure(Fault::memory, named("outOfMemory"), "out of memory for the solver's work arrays");
  }
  // A worker thread that the system refused to start.
  return calls::failure(Fault::failed, named("failed"), "the solve failed: %s", error.what());
}

// The column widths and gaps repeat those of progressLine; a change to one needs the same change
// in the other to keep the table aligned.
std::string progressHeader() {
  char text[160];
  std::snprintf(text, sizeof text, "%5s %6s %5s  %22s  %10s  %9s  %6s  %8s  %8s\n", "comp", "size", "iter",
                "objective", "optimality", "active", "sweeps", "step", "seconds");
  return text;
}

std::string progressLine(const Progress& line) {
  char text[160];
  // The component is shown counting from 1 for every host, unlike variable numbers in messages. At
  // the nominal widths a line takes 94 characters with its newline, well within the buffer; an
  // objective or optimality that was not evaluated prints as NaN.
  std::snprintf(text, sizeof text, "%5d %6d %5d  %22.15e  %10.3e  %9" PRId64 "  %6d  %8.2e  %8.3f\n",
                line.component + 1, line.variables, line.iteration, line.objective, line.optimality,
                line.activeEntries, line.sweeps, line.step, line.seconds);
  return text;
}

// Makes one entry per solve, in path order, and a summary over them; a single solve is simply a
// path of length 1.
calls::Result resultOf(const Info* infos, std::int32_t count) {
  calls::Result result;
  for (std::int32_t k = 0; k < count; ++k) {
    const Info& info = infos[k];
    // This reference is valid only until the next emplace_back, which may move the vector's
    // elements, so it is not kept beyond the iteration.
    calls::Solve& solve = result.solves.emplace_back();
    solve.converged = info.converged;
    solve.reason = reasonName(info.reason);
    solve.message = info.message;
    solve.iterations = info.iterations;
    solve.measures = {calls::real("optimality", "optimality", info.optimality),
                      calls::real("objective", "objective", info.objective),
                      calls::real("dualityGap", "duality_gap", info.dualityGap),
                      calls::count("components", "components", info.components),
                      calls::count("isolated", "isolated", info.isolated)};
    // Joins the reasons with commas, the separator starting from the second solve, so a single
    // solve shows its reason alone.
    result.reason += (k > 0 ? ", " : "") + solve.reason;
  }
  // Comes after the loop because the overall message is built from the completed list of solves.
  result.message = calls::messageOfPath(result.solves, "Lambda");
  return result;
}

}  // namespace covariance
