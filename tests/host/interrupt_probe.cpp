// [interrupted, seconds] = interrupt_probe(limit): asks host::interruptRequested()
// over and over, as a long call would between its rows, until it answers true
// or `limit` seconds have passed. A module of the Octave tests only, so that
// Ctrl-C can be shown to reach the host layer through the real host.
#include <chrono>

#include "host.h"
#include "options.h"

HOST_ENTRY void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  double limit = 0.0;
  host::Failure failure;
  if (nrhs != 1) {
    failure = host::failure("interrupt_probe:wrongInputCount", "expected 1 input (limit), got %d", nrhs);
  } else {
    failure = host::readReal(&limit, {"interrupt_probe", "limit"}, prhs[0]);
  }
  if (failure) host::raise(failure);
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  bool interrupted = false;
  while (!interrupted && elapsed() < limit) interrupted = host::interruptRequested();
  plhs[0] = mxCreateLogicalScalar(interrupted);
  plhs[1] = mxCreateDoubleScalar(elapsed());
}
