// [D, info] = quadsweep(S, Lambda, Mask, tol, sweeps, X, W[, seed][, name, value, ...]):
// the coordinate descent direction for the p x p point X over the K blocks of
// S, returned as its upper triangle in a p x p matrix; info tells what the
// sweeps did.
#include <cstdint>
#include <exception>
#include <new>

#include "arrays.h"
#include "host.h"
#include "quadsweep_call.h"
#include "record.h"

namespace {

// The fields of info, in order.
enum Field { fieldSweeps = 0, fieldStoppedByTest, fieldActiveSetSize, fieldRelativeChange, fieldCount };
constexpr const char* fieldNames[fieldCount] = {"sweeps", "stoppedByTest", "activeSetSize", "relativeChange"};

bool userInterrupted(void*) { return host::interruptRequested(); }

mxArray* makeRecord(const quadsweep::DirectionRecord& done) {
  host::Record record(fieldNames, fieldCount);
  record.setCount(fieldSweeps, static_cast<std::uint64_t>(done.sweeps));
  record.setFlag(fieldStoppedByTest, done.stoppedByTest);
  record.setCount(fieldActiveSetSize, static_cast<std::uint64_t>(done.activeCount));
  record.setReal(fieldRelativeChange, done.relativeChange);
  return record.release();
}

// Creates the p x p output and computes the direction into it. The output is
// created before the module takes any heap memory for the run, so that a host
// that cannot create it raises its own error with nothing to release.
calls::Failure solve(int nlhs, mxArray* plhs[], const quadsweep::CheckedCall& call) {
  plhs[0] = mxCreateDoubleMatrix(call.p, call.p, mxREAL);
  try {
    const quadsweep::DirectionRecord done =
        quadsweep::run(mxGetPr(plhs[0]), call, quadsweep::InterruptQuery{userInterrupted, nullptr});
    if (nlhs == 2) plhs[1] = makeRecord(done);
  } catch (const std::exception& error) {
    return quadsweep::failureOf(error);
  }
  return {};
}

calls::Failure run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  quadsweep::CheckedCall checked;
  try {
    const host::CallArrays inputs(prhs, nrhs);
    if (calls::Failure f = host::readCall(&checked, quadsweep::callDescription, inputs, nlhs, quadsweep::check)) return f;
  } catch (const std::bad_alloc&) {
    return host::argumentsOutOfMemory(quadsweep::callDescription);
  }
  return solve(nlhs, plhs, checked);
}

}  // namespace

HOST_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const calls::Failure failure = run(nlhs, plhs, nrhs, prhs);
  if (failure) host::raise(failure);
}
