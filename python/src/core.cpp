// normprox._core: the kernels for the Python package. The wrappers in
// normprox/__init__.py check every argument and hand over only arrays of the
// layout each function names here; these functions convert nothing and copy
// nothing, run the kernel with the GIL released, and hand back what the
// kernel reported, which the wrappers raise or warn from the calling thread.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "covariance.h"
#include "huge_pages.h"
#include "multitask.h"
#include "normprox.h"
#include "quadsweep.h"
#include "selection.h"

namespace py = pybind11;

namespace {

// How a kernel call ended, for the wrappers to raise.
enum Status {
  succeeded = 0,
  negativeThreshold = 1,
  outOfMemory = 2,
  invalidStart = 3,
  invalidProblem = 4,
  interrupted = 5,
};

// Whether the user pressed Ctrl-C, asked by a kernel between its steps from
// the thread that called it, with the GIL released: the GIL is taken to run
// Python's signal handlers at most every 10 ms, so that a kernel asking per
// row pays a clock read. A handler's exception (KeyboardInterrupt) is dropped
// here; the wrapper raises KeyboardInterrupt for the interrupted call.
class PythonInterrupt {
 public:
  static bool requested(void* state) {
    auto& self = *static_cast<PythonInterrupt*>(state);
    const auto now = std::chrono::steady_clock::now();
    if (now < self.nextCheck_) return false;
    self.nextCheck_ = now + std::chrono::milliseconds(10);
    py::gil_scoped_acquire acquired;
    if (PyErr_CheckSignals() == 0) return false;
    PyErr_Clear();
    return true;
  }

 private:
  // The first check after 10 ms, so that a short call never waits for the GIL.
  std::chrono::steady_clock::time_point nextCheck_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
};

// The failure reports of one call, one entry per row that reported, with the
// text of its lines as the console prints them. Filled while the GIL is
// released, so it holds no Python objects.
struct RowReports {
  std::vector<std::pair<std::int32_t, std::string>> rows;
  // The row of reports from a kernel that shrinks one row (their row is -1).
  std::int32_t currentRow = -1;

  static void deliver(void* state, const normprox::Report& report) {
    auto& self = *static_cast<RowReports*>(state);
    const std::int32_t row = report.row >= 0 ? report.row : self.currentRow;
    if (self.rows.empty() || self.rows.back().first != row) self.rows.emplace_back(row, std::string());
    self.rows.back().second += report.text;
  }

  py::list toList() const {
    py::list list;
    for (const auto& [row, text] : rows) list.append(py::make_tuple(row, text));
    return list;
  }
};

// A 2-D float64 array that is C- or F-contiguous, as a view with element
// strides (row-major when it is both, as for one row or column).
template <typename View, typename Data>
View viewOf(Data* data, const py::array& array) {
  const auto M = static_cast<std::int32_t>(array.shape(0));
  const auto N = static_cast<std::int32_t>(array.shape(1));
  if (array.flags() & py::array::c_style) return View{data, M, N, N, 1};
  return View{data, M, N, 1, M};
}

// The thresholds as the wrappers give them: a float for every row, or a
// contiguous float64 array of one value for every row or of one per row.
struct Thresholds {
  const double* values;
  std::size_t count;
  double everyRow;

  explicit Thresholds(const py::object& rho) : values(&everyRow), count(1), everyRow(0.0) {
    if (py::isinstance<py::array>(rho)) {
      const auto array = rho.cast<py::array>();
      values = static_cast<const double*>(array.data());
      count = static_cast<std::size_t>(array.size());
    } else {
      everyRow = rho.cast<double>();
    }
  }
  // values may point into the object itself.
  Thresholds(const Thresholds&) = delete;
  Thresholds& operator=(const Thresholds&) = delete;

