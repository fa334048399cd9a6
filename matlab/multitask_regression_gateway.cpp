// [B, info] = multitask_regression(A, Y, lambda, q, name, value, ...): the
// row-sparse weights B (d x T) minimising 1/2 ||A B - Y||_F^2 +
// lambda sum_i ||B(i,:)||_q, for one lambda or a path of them (B d x T x K).
#include <cstdint>
#include <new>
#include <vector>

#include "arrays.h"
#include "host.h"
#include "multitask_call.h"
#include "record.h"

namespace {

void print(void*, const char* text) { mexPrintf("%s", text); }

// normprox's failure reports, line by line on the console as they come.
void printReport(void*, const normprox::Report& report) { mexPrintf("%s", report.text); }

calls::Failure solve(int nlhs, mxArray* plhs[], multitask::CheckedCall& call) {
  const std::int32_t K = multitask::penaltyCount(call);
  if (K == 1) {
    plhs[0] = mxCreateDoubleMatrix(static_cast<mwSize>(call.d), static_cast<mwSize>(call.T), mxREAL);
  } else {
    const mwSize dims[3] = {static_cast<mwSize>(call.d), static_cast<mwSize>(call.T), static_cast<mwSize>(K)};
    plhs[0] = mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
  }
  call.options.reports = {printReport, nullptr};
  call.options.interrupt = {[](void*) { return host::interruptRequested(); }, nullptr};
  multitask::RunHooks hooks;
  hooks.print = print;
  const multitask::RunResult result = multitask::run(mxGetPr(plhs[0]), call, hooks);
  if (result.failure) return result.failure;
  if (result.interrupted) {
    return calls::failure(calls::Fault::failed, "multitask_regression:interrupted", "interrupted by the user (Ctrl-C)");
  }
  if (nlhs == 2) plhs[1] = host::infoRecord(multitask::resultOf(result));
  return {};
}

calls::Failure run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  try {
    const host::CallArrays inputs(prhs, nrhs);
    multitask::CheckedCall checked;
    if (calls::Failure f = host::readCall(&checked, multitask::callDescription, inputs, nlhs, multitask::check)) return f;
    return solve(nlhs, plhs, checked);
  } catch (const std::bad_alloc&) {
    return host::argumentsOutOfMemory(multitask::callDescription);
  }
}

}  // namespace

HOST_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const calls::Failure failure = run(nlhs, plhs, nrhs, prhs);
  if (failure) host::raise(failure);
}
