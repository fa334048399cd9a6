// [X, info] = normprox(V, rho, q, name, value, ...): shrinks every row of V by
// the q-norm with the threshold of its row (rho scalar or one value per row);
// info tells, row by row, what each rule did.
#include <cinttypes>
#include <cstdint>
#include <new>
#include <vector>

#include "host.h"
#include "huge_pages.h"
#include "normprox.h"
#include "options.h"
#include "record.h"

namespace {

enum Input { inputV = 0, inputRho, inputQ, inputCount };

// The name-value options after q.
enum Option { optionThreads = 0, optionMethod, optionCount };
constexpr const char* optionNames[optionCount] = {"Threads", "Method"};

// The values of 'Method', in the order of normprox::Method.
constexpr const char* methodNames[] = {"default", "accurate"};
constexpr int methodCount = 2;

// More threads than this is almost surely a mistake.
constexpr std::uint64_t threadLimit = 4096;

// The fields of info, in order.
enum Field {
  fieldRule = 0,
  fieldMultiplier,
  fieldOuterSteps,
  fieldInnerSteps,
  fieldConverged,
  fieldUnconverged,
  fieldCount
};
constexpr const char* fieldNames[fieldCount] = {"rule",       "multiplier", "outerSteps",
                                                "innerSteps", "converged",  "unconverged"};

// info.rule's text for each normprox::Rule.
constexpr const char* ruleNames[] = {"soft", "euclidean", "maxnorm", "general", "accurate"};

struct Call {
  double q = 0.0;
  normprox::RowOptions options;
  bool wantsRecord = false;
};

// A threshold vector: M x 1 or 1 x M (with no rows, any empty array).
bool isVectorOf(const mxArray* rho, std::uint64_t M) {
  if (host::elementCount(rho) != M) return false;
  return M == 0 || (host::isMatrix(rho) && (host::rowCount(rho) == 1 || host::columnCount(rho) == 1));
}

host::Failure readOptions(Call* call, const mxArray* const* arguments, int count) {
  host::Options options("normprox", optionNames, optionCount);
  if (host::Failure failure = options.parse(arguments, count, inputCount + 1)) return failure;
  std::uint64_t threads = 1;
  if (host::Failure failure = options.readCount(optionThreads, &threads, threadLimit)) return failure;
  call->options.threads = static_cast<std::int32_t>(threads);
  int method = 0;
  if (host::Failure failure = options.readChoice(optionMethod, &method, methodNames, methodCount)) return failure;
  call->options.method = static_cast<normprox::Method>(method);
  return {};
}

host::Failure checkArguments(Call* call, int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs < inputCount) {
    return host::failure("normprox:wrongInputCount",
                         "expected 3 inputs (V, rho, q), got %d", nrhs);
  }
  if (nlhs > 2) {
    return host::failure("normprox:tooManyOutputs", "returns at most two outputs (X, info), %d requested", nlhs);
  }
  call->wantsRecord = nlhs == 2;
  const mxArray* V = prhs[inputV];
  if (!host::isRealDenseDouble(V) || !host::isMatrix(V)) {
    return host::failure("normprox:invalidV", "V must be a real, dense double matrix");
  }
  const std::uint64_t M = host::rowCount(V);
  const std::uint64_t N = host::columnCount(V);
  if (M >= host::sizeLimit || N >= host::sizeLimit) {
    return host::failure("normprox:tooLarge",
                         "V must have fewer than 2^31 rows and columns, got %" PRIu64
                         " x %" PRIu64,
                         M, N);
  }
  const mxArray* rho = prhs[inputRho];
  if (!host::isRealDenseDouble(rho)) {
    return host::failure("normprox:invalidRho", "rho must be a real, dense double array");
  }
  const std::uint64_t rhoCount = host::elementCount(rho);
  if (rhoCount != 1 && rhoCount != M) {
    return host::failure(rhoCount < M ? "normprox:rhoTooShort" : "normprox:rhoTooLong",
                         "rho must be a scalar or hold M = %" PRIu64 " values, one per row of V, got %" PRIu64,
                         M, rhoCount);
  }
  if (rhoCount != 1 && !isVectorOf(rho, M)) {
    return host::failure("normprox:invalidRho",
                         "rho must be a scalar or a vector of M = %" PRIu64 " values (M x 1 or 1 x M), got %s", M,
                         host::describeArray(rho).text);
  }
  const host::Argument qArgument = {"normprox", "q"};
  if (host::Failure failure = host::readReal(&call->q, qArgument, prhs[inputQ])) return failure;
  // Also false for NaN.
  if (!(call->q >= 1.0)) {
    return host::refuse(qArgument, "must be at least 1, got %s", host::formatNumber(call->q).text);
  }
  return readOptions(call, prhs + inputCount, nrhs - inputCount);
}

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
  for (std::uint64_t i = 0; i < M; ++i) {
    const normprox::RowOutcome& outcome = outcomes[i];
    rules[i] = ruleNames[static_cast<int>(outcome.rule)];
    multiplier[i] = outcome.multiplier;
    outerSteps[i] = outcome.outerSteps;
    innerSteps[i] = outcome.innerSteps;
    converged[i] = outcome.converged;
  }
  record.setTextColumn(fieldRule, rules.data(), M);
  record.setCount(fieldUnconverged, static_cast<std::uint64_t>(unconverged));
  return record.release();
}