  // The threshold of each of `rows` rows, one value spread into `spread`.
  const double* forRows(std::int32_t rows, std::vector<double>& spread) const {
    if (count != 1 || rows <= 1) return values;
    spread.assign(static_cast<std::size_t>(rows), values[0]);
    return spread.data();
  }
};

// shrink_rows(out, V, rho, q, fresh, threads, method, record) -> (status,
// row, reports, outcomes, unconverged): out and V are 2-D float64 arrays of one
// shape, each C- or F-contiguous, the same view or not overlapping; rho as
// Thresholds takes it; fresh: out is new, its pages not yet touched; threads
// and method (0 default, 1 accurate) as normprox::RowOptions has them.
// outcomes, when record is true, is (rule codes, multiplier, outer steps,
// inner steps, converged), one entry per row; else None. `row` is the first
// row with a negative threshold (status 1).
py::tuple shrinkRows(py::array out, const py::array& V, const py::object& rho, double q, bool fresh,
                     std::int32_t threads, int method, bool record) {
  const normprox::MatrixView outView = viewOf<normprox::MatrixView>(static_cast<double*>(out.mutable_data()), out);
  // Written in full, so huge pages spare most of its first page faults (20 of
  // 50 ms on a new 1e6 x 10 result for q = 2).
  if (fresh) pages::adviseHugePages(out.mutable_data(), static_cast<std::size_t>(out.nbytes()));
  const normprox::ConstMatrixView vView = viewOf<normprox::ConstMatrixView>(static_cast<const double*>(V.data()), V);
  const Thresholds given(rho);
  RowReports reports;
  PythonInterrupt interrupt;
  std::vector<normprox::RowOutcome> outcomes;
  Status status = succeeded;
  std::int32_t row = -1;
  std::int32_t unconverged = 0;
  {
    py::gil_scoped_release released;
    try {
      std::vector<double> spread;
      const double* thresholds = given.forRows(vView.rows, spread);
      if (record) outcomes.resize(static_cast<std::size_t>(vView.rows));
      normprox::RowOptions options;
      options.threads = threads;
      options.method = static_cast<normprox::Method>(method);
      options.outcomes = record ? outcomes.data() : nullptr;
      options.interrupt = normprox::InterruptQuery{PythonInterrupt::requested, &interrupt};
      unconverged = normprox::shrinkRows(outView, vView, thresholds, q, options,
                                         normprox::ReportSink{RowReports::deliver, &reports});
    } catch (const normprox::NegativeThreshold& error) {
      status = negativeThreshold;
      row = error.row();
    } catch (const normprox::Interrupted&) {
      status = interrupted;
    } catch (const std::bad_alloc&) {
      status = outOfMemory;
    }
  }
  py::object outcomeArrays = py::none();
  if (record && status == succeeded) {
    const auto M = static_cast<py::ssize_t>(outcomes.size());
    py::array_t<std::int8_t> rules(M);
    py::array_t<double> multipliers(M);
    py::array_t<std::int32_t> outerSteps(M), innerSteps(M);
    py::array_t<bool> converged(M);
    for (py::ssize_t i = 0; i < M; ++i) {
      const normprox::RowOutcome& outcome = outcomes[static_cast<std::size_t>(i)];
      rules.mutable_at(i) = static_cast<std::int8_t>(outcome.rule);
      multipliers.mutable_at(i) = outcome.multiplier;
      outerSteps.mutable_at(i) = outcome.outerSteps;
      innerSteps.mutable_at(i) = outcome.innerSteps;
      converged.mutable_at(i) = outcome.converged;
    }
    outcomeArrays = py::make_tuple(rules, multipliers, outerSteps, innerSteps, converged);
  }
  return py::make_tuple(static_cast<int>(status), row, reports.toList(), outcomeArrays, unconverged);
}

// shrink_max_norm_rows(out, V, rho, multiplier) -> (status, row, reports,
// multiplier): shrink_rows for the max norm with out and V C-contiguous, each
// row starting from the multiplier the row before it ended with, as
// shrinkRows does, and the first from the given one rather than from 0.
// Returns the last row's multiplier, so that the next block of rows of a
// larger matrix carries on from it and gets the bits of one call on the whole.
py::tuple shrinkMaxNormRows(py::array out, const py::array& V, const py::object& rho, double multiplier) {
  auto* x = static_cast<double*>(out.mutable_data());
  const auto* v = static_cast<const double*>(V.data());
  const auto M = static_cast<std::int32_t>(V.shape(0));
  const auto N = static_cast<std::int32_t>(V.shape(1));
  const Thresholds given(rho);
  RowReports reports;
  Status status = succeeded;
  std::int32_t negativeRow = -1;
  {
    py::gil_scoped_release released;
    try {
      std::vector<double> spread;
      const double* thresholds = given.forRows(M, spread);
      // shrinkRows checks every threshold before it shrinks any row.
      std::int32_t rows = 0;
      while (rows < M && !(thresholds[rows] < 0)) ++rows;
      std::int32_t steps[2] = {0, 0};
      for (std::int32_t i = 0; i < rows; ++i) {
        const std::int64_t offset = std::int64_t{i} * N;
        const double startingMultiplier = multiplier;
        reports.currentRow = i;
        normprox::shrinkMaxNorm(x + offset, &multiplier, steps, v + offset, N, thresholds[i], startingMultiplier,
                                normprox::ReportSink{RowReports::deliver, &reports});
      }
      if (rows < M) {
        status = negativeThreshold;
        negativeRow = rows;
      }
    } catch (const std::bad_alloc&) {
      status = outOfMemory;
    }
  }
  return py::make_tuple(static_cast<int>(status), negativeRow, reports.toList(), multiplier);
}

// The C library's generator is process-wide: one direction at a time seeds
// and draws from it, so that a seeded call gets its own sequence whole.
std::mutex generatorLock;

// compute_direction(D, S, Lambda, W, mask, X, p, K, sweeps, seed) ->
// (status, sweeps run, stopped by the test, active entries, relative change):
// D and X p x p, S, Lambda and W p x (p*K) float64, mask p x (p*K) uint8, all
// F-contiguous; seed None or an unsigned 32-bit value.
py::tuple computeDirection(py::array D, const py::array& S, const py::array& Lambda, const py::array& W,
                           const py::array& mask, const py::array& X, std::int32_t p, std::int32_t K,
                           std::int32_t sweeps, const py::object& seed) {
  const bool seeded = !seed.is_none();
  const unsigned seedValue = seeded ? seed.cast<unsigned>() : 0u;
  const quadsweep::Problem problem{p,
                                   K,
                                   static_cast<const double*>(S.data()),
                                   static_cast<const double*>(Lambda.data()),
                                   static_cast<const double*>(W.data()),
                                   static_cast<const std::uint8_t*>(mask.data()),
                                   static_cast<const double*>(X.data())};
  auto* direction = static_cast<double*>(D.mutable_data());
  quadsweep::DirectionRecord record;
  PythonInterrupt interrupt;
  Status status = succeeded;
  {
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(generatorLock);
    if (seeded) std::srand(seedValue);
    try {
      quadsweep::computeDirection(direction, problem, sweeps, &record,
                                  quadsweep::InterruptQuery{PythonInterrupt::requested, &interrupt});
    } catch (const quadsweep::Interrupted&) {
      status = interrupted;
    } catch (const std::bad_alloc&) {
      status = outOfMemory;
    }
  }
  return py::make_tuple(static_cast<int>(status), record.sweeps, record.stoppedByTest, record.activeCount,
                        record.relativeChange);
}

// A progress line as the Octave module prints it, written to Python's
// sys.stdout as it comes (the GIL taken for the write); an error there is
// dropped, since it must not cross the solver.
void printProgress(const covariance::Progress& line) {
  char text[160];
  std::snprintf(text, sizeof text, "%5d %6d %5d  %22.15e  %10.3e  %9" PRId64 "  %6d  %8.2e  %8.3f\n",
                line.component + 1, line.variables, line.iteration, line.objective, line.optimality,
                line.activeEntries, line.sweeps, line.step, line.seconds);
  py::gil_scoped_acquire acquired;
  try {
    py::module_::import("sys").attr("stdout").attr("write")(text);
  } catch (const py::error_already_set&) {
  }
}

// The solver's options from the wrapper's dict, whose values it has checked.
covariance::Options covarianceOptions(const py::dict& given) {
  covariance::Options options;
  options.tolerance = given["tolerance"].cast<double>();
  options.maxIterations = given["max_iterations"].cast<std::int32_t>();
  const auto sweeps = given["sweeps"].cast<std::vector<std::int32_t>>();
  options.sweeps.firstSweeps = sweeps[0];
  options.sweeps.sweepGrowth = sweeps[1];
  options.sweeps.maxSweeps = sweeps[2];
  options.seed = given["seed"].cast<std::uint32_t>();
  options.threads = given["threads"].cast<std::int32_t>();
  options.screen = given["screen"].cast<bool>();
  if (given["verbose"].cast<bool>()) options.progress = printProgress;
  return options;
}

py::tuple infoTuple(const covariance::Info& info) {
  return py::make_tuple(info.converged, covariance::reasonName(info.reason), info.message, info.iterations,
                        info.optimality, info.objective, info.dualityGap, info.components, info.isolated);
}

// solve_covariance(X, W, S, p, K, Lambda, path, penalize_diagonal, observed,
// X0, W0, options) -> (status, message, infos): X p x p x L, W p x p x K x L,
// S p x p x K, X0 p x p and W0 p x p x K (or None), all F-contiguous float64;
// Lambda p x p (path false) or the L path values; observed None or p x K
// uint8, F-contiguous; options a dict of the solver's settings. A refused
// warm start or problem comes back with the solver's message.
py::tuple solveCovariance(py::array X, py::array W, const py::array& S, std::int32_t p, std::int32_t K,
                          const py::array& Lambda, bool path, bool penalizeDiagonal, const py::object& observed,
                          const py::object& X0, const py::object& W0, const py::dict& given) {
  covariance::Options options = covarianceOptions(given);
  PythonInterrupt interrupt;
  options.interrupted = [&interrupt] { return PythonInterrupt::requested(&interrupt); };
  if (!X0.is_none()) options.X0 = static_cast<const double*>(X0.cast<py::array>().data());
  if (!W0.is_none()) options.W0 = static_cast<const double*>(W0.cast<py::array>().data());
  covariance::Problem problem{p, K, static_cast<const double*>(S.data()), nullptr,
                              observed.is_none() ? nullptr
                                                 : static_cast<const std::uint8_t*>(observed.cast<py::array>().data())};
  auto* estimate = static_cast<double*>(X.mutable_data());
  auto* inverses = static_cast<double*>(W.mutable_data());
  const auto* weights = static_cast<const double*>(Lambda.data());
  const auto count = static_cast<std::int32_t>(path ? Lambda.size() : 1);
  std::vector<covariance::Info> infos(static_cast<std::size_t>(count));
  int status = succeeded;
  std::string message;
  {
    py::gil_scoped_release released;
    try {
      if (path) {
        covariance::solvePath(estimate, inverses, infos.data(), problem, weights, count, penalizeDiagonal, options);
      } else {
        std::vector<double> penalty(weights, weights + static_cast<std::size_t>(p) * p);
        if (!penalizeDiagonal) {
          for (std::int32_t i = 0; i < p; ++i) penalty[i + static_cast<std::size_t>(i) * p] = 0.0;
        }
        problem.Lambda = penalty.data();
        infos[0] = covariance::solve(estimate, inverses, problem, options);
      }
    } catch (const covariance::Interrupted&) {
      status = interrupted;
    } catch (const covariance::InvalidStart& error) {
      status = invalidStart;
      message = error.what();
    } catch (const std::invalid_argument& error) {
      status = invalidProblem;
      message = error.what();
    } catch (const std::bad_alloc&) {
      status = outOfMemory;
    }
  }
  py::list records;
  for (const covariance::Info& info : infos) records.append(infoTuple(info));
  return py::make_tuple(status, message, records);
}

// After every gap evaluation of a multitask solve: the progress line as the
// Octave module prints it, written to Python's sys.stdout, when verbose, and a
// stop when the user pressed Ctrl-C.
struct MultitaskProgress {
  std::int32_t pathLength;
  bool verbose;
  PythonInterrupt interrupt;

