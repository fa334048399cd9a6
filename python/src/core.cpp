// normprox._core: the kernels for the Python package. The wrappers in
// normprox/__init__.py check every argument and hand over only arrays of the
// layout each function names here; these functions convert nothing and copy
// nothing, run the kernel with the GIL released, and hand back what the
// kernel reported, which the wrappers raise or warn from the calling thread.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pythread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "covariance.h"
#include "covariance_call.h"
#include "calls.h"
#include "result.h"
#include "huge_pages.h"
#include "multitask.h"
#include "multitask_call.h"
#include "normprox.h"
#include "normprox_call.h"
#include "quadsweep.h"
#include "quadsweep_call.h"
#include "selection_call.h"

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

// Ctrl-C during a call, without the GIL: while a kernel runs on Python's main
// thread, a C handler of SIGINT takes the place of Python's and sets a flag,
// which the kernel's interrupt query reads (one load). After the call
// Python's handler is put back and, for a signal that came, run as if the
// signal came then: the default handler raises KeyboardInterrupt. A call from
// another thread is never interrupted (Python gives signals to the main
// thread alone), nor a call while SIGINT is ignored or left to the system.
// Retaking the GIL to ask Python instead made a call beside one busy Python
// thread 2 to 2.4 times slower.
class InterruptWatch {
 public:
  InterruptWatch() {
    if (PyThread_get_thread_ident() != mainThread) return;
    flag.store(false);
    struct sigaction watch = {};
    watch.sa_handler = onSignal;
    sigemptyset(&watch.sa_mask);
    if (sigaction(SIGINT, &watch, &previous_) != 0) return;
    if (previous_.sa_handler == SIG_IGN || previous_.sa_handler == SIG_DFL) {
      sigaction(SIGINT, &previous_, nullptr);
      return;
    }
    installed_ = true;
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;
  ~InterruptWatch() { restore(); }

  static bool requested(void*) { return flag.load(std::memory_order_relaxed); }
  static bool asked() { return requested(nullptr); }

  // With the GIL: puts Python's handler back and raises what it raises for
  // the signal that stopped the call (KeyboardInterrupt by default).
  [[noreturn]] void raiseInterrupt() {
    restore();
    PyErr_SetInterrupt();
    if (PyErr_CheckSignals() == 0) PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }

  static void setMainThread(unsigned long thread) { mainThread = thread; }

 private:
  static void onSignal(int) { flag.store(true); }
  void restore() {
    if (installed_) sigaction(SIGINT, &previous_, nullptr);
    installed_ = false;
  }

  static inline std::atomic<bool> flag{false};
  static inline unsigned long mainThread = 0;
  struct sigaction previous_ = {};
  bool installed_ = false;
};

// The call layer's view (calls::Array) of a call's Python values. The
// wrapper has already turned Python's own forms into the layout the checks
// read (stacks (K, p, p) into p x p x K, C order into F order where the
// function reads values); here a real array of any dtype becomes float64
// (copied only when it is not already float64 in F order), a bool array a
// logical array, a number a scalar, a str a text. What a value was, for a
// message, is said in Python's terms.
class PythonArrays {
 public:
  // The Array of a value: `keepOrder` leaves a float64 array's memory order
  // as it is (the function reads its shape alone, or either order).
  const calls::Array& add(const py::handle& value, bool keepOrder = false) {
    calls::Array& array = arrays_.emplace_back();
    array.handle = value.ptr();
    array.describe = describe;
    if (py::isinstance<py::bool_>(value) || py::isinstance(value, numpyBool())) {
      array.type = calls::Array::Type::logical;
      array.count = 1;
      array.dimensions[0] = array.dimensions[1] = 1;
      array.scalar = value.cast<bool>() ? 1.0 : 0.0;
      array.logicals = &(value.cast<bool>() ? trueByte : falseByte);
      return array;
    }
    if (py::isinstance<py::str>(value)) {
      const std::string& text = texts_.emplace_back(value.cast<std::string>());
      array.type = calls::Array::Type::text;
      array.count = text.size();
      array.dimensions[0] = 1;
      array.dimensions[1] = text.size();
      array.text = text.c_str();
      return array;
    }
    const bool sequence = py::isinstance<py::list>(value) || py::isinstance<py::tuple>(value);
    if (!py::isinstance<py::array>(value) && !sequence && !isNumber(value)) return array;
    py::array given;
    try {
      given = py::array::ensure(value);
    } catch (const py::error_already_set&) {
      return array;
    }
    if (!given) {
      PyErr_Clear();
      return array;
    }
    const char kind = given.dtype().kind();
    // A number is 1 x 1, as in Octave; a 1-D array is a vector of either orientation.
    array.dimensionCount = given.ndim() == 0 ? 2 : static_cast<int>(given.ndim());
    array.dimensions[0] = array.dimensions[1] = 1;
    for (py::ssize_t d = 0; d < given.ndim() && d < calls::Array::maxDimensions; ++d) {
      array.dimensions[d] = static_cast<std::uint64_t>(given.shape(d));
    }
    array.count = static_cast<std::uint64_t>(given.size());
    if (kind == 'b') {
      py::array bytes = py::array::ensure(given.attr("astype")("uint8", py::arg("order") = "F"));
      kept_.push_back(bytes);
      array.type = calls::Array::Type::logical;
      array.logicals = static_cast<const unsigned char*>(bytes.data());
      if (array.count == 1) array.scalar = array.logicals[0];
      return array;
    }
    if (kind != 'i' && kind != 'u' && kind != 'f' && kind != 'c') return array;
    array.type = calls::Array::Type::numeric;
    array.isDouble = kind != 'c';
    array.isComplex = kind == 'c';
    if (array.isComplex) return array;
    const bool ordered = keepOrder && (given.flags() & (py::array::c_style | py::array::f_style)) != 0;
    py::array doubles;
    if (ordered) {
      doubles = py::array_t<double, py::array::forcecast>::ensure(given);
    } else {
      doubles = py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(given);
    }
    kept_.push_back(doubles);
    array.doubles = static_cast<const double*>(doubles.data());
    if (array.count == 1) array.scalar = array.doubles[0];
    return array;
  }

