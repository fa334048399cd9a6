#include "host.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#if defined(HAVE_OCTAVE)
#include "quit.h"
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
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

void adviseFullWrite(double* data, std::uint64_t count) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Below two huge pages, no aligned huge page is sure to fit inside.
  constexpr std::uint64_t smallestAdvised = std::uint64_t{4} << 20;
  if (count * sizeof(double) < smallestAdvised) return;
  // Only whole pages inside the array: its neighbours' pages keep their own.
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + pageSize - 1) / pageSize * pageSize;
  const auto end = reinterpret_cast<std::uintptr_t>(data + count) / pageSize * pageSize;
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)count;
#endif
}

}  // namespace host
