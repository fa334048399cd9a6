// [lambda, estimate, result] = select_penalty(criterion, X, ...) or
// select_penalty('cv', A, Y, ...): the penalty of the sparse inverse
// covariance of the data X chosen by cross-validation ('cv'), EBIC ('ebic')
// or StARS ('stars'), or that of the multi-task regression of Y on A by
// cross-validation, with the refit estimate and the per-penalty scores.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "host.h"
#include "options.h"
#include "record.h"
#include "selection.h"

namespace {

constexpr const char* module = "select_penalty";

enum Criterion { crossValidation = 0, extendedBic, stars, criterionCount };
constexpr const char* criterionNames[criterionCount] = {"cv", "ebic", "stars"};

enum Option {
  optionLambdas = 0,
  optionPathLength,
  optionRatio,
  optionRefinements,
  optionFolds,
  optionSeed,
  optionThreads,
  optionVerbose,
  optionGamma,
  optionSubsamples,
  optionSubsampleSize,
  optionBeta,
  optionMaxEdges,
  optionPenalizeDiagonal,
  optionTolerance,
  optionQ,
  optionCount
};
constexpr const char* optionNames[optionCount] = {
    "Lambdas", "PathLength", "Ratio", "Refinements", "Folds",         "Seed", "Threads",          "Verbose",
    "Gamma",   "Subsamples", "SubsampleSize", "Beta", "MaxEdges", "PenalizeDiagonal", "Tolerance", "Q"};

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
  fieldCount
};
constexpr const char* fieldNames[fieldCount] = {
    "criterion", "lambdas", "best", "lambda", "scores", "meanScores", "edges", "logLikelihood",
    "bic",       "ebic",    "instability", "frequency", "subsampleSize", "covariance", "intercept", "converged", "folds"};

// Counts that an option may take: 32-bit, as the library's.
constexpr std::uint64_t largestCount = INT32_MAX;

// What the checks establish about an accepted call.
struct Call {
  int criterion = crossValidation;
  bool multitask = false;
  std::int32_t n = 0, p = 0, T = 0;
  const double* X = nullptr;  // the data, or A
  const double* Y = nullptr;
  selection::Grid grid;
  std::int32_t refinements = selection::defaults.refinements;
  std::int32_t folds = selection::defaults.folds;
  bool seeded = false;
  std::uint32_t seed = 0;
  std::int32_t threads = 1;
  bool verbose = false;
  double gamma = selection::defaults.gamma;
  selection::StarsSettings stars;
  selection::CovarianceSettings covariance;
  selection::MultitaskSettings regression;
};

host::Failure checkData(const mxArray* array, const char* name, std::int32_t* rows, std::int32_t* columns) {
  char identifier[64];
  std::snprintf(identifier, sizeof identifier, "%s:invalid%s", module, name);
  if (!host::isRealDenseDouble(array) || !host::isMatrix(array)) {
    return host::failure(identifier, "%s must be a real, dense double matrix, got %s", name,
                         host::describeArray(array).text);
  }
  if (host::rowCount(array) >= host::sizeLimit || host::columnCount(array) >= host::sizeLimit) {
    return host::failure("select_penalty:tooLarge", "%s must have fewer than 2^31 rows and columns", name);
  }
  const double* values = mxGetPr(array);
  for (std::uint64_t i = 0; i < host::elementCount(array); ++i) {
    if (!std::isfinite(values[i])) return host::failure(identifier, "%s must hold finite values only", name);
  }
  *rows = static_cast<std::int32_t>(host::rowCount(array));
  *columns = static_cast<std::int32_t>(host::columnCount(array));
  return {};
}

host::Failure readInt(const host::Options& options, int option, std::int32_t* value) {
  std::uint64_t count = static_cast<std::uint64_t>(*value);
  if (host::Failure failure = options.readCount(option, &count, largestCount)) return failure;
  *value = static_cast<std::int32_t>(count);
  return {};
}

