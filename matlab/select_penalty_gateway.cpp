// [lambda, estimate, result] = select_penalty(criterion, X, ...) or
// select_penalty(criterion, A, Y, ...): the penalty of the sparse inverse
// covariance of the data X, or of the multi-task regression of Y on A,
// chosen by cross-validation ('cv'), EBIC ('ebic') or StARS ('stars'), with
// the refit estimate and the per-penalty scores.
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "arrays.h"
#include "host.h"
#include "record.h"
#include "covariance_call.h"
#include "multitask_call.h"
#include "selection_call.h"

namespace {

using selection::criterionNames;

// Entry point that turns a call from the host into a selection run and its answers into output
// arrays. mexFunction passes everything to run, which picks the call description, reads and checks
// the arguments into a CheckedCall and gives that to solve. solve runs the selection first and
// then fills only the outputs the caller asked for. Errors travel back as calls::Failure values,
// so run's and solve's locals are already destroyed when mexFunction raises one.
enum Field {
  fieldCriterion = 0,
  fieldLambdas,
  fieldBest,
  fieldLambda,
  fieldScores,
  fieldMeanScores,
  fieldEdges,
  fieldSupport,
  fieldDegreesOfFreedom,
  fieldLogLikelihood,
  fieldBic,
  fieldEbic,
  fieldInstability,
  fieldFrequency,
  fieldSubsampleSize,
  fieldCovariance,
  fieldIntercept,
  fieldConverged,
  fieldFolds,
  fieldInfo,
  fieldCount
};
// Indexed by Field, so both lists must keep the same order; a name missing here would leave a null
// pointer at the end.
constexpr const char* fieldNames[fieldCount] = {
    "criterion",   "lambdas",     "best",      "lambda",        "scores",     "meanScores", "edges",
    "support",     "degreesOfFreedom", "logLikelihood", "bic",  "ebic",       "instability", "frequency",
    "subsampleSize", "covariance", "intercept", "converged",     "folds",      "info"};

void printLine(const std::string& line) { mexPrintf("%s\n", line.c_str()); }

template <typename T>
void setColumn(host::Record& record, int field, const std::vector<T>& values) {
  // An empty vector leaves its field unset, which lets solve offer each result without asking
  // which criterion ran.
  if (!values.empty()) record.setColumn(field, values.data(), values.size());
}

// The values must already be column-major and number at most rows * columns, since the copy runs
// over their own count.
void setMatrix(host::Record& record, int field, const std::vector<double>& values, std::size_t rows,
               std::size_t columns) {
  if (values.empty()) return;
  double* out = record.setReals(field, rows, columns);
  for (std::size_t k = 0; k < values.size(); ++k) out[k] = values[k];
}

// Scores kept lambdas x folds, fold fastest, as an L x F matrix (column-major).
void setScores(host::Record& record, int field, const std::vector<double>& scores, std::size_t L, std::size_t F) {
  double* out = record.setReals(field, L, F);
  for (std::size_t k = 0; k < L; ++k) {
    // With L = 3 and F = 2, the score of lambda 1 in fold 1 moves from scores[3] to out[4].
    for (std::size_t f = 0; f < F; ++f) out[k + f * L] = scores[k * F + f];
  }
}

calls::Failure solve(int nlhs, mxArray* plhs[], const selection::CheckedCall& call) {
  selection::Execution execution;
  execution.threads = call.threads;
  execution.interrupt = {[](void*) { return host::interruptRequested(); }, nullptr};
  if (call.verbose) execution.progress = printLine;
  selection::Selection chosen;
  try {
    chosen = selection::run(call, {}, execution);
  } catch (const std::exception& error) {
    // Running out of memory inside the selection is also reported here, and not by the handler in
    // run.
    return selection::failureOf(error);
  }

  // Set even when nlhs is 0, because the host then still takes one output as ans.
  plhs[0] = mxCreateDoubleScalar(chosen.lambda);
  if (nlhs >= 2) {
    const std::size_t rows = call.p;
    const std::size_t columns = call.multitask ? call.T : call.p;
    plhs[1] = mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), mxREAL);
    double* out = mxGetPr(plhs[1]);
    // The estimate must not hold more than rows * columns values: its own size bounds this loop.
    for (std::size_t k = 0; k < chosen.estimate.size(); ++k) out[k] = chosen.estimate[k];
  }
  if (nlhs < 3) return {};
  host::Record record(fieldNames, fieldCount);
  record.setText(fieldCriterion, criterionNames[call.criterion]);
  setColumn(record, fieldLambdas, chosen.lambdas);
  // The index becomes one-based for the host: best 0 is stored as 1.
  record.setCount(fieldBest, static_cast<std::uint64_t>(chosen.best) + 1);
  record.setReal(fieldLambda, chosen.lambda);
  record.setFlag(fieldConverged, chosen.converged);
  record.setArray(fieldInfo, host::infoRecord(call.multitask ? multitask::resultOf(chosen.multitaskInfo)
                                                             : covariance::resultOf(&chosen.covarianceInfo, 1)));
  if (!chosen.testFold.empty()) {
    double* folds = record.setReals(fieldFolds, chosen.testFold.size(), 1);
    // Fold numbers are shifted the same way, so fold 0 reads as 1.
    for (std::size_t r = 0; r < chosen.testFold.size(); ++r) folds[r] = chosen.testFold[r] + 1.0;
  }
  if (!chosen.scores.empty()) {
    setScores(record, fieldScores, chosen.scores, chosen.lambdas.size(), static_cast<std::size_t>(chosen.folds));
    setColumn(record, fieldMeanScores, chosen.meanScores);
  }
  // One vector serves both problems, and only the field that receives it differs.
  setColumn(record, call.multitask ? fieldSupport : fieldEdges, chosen.edges);
  setColumn(record, fieldDegreesOfFreedom, chosen.degrees);
  setColumn(record, fieldLogLikelihood, chosen.logLikelihood);
  setColumn(record, fieldBic, chosen.bic);
  setColumn(record, fieldEbic, chosen.ebic);
  setColumn(record, fieldInstability, chosen.instability);
  // The subsample size is a plain number with no empty state, so the instabilities decide whether
  // it is stored.
  if (!chosen.instability.empty()) {
    setMatrix(record, fieldFrequency, chosen.frequency, call.p, call.multitask ? 1 : call.p);
    record.setCount(fieldSubsampleSize, static_cast<std::uint64_t>(chosen.subsampleSize));
  }
  setMatrix(record, fieldCovariance, chosen.covariance, call.p, call.p);
  setMatrix(record, fieldIntercept, chosen.intercept, 1, chosen.intercept.size());
  plhs[2] = record.release();
  return {};
}

calls::Failure run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // A second matrix after the criterion is the regression's responses.
  const bool regression = nrhs > 2 && !mxIsChar(prhs[2]);
  // Chosen outside the try block because the handler below needs it too.
  const calls::Function& function = regression ? selection::regressionCall : selection::covarianceCall;
  try {
    const host::CallArrays inputs(prhs, nrhs);
    selection::CheckedCall checked;
    // A failed check returns before solve, with no output created.
    if (calls::Failure f = host::readCall(&checked, function, inputs, nlhs, selection::check)) return f;
    return solve(nlhs, plhs, checked);
  } catch (const std::bad_alloc&) {
    return host::argumentsOutOfMemory(function);
  }
}

}  // namespace

HOST_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  const calls::Failure failure = run(nlhs, plhs, nrhs, prhs);
  if (failure) host::raise(failure);
}
