// [interrupted, seconds] = interrupt_probe(limit): asks host::interruptRequested()
// over and over, as a long call would between its rows, until it answers true
// or `limit` seconds have passed. A module of the Octave tests only, so that
// Ctrl-C can be shown to reach the host layer through the real host.
#include <chrono>

#include "host.h"

HOST_ENTRY void mexFunction(int, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 1 || !mxIsDouble(prhs[0]) || mxGetNumberOfElements(prhs[0]) != 1) {
    mexErrMsgIdAndTxt("interrupt_probe:invalidLimit", "expected one input, the limit in seconds");
  }
  const double limit = mxGetScalar(prhs[0]);
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  bool interrupted = false;
  while (!interrupted && elapsed() < limit) interrupted = host::interruptRequested();
  plhs[0] = mxCreateLogicalScalar(interrupted);
  plhs[1] = mxCreateDoubleScalar(elapsed());
}
