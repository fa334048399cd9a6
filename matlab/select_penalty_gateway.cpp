// [lambda, estimate, result] = select_penalty(criterion, X, ...) or
// select_penalty('cv', A, Y, ...): the penalty of the sparse inverse
// covariance of the data X chosen by cross-validation ('cv'), EBIC ('ebic')
// or StARS ('stars'), or that of the multi-task regression of Y on A by
// cross-validation, with the refit estimate and the per-penalty scores.
#include <cstdint>
#include <cstdio>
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

constexpr const char* module = "select_penalty";
using selection::criterionNames;
using selection::crossValidation;
using selection::extendedBic;

enum Field {
  fieldCriterion = 0,
  fieldLambdas,
  fieldBest,
  fieldLambda,
  fieldScores,
  fieldMeanScores,
  fieldEdges,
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
constexpr const char* fieldNames[fieldCount] = {
    "criterion", "lambdas", "best", "lambda", "scores", "meanScores", "edges", "logLikelihood",
    "bic",       "ebic",    "instability", "frequency", "subsampleSize", "covariance", "intercept", "converged", "folds", "info"};

void printLine(const std::string& line) { mexPrintf("%s\n", line.c_str()); }

double* column(mxArray** out, std::size_t rows, std::size_t columns) {
  *out = mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), mxREAL);
  return mxGetPr(*out);
}

void setVector(host::Record& record, int field, const std::vector<double>& values) {
  double* out = record.setReals(field, values.size(), 1);
  for (std::size_t k = 0; k < values.size(); ++k) out[k] = values[k];
}

void setMatrix(host::Record& record, int field, const std::vector<double>& values, std::size_t rows,
               std::size_t columns) {
  double* out = record.setReals(field, rows, columns);
  for (std::size_t k = 0; k < values.size(); ++k) out[k] = values[k];
}

// Scores kept lambdas x folds, fold fastest, as an L x F matrix (column-major).
void setScores(host::Record& record, int field, const std::vector<double>& scores, std::size_t L, std::size_t F) {
  double* out = record.setReals(field, L, F);
  for (std::size_t k = 0; k < L; ++k) {
    for (std::size_t f = 0; f < F; ++f) out[k + f * L] = scores[k * F + f];
  }
}