host::Failure checkArguments(Call* call, int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs < 2) {
    return host::failure("select_penalty:wrongInputCount",
                         "expected at least 2 inputs (criterion, X) or 3 ('cv', A, Y), got %d", nrhs);
  }
  if (nlhs > 3) {
    return host::failure("select_penalty:tooManyOutputs",
                         "returns at most three outputs (lambda, estimate, result), %d requested", nlhs);
  }
  if (host::Failure failure = host::readChoice(&call->criterion, {module, "criterion"}, prhs[0], criterionNames,
                                               criterionCount))
    return failure;
  // A second matrix is the multi-task responses.
  call->multitask = nrhs > 2 && !mxIsChar(prhs[2]);
  if (host::Failure failure = checkData(prhs[1], call->multitask ? "A" : "X", &call->n, &call->p)) return failure;
  call->X = mxGetPr(prhs[1]);
  int first = 2;
  if (call->multitask) {
    if (call->criterion != crossValidation) {
      return host::failure("select_penalty:invalidCriterion",
                           "the multi-task regression's penalty is chosen by 'cv' only, got '%s'",
                           criterionNames[call->criterion]);
    }
    std::int32_t rows = 0;
    if (host::Failure failure = checkData(prhs[2], "Y", &rows, &call->T)) return failure;
    if (rows != call->n) {
      return host::failure("select_penalty:invalidY", "Y must have as many rows as A (%d), got %d", call->n, rows);
    }
    call->Y = mxGetPr(prhs[2]);
    first = 3;
  }

  host::Options options(module, optionNames, optionCount);
  if (host::Failure failure = options.parse(prhs + first, nrhs - first, first + 1)) return failure;
  if (options.given(optionLambdas)) {
    const mxArray* lambdas = options.value(optionLambdas);
    if (!host::isRealDenseDouble(lambdas) || !host::isMatrix(lambdas) || host::elementCount(lambdas) == 0 ||
        (host::rowCount(lambdas) != 1 && host::columnCount(lambdas) != 1)) {
      return host::refuse({module, "Lambdas", true}, "must be a non-empty double vector, got %s",
                          host::describeArray(lambdas).text);
    }
    call->grid.lambdas.assign(mxGetPr(lambdas), mxGetPr(lambdas) + host::elementCount(lambdas));
  }
  if (host::Failure failure = readInt(options, optionPathLength, &call->grid.length)) return failure;
  if (host::Failure failure = options.readReal(optionRatio, &call->grid.ratio)) return failure;
  if (host::Failure failure = readInt(options, optionRefinements, &call->refinements)) return failure;
  if (host::Failure failure = readInt(options, optionFolds, &call->folds)) return failure;
  std::uint64_t seed = 0;
  if (host::Failure failure = options.readCount(optionSeed, &seed, UINT32_MAX)) return failure;
  call->seeded = options.given(optionSeed);
  call->seed = static_cast<std::uint32_t>(seed);
  if (host::Failure failure = readInt(options, optionThreads, &call->threads)) return failure;
  if (call->threads < 1) return host::refuse({module, "Threads", true}, "must be at least 1");
  if (host::Failure failure = options.readFlag(optionVerbose, &call->verbose)) return failure;
  if (host::Failure failure = options.readReal(optionGamma, &call->gamma)) return failure;
  if (host::Failure failure = readInt(options, optionSubsamples, &call->stars.subsamples)) return failure;
  if (host::Failure failure = readInt(options, optionSubsampleSize, &call->stars.subsampleSize)) return failure;
  if (host::Failure failure = options.readReal(optionBeta, &call->stars.beta)) return failure;
  call->stars.seed = call->seed;
  std::uint64_t maxEdges = 0;
  if (host::Failure failure = options.readCount(optionMaxEdges, &maxEdges, std::uint64_t{1} << 53)) return failure;
  if (options.given(optionMaxEdges)) call->covariance.stop.maxEdges = static_cast<std::int64_t>(maxEdges);
  if (host::Failure failure = options.readFlag(optionPenalizeDiagonal, &call->covariance.penalizeDiagonal))
    return failure;
  double tolerance = call->multitask ? call->regression.solver.tolerance : call->covariance.solver.tolerance;
  if (host::Failure failure = options.readReal(optionTolerance, &tolerance)) return failure;
  if (!(tolerance >= 0) || std::isinf(tolerance)) {
    return host::refuse({module, "Tolerance", true}, "must be a finite value of at least 0, got %s",
                        host::formatNumber(tolerance).text);
  }
  call->covariance.solver.tolerance = call->regression.solver.tolerance = tolerance;
  if (host::Failure failure = options.readReal(optionQ, &call->regression.q)) return failure;
  if (!(call->regression.q >= 1.0)) {
    return host::refuse({module, "Q", true}, "must be at least 1, got %s", host::formatNumber(call->regression.q).text);
  }
  return {};
}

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

host::Failure solve(int nlhs, mxArray* plhs[], Call& call) {
  selection::Execution execution;
  execution.threads = call.threads;
  execution.interrupt = {[](void*) { return host::interruptRequested(); }, nullptr};
  if (call.verbose) execution.progress = printLine;
  call.covariance.solver.interrupt = execution.interrupt;
  // Results: the choice, the estimate (p x p or d x T) and the record's arrays.
  double lambda = 0.0;
  std::vector<double> estimate, covarianceEstimate, intercept;
  std::vector<double> lambdas, scores, means, edges, likelihood, bic, ebic, instability, frequency;
  std::int32_t best = 0, folds = 0, subsampleSize = 0;
  std::vector<double> foldOfRow;
  bool converged = false;
  const std::int32_t p = call.p;
  // What every covariance criterion's result holds.
  const auto takeCovariance = [&](auto& result) {
    lambda = result.lambda;
    estimate = std::move(result.fit.X);
    covarianceEstimate = std::move(result.fit.W);
    lambdas = std::move(result.lambdas);
    best = result.best;
    converged = result.fit.info.converged;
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
    return host::failure(identifier, "%s", error.what());
  } catch (const selection::Interrupted&) {
    return host::failure("select_penalty:interrupted", "interrupted by the user (Ctrl-C)");
  } catch (const covariance::Interrupted&) {
    return host::failure("select_penalty:interrupted", "interrupted by the user (Ctrl-C)");
  } catch (const std::bad_alloc&) {
    return host::failure("select_penalty:outOfMemory", "out of memory for the paths' work arrays");
  } catch (const std::exception& error) {
    return host::failure("select_penalty:failed", "%s", error.what());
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

}  // namespace

HOST_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  host::Failure failure;
  {
    Call call;
    failure = checkArguments(&call, nlhs, nrhs, prhs);
    if (!failure) failure = solve(nlhs, plhs, call);
  }
  if (failure) host::raise(failure);
}