  static bool deliver(void* state, const multitask::Progress& progress) {
    auto& self = *static_cast<MultitaskProgress*>(state);
    if (self.verbose) {
      char text[200];
      int length = 0;
      if (self.pathLength > 1) {
        length = std::snprintf(text, sizeof text, "lambda %d of %d: ", progress.pathIndex + 1, self.pathLength);
      }
      std::snprintf(text + length, sizeof text - length,
                    "iteration %6d  objective %.12g  gap %.3e  nonzero rows %d  screened %d  %.2f s\n",
                    progress.iteration, progress.objective, progress.gap, progress.nonzeroRows,
                    progress.screenedRows, progress.seconds);
      py::gil_scoped_acquire acquired;
      try {
        py::module_::import("sys").attr("stdout").attr("write")(text);
      } catch (const py::error_already_set&) {
      }
    }
    return !PythonInterrupt::requested(&self.interrupt);
  }
};

// lambda_max(A, Y, q): the smallest penalty for which B = 0 is optimal; A
// n x d and Y n x T, F-contiguous float64.
double lambdaMax(const py::array& A, const py::array& Y, double q) {
  const auto n = static_cast<std::int32_t>(A.shape(0));
  const auto d = static_cast<std::int32_t>(A.shape(1));
  const auto T = static_cast<std::int32_t>(Y.shape(1));
  const auto* a = static_cast<const double*>(A.data());
  const auto* y = static_cast<const double*>(Y.data());
  py::gil_scoped_release released;
  return multitask::lambdaMax(a, n, d, y, T, q);
}

// solve_multitask(B, A, Y, lambdas, q, tolerance, max_iterations, method,
// screening, verbose, B0) -> (status, message, infos, reports, method): B
// d x T x K, A n x d, Y n x T and B0 d x T (or None), F-contiguous float64;
// lambdas the K penalties; method 0 automatic, 1 gradient, 2 coordinate.
py::tuple solveMultitask(py::array B, const py::array& A, const py::array& Y, const py::array& lambdas, double q,
                         double tolerance, std::int32_t maxIterations, int method, bool screening, bool verbose,
                         const py::object& B0) {
  constexpr multitask::Method methods[] = {multitask::Method::automatic, multitask::Method::proximalGradient,
                                           multitask::Method::coordinateDescent};
  const auto n = static_cast<std::int32_t>(A.shape(0));
  const auto d = static_cast<std::int32_t>(A.shape(1));
  const auto T = static_cast<std::int32_t>(Y.shape(1));
  const auto K = static_cast<std::int32_t>(lambdas.size());
  RowReports reports;
  MultitaskProgress progress{K, verbose, {}};
  multitask::Options options;
  options.tolerance = tolerance;
  options.maxIterations = maxIterations;
  options.method = methods[method];
  options.screening = screening;
  if (!B0.is_none()) options.B0 = static_cast<const double*>(B0.cast<py::array>().data());
  options.progress = {MultitaskProgress::deliver, &progress};
  options.reports = {RowReports::deliver, &reports};
  const auto* a = static_cast<const double*>(A.data());
  const auto* y = static_cast<const double*>(Y.data());
  const auto* penalties = static_cast<const double*>(lambdas.data());
  auto* weights = static_cast<double*>(B.mutable_data());
  std::vector<multitask::Info> infos(static_cast<std::size_t>(K));
  int status = succeeded;
  std::string message;
  {
    py::gil_scoped_release released;
    try {
      multitask::solvePath(weights, infos.data(), a, n, d, y, T, penalties, K, q, options);
      // Only Ctrl-C stops a solve through the progress sink.
      if (infos.back().reason == multitask::Reason::stopped) status = interrupted;
    } catch (const std::bad_alloc&) {
      status = outOfMemory;
    } catch (const std::exception& error) {
      status = invalidProblem;
      message = error.what();
    }
  }
  py::list records;
  for (const multitask::Info& info : infos) {
    records.append(py::make_tuple(info.converged, multitask::describe(info.reason), info.iterations, info.objective,
                                  info.gap, info.nonzeroRows, info.screenedRows));
  }
  const bool coordinate = multitask::methodFor(options.method, q) == multitask::Method::coordinateDescent;
  return py::make_tuple(status, message, records, reports.toList(), coordinate ? "coordinate" : "gradient");
}

// ---- Choosing the penalty ------------------------------------------------------

// The data of a selection call: float64, column-major (converted when given otherwise).
using FortranDoubles = py::array_t<double, py::array::f_style | py::array::forcecast>;

// A refused selection argument: (reason, message), raised by the wrappers as
// `select_penalty:<reason>`.
struct SelectionRefusal {
  std::string reason;
  std::string message;
};

template <typename T>
py::array_t<T> arrayOf(const std::vector<T>& values) {
  py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// A p x p (or rows x columns) F-ordered float64 array from a column-major vector.
py::array matrixOf(const std::vector<double>& values, py::ssize_t rows, py::ssize_t columns) {
  py::array_t<double, py::array::f_style> array({rows, columns});
  std::copy(values.begin(), values.end(), array.mutable_data());
  return std::move(array);
}

std::vector<std::int32_t> rowsOf(const py::handle& rows) {
  return rows.cast<std::vector<std::int32_t>>();
}

std::vector<selection::Split> splitsOf(const py::list& splits) {
  std::vector<selection::Split> result;
  for (const py::handle& split : splits) {
    const auto pair = split.cast<py::tuple>();
    result.push_back({rowsOf(pair[0]), rowsOf(pair[1])});
  }
  return result;
}

selection::Grid gridOf(const py::object& lambdas, std::int32_t length, double ratio) {
  selection::Grid grid;
  if (!lambdas.is_none()) grid.lambdas = lambdas.cast<std::vector<double>>();
  grid.length = length;
  grid.ratio = ratio;
  return grid;
}

selection::CovarianceSettings covarianceSettingsOf(const py::dict& given) {
  selection::CovarianceSettings settings;
  settings.solver = covarianceOptions(given);
  settings.penalizeDiagonal = given["penalize_diagonal"].cast<bool>();
  settings.assumeCentered = given["assume_centered"].cast<bool>();
  settings.stop.maxEdges = given["max_edges"].cast<std::int64_t>();
  settings.stop.minimumChange = given["minimum_change"].cast<double>();
  return settings;
}

// The reports of general-q rows from solves on several threads at once.
struct LockedReports {
  std::mutex lock;
  RowReports reports;

  static void deliver(void* state, const normprox::Report& report) {
    auto& self = *static_cast<LockedReports*>(state);
    const std::lock_guard<std::mutex> guard(self.lock);
    RowReports::deliver(&self.reports, report);
  }
};

selection::MultitaskSettings multitaskSettingsOf(const py::dict& given, LockedReports* reports) {
  constexpr multitask::Method methods[] = {multitask::Method::automatic, multitask::Method::proximalGradient,
                                           multitask::Method::coordinateDescent};
  selection::MultitaskSettings settings;
  settings.q = given["q"].cast<double>();
  settings.fitIntercept = given["fit_intercept"].cast<bool>();
  settings.solver.tolerance = given["tolerance"].cast<double>();
  settings.solver.maxIterations = given["max_iterations"].cast<std::int32_t>();
  settings.solver.method = methods[given["method"].cast<int>()];
  settings.solver.screening = given["screening"].cast<bool>();
  settings.solver.reports = {LockedReports::deliver, reports};
  return settings;
}

py::tuple covarianceInfoOf(const covariance::Info& info) { return infoTuple(info); }

py::tuple multitaskInfoOf(const multitask::Info& info) {
  return py::make_tuple(info.converged, multitask::describe(info.reason), info.iterations, info.objective, info.gap,
                        info.nonzeroRows, info.screenedRows);
}

py::dict taskDict(const selection::Task& task) {
  py::dict entry;
  entry["train"] = arrayOf(task.train);
  entry["test"] = arrayOf(task.test);
  entry["lambdas"] = arrayOf(task.lambdas);
  entry["start"] = task.start.empty() ? py::object(py::none()) : py::object(arrayOf(task.start));
  return entry;
}

py::tuple resultTuple(const selection::TaskResult& result) {
  return py::make_tuple(arrayOf(result.scores), arrayOf(result.estimates), arrayOf(result.edges), result.solved);
}

selection::TaskResult resultOf(const py::handle& given) {
  const auto parts = given.cast<py::tuple>();
  selection::TaskResult result;
  result.scores = parts[0].cast<std::vector<double>>();
  result.estimates = parts[1].cast<std::vector<double>>();
  result.edges = parts[2].cast<std::vector<std::uint8_t>>();
  result.solved = parts[3].cast<std::int32_t>();
  return result;
}

// How a selection call runs its paths: on `threads` std::threads, or, given a
// Python callable, by runner(tasks) -> results (each task a dict of train,
// test, lambdas and start; each result the tuple of the *_task functions),
// called with the GIL held. A Python error there is kept and raised again
// once the call has unwound.
struct SelectionExecution {
  selection::Execution execution;
  PythonInterrupt interrupt;
  std::optional<py::error_already_set> pythonError;
  std::string badResult;

  struct PythonFailed {};

  SelectionExecution(std::int32_t threads, bool verbose, const py::object& runner) {
    execution.threads = threads;
    execution.interrupted = [this] { return PythonInterrupt::requested(&interrupt); };
    if (verbose) {
      execution.progress = [](const std::string& line) {
        py::gil_scoped_acquire acquired;
        try {
          py::module_::import("sys").attr("stdout").attr("write")(line + "\n");
        } catch (const py::error_already_set&) {
        }
      };
    }
    if (runner.is_none()) return;
    execution.runner = [this, runner](const std::vector<selection::Task>& tasks,
                                      std::vector<selection::TaskResult>& results, const selection::TaskSolver&) {
      py::gil_scoped_acquire acquired;
      try {
        py::list given;
        for (const auto& task : tasks) given.append(taskDict(task));
        const py::list answers = runner(given);
        if (answers.size() != tasks.size()) throw py::value_error("the runner must return one result per task");
        for (std::size_t t = 0; t < tasks.size(); ++t) results[t] = resultOf(answers[t]);
      } catch (py::error_already_set& error) {
        pythonError.emplace(std::move(error));
        throw PythonFailed{};
      } catch (const py::cast_error& error) {
        badResult = std::string("a runner's result is not a task's result: ") + error.what();
        throw PythonFailed{};
      }
    };
  }

  // Runs `call` with the GIL released: (status, refusal) as the wrappers read them.
  template <typename Call>
  std::pair<int, SelectionRefusal> run(Call&& call) {
    int status = succeeded;
    SelectionRefusal refusal;
    {
      py::gil_scoped_release released;
      try {
        call();
      } catch (const selection::ArgumentError& error) {
        status = invalidProblem;
        refusal = {error.reason, error.what()};
      } catch (const selection::Interrupted&) {
        status = interrupted;
      } catch (const PythonFailed&) {
        status = -1;
      } catch (const std::bad_alloc&) {
        status = outOfMemory;
      } catch (const covariance::InvalidStart& error) {
        status = invalidProblem;
        refusal = {"invalidStart", error.what()};
      } catch (const std::invalid_argument& error) {
        status = invalidProblem;
        refusal = {"invalidArgument", error.what()};
      }
    }
    if (status == -1) {
      if (!pythonError) throw py::value_error(badResult);
      pythonError->restore();
      throw py::error_already_set();
    }
    return {status, refusal};
  }
};

py::tuple statusTuple(const std::pair<int, SelectionRefusal>& outcome, py::object value) {
  return py::make_tuple(outcome.first, outcome.second.reason, outcome.second.message, value);
}

py::dict covarianceFitDict(py::dict result, const selection::CovarianceFit& fit, std::int32_t p) {
  result["X"] = matrixOf(fit.X, p, p);
  result["W"] = matrixOf(fit.W, p, p);
  result["info"] = covarianceInfoOf(fit.info);
  return result;
}

// covariance_cv(data, splits, lambdas, length, ratio, refinements, settings,
// threads, verbose, runner) -> (status, reason, message, result dict); data
// n x p F-contiguous float64, splits a list of (train, test) row arrays.
py::tuple covarianceCrossValidation(const FortranDoubles& data, const py::list& splits, const py::object& lambdas,
                                    std::int32_t length, double ratio, std::int32_t refinements,
                                    const py::dict& given, std::int32_t threads, bool verbose,
                                    const py::object& runner) {
  const auto n = static_cast<std::int32_t>(data.shape(0));
  const auto p = static_cast<std::int32_t>(data.shape(1));
  const auto* values = static_cast<const double*>(data.data());
  const auto folds = splitsOf(splits);
  const auto grid = gridOf(lambdas, length, ratio);
  const auto settings = covarianceSettingsOf(given);
  SelectionExecution how(threads, verbose, runner);
  selection::CovarianceCrossValidation result;
  const auto outcome = how.run([&] {
    result = selection::crossValidateCovariance(values, n, p, folds, grid, refinements, settings, how.execution);
  });
  if (outcome.first != succeeded) return statusTuple(outcome, py::none());
  py::dict answer;
  answer["lambdas"] = arrayOf(result.lambdas);
  answer["scores"] = arrayOf(result.scores).reshape({static_cast<py::ssize_t>(result.lambdas.size()),
                                                      static_cast<py::ssize_t>(result.folds)});
  answer["best"] = result.best;
  answer["lambda"] = result.lambda;
  return statusTuple(outcome, covarianceFitDict(answer, result.fit, p));
}

// covariance_criterion(data, lambdas, length, ratio, gamma, settings) -> (status, reason, message, result).
py::tuple covarianceCriterion(const FortranDoubles& data, const py::object& lambdas, std::int32_t length, double ratio,
                              double gamma, const py::dict& given) {
  const auto n = static_cast<std::int32_t>(data.shape(0));
  const auto p = static_cast<std::int32_t>(data.shape(1));
  const auto* values = static_cast<const double*>(data.data());
  const auto grid = gridOf(lambdas, length, ratio);
  auto settings = covarianceSettingsOf(given);
  SelectionExecution how(1, false, py::none());
  settings.solver.interrupted = how.execution.interrupted;
  selection::CovarianceCriterion result;
  const auto outcome = how.run([&] { result = selection::informationCriterion(values, n, p, grid, gamma, settings); });
  if (outcome.first != succeeded) return statusTuple(outcome, py::none());
  py::dict answer;
  answer["lambdas"] = arrayOf(result.lambdas);
  answer["edges"] = arrayOf(result.edges);
  answer["log_likelihood"] = arrayOf(result.logLikelihood);
  answer["bic"] = arrayOf(result.bic);
  answer["ebic"] = arrayOf(result.ebic);
  answer["best"] = result.best;
  answer["lambda"] = result.lambda;
  return statusTuple(outcome, covarianceFitDict(answer, result.fit, p));
}

// covariance_stars(data, lambdas, length, ratio, subsamples, subsample_size,
// beta, seed, settings, threads, verbose, runner) -> (status, reason, message, result).
py::tuple covarianceStars(const FortranDoubles& data, const py::object& lambdas, std::int32_t length, double ratio,
                          std::int32_t subsamples, std::int32_t subsampleSize, double beta, std::uint32_t seed,
                          const py::dict& given, std::int32_t threads, bool verbose, const py::object& runner) {
  const auto n = static_cast<std::int32_t>(data.shape(0));
  const auto p = static_cast<std::int32_t>(data.shape(1));
  const auto* values = static_cast<const double*>(data.data());
  const auto grid = gridOf(lambdas, length, ratio);
  const auto settings = covarianceSettingsOf(given);
  selection::StarsSettings stars;
  stars.subsamples = subsamples;
  stars.subsampleSize = subsampleSize;
  stars.beta = beta;
  stars.seed = seed;
  SelectionExecution how(threads, verbose, runner);
  selection::Stars result;
  const auto outcome =
      how.run([&] { result = selection::stabilitySelection(values, n, p, grid, stars, settings, how.execution); });
  if (outcome.first != succeeded) return statusTuple(outcome, py::none());
  py::dict answer;
  answer["lambdas"] = arrayOf(result.lambdas);
  answer["instability"] = arrayOf(result.instability);
  answer["frequency"] = matrixOf(result.frequency, p, p);
  answer["subsample_size"] = result.subsampleSize;
  answer["best"] = result.best;
  answer["lambda"] = result.lambda;
  return statusTuple(outcome, covarianceFitDict(answer, result.fit, p));
}

// covariance_task(data, task, settings) -> (status, reason, message, the
// task's result tuple (scores, estimates, edges, solved)): one path, as a
// runner's worker solves it.
py::tuple covarianceTask(const FortranDoubles& data, const py::dict& task, const py::dict& given) {
  const auto n = static_cast<std::int32_t>(data.shape(0));
  const auto p = static_cast<std::int32_t>(data.shape(1));
  const auto* values = static_cast<const double*>(data.data());
  selection::Task one;
  one.train = rowsOf(task["train"]);
  one.test = rowsOf(task["test"]);
  one.lambdas = task["lambdas"].cast<std::vector<double>>();
  if (!task["start"].is_none()) one.start = task["start"].cast<std::vector<double>>();
  const auto settings = covarianceSettingsOf(given);
  selection::TaskResult result;
  SelectionExecution how(1, false, py::none());
  const auto outcome = how.run([&] { result = selection::runCovarianceTask(values, n, p, one, settings); });
  return statusTuple(outcome, outcome.first == succeeded ? py::object(resultTuple(result)) : py::object(py::none()));
}

// multitask_cv(A, Y, splits, lambdas, length, ratio, settings, threads,
// verbose, runner) -> (status, reason, message, result, reports).
py::tuple multitaskCrossValidation(const FortranDoubles& A, const FortranDoubles& Y, const py::list& splits,
                                   const py::object& lambdas, std::int32_t length, double ratio,
                                   const py::dict& given, std::int32_t threads, bool verbose,
                                   const py::object& runner) {
  const auto n = static_cast<std::int32_t>(A.shape(0));
  const auto d = static_cast<std::int32_t>(A.shape(1));
  const auto T = static_cast<std::int32_t>(Y.shape(1));
  const auto* a = static_cast<const double*>(A.data());
  const auto* y = static_cast<const double*>(Y.data());
  const auto folds = splitsOf(splits);
  const auto grid = gridOf(lambdas, length, ratio);
  LockedReports reports;
  const auto settings = multitaskSettingsOf(given, &reports);
  SelectionExecution how(threads, verbose, runner);
  selection::MultitaskCrossValidation result;
  const auto outcome = how.run(
      [&] { result = selection::crossValidateMultitask(a, n, d, y, T, folds, grid, settings, how.execution); });
  if (outcome.first != succeeded) return py::make_tuple(outcome.first, outcome.second.reason,
                                                       outcome.second.message, py::none(), reports.reports.toList());
  py::dict answer;
  answer["alphas"] = arrayOf(result.alphas);
  answer["mse"] = arrayOf(result.mse).reshape({static_cast<py::ssize_t>(result.alphas.size()),
                                              static_cast<py::ssize_t>(result.folds)});
  answer["best"] = result.best;
  answer["alpha"] = result.alpha;
  answer["B"] = matrixOf(result.fit.B, d, T);
  answer["intercept"] = arrayOf(result.fit.intercept);
  answer["info"] = multitaskInfoOf(result.fit.info);
  return py::make_tuple(outcome.first, "", "", answer, reports.reports.toList());
}

// multitask_task(A, Y, task, settings) -> (status, reason, message, the task's result tuple).
py::tuple multitaskTask(const FortranDoubles& A, const FortranDoubles& Y, const py::dict& task, const py::dict& given) {
  const auto n = static_cast<std::int32_t>(A.shape(0));
  const auto d = static_cast<std::int32_t>(A.shape(1));
  const auto T = static_cast<std::int32_t>(Y.shape(1));
  selection::Task one;
  one.train = rowsOf(task["train"]);
  one.test = rowsOf(task["test"]);
  one.lambdas = task["lambdas"].cast<std::vector<double>>();
  LockedReports reports;
  const auto settings = multitaskSettingsOf(given, &reports);
  selection::TaskResult result;
  SelectionExecution how(1, false, py::none());
  const auto outcome = how.run([&] {
    result = selection::runMultitaskTask(static_cast<const double*>(A.data()), n, d,
                                         static_cast<const double*>(Y.data()), T, one, settings);
  });
  return statusTuple(outcome, outcome.first == succeeded ? py::object(resultTuple(result)) : py::object(py::none()));
}

// kfold(n, folds, shuffle, seed) -> (status, reason, message, [(train, test), ...]).
py::tuple kFold(std::int32_t n, std::int32_t folds, bool shuffle, std::uint32_t seed) {
  try {
    py::list splits;
    for (const auto& split : selection::kFold(n, folds, shuffle, seed))
      splits.append(py::make_tuple(arrayOf(split.train), arrayOf(split.test)));
    return py::make_tuple(static_cast<int>(succeeded), "", "", splits);
  } catch (const selection::ArgumentError& error) {
    return py::make_tuple(static_cast<int>(invalidProblem), error.reason, error.what(), py::none());
  }
}

// subsamples(n, size, count, seed) -> StARS's subsamples, a list of row arrays.
py::list subsamples(std::int32_t n, std::int32_t size, std::int32_t count, std::uint32_t seed) {
  py::list samples;
  for (const auto& rows : selection::subsamples(n, size, count, seed)) samples.append(arrayOf(rows));
  return samples;
}

// covariance_lambda_max(S) -> max_{i<j} |S(i, j)|, S p x p F-contiguous.
double covarianceLambdaMax(const FortranDoubles& S) {
  return selection::covarianceLambdaMax(S.data(), static_cast<std::int32_t>(S.shape(0)));
}

py::dict selectionDefaults() {
  constexpr auto& d = selection::defaults;
  py::dict values;
  values["covariance_length"] = d.covarianceLength;
  values["covariance_ratio"] = d.covarianceRatio;
  values["refinements"] = d.refinements;
  values["multitask_length"] = d.multitaskLength;
  values["multitask_ratio"] = d.multitaskRatio;
  values["criterion_length"] = d.criterionLength;
  values["criterion_ratio"] = d.criterionRatio;
  values["gamma"] = d.gamma;
  values["subsamples"] = d.subsamples;
  values["beta"] = d.beta;
  values["folds"] = d.folds;
  return values;
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  module.doc() = "The normprox kernels; call them through the normprox package, which checks the arguments.";
  module.def("shrink_rows", &shrinkRows, py::arg("out"), py::arg("V"), py::arg("rho"), py::arg("q"),
             py::arg("fresh"), py::arg("threads"), py::arg("method"), py::arg("record"));
  module.def("shrink_max_norm_rows", &shrinkMaxNormRows, py::arg("out"), py::arg("V"), py::arg("rho"),
             py::arg("multiplier"));
  module.def("compute_direction", &computeDirection, py::arg("D"), py::arg("S"), py::arg("Lambda"), py::arg("W"),
             py::arg("mask"), py::arg("X"), py::arg("p"), py::arg("K"), py::arg("sweeps"), py::arg("seed"));
  module.def("solve_covariance", &solveCovariance, py::arg("X"), py::arg("W"), py::arg("S"), py::arg("p"),
             py::arg("K"), py::arg("Lambda"), py::arg("path"), py::arg("penalize_diagonal"), py::arg("observed"),
             py::arg("X0"), py::arg("W0"), py::arg("options"));
  module.def("lambda_max", &lambdaMax, py::arg("A"), py::arg("Y"), py::arg("q"));
  module.def("solve_multitask", &solveMultitask, py::arg("B"), py::arg("A"), py::arg("Y"), py::arg("lambdas"),
             py::arg("q"), py::arg("tolerance"), py::arg("max_iterations"), py::arg("method"), py::arg("screening"),
             py::arg("verbose"), py::arg("B0"));
  module.def("rule_for", [](double q) {
    switch (normprox::ruleFor(q)) {
      case normprox::Rule::softThreshold: return "soft threshold";
      case normprox::Rule::euclidean: return "euclidean";
      case normprox::Rule::maxNorm: return "max norm";
      case normprox::Rule::generalQ:
      case normprox::Rule::accurate:  // never chosen by ruleFor
        break;
    }
    return "general q";
  }, py::arg("q"), "The rule that normprox takes for q.");
  module.attr("max_block_size") = quadsweep::maxBlockSize;
  module.def("covariance_cv", &covarianceCrossValidation, py::arg("data"), py::arg("splits"), py::arg("lambdas"),
             py::arg("length"), py::arg("ratio"), py::arg("refinements"), py::arg("settings"), py::arg("threads"),
             py::arg("verbose"), py::arg("runner"));
  module.def("covariance_criterion", &covarianceCriterion, py::arg("data"), py::arg("lambdas"), py::arg("length"),
             py::arg("ratio"), py::arg("gamma"), py::arg("settings"));
  module.def("covariance_stars", &covarianceStars, py::arg("data"), py::arg("lambdas"), py::arg("length"),
             py::arg("ratio"), py::arg("subsamples"), py::arg("subsample_size"), py::arg("beta"), py::arg("seed"),
             py::arg("settings"), py::arg("threads"), py::arg("verbose"), py::arg("runner"));
  module.def("covariance_task", &covarianceTask, py::arg("data"), py::arg("task"), py::arg("settings"));
  module.def("multitask_cv", &multitaskCrossValidation, py::arg("A"), py::arg("Y"), py::arg("splits"),
             py::arg("lambdas"), py::arg("length"), py::arg("ratio"), py::arg("settings"), py::arg("threads"),
             py::arg("verbose"), py::arg("runner"));
  module.def("multitask_task", &multitaskTask, py::arg("A"), py::arg("Y"), py::arg("task"), py::arg("settings"));
  module.def("kfold", &kFold, py::arg("n"), py::arg("folds"), py::arg("shuffle"), py::arg("seed"));
  module.def("covariance_lambda_max", &covarianceLambdaMax, py::arg("S"));
  module.def("subsamples", &subsamples, py::arg("n"), py::arg("size"), py::arg("count"), py::arg("seed"));
  module.attr("selection_defaults") = selectionDefaults();
}