host::Failure shrink(int nlhs, mxArray* plhs[], const mxArray* prhs[], Call& call) {
  const mxArray* V = prhs[inputV];
  const double* values = mxGetPr(V);
  const auto M = static_cast<std::int32_t>(mxGetM(V));
  const auto N = static_cast<std::int32_t>(mxGetN(V));
  const double* rho = mxGetPr(prhs[inputRho]);

  // The driver writes every element, so the output is not cleared first.
  plhs[0] = mxCreateUninitNumericMatrix(static_cast<std::size_t>(M), static_cast<std::size_t>(N), mxDOUBLE_CLASS,
                                        mxREAL);
  double* out = mxGetPr(plhs[0]);
  // Written in full, so huge pages spare most of its first page faults.
  pages::adviseHugePages(out, static_cast<std::size_t>(M) * static_cast<std::size_t>(N) * sizeof(double));
  try {
    // A scalar rho holds for every row.
    std::vector<double> thresholds;
    if (host::elementCount(prhs[inputRho]) == 1 && M > 1) {
      thresholds.assign(static_cast<std::size_t>(M), rho[0]);
      rho = thresholds.data();
    }
    std::vector<normprox::RowOutcome> outcomes(call.wantsRecord ? static_cast<std::size_t>(M) : 0);
    call.options.outcomes = call.wantsRecord ? outcomes.data() : nullptr;
    call.options.interrupt = normprox::InterruptQuery{userInterrupted, nullptr};
    const std::int32_t unconverged =
        normprox::shrinkRows(out, values, M, N, rho, call.q, call.options, normprox::ReportSink{printReport, nullptr});
    if (nlhs == 2) plhs[1] = makeRecord(outcomes, unconverged);
  } catch (const normprox::NegativeThreshold& error) {
    return host::failure("normprox:negativeRho", "%s", error.what());
  } catch (const normprox::Interrupted&) {
    return host::failure("normprox:interrupted", "interrupted by the user (Ctrl-C)");
  } catch (const std::bad_alloc&) {
    return host::failure("normprox:outOfMemory", "out of memory for the row scratch");
  } catch (const std::exception& error) {
    return host::failure("normprox:threadFailure", "%s", error.what());
  }
  return {};
}

}  // namespace

HOST_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  Call call;
  host::Failure failure = checkArguments(&call, nlhs, nrhs, prhs);
  if (!failure) failure = shrink(nlhs, plhs, prhs, call);
  if (failure) host::raise(failure);
}
