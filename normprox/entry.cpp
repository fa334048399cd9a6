// X = normprox(V, rho, q, name, value, ...): shrinks every row of V by the
// q-norm with the threshold of its row (rho scalar or one value per row).
#include <cinttypes>
#include <cstdint>
#include <new>
#include <vector>

#include "host.h"
#include "normprox.h"
#include "options.h"

namespace {

enum Input { inputV = 0, inputRho, inputQ, inputCount };

// The name-value options after q; none yet, so any name is refused as unknown.
constexpr const char* const* optionNames = nullptr;
constexpr int optionCount = 0;

// A threshold vector: M x 1 or 1 x M (with no rows, any empty array).
bool isVectorOf(const mxArray* rho, std::uint64_t M) {
  if (host::elementCount(rho) != M) return false;
  return M == 0 || (host::isMatrix(rho) && (host::rowCount(rho) == 1 || host::columnCount(rho) == 1));
}

host::Failure checkArguments(double* q, int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs < inputCount) {
    return host::failure("normprox:wrongInputCount",
                         "expected 3 inputs (V, rho, q), got %d", nrhs);
  }
  if (nlhs > 1) {
    return host::failure("normprox:tooManyOutputs", "returns one output, %d requested", nlhs);
  }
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
  if (host::Failure failure = host::readReal(q, qArgument, prhs[inputQ])) return failure;
  // Also false for NaN.
  if (!(*q >= 1.0)) return host::refuse(qArgument, "must be at least 1, got %s", host::formatNumber(*q).text);

  host::Options options("normprox", optionNames, optionCount);
  return options.parse(prhs + inputCount, nrhs - inputCount, inputCount + 1);
}

host::Failure shrink(mxArray* plhs[], const mxArray* prhs[], double q) {
  const mxArray* V = prhs[inputV];
  const double* values = mxGetPr(V);
  const auto M = static_cast<std::int32_t>(mxGetM(V));
  const auto N = static_cast<std::int32_t>(mxGetN(V));
  const double* rho = mxGetPr(prhs[inputRho]);

  // The driver writes every element, so the output is not cleared first.
  plhs[0] = mxCreateUninitNumericMatrix(static_cast<std::size_t>(M), static_cast<std::size_t>(N), mxDOUBLE_CLASS,
                                        mxREAL);
  double* out = mxGetPr(plhs[0]);
  host::adviseFullWrite(out, static_cast<std::uint64_t>(M) * static_cast<std::uint64_t>(N));
  try {
    // A scalar rho holds for every row.
    std::vector<double> thresholds;
    if (host::elementCount(prhs[inputRho]) == 1 && M > 1) {
      thresholds.assign(static_cast<std::size_t>(M), rho[0]);
      rho = thresholds.data();
    }
    normprox::shrinkRows(out, values, M, N, rho, q);
  } catch (const normprox::NegativeThreshold& error) {
    return host::failure("normprox:negativeRho", "%s", error.what());
  } catch (const std::bad_alloc&) {
    return host::failure("normprox:outOfMemory", "out of memory for the row scratch");
  }
  return {};
}

}  // namespace

HOST_ENTRY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  double q = 0.0;
  host::Failure failure = checkArguments(&q, nlhs, nrhs, prhs);
  if (!failure) failure = shrink(plhs, prhs, q);
  if (failure) host::raise(failure);
}