  // The float64 array behind an Array that add() made numeric.
  py::array arrayOf(const calls::Array& array) const {
    for (const py::array& kept : kept_) {
      if (kept.data() == array.doubles) return kept;
    }
    return py::array();
  }

 private:
  static bool isNumber(const py::handle& value) {
    return py::isinstance<py::int_>(value) || py::isinstance<py::float_>(value) ||
           PyObject_HasAttrString(value.ptr(), "__float__") || PyObject_HasAttrString(value.ptr(), "__index__");
  }
  static py::object numpyBool() {
    static py::object type = py::module_::import("numpy").attr("bool_");
    return type;
  }
  // "a float32 array of shape (2, 3)", "a str": as the wrapper's users know it.
  static void describe(const calls::Array& array, char* out, std::size_t size) {
    const py::handle value(static_cast<PyObject*>(const_cast<void*>(array.handle)));
    std::string text;
    if (py::isinstance<py::array>(value)) {
      const auto given = py::reinterpret_borrow<py::array>(value);
      text = "a " + py::str(given.dtype()).cast<std::string>() + " array of shape " +
             py::str(given.attr("shape")).cast<std::string>();
    } else {
      const std::string type = py::str(value.get_type().attr("__name__")).cast<std::string>();
      text = (std::string("aeiou").find(type[0]) != std::string::npos ? "an " : "a ") + type;
    }
    std::snprintf(out, size, "%s", text.c_str());
  }

  static constexpr unsigned char trueByte = 1;
  static constexpr unsigned char falseByte = 0;
  std::deque<calls::Array> arrays_;
  std::deque<std::string> texts_;
  std::vector<py::array> kept_;
};

// A refusal of the call layer as the package's error: ArgumentTypeError,
// ArgumentValueError or OutOfMemory, with the identifier and message the
// check wrote.
py::object errorOf(const calls::Failure& failure) {
  const char* name = "ArgumentValueError";
  if (failure.fault == calls::Fault::type) name = "ArgumentTypeError";
  if (failure.fault == calls::Fault::memory) name = "OutOfMemory";
  if (failure.fault == calls::Fault::failed) name = "NormproxError";
  return py::module_::import("normprox._errors").attr(name)(failure.identifier, failure.message);
}

[[noreturn]] void raise(const calls::Failure& failure) {
  const py::object error = errorOf(failure);
  PyErr_SetObject(error.get_type().ptr(), error.ptr());
  throw py::error_already_set();
}

// A call's keywords in the call layer's terms: the given ones (None is left
// out), in order, with their Arrays.
struct Keywords {
  std::vector<std::string> names;
  std::vector<const char*> pointers;
  std::vector<calls::Array> values;