calls::Failure solve(int nlhs, mxArray* plhs[], selection::CheckedCall& call) {
  selection::Execution execution;
  execution.threads = call.threads;
  execution.interrupt = {[](void*) { return host::interruptRequested(); }, nullptr};
  if (call.verbose) execution.progress = printLine;
  call.covariance.solver.interrupt = call.regression.solver.interrupt = execution.interrupt;
  // Results: the choice, the estimate (p x p or d x T) and the record's arrays.
  double lambda = 0.0;
  std::vector<double> estimate, covarianceEstimate, intercept;
  std::vector<double> lambdas, scores, means, edges, likelihood, bic, ebic, instability, frequency;
  std::int32_t best = 0, folds = 0, subsampleSize = 0;
  std::vector<double> foldOfRow;
  bool converged = false;
  calls::Result refit;  // how the refit on all rows ended
  const std::int32_t p = call.p;
  // What every covariance criterion's result holds.
  const auto takeCovariance = [&](auto& result) {
    lambda = result.lambda;
    estimate = std::move(result.fit.X);
    covarianceEstimate = std::move(result.fit.W);
    lambdas = std::move(result.lambdas);
    best = result.best;
    converged = result.fit.info.converged;
    refit = covariance::resultOf(&result.fit.info, 1);
  };
  try {
    std::vector<selection::Split> splits;
    if (call.criterion == crossValidation) {
      splits = selection::kFold(call.n, call.folds, call.seeded, call.seed);
      foldOfRow.assign(static_cast<std::size_t>(call.n), 0.0);
      for (std::size_t f = 0; f < splits.size(); ++f) {
        for (std::int32_t row : splits[f].test) foldOfRow[row] = static_cast<double>(f + 1);
      }
    }
    if (call.multitask) {
      auto result = selection::crossValidateMultitask(call.X, call.n, call.p, call.Y, call.T, splits, call.grid,
                                                      call.regression, execution);
      lambda = result.alpha;
      estimate = std::move(result.fit.B);
      intercept = std::move(result.fit.intercept);
      lambdas = std::move(result.alphas);
      scores = std::move(result.mse);
      means = std::move(result.meanMse);
      best = result.best;
      folds = result.folds;
      converged = result.fit.info.converged;
      refit = multitask::resultOf(result.fit.info);
    } else if (call.criterion == crossValidation) {
      auto result = selection::crossValidateCovariance(call.X, call.n, p, splits, call.grid, call.refinements,
                                                       call.covariance, execution);
      takeCovariance(result);
      scores = std::move(result.scores);
      means = std::move(result.meanScores);
      folds = result.folds;
    } else if (call.criterion == extendedBic) {
      auto result = selection::informationCriterion(call.X, call.n, p, call.grid, call.gamma, call.covariance);
      takeCovariance(result);
      edges.assign(result.edges.begin(), result.edges.end());
      likelihood = std::move(result.logLikelihood);
      bic = std::move(result.bic);
      ebic = std::move(result.ebic);
    } else {
      auto result = selection::stabilitySelection(call.X, call.n, p, call.grid, call.stars, call.covariance,
                                                  execution);
      takeCovariance(result);
      instability = std::move(result.instability);
      frequency = std::move(result.frequency);
      subsampleSize = result.subsampleSize;
    }
  } catch (const selection::ArgumentError& error) {
    char identifier[64];
    std::snprintf(identifier, sizeof identifier, "%s:%s", module, error.reason.c_str());
    return calls::failure(calls::Fault::value, identifier, "%s", error.what());
  } catch (const selection::Interrupted&) {
    return calls::failure(calls::Fault::failed, "select_penalty:interrupted", "interrupted by the user (Ctrl-C)");
  } catch (const covariance::Interrupted&) {
    return calls::failure(calls::Fault::failed, "select_penalty:interrupted", "interrupted by the user (Ctrl-C)");
  } catch (const std::bad_alloc&) {
    return calls::failure(calls::Fault::memory, "select_penalty:outOfMemory", "out of memory for the paths' work arrays");
  } catch (const std::exception& error) {
    return calls::failure(calls::Fault::failed, "select_penalty:failed", "%s", error.what());
  }

  *column(&plhs[0], 1, 1) = lambda;
  if (nlhs >= 2) {
    const std::size_t rows = call.multitask ? call.p : p;
    const std::size_t columns = call.multitask ? call.T : p;
    double* out = column(&plhs[1], rows, columns);
    for (std::size_t k = 0; k < estimate.size(); ++k) out[k] = estimate[k];
  }
  if (nlhs < 3) return {};
  host::Record record(fieldNames, fieldCount);
  record.setText(fieldCriterion, criterionNames[call.criterion]);
  setVector(record, fieldLambdas, lambdas);
  record.setCount(fieldBest, static_cast<std::uint64_t>(best) + 1);
  record.setReal(fieldLambda, lambda);
  record.setFlag(fieldConverged, converged);
  record.setArray(fieldInfo, host::infoRecord(refit));
  if (!foldOfRow.empty()) setVector(record, fieldFolds, foldOfRow);
  if (!scores.empty()) {
    setScores(record, fieldScores, scores, lambdas.size(), static_cast<std::size_t>(folds));
    setVector(record, fieldMeanScores, means);
  }
  if (!ebic.empty()) {
    setVector(record, fieldEdges, edges);
    setVector(record, fieldLogLikelihood, likelihood);
    setVector(record, fieldBic, bic);
    setVector(record, fieldEbic, ebic);
  }
  if (!instability.empty()) {
    setVector(record, fieldInstability, instability);
    setMatrix(record, fieldFrequency, frequency, p, p);
    record.setCount(fieldSubsampleSize, static_cast<std::uint64_t>(subsampleSize));
  }
  if (!covarianceEstimate.empty()) setMatrix(record, fieldCovariance, covarianceEstimate, p, p);
  if (!intercept.empty()) setMatrix(record, fieldIntercept, intercept, 1, intercept.size());
  plhs[2] = record.release();
  return {};
}

calls::Failure run(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // A second matrix after the criterion is the regression's responses.
  const bool regression = nrhs > 2 && !mxIsChar(prhs[2]);
  const calls::Function& function = regression ? selection::regressionCall : selection::covarianceCall;
  try {
    const host::CallArrays inputs(prhs, nrhs);
    selection::CheckedCall checked;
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
