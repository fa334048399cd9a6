#include "host.h"

#if defined(HAVE_OCTAVE)
#include "quit.h"
#endif

#if defined(MATLAB_MEX_FILE) && !defined(HAVE_OCTAVE)
// MATLAB's own interrupt query: exported by libut, declared in none of its headers.
extern "C" bool utIsInterruptPending(void);
#endif

namespace host {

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