  Keywords(const py::dict& given, PythonArrays& arrays,
           const std::vector<std::string>& keepOrder = {}) {
    for (const auto& [key, value] : given) {
      if (value.is_none()) continue;
      names.push_back(key.cast<std::string>());
      const bool ordered = std::find(keepOrder.begin(), keepOrder.end(), names.back()) != keepOrder.end();
      values.push_back(arrays.add(value, ordered));
    }
    for (const std::string& name : names) pointers.push_back(name.c_str());
  }
  int count() const { return static_cast<int>(names.size()); }
};

// Reads a call's arguments against the function's description and checks
// them; a refusal is raised as the package's error.
template <typename Checked>
void checkCall(Checked* checked, const calls::Function& function, const calls::Array* positional,
               const Keywords& keywords, calls::Failure (*check)(Checked*, const calls::Call&)) {
  calls::Call call(function, calls::Spelling::python);
  if (calls::Failure f = call.readPython(positional, keywords.pointers.data(), keywords.values.data(),
                                         keywords.count())) {
    raise(f);
  }
  if (calls::Failure f = check(checked, call)) raise(f);
}

// The Python names of a function's arguments, by their Octave names.
py::dict spellingsOf(const calls::Function& function) {
  py::dict names;
  for (int i = 0; i < function.positionalCount + function.optionalCount; ++i) names[function.positional[i].octave] = function.positional[i].python;
  for (int i = 0; i < function.optionCount; ++i) names[function.options[i].octave] = function.options[i].python;
  return names;
}

// The defaults of a function's options, by their Python names, for the
// wrapper's signature: what the description says, once.
py::dict defaultsOf(const calls::Function& function) {
  py::dict defaults;
  for (int i = 0; i < function.optionCount; ++i) {
    const calls::Parameter& option = function.options[i];
    py::object value = py::none();
    switch (option.kind) {
      case calls::Kind::real: value = py::float_(option.byDefault); break;
      case calls::Kind::count: value = py::int_(static_cast<long long>(option.byDefault)); break;
      case calls::Kind::flag: value = py::bool_(option.byDefault != 0.0); break;
      case calls::Kind::choice: value = py::str(option.choices[static_cast<int>(option.byDefault)]); break;
      case calls::Kind::array: break;
    }
    defaults[option.python] = value;
  }
  return defaults;
}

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

// The arguments of a normprox call checked by the call layer: V where it lies
// (as float64, C or F order), rho and q as the check reads them.
struct NormproxArguments {
  PythonArrays arrays;
  py::array V;
  normprox::CheckedCall checked;

