// [X, info] = normprox(V, rho, q, name, value, ...): shrinks every row of V by
// the q-norm with the threshold of its row (rho scalar or one value per row);
// info tells, row by row, what each rule did.
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "arrays.h"
#include "host.h"
#include "huge_pages.h"
#include "normprox_call.h"
#include "record.h"

namespace {

// The fields of info, in order.
enum Field {
  fieldRule = 0,
  fieldMultiplier,
  fieldOuterSteps,
  fieldInnerSteps,
  fieldConverged,
  fieldMended,
  fieldUnconverged,
  fieldCount
};
constexpr const char* fieldNames[fieldCount] = {"rule",      "multiplier", "outerSteps", "innerSteps",
                                                "converged", "mended",     "unconverged"};

// Each line of a failure report goes to the host console as it comes, so the
// console shows the reports in row order.
// On several threads too, the kernel delivers every line from this thread.
void printReport(void*, const normprox::Report& report) { mexPrintf("%s", report.text); }

bool userInterrupted(void*) { return host::interruptRequested(); }

// info for the M rows of a call that ended.
mxArray* makeRecord(const std::vector<normprox::RowOutcome>& outcomes, std::int32_t unconverged) {
  const std::uint64_t M = outcomes.size();
  host::Record record(fieldNames, fieldCount);
  std::vector<const char*> rules(M);
  double* multiplier = record.setReals(fieldMultiplier, M, 1);
  double* outerSteps = record.setReals(fieldOuterSteps, M, 1);
  double* innerSteps = record.setReals(fieldInnerSteps, M, 1);
  mxLogical* converged = record.setFlags(fieldConverged, M, 1);
  mxLogical* mended = record.setFlags(fieldMended, M, 1);
  for (std::uint64_t i = 0; i < M; ++i) {
    const normprox::RowOutcome& outcome = outcomes[i];
    rules[i] = normprox::ruleName(outcome.rule);
    multiplier[i] = outcome.multiplier;
    outerSteps[i] = outcome.outerSteps;
    innerSteps[i] = outcome.innerSteps;
    converged[i] = outcome.converged;
    mended[i] = outcome.mended;
  }
  record.setTextColumn(fieldRule, rules.data(), M);
  record.setCount(fieldUnconverged, static_cast<std::uint64_t>(unconverged));
  return record.release();
}

calls::Failure shrink(int nlhs, mxArray* plhs[], const mxArray* prhs[], normprox::CheckedCall& call) {
  const double* values = mxGetPr(prhs[normprox::argumentV]);
  const std::int32_t M = call.M;
  const std::int32_t N = call.N;
  // The driver writes every element, so the output is not cleared first.
  plhs[0] = mxCreateUninitNumericMatrix(static_cast<std::size_t>(M), static_cast<std::size_t>(N), mxDOUBLE_CLASS,
                                        mxREAL);
  double* out = mxGetPr(plhs[0]);
  // Written in full, so huge pages spare most of its first page faults.
  pages::adviseHugePages(out, static_cast<std::size_t>(M) * static_cast<std::size_t>(N) * sizeof(double));
  const bool wantsRecord = nlhs == 2;
  try {
    std::vector<double> spread;
    const double* rho = normprox::thresholdsOf(call, spread);
    std::vector<normprox::RowOutcome> outcomes(wantsRecord ? static_cast<std::size_t>(M) : 0);
    call.options.outcomes = wantsRecord ? outcomes.data() : nullptr;
    call.options.interrupt = normprox::InterruptQuery{userInterrupted, nullptr};
    const std::int32_t unconverged =
        normprox::shrinkRows(out, values, M, N, rho, call.q, call.options, normprox::ReportSink{printReport, nullptr});
    if (wantsRecord) plhs[1] = makeRecord(outcomes, unconverged);
  } catch (const std::exception& error) {
    return normprox::failureOf(error, calls::Spelling::octave);
  }
  return {};
}

calls::Failure run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  normprox::CheckedCall checked;
  try {
    const host::CallArrays inputs(prhs, nrhs);
    if (calls::Failure f = host::readCall(&checked, normprox::callDescription, inputs, nlhs, normprox::check)) return f;
  } catch (const std::bad_alloc&) {
    return host::argumentsOutOfMemory(normprox::callDescription);
  }
  return shrink(nlhs, plhs, prhs, checked);
}

}  // namespace

HOST_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const calls::Failure failure = run(nlhs, plhs, nrhs, prhs);
  if (failure) host::raise(failure);
}
