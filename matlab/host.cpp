#include "host.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#if defined(HAVE_OCTAVE)
#include "quit.h"
#endif

#if defined(MATLAB_MEX_FILE) && !defined(HAVE_OCTAVE)
// MATLAB's own interrupt query: exported by libut, declared in none of its headers.
extern "C" bool utIsInterruptPending(void);
#endif

namespace host {

Failure failure(const char* identifier, const char* format, ...) {
  Failure result;
  std::snprintf(result.identifier, sizeof result.identifier, "%s", identifier);
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(result.message, sizeof result.message, format, arguments);
  va_end(arguments);
  return result;
}

void raise(const Failure& failure) { mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message); }

bool isRealDenseDouble(const mxArray* array) {
  return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

bool isRealDenseNumeric(const mxArray* array) {
  return mxIsNumeric(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

bool isMatrix(const mxArray* array) { return mxGetNumberOfDimensions(array) == 2; }

std::uint64_t elementCount(const mxArray* array) { return mxGetNumberOfElements(array); }
std::uint64_t rowCount(const mxArray* array) { return mxGetM(array); }
std::uint64_t columnCount(const mxArray* array) { return mxGetN(array); }

bool interruptRequested() {
#if defined(HAVE_OCTAVE)
  // Set by Octave's handler for any signal it catches, SIGINT or not. Octave's
  // own handling of the pending signals throws its interrupt exception only
  // for SIGINT; it is caught here, so that it never crosses mexFunction.
  // A Ctrl-C that Octave has already counted but not yet thrown (its signal
  // flag taken by another check) is a request all the same.
  if (octave_interrupt_state > 0) {
    octave_interrupt_state = 0;
    return true;
  }
  if (!octave_signal_caught) return false;
  octave_signal_caught = 0;
  try {
    octave_handle_signal();
  } catch (const octave::interrupt_exception&) {
    // Handled here, as Octave's prompt does once it has caught one: left at
    // "being handled", the state would hide the next Ctrl-C.
    octave_interrupt_state = 0;
    return true;
  }
  return false;
#elif defined(MATLAB_MEX_FILE)
  return utIsInterruptPending();
#else
  return mxStandinTakeInterrupt();
#endif
}

}  // namespace host
