// shrinkRows over every q branch: q = 1, q = 2, the maximum norm (with the
// multiplier carried from row to row) and the general rule, on matrices of up
// to 6 x 12 whose thresholds may be negative, NaN or infinite.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "checked_reports.h"
#include "fuzz_input.h"
#include "normprox.h"

using fuzzinput::require;

namespace {

using normprox::Rule;

// Whether the rule's arithmetic stays clear of overflow for this finite row and
// finite threshold, so that the row must come out finite. Soft thresholding
// cannot overflow. The Euclidean rule sums squares without rescaling, so only
// rows whose squares sum below DBL_MAX qualify. The maximum-norm search
// multiplies a bracket width by a value of f and adds trial values, each up to
// about n times the largest magnitude or the radius, so both must stay below
// sqrt(DBL_MAX / (n + 1)); past that it may end on an infinite multiplier. The
// general rule raises magnitudes to the power q and to its dual exponent,
// which moderate values and q keep finite.
bool inRange(Rule rule, const std::vector<double>& row, double rho, double q) {
  const double largest = std::fmax(fuzzinput::largestMagnitude(row), rho);
  const double n = static_cast<double>(row.size());
  switch (rule) {
    case Rule::softThreshold:
      return true;
    case Rule::euclidean:
      return fuzzinput::largestMagnitude(row) <= std::sqrt(DBL_MAX / (n + 1));
    case Rule::maxNorm:
      return largest <= std::sqrt(DBL_MAX / (n + 1)) / 2;
    case Rule::generalQ:
    case Rule::accurate:
      for (double value : row) {
        if (value != 0 && !(std::fabs(value) >= 1e-3 && std::fabs(value) <= 1e3)) return false;
      }
      return rho <= 1e3 && q >= 1.05 && q <= 100;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzinput::Input input(data, size);
  const auto M = static_cast<std::int32_t>(input.count(6));
  const auto N = static_cast<std::int32_t>(input.count(12));
  static const double qs[] = {1, 2, 1e6, fuzzinput::inf, 1.5, 3, 1000, 999999.99, 0.5, fuzzinput::nan};
  const double q = input.oneOf(qs);
  const std::vector<double> V = input.reals(static_cast<std::size_t>(M) * N);
  const std::vector<double> rho = input.reals(static_cast<std::size_t>(M));

  std::int32_t firstNegative = M;
  for (std::int32_t i = M - 1; i >= 0; --i) {
    if (rho[i] < 0) firstNegative = i;
  }

  // Two calls into outputs filled differently must agree: every element the
  // call writes is written, and the result does not depend on what was there.
  std::vector<double> out[2] = {std::vector<double>(V.size(), 7.0), std::vector<double>(V.size(), -0.0)};
  const std::vector<double> fills[2] = {out[0], out[1]};
  const std::vector<double> Vcopy = V;
  const std::vector<double> rhoCopy = rho;
  for (std::vector<double>& result : out) {
    std::int32_t refusedRow = M;
    try {
      fuzzinput::CheckedReports reports(M);
      normprox::shrinkRows(result.data(), V.data(), M, N, rho.data(), q, reports.sink());
    } catch (const normprox::NegativeThreshold& error) {
      refusedRow = error.row();
      require(refusedRow < M, "a refused row is a row of V");
    }
    require(refusedRow == firstNegative, "the first negative threshold, and only it, is refused");
  }
  require(fuzzinput::sameBits(V, Vcopy) && fuzzinput::sameBits(rho, rhoCopy), "V and rho are unchanged");

  // The row-major view gives every row the bits of the column-major call.
  std::vector<double> rowMajorV(V.size());
  std::vector<double> rowMajorOut(V.size(), 7.0);
  for (std::int32_t i = 0; i < M; ++i) {
    for (std::int32_t k = 0; k < N; ++k) rowMajorV[i * static_cast<std::size_t>(N) + k] = V[i + static_cast<std::size_t>(k) * M];
  }
  try {
    fuzzinput::CheckedReports reports(M);
    normprox::shrinkRows(normprox::MatrixView{rowMajorOut.data(), M, N, N, 1},
                         normprox::ConstMatrixView{rowMajorV.data(), M, N, N, 1}, rho.data(), q, reports.sink());
  } catch (const normprox::NegativeThreshold& error) {
    require(error.row() == firstNegative, "the row-major view refuses the same row");
  }
  for (std::int32_t i = 0; i < M; ++i) {
    for (std::int32_t k = 0; k < N; ++k) {
      require(fuzzinput::sameBits(rowMajorOut[i * static_cast<std::size_t>(N) + k], out[0][i + static_cast<std::size_t>(k) * M]),
              "the row-major view gives the bits of the column-major call");
    }
  }

  const Rule rule = normprox::ruleFor(q);
  for (std::int32_t i = 0; i < M; ++i) {
    for (std::int32_t k = 0; k < N; ++k) {
      const std::size_t at = i + static_cast<std::size_t>(k) * M;
      if (i >= firstNegative) {
        require(fuzzinput::sameBits(out[0][at], fills[0][at]) && fuzzinput::sameBits(out[1][at], fills[1][at]),
                "rows from the refused one on are not written");
      } else {
        require(fuzzinput::sameBits(out[0][at], out[1][at]), "every element of a shrunk row is written");
      }
    }
    if (i >= firstNegative) continue;

    std::vector<double> row(static_cast<std::size_t>(N));
    std::vector<double> x(static_cast<std::size_t>(N));
    for (std::int32_t k = 0; k < N; ++k) {
      row[k] = V[i + static_cast<std::size_t>(k) * M];
      x[k] = out[0][i + static_cast<std::size_t>(k) * M];
    }
    const bool finite = fuzzinput::allFinite(row) && std::isfinite(rho[i]);
    const bool inRangeRow = finite && inRange(rule, row, rho[i], q);
    if (inRangeRow) {
      require(fuzzinput::allFinite(x), "a finite row with a finite threshold in range gives a finite row");
    }
    // Non-finite rows come out NaN; a finite row out of range may not shrink on
    // the maximum-norm branch, whose multiplier may then be infinite.
    if (rho[i] >= 0 && (rule != Rule::maxNorm || inRangeRow || !finite)) {
      const double floor = rule == Rule::generalQ ? 1e-30 : 0.0;
      for (std::int32_t k = 0; k < N; ++k) {
        require(fuzzinput::shrinksTowardZero(x[k], row[k], floor), "each element moves towards zero");
      }
    }
    if (finite && rule == Rule::euclidean) {
      bool squareOverflows = false;
      for (double value : row) squareOverflows = squareOverflows || std::isinf(value * value);
      if (squareOverflows) {
        for (double value : x) require(std::isnan(value), "a row whose square overflows is all NaN for q = 2");
      }
    }
  }
  return 0;
}
