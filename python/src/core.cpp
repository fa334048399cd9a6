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
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "covariance.h"
#include "huge_pages.h"
#include "multitask.h"
#include "normprox.h"
#include "quadsweep.h"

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
// inner steps, converged, mended), one entry per row; else None. `row` is the first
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
    py::array_t<bool> converged(M), mended(M);
    for (py::ssize_t i = 0; i < M; ++i) {
      const normprox::RowOutcome& outcome = outcomes[static_cast<std::size_t>(i)];
      rules.mutable_at(i) = static_cast<std::int8_t>(outcome.rule);
      multipliers.mutable_at(i) = outcome.multiplier;
      outerSteps.mutable_at(i) = outcome.outerSteps;
      innerSteps.mutable_at(i) = outcome.innerSteps;
      converged.mutable_at(i) = outcome.converged;
      mended.mutable_at(i) = outcome.mended;
    }
    outcomeArrays = py::make_tuple(rules, multipliers, outerSteps, innerSteps, converged, mended);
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
// weights, X0, W0, options) -> (status, message, infos): X p x p x L, W p x p
// x K x L, S p x p x K, X0 p x p and W0 p x p x K (or None), all F-contiguous
// float64; Lambda p x p (path false) or the L path values; observed None or
// p x K uint8, F-contiguous; weights None or the K data sets' weights;
// options a dict of the solver's settings. A refused warm start or problem
// comes back with the solver's message, which counts variables from 0.
py::tuple solveCovariance(py::array X, py::array W, const py::array& S, std::int32_t p, std::int32_t K,
                          const py::array& Lambda, bool path, bool penalizeDiagonal, const py::object& observed,
                          const py::object& setWeights, const py::object& X0, const py::object& W0,
                          const py::dict& given) {
  covariance::Options options = covarianceOptions(given);
  options.firstIndex = 0;
  PythonInterrupt interrupt;
  options.interrupted = [&interrupt] { return PythonInterrupt::requested(&interrupt); };
  if (!X0.is_none()) options.X0 = static_cast<const double*>(X0.cast<py::array>().data());
  if (!W0.is_none()) options.W0 = static_cast<const double*>(W0.cast<py::array>().data());
  covariance::Problem problem{p, K, static_cast<const double*>(S.data()), nullptr,
                              observed.is_none() ? nullptr
                                                 : static_cast<const std::uint8_t*>(observed.cast<py::array>().data()),
                              setWeights.is_none() ? nullptr
                                                   : static_cast<const double*>(setWeights.cast<py::array>().data())};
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
             py::arg("weights"),
             py::arg("X0"), py::arg("W0"), py::arg("options"));
  module.def("valid_weights", [](const py::array_t<double, py::array::c_style | py::array::forcecast>& weights) {
    return covariance::validWeights(weights.data(), static_cast<std::int32_t>(weights.size()));
  }, py::arg("weights"), "Whether the data sets' weights are each finite and non-negative.");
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
}
