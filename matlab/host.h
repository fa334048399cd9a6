#pragma once
// The one header through which the MEX gateways reach their host: the host's
// own array and error operations (mex.h of Octave, of MATLAB or of the
// stand-in, chosen by the include path of the build) and its Ctrl-C query.
// The checks of a call are the call layer's (calls/, through arrays.h).
#include "mex.h"

// The module's only export; everything else in a module stays hidden.
#define HOST_ENTRY extern "C" __attribute__((visibility("default")))

namespace host {

// Whether the user has asked the running call to stop (Ctrl-C), for entries
// and kernels that check between rows or sweeps. A true answer consumes the
// request: the caller stops, releases what it holds and raises
// `<module>:interrupted`, and the session goes on. Octave: its pending-signal
// flag, handled as Octave's own loops handle it, so that other signals (a
// child process ending) are dealt with and answer false. MATLAB: its interrupt
// query, utIsInterruptPending from libut. The stand-in: a request set by the
// test. Cost: one load when nothing is pending.
bool interruptRequested();

}  // namespace host
