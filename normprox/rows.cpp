#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lanes.h"
#include "normprox.h"

namespace normprox {
namespace {

// The closed forms visit the matrix a tile of rows at a time, column after
// column: rows i..i+B-1 are contiguous within each column, so every cache line
// is touched once, and the work per column is independent across the rows.
// Soft thresholding keeps a tile's thresholds in the L2 cache; Euclidean
// shrinkage keeps its two per-row tables in the L1 cache, yet takes whole
// columns of matrices up to that height, whose stretches then run on unbroken.
constexpr std::int32_t softThresholdTileRows = 32768;
constexpr std::int32_t euclideanTileRows = 4096;

// Outputs from this size up are written with streaming stores: they would not
// stay cached for the caller anyway, and the stores then need not read the
// lines they fill.
constexpr std::int64_t streamingValues = std::int64_t{1} << 22;

// Writes value(i, pair) for the rows i = 0..count-1 of one column stretch x:
// rows i and i + 1 when pair is set, row i alone (in the first lane)
// otherwise. Streamed pairs start where x is 16-byte aligned.
template <bool streaming, typename Value>
inline void writeStretch(double* x, std::int32_t count, Value&& value) {
  std::int32_t i = 0;
  if (streaming && count > 0 && !lanes::aligned(x)) {
    x[0] = value(0, false)[0];
    i = 1;
  }
  for (; i + lanes::width <= count; i += lanes::width) {
    if (streaming) {
      lanes::streamStore(x + i, value(i, true));
    } else {
      lanes::store(x + i, value(i, true));
    }
  }
  if (i < count) x[i] = value(i, false)[0];
}

// v[i] and v[i + 1], or v[i] alone in both lanes.
inline lanes::Pair at(const double* v, std::int32_t i, bool pair) {
  return pair ? lanes::load(v + i) : lanes::broadcast(v[i]);
}

// q = 1: x = sign(v) * max(|v| - rho, 0), with +0 where the magnitude does not
// exceed rho. Ordered tests, so a NaN input gives v - rho.
inline lanes::Pair softThreshold(lanes::Pair a, lanes::Pair rho) {
  const lanes::Pair shrunk = lanes::choose(a < -rho, a + rho, a - rho);
  return lanes::choose(rho >= lanes::magnitude(a), lanes::broadcast(0.0), shrunk);
}

// Soft thresholding of rows 0..rows-1 of the M x N matrix V into out, on the
// columns directly.
template <bool streaming>
void softThresholdRows(double* out, const double* V, std::int64_t M, std::int32_t N,
                       const double* rho, std::int32_t rows) {
  for (std::int32_t first = 0; first < rows; first += softThresholdTileRows) {
    const std::int32_t count = std::min(softThresholdTileRows, rows - first);
    const double* tileRho = rho + first;
    for (std::int32_t k = 0; k < N; ++k) {
      const double* v = V + first + k * M;
      writeStretch<streaming>(out + first + k * M, count, [&](std::int32_t i, bool pair) {
        return softThreshold(at(v, i, pair), at(tileRho, i, pair));
      });
    }
  }
}

// Euclidean shrinkage of rows 0..rows-1 of the M x N matrix V into out, a tile
// of tileRows rows at a time; scratch holds 2*tileRows doubles. The sums of
// squares of a tile's rows advance together, column by column, each in index
// order from 0; the scaling pass then runs the columns backwards, so that a
// tile larger than the caches finds its last columns still cached. A row whose
// norm rho reaches becomes +0.
template <bool streaming>
void shrinkL2Rows(double* out, const double* V, std::int64_t M, std::int32_t N,
                  const double* rho, std::int32_t rows, std::int32_t tileRows, double* scratch) {
  // Per row: the sum of squares, then the scale; and the test rho >= norm, as
  // a lane mask held in a double's bits.
  double* scale = scratch;
  double* zeroed = scratch + tileRows;
  for (std::int32_t first = 0; first < rows; first += tileRows) {
    const std::int32_t count = std::min(tileRows, rows - first);
    const double* tileRho = rho + first;
    std::fill(scale, scale + count, 0.0);
    // Four columns per visit of the table, added to each row in column order.
    std::int32_t k = 0;
    for (; k + 4 <= N; k += 4) {
      const double* v = V + first + k * M;
      for (std::int32_t i = 0; i < count; i += lanes::width) {
        const bool pair = i + 1 < count;
        lanes::Pair sum = at(scale, i, pair);
        for (std::int64_t column = 0; column < 4; ++column) {
          const lanes::Pair a = at(v + column * M, i, pair);
          sum = sum + a * a;
        }
        scale[i] = sum[0];
        if (pair) scale[i + 1] = sum[1];
      }
    }
    for (; k < N; ++k) {
      const double* v = V + first + k * M;
      for (std::int32_t i = 0; i < count; ++i) scale[i] += v[i] * v[i];
    }
    for (std::int32_t i = 0; i < count; i += lanes::width) {
      const bool pair = i + 1 < count;
      const lanes::Pair norm = lanes::squareRoot(at(scale, i, pair));
      const lanes::Pair threshold = at(tileRho, i, pair);
      const lanes::Pair factor = (norm - threshold) / norm;
      const lanes::Pair test = lanes::maskBits(threshold >= norm);
      scale[i] = factor[0];
      zeroed[i] = test[0];
      if (pair) {
        scale[i + 1] = factor[1];
        zeroed[i + 1] = test[1];
      }
    }
    for (std::int32_t k = N - 1; k >= 0; --k) {
      const double* v = V + first + k * M;
      writeStretch<streaming>(out + first + k * M, count, [&](std::int32_t i, bool pair) {
        const lanes::Pair scaled = at(scale, i, pair) * at(v, i, pair);
        return lanes::choose(lanes::mask(at(zeroed, i, pair)), lanes::broadcast(0.0), scaled);
      });
    }
  }
}

// The iterative rules take one contiguous row at a time, so their rows are
// gathered a tile at a time into row-major scratch and their results scattered
// back: a tile of B rows reads and writes B consecutive doubles of each column.
// Tiles stay within the L2 cache where N allows; longer rows still take 8 rows
// (a cache line of each column) while a tile stays within tileValueCap doubles.
constexpr std::int64_t cachedTileValues = 1 << 14;
constexpr std::int64_t tileValueCap = std::int64_t{1} << 24;
constexpr std::int64_t cacheLineRows = 8;

std::int32_t iterativeTileRows(std::int32_t M, std::int32_t N) {
  const std::int64_t length = std::max<std::int32_t>(N, 1);
  std::int64_t rows = cachedTileValues / length;
  if (rows < cacheLineRows) rows = std::min(cacheLineRows, std::max<std::int64_t>(1, tileValueCap / length));
  return static_cast<std::int32_t>(std::min<std::int64_t>(rows, std::max(M, 1)));
}

}  // namespace

void shrinkL2(double* x, const double* v, std::int32_t n, double rho) {
  // A row is a 1 x n matrix.
  double scratch[2];
  shrinkL2Rows<false>(x, v, 1, n, &rho, 1, 1, scratch);
}

void shrinkRows(double* out, const double* V, std::int32_t M, std::int32_t N, const double* rho,
                double q) {
  const std::int32_t length = N > 0 ? N : 0;
  std::int32_t tileRows = 0;
  std::size_t scratchValues = 0;
  if (q == 2) {
    tileRows = std::min(euclideanTileRows, std::max(M, 1));
    scratchValues = static_cast<std::size_t>(tileRows) * 2;
  } else if (q != 1) {
    tileRows = iterativeTileRows(M, length);
    scratchValues = static_cast<std::size_t>(tileRows) * length * 2;
  }
  std::vector<double> tile(scratchValues);

  // Rows before the first negative threshold are shrunk; it stops the call.
  std::int32_t rows = 0;
  while (rows < M && !(rho[rows] < 0)) ++rows;
  const std::int64_t stride = M;

  const bool streaming = (q == 1 || q == 2) && stride * length >= streamingValues;
  if (q == 1) {
    if (streaming) {
      softThresholdRows<true>(out, V, stride, length, rho, rows);
    } else {
      softThresholdRows<false>(out, V, stride, length, rho, rows);
    }
  } else if (q == 2) {
    if (streaming) {
      shrinkL2Rows<true>(out, V, stride, length, rho, rows, tileRows, tile.data());
    } else {
      shrinkL2Rows<false>(out, V, stride, length, rho, rows, tileRows, tile.data());
    }
  } else {
    double* rowsIn = tile.data();
    double* rowsOut = rowsIn + static_cast<std::size_t>(tileRows) * length;
    std::int32_t steps[2] = {0, 0};
    double multiplier = 0.0;
    double startingMultiplier = 0.0;
    for (std::int32_t first = 0; first < rows; first += tileRows) {
      const std::int32_t count = std::min(tileRows, rows - first);
      for (std::int32_t k = 0; k < length; ++k) {
        const double* column = V + first + k * stride;
        for (std::int32_t i = 0; i < count; ++i) rowsIn[i * static_cast<std::int64_t>(length) + k] = column[i];
      }
      for (std::int32_t i = 0; i < count; ++i) {
        double* v = rowsIn + i * static_cast<std::int64_t>(length);
        double* x = rowsOut + i * static_cast<std::int64_t>(length);
        if (q >= maxNormThreshold) {
          shrinkMaxNorm(x, &multiplier, steps, v, length, rho[first + i], startingMultiplier);
        } else {
          shrinkLq(x, &multiplier, steps, v, length, rho[first + i], q);
        }
        startingMultiplier = multiplier;
      }
      for (std::int32_t k = 0; k < length; ++k) {
        double* column = out + first + k * stride;
        for (std::int32_t i = 0; i < count; ++i) column[i] = rowsOut[i * static_cast<std::int64_t>(length) + k];
      }
    }
  }
  if (streaming) lanes::streamFence();
  if (rows < M) throw NegativeThreshold(rows);
}

}  // namespace normprox