  NormproxArguments(const py::object& values, const py::object& rho, const py::object& q, const py::dict& given) {
    const calls::Array positional[] = {arrays.add(values, true), arrays.add(rho), arrays.add(q)};
    const Keywords keywords(given, arrays);
    checkCall(&checked, normprox::callDescription, positional, keywords, normprox::check);
    V = arrays.arrayOf(positional[normprox::argumentV]);
  }
};

// normprox(V, rho, q, options, out, record) -> (X, reports, outcomes,
// unconverged, error): V any real array (converted to float64 where it is not,
// in its own memory order when contiguous), options the keywords with
// Python's names; out None (a new array in V's order) or an array of V's
// shape the wrapper has checked. outcomes, when record is true, is (rule
// names, multiplier, outer steps, inner steps, converged, mended), one entry per row;
// else None. error is None, or the package's error for the wrapper to raise
// after it has warned with the reports.
py::tuple normproxRows(const py::object& values, const py::object& rho, const py::object& q, const py::dict& given,
                       const py::object& into, bool record) {
  NormproxArguments arguments(values, rho, q, given);
  normprox::CheckedCall& checked = arguments.checked;
  const py::array& V = arguments.V;
  const bool fresh = into.is_none();
  py::array out = fresh ? py::array(py::module_::import("numpy").attr("empty_like")(V)) : into.cast<py::array>();
  const normprox::MatrixView outView = viewOf<normprox::MatrixView>(static_cast<double*>(out.mutable_data()), out);
  // Written in full, so huge pages spare most of its first page faults (20 of
  // 50 ms on a new 1e6 x 10 result for q = 2).
  if (fresh) pages::adviseHugePages(out.mutable_data(), static_cast<std::size_t>(out.nbytes()));
  const normprox::ConstMatrixView vView = viewOf<normprox::ConstMatrixView>(static_cast<const double*>(V.data()), V);
  RowReports reports;
  std::vector<normprox::RowOutcome> outcomes;
  calls::Failure failure;
  bool interrupted = false;
  std::int32_t unconverged = 0;
  InterruptWatch interrupt;
  {
    py::gil_scoped_release released;
    try {
      std::vector<double> spread;
      const double* thresholds = normprox::thresholdsOf(checked, spread);
      if (record) outcomes.resize(static_cast<std::size_t>(vView.rows));
      checked.options.outcomes = record ? outcomes.data() : nullptr;
      checked.options.interrupt = {InterruptWatch::requested, nullptr};
      unconverged = normprox::shrinkRows(outView, vView, thresholds, checked.q, checked.options,
                                         normprox::ReportSink{RowReports::deliver, &reports});
    } catch (const normprox::Interrupted&) {
      interrupted = true;
    } catch (const std::exception& error) {
      failure = normprox::failureOf(error, calls::Spelling::python);
    }
  }
  if (interrupted) interrupt.raiseInterrupt();
  py::object outcomeArrays = py::none();
  if (record && !failure) {
    const auto M = static_cast<py::ssize_t>(outcomes.size());
    py::list rules;
    py::array_t<double> multipliers(M);
    py::array_t<std::int32_t> outerSteps(M), innerSteps(M);
    py::array_t<bool> converged(M), mended(M);
    for (py::ssize_t i = 0; i < M; ++i) {
      const normprox::RowOutcome& outcome = outcomes[static_cast<std::size_t>(i)];
      rules.append(normprox::ruleName(outcome.rule));
      multipliers.mutable_at(i) = outcome.multiplier;
      outerSteps.mutable_at(i) = outcome.outerSteps;
      innerSteps.mutable_at(i) = outcome.innerSteps;
      converged.mutable_at(i) = outcome.converged;
      mended.mutable_at(i) = outcome.mended;
    }
    outcomeArrays = py::make_tuple(py::module_::import("numpy").attr("array")(rules), multipliers, outerSteps,
                                   innerSteps, converged, mended);
  }
  return py::make_tuple(out, reports.toList(), outcomeArrays, unconverged,
                        failure ? errorOf(failure) : py::object(py::none()));
}

// A shape alone (a tuple), as a float64 array of that shape whose values the
// checks do not read; anything else as its value.
calls::Array shapeOrValue(PythonArrays& arrays, const py::object& value) {
  if (!py::isinstance<py::tuple>(value)) return arrays.add(value);
  calls::Array array = arrays.add(py::float_(0.0));
  const auto shape = value.cast<std::vector<std::uint64_t>>();
  array.dimensionCount = std::max<int>(2, static_cast<int>(shape.size()));
  array.dimensions[1] = 1;
  array.count = 1;
  for (std::size_t d = 0; d < shape.size() && d < calls::Array::maxDimensions; ++d) {
    array.dimensions[d] = shape[d];
    array.count *= shape[d];
  }
  array.doubles = nullptr;
  return array;
}

// check_normprox(V shape, rho (value or shape), q, options): the call layer's
// check of a call whose arrays are not in memory (normprox.dask).
void checkNormprox(const py::tuple& shape, const py::object& rho, const py::object& q, const py::dict& given) {
  PythonArrays arrays;
  const calls::Array positional[] = {shapeOrValue(arrays, shape), shapeOrValue(arrays, rho), arrays.add(q)};
  const Keywords keywords(given, arrays);
  normprox::CheckedCall checked;
  checkCall(&checked, normprox::callDescription, positional, keywords, normprox::check);
}

// shrink_max_norm_rows(V, rho, multiplier) -> (X, reports, multiplier,
// error): the rows of V (any real array of a block that check_normprox has
// accepted) by the max norm, each row starting from the multiplier the row
// before it ended with, as shrinkRows does, and the first from the given one
// rather than from 0. Returns the last row's multiplier, so that the next
// block of rows of a larger matrix carries on from it and gets the bits of
// one call on the whole.
py::tuple shrinkMaxNormRows(const py::object& values, const py::object& rho, double multiplier) {
  const py::array V = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
  const py::array_t<double, py::array::c_style | py::array::forcecast> thresholdArray =
      py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(rho);
  if (!V || !thresholdArray || V.ndim() != 2) throw std::invalid_argument("a checked block of rows and its rho");
  py::array out = py::module_::import("numpy").attr("empty_like")(V);
  auto* x = static_cast<double*>(out.mutable_data());
  const auto* v = static_cast<const double*>(V.data());
  const auto M = static_cast<std::int32_t>(V.shape(0));
  const auto N = static_cast<std::int32_t>(V.shape(1));
  const double* given = thresholdArray.data();
  const bool everyRow = thresholdArray.size() == 1;
  RowReports reports;
  calls::Failure failure;
  {
    py::gil_scoped_release released;
    try {
      // shrinkRows checks every threshold before it shrinks any row.
      std::int32_t rows = 0;
      while (rows < M && !(given[everyRow ? 0 : rows] < 0)) ++rows;
      std::int32_t steps[2] = {0, 0};
      for (std::int32_t i = 0; i < rows; ++i) {
        const std::int64_t offset = std::int64_t{i} * N;
        const double startingMultiplier = multiplier;
        reports.currentRow = i;
        normprox::shrinkMaxNorm(x + offset, &multiplier, steps, v + offset, N, given[everyRow ? 0 : i],
                                startingMultiplier, normprox::ReportSink{RowReports::deliver, &reports});
      }
      if (rows < M) throw normprox::NegativeThreshold(rows);
    } catch (const std::exception& error) {
      failure = normprox::failureOf(error, calls::Spelling::python);
    }
  }
  return py::make_tuple(out, reports.toList(), multiplier, failure ? errorOf(failure) : py::object(py::none()));
}

// The C library's generator is process-wide: one direction at a time seeds
// and draws from it, so that a seeded call gets its own sequence whole.
std::mutex generatorLock;

// quadsweep(S, Lambda, Mask, tol, sweeps, X, W, seed) -> (D, sweeps run,
// stopped by the test, active entries, relative change): the inputs in
// Octave's order and layout (the wrapper has turned (K, p, p) stacks into
// p x pK ones), None for tol, sweeps and seed not given. D comes back p x p,
// F-ordered.
py::tuple quadsweepDirection(const py::object& S, const py::object& Lambda, const py::object& Mask,
                             const py::object& tol, const py::object& sweeps, const py::object& X,
                             const py::object& W, const py::object& seed) {
  PythonArrays arrays;
  const py::object none = py::module_::import("numpy").attr("empty")(py::make_tuple(0, 0));
  const calls::Array positional[] = {arrays.add(S),   arrays.add(Lambda), arrays.add(Mask),
                                     arrays.add(tol.is_none() ? none : tol),
                                     arrays.add(sweeps.is_none() ? none : sweeps),
                                     arrays.add(X),   arrays.add(W)};
  py::dict keywords;
  keywords["seed"] = seed;
  const Keywords given(keywords, arrays);
  quadsweep::CheckedCall checked;
  checkCall(&checked, quadsweep::callDescription, positional, given, quadsweep::check);
  py::array_t<double, py::array::f_style> D({checked.p, checked.p});
  std::fill(D.mutable_data(), D.mutable_data() + D.size(), 0.0);
  quadsweep::DirectionRecord record;
  calls::Failure failure;
  bool interrupted = false;
  InterruptWatch interrupt;
  {
    py::gil_scoped_release released;
    const std::lock_guard<std::mutex> lock(generatorLock);
    try {
      record = quadsweep::run(D.mutable_data(), checked, quadsweep::InterruptQuery{InterruptWatch::requested, nullptr});
    } catch (const quadsweep::Interrupted&) {
      interrupted = true;
    } catch (const std::exception& error) {
      failure = quadsweep::failureOf(error);
    }
  }
  if (interrupted) interrupt.raiseInterrupt();
  if (failure) raise(failure);
  return py::make_tuple(D, record.sweeps, record.stoppedByTest, record.activeCount, record.relativeChange);
}

// Writes a line to Python's sys.stdout (the GIL taken for the write); an
// error there is dropped, since it must not cross a solver.
void writeToStdout(const std::string& text) {
  py::gil_scoped_acquire acquired;
  try {
    py::module_::import("sys").attr("stdout").attr("write")(text);
  } catch (const py::error_already_set&) {
  }
}

py::object valueOf(const calls::Value& value) {
  switch (value.kind) {
    case calls::Value::Kind::count: return py::int_(static_cast<long long>(value.number));
    case calls::Value::Kind::text: return py::str(value.text);
    case calls::Value::Kind::real: break;
  }
  return py::float_(value.number);
}

// How a call's solves ended, one dict per solve, the same for every solver:
// converged, reason, message, iterations, the solver's measures and what is
// common to the call, by their Python names (the wrappers' info classes take
// them as keywords).
py::list infosOf(const calls::Result& result) {
  py::list infos;
  for (const calls::Solve& solve : result.solves) {
    py::dict info;
    info[calls::convergedName] = solve.converged;
    info[calls::reasonName] = solve.reason;
    info[calls::messageName] = solve.message;
    info[calls::iterationsName] = solve.iterations;
    for (const calls::Value& measure : solve.measures) info[measure.python] = valueOf(measure);
    for (const calls::Value& value : result.common) info[value.python] = valueOf(value);
    infos.append(info);
  }
  return infos;
}

// sparse_inverse_covariance(S, Lambda, options) -> (X, W, infos): S p x p or
// p x p x K (the wrapper has stacked and transposed Python's forms), options
// the keywords with Python's names (observed p x K, W0 p x p x K). X comes
// back p x p x L and W p x p x K x L, F-ordered; infos one dict per penalty
// (infosOf).
py::tuple sparseInverseCovariance(const py::object& S, const py::object& Lambda, const py::dict& given) {
  PythonArrays arrays;
  const calls::Array positional[] = {arrays.add(S), arrays.add(Lambda)};
  const Keywords keywords(given, arrays);
  covariance::CheckedCall checked;
  checkCall(&checked, covariance::callDescription, positional, keywords, covariance::check);
  const std::int32_t p = checked.problem.p;
  const std::int32_t K = checked.problem.K;
  const std::int32_t L = checked.pathLength;
  py::array_t<double, py::array::f_style> X({p, p, L});
  py::array_t<double, py::array::f_style> W({p, p, K, L});
  std::vector<covariance::Info> infos(static_cast<std::size_t>(L));
  if (checked.verbose) {
    writeToStdout(covariance::progressHeader());
    checked.options.progress = [](const covariance::Progress& line) { writeToStdout(covariance::progressLine(line)); };
  }
  InterruptWatch interrupt;
  checked.options.interrupt = {InterruptWatch::requested, nullptr};
  calls::Failure failure;
  bool interrupted = false;
  {
    py::gil_scoped_release released;
    try {
      covariance::run(X.mutable_data(), W.mutable_data(), infos.data(), checked);
    } catch (const covariance::Interrupted&) {
      interrupted = true;
    } catch (const std::exception& error) {
      failure = covariance::failureOf(error);
    }
  }
  if (interrupted) interrupt.raiseInterrupt();
  if (failure) raise(failure);
  return py::make_tuple(X, W, infosOf(covariance::resultOf(infos.data(), L)));
}

// multitask_regression(A, Y, lam, q, options) -> (B, infos, reports): Y n x T
// (the wrapper makes a 1-D Y one column), options the keywords with Python's
// names. B comes back d x T x K, F-ordered; infos one dict per penalty
// (infosOf). normprox's reports are raised as warnings by the wrapper: they
// come back as (row, text) pairs.
py::tuple multitaskRegression(const py::object& A, const py::object& Y, const py::object& lambda,
                              const py::object& q, const py::dict& given) {
  PythonArrays arrays;
  const calls::Array positional[] = {arrays.add(A), arrays.add(Y), arrays.add(lambda), arrays.add(q)};
  const Keywords keywords(given, arrays);
  multitask::CheckedCall checked;
  checkCall(&checked, multitask::callDescription, positional, keywords, multitask::check);
  const std::int32_t K = multitask::penaltyCount(checked);
  py::array_t<double, py::array::f_style> B({checked.d, checked.T, K});
  RowReports reports;
  checked.options.reports = {RowReports::deliver, &reports};
  checked.options.interrupt = {InterruptWatch::requested, nullptr};
  multitask::RunHooks hooks;
  hooks.print = [](void*, const char* text) { writeToStdout(text); };
  InterruptWatch interrupt;
  multitask::RunResult result;
  {
    py::gil_scoped_release released;
    result = multitask::run(B.mutable_data(), checked, hooks);
  }
  if (result.interrupted) interrupt.raiseInterrupt();
  if (result.failure) raise(result.failure);
  return py::make_tuple(B, infosOf(multitask::resultOf(result)), reports.toList());
}

// ---- Choosing the penalty ------------------------------------------------------

template <typename T>
py::array_t<T> arrayOf(const std::vector<T>& values) {
  py::array_t<T> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// A rows x columns F-ordered float64 array from a column-major vector.
py::array matrixOf(const std::vector<double>& values, py::ssize_t rows, py::ssize_t columns) {
  py::array_t<double, py::array::f_style> array({rows, columns});
  std::copy(values.begin(), values.end(), array.mutable_data());
  return std::move(array);
}

std::vector<std::int32_t> rowsOf(const py::handle& rows) { return rows.cast<std::vector<std::int32_t>>(); }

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

// A select_penalty call as Python makes it: the criterion, the data (X, or A
// and Y, any real arrays) and the keywords by the description's Python names,
// checked by the call layer. joblib's n_jobs below 0 (counted back from the
// cores, -1 every core) is turned into a thread count first.
struct SelectionArguments {
  PythonArrays arrays;
  selection::CheckedCall checked;
  LockedReports reports;

  SelectionArguments(const py::object& criterion, const py::tuple& data, py::dict given) {
    const bool regression = data.size() > 1;
    const calls::Array positional[] = {arrays.add(criterion), arrays.add(data[0]),
                                       regression ? arrays.add(data[1]) : calls::Array()};
    if (given.contains("n_jobs") && py::isinstance<py::int_>(given["n_jobs"]) && given["n_jobs"].cast<long long>() < 0) {
      given = py::dict(given);
      const long long cores = std::max(1u, std::thread::hardware_concurrency());
      given["n_jobs"] = std::max(1LL, cores + 1 + given["n_jobs"].cast<long long>());
    }
    const Keywords keywords(given, arrays);
    checkCall(&checked, regression ? selection::regressionCall : selection::covarianceCall, positional, keywords,
              selection::check);
    checked.regression.solver.reports = {LockedReports::deliver, &reports};
  }
};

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

// How a selection call runs its paths: on the call's threads, or, given a
// Python callable, by runner(tasks) -> results (each task a dict of train,
// test, lambdas and start; each result the tuple of selection_task), called
// with the GIL held. A Python error there is kept and raised again once the
// call has unwound; Ctrl-C stops the paths and raises KeyboardInterrupt.
struct SelectionExecution {
  selection::Execution execution;
  InterruptWatch watch;
  std::optional<py::error_already_set> pythonError;
  std::string badResult;

  struct PythonFailed {};

  SelectionExecution(std::int32_t threads, bool verbose, const py::object& runner) {
    execution.threads = threads;
    execution.interrupt = {InterruptWatch::requested, nullptr};
    if (verbose) execution.progress = [](const std::string& line) { writeToStdout(line + "\n"); };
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

  // Runs `call` with the GIL released; a failure is raised as the package's error.
  template <typename Call>
  void run(Call&& call) {
    calls::Failure failure;
    bool pythonFailed = false;
    {
      py::gil_scoped_release released;
      try {
        call();
      } catch (const PythonFailed&) {
        pythonFailed = true;
      } catch (const std::exception& error) {
        failure = selection::failureOf(error);
      }
    }
    if (pythonFailed) {
      if (!pythonError) throw py::value_error(badResult);
      pythonError->restore();
      throw py::error_already_set();
    }
    if (std::string(failure.identifier) == "select_penalty:interrupted") watch.raiseInterrupt();
    if (failure) raise(failure);
  }
};

// select_penalty(criterion, data, options, splits, runner) -> (result, reports):
// data (X,) or (A, Y) (Y n x T), options the keywords with the description's
// Python names (None left out), splits None (the folds of the Folds and Seed
// options) or a list of (train, test) row arrays, runner None or as
// SelectionExecution takes it. result is a dict of the choice, the refit and
// the per-penalty table (Python's names of the fields of selection::Selection);
// reports the general-q rows' (row, text) reports, for the wrapper to warn.
py::tuple selectPenalty(const py::object& criterion, const py::tuple& data, const py::dict& options,
                        const py::object& splits, const py::object& runner) {
  SelectionArguments arguments(criterion, data, options);
  const selection::CheckedCall& call = arguments.checked;
  std::vector<selection::Split> folds;
  if (!splits.is_none()) {
    for (const py::handle& split : splits.cast<py::list>()) {
      const auto pair = split.cast<py::tuple>();
      folds.push_back({rowsOf(pair[0]), rowsOf(pair[1])});
    }
  }
  SelectionExecution how(call.threads, call.verbose, runner);
  selection::Selection chosen;
  how.run([&] { chosen = selection::run(call, folds, how.execution); });
  const py::ssize_t p = call.p;
  const py::ssize_t L = static_cast<py::ssize_t>(chosen.lambdas.size());
  py::dict result;
  result["lambda"] = chosen.lambda;
  result["best"] = chosen.best;
  result["lambdas"] = arrayOf(chosen.lambdas);
  result["estimate"] = matrixOf(chosen.estimate, p, call.multitask ? call.T : p);
  if (call.multitask) {
    result["intercept"] = arrayOf(chosen.intercept);
    result["info"] = infosOf(multitask::resultOf(chosen.multitaskInfo))[0];
  } else {
    result["covariance"] = matrixOf(chosen.covariance, p, p);
    result["info"] = infosOf(covariance::resultOf(&chosen.covarianceInfo, 1))[0];
  }
  if (!chosen.scores.empty()) {
    result["scores"] = arrayOf(chosen.scores).reshape({L, static_cast<py::ssize_t>(chosen.folds)});
    result["test_fold"] = arrayOf(chosen.testFold);
  }
  if (!chosen.ebic.empty()) {
    result["edges"] = arrayOf(chosen.edges);
    result["degrees"] = arrayOf(chosen.degrees);
    result["log_likelihood"] = arrayOf(chosen.logLikelihood);
    result["bic"] = arrayOf(chosen.bic);
    result["ebic"] = arrayOf(chosen.ebic);
  }
  if (!chosen.instability.empty()) {
    result["instability"] = arrayOf(chosen.instability);
    result["frequency"] = call.multitask ? py::object(arrayOf(chosen.frequency)) : matrixOf(chosen.frequency, p, p);
    result["subsample_size"] = chosen.subsampleSize;
  }
  return py::make_tuple(result, arguments.reports.reports.toList());
}

// selection_task(criterion, data, options, task) -> the task's result tuple
// (scores, estimates, edges, solved): one path, as a runner's worker solves
// it, with the settings of the call that made it.
py::tuple selectionTask(const py::object& criterion, const py::tuple& data, const py::dict& options,
                        const py::dict& task) {
  SelectionArguments arguments(criterion, data, options);
  const selection::CheckedCall& call = arguments.checked;
  selection::Task one;
  one.train = rowsOf(task["train"]);
  one.test = rowsOf(task["test"]);
  one.lambdas = task["lambdas"].cast<std::vector<double>>();
  if (!task["start"].is_none()) one.start = task["start"].cast<std::vector<double>>();
  selection::TaskResult result;
  SelectionExecution how(1, false, py::none());
  how.run([&] {
    result = call.multitask ? selection::runMultitaskTask(call.X, call.n, call.p, call.Y, call.T, one, call.regression)
                            : selection::runCovarianceTask(call.X, call.n, call.p, one, call.covariance);
  });
  return resultTuple(result);
}

// A refusal of the selection library as the package's ArgumentValueError.
[[noreturn]] void raise(const selection::ArgumentError& error) {
  raise(calls::failure(calls::Fault::value, ("select_penalty:" + error.reason).c_str(), "%s", error.what()));
}

// kfold(n, folds, shuffle, seed) -> [(train, test), ...], the library's folds.
py::list kFold(std::int32_t n, std::int32_t folds, bool shuffle, std::uint32_t seed) {
  py::list splits;
  try {
    for (const auto& split : selection::kFold(n, folds, shuffle, seed))
      splits.append(py::make_tuple(arrayOf(split.train), arrayOf(split.test)));
  } catch (const selection::ArgumentError& error) {
    raise(error);
  }
  return splits;
}

// subsamples(n, size, count, seed) -> StARS's subsamples, a list of row arrays.
py::list subsamples(std::int32_t n, std::int32_t size, std::int32_t count, std::uint32_t seed) {
  py::list samples;
  try {
    for (const auto& rows : selection::subsamples(n, size, count, seed)) samples.append(arrayOf(rows));
  } catch (const selection::ArgumentError& error) {
    raise(error);
  }
  return samples;
}

// covariance_lambda_max(S) -> max_{i<j} |S(i, j)|, S p x p (converted to float64, F order).
double covarianceLambdaMax(const py::array_t<double, py::array::f_style | py::array::forcecast>& S) {
  if (S.ndim() != 2 || S.shape(0) != S.shape(1)) {
    std::string shape;
    for (py::ssize_t d = 0; d < S.ndim(); ++d) shape += (d ? ", " : "") + std::to_string(S.shape(d));
    raise(calls::failure(calls::Fault::value, "select_penalty:invalidS", "S must be a square matrix, got shape (%s)",
                         shape.c_str()));
  }
  return selection::covarianceLambdaMax(S.data(), static_cast<std::int32_t>(S.shape(0)));
}

// The grids' lengths and ratios of each solver and criterion, which
// select_penalty's PathLength and Ratio default to.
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
  return values;
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  InterruptWatch::setMainThread(
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>());
  module.doc() = "The normprox kernels; call them through the normprox package, which checks the arguments.";
  module.def("normprox", &normproxRows, py::arg("V"), py::arg("rho"), py::arg("q"), py::arg("options"),
             py::arg("out"), py::arg("record"));
  module.def("check_normprox", &checkNormprox, py::arg("shape"), py::arg("rho"), py::arg("q"), py::arg("options"));
  module.def("shrink_max_norm_rows", &shrinkMaxNormRows, py::arg("V"), py::arg("rho"), py::arg("multiplier"));
  module.attr("normprox_defaults") = defaultsOf(normprox::callDescription);
  module.def("quadsweep", &quadsweepDirection, py::arg("S"), py::arg("Lambda"), py::arg("Mask"), py::arg("tol"),
             py::arg("sweeps"), py::arg("X"), py::arg("W"), py::arg("seed"));
  module.def("sparse_inverse_covariance", &sparseInverseCovariance, py::arg("S"), py::arg("Lambda"),
             py::arg("options"));
  module.attr("sparse_inverse_covariance_defaults") = defaultsOf(covariance::callDescription);
  module.def("multitask_regression", &multitaskRegression, py::arg("A"), py::arg("Y"), py::arg("lam"), py::arg("q"),
             py::arg("options"));
  module.attr("multitask_regression_defaults") = defaultsOf(multitask::callDescription);
  module.def("rule_for", [](double q) { return normprox::ruleName(normprox::ruleFor(q)); }, py::arg("q"),
             "The rule that normprox takes for q, by the name its record gives it.");
  module.def("carries_multiplier", [](double q) { return normprox::ruleFor(q) == normprox::Rule::maxNorm; },
             py::arg("q"), "Whether each row's search for q starts from the multiplier of the row before it.");
  py::dict spellings;
  for (const calls::Function* function :
       {&normprox::callDescription, &quadsweep::callDescription, &covariance::callDescription,
        &multitask::callDescription, &selection::covarianceCall}) {
    spellings[function->module] = spellingsOf(*function);
  }
  module.attr("spellings") = spellings;
  module.attr("__version__") = NORMPROX_VERSION;
  module.attr("max_block_size") = quadsweep::maxBlockSize;
  module.def("select_penalty", &selectPenalty, py::arg("criterion"), py::arg("data"), py::arg("options"),
             py::arg("splits"), py::arg("runner"));
  module.def("selection_task", &selectionTask, py::arg("criterion"), py::arg("data"), py::arg("options"),
             py::arg("task"));
  module.attr("select_penalty_defaults") = defaultsOf(selection::covarianceCall);
  module.def("kfold", &kFold, py::arg("n"), py::arg("folds"), py::arg("shuffle"), py::arg("seed"));
  module.def("covariance_lambda_max", &covarianceLambdaMax, py::arg("S"));
  module.def("subsamples", &subsamples, py::arg("n"), py::arg("size"), py::arg("count"), py::arg("seed"));
  module.attr("selection_defaults") = selectionDefaults();
}
