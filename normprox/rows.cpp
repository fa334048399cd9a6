#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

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
      lanes::write<streaming>(out + first + k * M, count, [&](std::int32_t i, bool pair) {
        return softThreshold(lanes::at(v, i, pair), lanes::at(tileRho, i, pair));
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
        lanes::Pair sum = lanes::at(scale, i, pair);
        for (std::int64_t column = 0; column < 4; ++column) {
          const lanes::Pair a = lanes::at(v + column * M, i, pair);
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
      const lanes::Pair norm = lanes::squareRoot(lanes::at(scale, i, pair));
      const lanes::Pair threshold = lanes::at(tileRho, i, pair);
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
      lanes::write<streaming>(out + first + k * M, count, [&](std::int32_t i, bool pair) {
        const lanes::Pair scaled = lanes::at(scale, i, pair) * lanes::at(v, i, pair);
        return lanes::choose(lanes::mask(lanes::at(zeroed, i, pair)), lanes::broadcast(0.0), scaled);
      });
    }
  }
}

// The iterative rules take one contiguous row at a time, so their rows are
// gathered a tile at a time into row-major scratch and their results scattered
// back: a tile of B rows reads and writes B consecutive doubles of each column.
// The scratch holds B + 1 rows: row i of a tile is gathered into slot i + 1
// and shrunk into slot i, whose input (row i - 1) is spent by then. B is at
// least 32, more while a tile stays within cachedTileValues doubles, and at
// most what keeps the scratch within scratchValueCap doubles (and at least 1).
constexpr std::int64_t cachedTileValues = std::int64_t{1} << 14;
constexpr std::int64_t scratchValueCap = std::int64_t{1} << 24;
constexpr std::int64_t minimumTileRows = 32;

std::int32_t iterativeTileRows(std::int32_t M, std::int32_t N) {
  const std::int64_t length = std::max<std::int32_t>(N, 1);
  const std::int64_t rows = std::min(std::max(minimumTileRows, cachedTileValues / length),
                                     std::max<std::int64_t>(1, scratchValueCap / length - 1));
  return static_cast<std::int32_t>(std::min<std::int64_t>(rows, std::max(M, 1)));
}

// count doubles of scratch, not cleared: every value is written before it is
// read. Large scratch asks Linux for transparent huge pages before its first
// touch, which makes fewer, cheaper page faults.
std::unique_ptr<double[]> rowScratch(std::size_t count) {
  std::unique_ptr<double[]> scratch(new double[count]);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Below two huge pages, no aligned huge page is sure to fit inside.
  if (count * sizeof(double) >= (std::size_t{4} << 20)) {
    const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(scratch.get()) + pageSize - 1) / pageSize * pageSize;
    const auto end = reinterpret_cast<std::uintptr_t>(scratch.get() + count) / pageSize * pageSize;
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
#endif
  return scratch;
}

// Visits the elements (row i, column k) of a tile of count rows and N columns
// in square blocks, for moving the tile between the column-major matrix and
// its row-major copy: each block touches few pages and cache lines on both
// sides, where a whole row or column at a time would cross a page per element
// on one of them.
constexpr std::int32_t transposeBlock = 32;

template <typename Move>
void byBlocks(std::int32_t count, std::int32_t N, Move&& move) {
  for (std::int32_t i0 = 0; i0 < count; i0 += transposeBlock) {
    const std::int32_t iEnd = std::min(count, i0 + transposeBlock);
    for (std::int32_t k0 = 0; k0 < N; k0 += transposeBlock) {
      const std::int32_t kEnd = std::min(N, k0 + transposeBlock);
      for (std::int32_t k = k0; k < kEnd; ++k) {
        for (std::int32_t i = i0; i < iEnd; ++i) move(i, k);
      }
    }
  }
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
    scratchValues = (static_cast<std::size_t>(tileRows) + 1) * length;
  }
  const std::unique_ptr<double[]> scratch = rowScratch(scratchValues);
  const bool general = q != 1 && q != 2 && !(q >= maxNormThreshold);
  std::vector<std::int32_t> signFlags(general ? static_cast<std::size_t>(length) : 0);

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
      shrinkL2Rows<true>(out, V, stride, length, rho, rows, tileRows, scratch.get());
    } else {
      shrinkL2Rows<false>(out, V, stride, length, rho, rows, tileRows, scratch.get());
    }
  } else {
    const auto slot = [&](std::int32_t i) { return scratch.get() + i * static_cast<std::int64_t>(length); };
    std::int32_t steps[2] = {0, 0};
    double multiplier = 0.0;
    double startingMultiplier = 0.0;
    for (std::int32_t first = 0; first < rows; first += tileRows) {
      const std::int32_t count = std::min(tileRows, rows - first);
      byBlocks(count, length, [&](std::int32_t i, std::int32_t k) { slot(i + 1)[k] = V[first + i + k * stride]; });
      for (std::int32_t i = 0; i < count; ++i) {
        double* v = slot(i + 1);
        double* x = slot(i);
        if (q >= maxNormThreshold) {
          shrinkMaxNorm(x, &multiplier, steps, v, length, rho[first + i], startingMultiplier);
        } else {
          shrinkLq(x, &multiplier, steps, v, length, rho[first + i], q, signFlags.data());
        }
        startingMultiplier = multiplier;
      }
      byBlocks(count, length, [&](std::int32_t i, std::int32_t k) { out[first + i + k * stride] = slot(i)[k]; });
    }
  }
  if (streaming) lanes::streamFence();
  if (rows < M) throw NegativeThreshold(rows);
}

}  // namespace normprox
