// [X, W, info] = sparse_inverse_covariance(S, Lambda, name, value, ...): the
// l1-penalised Gaussian maximum-likelihood estimate of a precision matrix
// from one covariance or from K partly observed data sets, for one penalty or
// a decreasing path of them.
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "covariance_call.h"
#include "arrays.h"
#include "host.h"
#include "record.h"

namespace {

// A p x p x slices x pathLength double output, without the dimensions of 1 after p x p.
double* createOutput(mxArray** slot, std::int32_t p, std::int32_t slices, std::int32_t pathLength) {
  mwSize dims[4] = {static_cast<mwSize>(p), static_cast<mwSize>(p)};
  mwSize count = 2;
  if (slices > 1) dims[count++] = static_cast<mwSize>(slices);
  if (pathLength > 1) dims[count++] = static_cast<mwSize>(pathLength);
  *slot = mxCreateNumericArray(count, dims, mxDOUBLE_CLASS, mxREAL);
  return mxGetPr(*slot);
}

calls::Failure solve(int nlhs, mxArray* plhs[], covariance::CheckedCall& call) {
  const std::int32_t p = call.problem.p;
  double* X = createOutput(&plhs[0], p, 1, call.pathLength);
  mxArray* WArray = nullptr;
  double* W = createOutput(&WArray, p, call.problem.K, call.pathLength);
  std::vector<std::string> buffered;
  std::mutex bufferLock;
  try {
    // Octave's console is not safe from other threads: several threads hand
    // their lines over after the solve.
    if (call.verbose) {
      mexPrintf("%s", covariance::progressHeader().c_str());
      if (call.options.threads == 1) {
        call.options.progress = [](const covariance::Progress& line) {
          mexPrintf("%s", covariance::progressLine(line).c_str());
        };
      } else {
        call.options.progress = [&](const covariance::Progress& line) {
          std::string text = covariance::progressLine(line);
          std::lock_guard<std::mutex> lock(bufferLock);
          buffered.push_back(std::move(text));
        };
      }
    }
    call.options.interrupt = {[](void*) { return host::interruptRequested(); }, nullptr};
    std::vector<covariance::Info> infos(static_cast<std::size_t>(call.pathLength));
    covariance::run(X, W, infos.data(), call);
    for (const std::string& line : buffered) mexPrintf("%s", line.c_str());
    if (nlhs > 1) plhs[1] = WArray;
    if (nlhs > 2) plhs[2] = host::infoRecord(covariance::resultOf(infos.data(), call.pathLength));
  } catch (const std::exception& error) {
    return covariance::failureOf(error);
  }
  return {};
}

calls::Failure run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  try {
    const host::CallArrays inputs(prhs, nrhs);
    covariance::CheckedCall checked;
    if (calls::Failure f = host::readCall(&checked, covariance::callDescription, inputs, nlhs, covariance::check)) return f;
    return solve(nlhs, plhs, checked);
  } catch (const std::bad_alloc&) {
    return host::argumentsOutOfMemory(covariance::callDescription);
  }
}

}  // namespace

HOST_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const calls::Failure failure = run(nlhs, plhs, nrhs, prhs);
  if (failure) host::raise(failure);
}
