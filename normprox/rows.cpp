#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "accurate.h"
#include "huge_pages.h"
#include "lanes.h"
#include "lq_row.h"
#include "normprox.h"
#include "report.h"

namespace normprox {
namespace {

// The closed forms visit the matrix a tile of rows at a time, column after
// column: rows i..i+B-1 are contiguous within each column, so every cache line
// is touched once, and the work per column is independent across the rows.
// Soft thresholding keeps a tile's thresholds in the L2 cache. Euclidean
// shrinkage keeps its two per-row tables in the L1 cache, and its tile, which
// it reads twice, within euclideanTileValues (the second read then comes from
// the caches), in whole cache lines of every column: on 3000 x 3000, tiles of
// 48 rows took 1.3x less time than whole columns, measured here. Where not a
// cache line of each column fits, it takes whole columns of up to 4096 rows.
constexpr std::int32_t softThresholdTileRows = 32768;
constexpr std::int64_t rowsPerCacheLine = 8;
constexpr std::int32_t euclideanTileRowCap = 4096;
constexpr std::int64_t euclideanTileValues = std::int64_t{1} << 17;

std::int32_t euclideanTileRows(std::int32_t M, std::int32_t N) {
  // Where no cache line of each column fits, whole columns, as tall ones.
  const std::int64_t fitting = euclideanTileValues / std::max<std::int32_t>(N, 1);
  const std::int64_t lines = fitting < rowsPerCacheLine
                                 ? euclideanTileRowCap
                                 : (fitting + rowsPerCacheLine - 1) / rowsPerCacheLine * rowsPerCacheLine;
  return static_cast<std::int32_t>(std::min<std::int64_t>({lines, euclideanTileRowCap, std::max(M, 1)}));
}

// Outputs from this size up are written with streaming stores: they would not
// stay cached for the caller anyway, and the stores then need not read the
// lines they fill.
constexpr std::int64_t streamingValues = std::int64_t{1} << 22;

// q = 1: x = sign(v) * max(|v| - rho, 0), with +0 where the magnitude does not
// exceed rho. Ordered tests, so a NaN input gives v - rho. Branch-free selects
// are most of the gain of the lanes: measured here, a loop that branches on
// the data is 8.7x slower, and a branch-free scalar one 1.7x.
inline lanes::Pair softThreshold(lanes::Pair a, lanes::Pair rho) {
  const lanes::Pair shrunk = lanes::choose(a < -rho, a + rho, a - rho);
  return lanes::choose(rho >= lanes::magnitude(a), lanes::broadcast(0.0), shrunk);
}

// Soft thresholding of rows 0..rows-1 of the N-column matrix V into out, both
// with unit row stride, on the columns directly.
template <bool streaming>
void softThresholdColumns(double* out, std::int64_t outStride, const double* V, std::int64_t vStride,
                          std::int32_t N, const double* rho, std::int32_t rows) {
  for (std::int32_t first = 0; first < rows; first += softThresholdTileRows) {
    const std::int32_t count = std::min(softThresholdTileRows, rows - first);
    const double* tileRho = rho + first;
    for (std::int32_t k = 0; k < N; ++k) {
      const double* v = V + first + k * vStride;
      lanes::write<streaming>(out + first + k * outStride, count, [&](std::int32_t i, bool pair) {
        return softThreshold(lanes::at(v, i, pair), lanes::at(tileRho, i, pair));
      });
    }
  }
}

// Soft thresholding of one contiguous row.
template <bool streaming>
void softThresholdRow(double* x, const double* v, std::int32_t n, double rho) {
  const lanes::Pair threshold = lanes::broadcast(rho);
  lanes::write<streaming>(x, n, [&](std::int32_t k, bool pair) { return softThreshold(lanes::at(v, k, pair), threshold); });
}

// Euclidean shrinkage of rows 0..rows-1 of the N-column matrix V into out,
// both with unit row stride, a tile of tileRows rows at a time; scratch holds
// 2*tileRows doubles. The sums of squares of a tile's rows advance together,
// column by column, each in index order from 0; the scaling pass then runs the
// columns backwards, so that a tile larger than the caches finds its last
// columns still cached. A row whose norm rho reaches becomes +0.
template <bool streaming>
void shrinkL2Columns(double* out, std::int64_t outStride, const double* V, std::int64_t vStride,
                     std::int32_t N, const double* rho, std::int32_t rows, std::int32_t tileRows,
                     double* scratch) {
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
      const double* v = V + first + k * vStride;
      for (std::int32_t i = 0; i < count; i += lanes::width) {
        const bool pair = i + 1 < count;
        lanes::Pair sum = lanes::at(scale, i, pair);
        for (std::int64_t column = 0; column < 4; ++column) {
          const lanes::Pair a = lanes::at(v + column * vStride, i, pair);
          sum = sum + a * a;
        }
        scale[i] = sum[0];
        if (pair) scale[i + 1] = sum[1];
      }
    }
    for (; k < N; ++k) {
      const double* v = V + first + k * vStride;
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
      const double* v = V + first + k * vStride;
      lanes::write<streaming>(out + first + k * outStride, count, [&](std::int32_t i, bool pair) {
        const lanes::Pair scaled = lanes::at(scale, i, pair) * lanes::at(v, i, pair);
        return lanes::choose(lanes::mask(lanes::at(zeroed, i, pair)), lanes::broadcast(0.0), scaled);
      });
    }
  }
}

// Euclidean shrinkage of rows 0..rows-1 of the N-column matrix V into out,
// both with unit column stride, each row where it lies: read once for its sum
// of squares and once, from the cache, for its scaling. One row's sum is a
// chain of additions, each waiting on the one before; the rows of a group
// advance together, two to a lane pair, so that their chains overlap (each
// still in index order from 0). Measured here on 3000 x 3000, groups of 8 rows
// take 2.4x less time than one row at a time, and on 1000000 x 10 3.5x less.
constexpr std::int32_t euclideanRowGroup = 8;

template <bool streaming>
void shrinkL2Rows(double* out, std::int64_t outStride, const double* V, std::int64_t vStride, std::int32_t N,
                  const double* rho, std::int32_t rows) {
  constexpr std::int32_t pairs = euclideanRowGroup / lanes::width;
  std::int32_t first = 0;
  for (; first + euclideanRowGroup <= rows; first += euclideanRowGroup) {
    const double* v = V + first * vStride;
    lanes::Pair sums[pairs];
    for (lanes::Pair& sum : sums) sum = lanes::broadcast(0.0);
    for (std::int32_t k = 0; k < N; ++k) {
      for (std::int32_t p = 0; p < pairs; ++p) {
        const lanes::Pair a = {v[2 * p * vStride + k], v[(2 * p + 1) * vStride + k]};
        sums[p] = sums[p] + a * a;
      }
    }
    for (std::int32_t p = 0; p < pairs; ++p) {
      const lanes::Pair norm = lanes::squareRoot(sums[p]);
      const lanes::Pair threshold = lanes::load(rho + first + 2 * p);
      const lanes::Pair factor = (norm - threshold) / norm;
      const lanes::Mask zeroed = threshold >= norm;
      for (std::int32_t lane = 0; lane < lanes::width; ++lane) {
        const std::int32_t row = 2 * p + lane;
        const double* from = v + row * vStride;
        const lanes::Pair scale = lanes::broadcast(factor[lane]);
        const lanes::Mask zero = {zeroed[lane], zeroed[lane]};
        lanes::write<streaming>(out + (first + row) * outStride, N, [&](std::int32_t k, bool pair) {
          return lanes::choose(zero, lanes::broadcast(0.0), scale * lanes::at(from, k, pair));
        });
      }
    }
  }
  for (; first < rows; ++first) shrinkL2(out + first * outStride, V + first * vStride, N, rho[first]);
}

// Where a matrix's elements lie, for the closed forms: in columns (unit row
// stride), in rows (unit column stride), or anywhere else. A view of either
// kind is walked along its unit stride; a call whose two views differ gathers.
enum class Layout { columns, rows, strided };

Layout layoutOf(const MatrixView& out, const ConstMatrixView& V) {
  if (out.rowStride == 1 && V.rowStride == 1) return Layout::columns;
  if (out.columnStride == 1 && V.columnStride == 1) return Layout::rows;
  return Layout::strided;
}

// The number of rows before the first negative threshold, which stops the call.
std::int32_t rowsBeforeNegative(const double* rho, std::int32_t M) {
  std::int32_t rows = 0;
  while (rows < M && !(rho[rows] < 0)) ++rows;
  return rows;
}

// The gathered rows are moved a tile at a time into row-major scratch and their
// results back: a tile of B rows reads and writes B consecutive doubles of each
// column of a column-major matrix. The scratch holds B + 1 rows: row i of a
// tile is gathered into slot i + 1 and shrunk into slot i, whose input (row
// i - 1) is spent by then. B is at least 32, more while a tile stays within
// cachedTileValues doubles, and at most what keeps the scratch within
// scratchValueCap doubles (and at least 1).
constexpr std::int64_t cachedTileValues = std::int64_t{1} << 14;
constexpr std::int64_t scratchValueCap = std::int64_t{1} << 24;
constexpr std::int64_t minimumTileRows = 32;

std::int32_t gatheredTileRows(std::int32_t M, std::int32_t N) {
  const std::int64_t length = std::max<std::int32_t>(N, 1);
  const std::int64_t rows = std::min(std::max(minimumTileRows, cachedTileValues / length),
                                     std::max<std::int64_t>(1, scratchValueCap / length - 1));
  return static_cast<std::int32_t>(std::min<std::int64_t>(rows, std::max(M, 1)));
}

std::size_t gatheredScratchValues(std::int32_t tileRows, std::int32_t length) {
  return (static_cast<std::size_t>(tileRows) + 1) * static_cast<std::size_t>(length);
}

// count doubles of scratch, not cleared: every value is written before it is
// read. Large scratch asks for huge pages before its first touch.
std::unique_ptr<double[]> rowScratch(std::size_t count) {
  std::unique_ptr<double[]> scratch(new double[count]);
  pages::adviseHugePages(scratch.get(), count * sizeof(double));
  return scratch;
}

// Visits the elements (row i, column k) of a tile of count rows and N columns
// in square blocks, for moving the tile between the matrix and its row-major
// copy: each block touches few pages and cache lines on both sides, where a
// whole row or column at a time would cross a page per element on one of them.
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

// Shrinks rows 0..rows-1 of V into out through row-major scratch of
// gatheredScratchValues(tileRows, length) doubles: shrinkRow(x, v, row) shrinks
// the gathered row v (its signs may change in place) into x.
template <typename ShrinkRow>
void shrinkGathered(const MatrixView& out, const ConstMatrixView& V, std::int32_t rows, std::int32_t length,
                    std::int32_t tileRows, double* scratch, ShrinkRow&& shrinkRow) {
  const auto slot = [&](std::int32_t i) { return scratch + i * static_cast<std::int64_t>(length); };
  for (std::int32_t first = 0; first < rows; first += tileRows) {
    const std::int32_t count = std::min(tileRows, rows - first);
    byBlocks(count, length, [&](std::int32_t i, std::int32_t k) {
      slot(i + 1)[k] = V.data[(first + i) * V.rowStride + k * V.columnStride];
    });
    for (std::int32_t i = 0; i < count; ++i) shrinkRow(slot(i), slot(i + 1), first + i);
    byBlocks(count, length, [&](std::int32_t i, std::int32_t k) {
      out.data[(first + i) * out.rowStride + k * out.columnStride] = slot(i)[k];
    });
  }
}

// Hands the reports of one row's rule to the caller's sink with that row, and
// counts the rows that reported: those whose rule did not converge.
class RowSink {
 public:
  RowSink(const ReportSink& outer, std::int32_t firstRow) : outer_(outer), firstRow_(firstRow) {}
  RowSink(const RowSink&) = delete;
  RowSink& operator=(const RowSink&) = delete;

  // The sink for the reports of `row` (counted from the block's first row).
  const ReportSink& forRow(std::int32_t row) {
    row_ = firstRow_ + row;
    return sink_;
  }

  // Whether the row of the last forRow has reported.
  bool reported() const { return lastReported_ == row_; }
  std::int32_t reportedRows() const { return reportedRows_; }

 private:
  static void deliver(void* state, const Report& report) {
    RowSink& self = *static_cast<RowSink*>(state);
    if (self.lastReported_ != self.row_) {
      self.lastReported_ = self.row_;
      ++self.reportedRows_;
    }
    Report stamped = report;
    stamped.row = self.row_;
    self.outer_.deliver(self.outer_.state, stamped);
  }

  const ReportSink& outer_;
  const std::int32_t firstRow_;
  std::int32_t row_ = -1;
  std::int32_t lastReported_ = -1;
  std::int32_t reportedRows_ = 0;
  const ReportSink sink_{deliver, this};
};

// One call of a driver on the rows of a view: the whole matrix on one thread,
// or a block of it. firstRow is the block's first row in the matrix, for the
// reports and the outcomes (indexed from the block's first row); the query, when
// given, is asked before each row of the iterative rules.
struct BlockCall {
  std::int32_t firstRow = 0;
  // The values of the whole matrix, which decide whether outputs stream.
  std::int64_t matrixValues = 0;
  // The maximum norm starts from multiplier 0 at the rows of the matrix that
  // are multiples of this, when it is positive (on several threads).
  std::int32_t restartRows = 0;
  Method method = Method::standard;
  RowOutcome* outcomes = nullptr;
  const InterruptQuery* interrupt = nullptr;
};

std::int64_t valuesOf(const ConstMatrixView& V) {
  return static_cast<std::int64_t>(std::max(V.rows, 0)) * std::max(V.columns, 0);
}

// Throws Interrupted when the call's query asks to stop.
void stopIfRequested(const BlockCall& call) {
  if (call.interrupt != nullptr && call.interrupt->requested != nullptr &&
      call.interrupt->requested(call.interrupt->state)) {
    throw Interrupted();
  }
}

// The outcomes of rows 0..rows-1 of a closed form, when the call keeps them.
void recordClosedForm(const BlockCall& call, Rule rule, std::int32_t rows) {
  if (call.outcomes == nullptr) return;
  const RowOutcome outcome{rule, std::numeric_limits<double>::quiet_NaN(), 0, 0, true};
  std::fill(call.outcomes, call.outcomes + rows, outcome);
}

void recordIterative(const BlockCall& call, std::int32_t row, Rule rule, double multiplier,
                     const std::int32_t* steps, const RowSink& sink, bool mended = false) {
  if (call.outcomes != nullptr) call.outcomes[row] = {rule, multiplier, steps[0], steps[1], !sink.reported(), mended};
}

// The drivers of the four rules: each takes its scratch, then shrinks the rows
// before the first negative threshold and returns their number. `length` is
// the column count, 0 when it is negative. The iterative ones add the number
// of rows that reported to *unconverged.

// A closed form: shrinkColumns(streaming, scratch, rows) on column tiles, with
// columnScratchValues doubles of scratch, and shrinkInRows(streaming, rows) on
// rows where they lie, both streaming past the caches when the output is
// large; shrinkRow(x, v, row) on gathered rows.
template <typename ShrinkColumns, typename ShrinkInRows, typename ShrinkRow>
std::int32_t closedFormDriver(const MatrixView& out, const ConstMatrixView& V, std::int32_t length,
                              const double* rho, const BlockCall& call, std::size_t columnScratchValues, ShrinkColumns&& shrinkColumns,
                              ShrinkInRows&& shrinkInRows, ShrinkRow&& shrinkRow) {
  const Layout layout = layoutOf(out, V);
  const std::int32_t tileRows = layout == Layout::strided ? gatheredTileRows(V.rows, length) : 0;
  std::size_t scratchValues = 0;
  if (layout == Layout::columns) scratchValues = columnScratchValues;
  if (layout == Layout::strided) scratchValues = gatheredScratchValues(tileRows, length);
  const std::unique_ptr<double[]> scratch = rowScratch(scratchValues);
  const std::int32_t rows = rowsBeforeNegative(rho, V.rows);
  const bool streaming = call.matrixValues >= streamingValues;
  switch (layout) {
    case Layout::columns:
      if (streaming) {
        shrinkColumns(std::true_type{}, scratch.get(), rows);
        lanes::streamFence();
      } else {
        shrinkColumns(std::false_type{}, scratch.get(), rows);
      }
      break;
    case Layout::rows:
      if (streaming) {
        shrinkInRows(std::true_type{}, rows);
        lanes::streamFence();
      } else {
        shrinkInRows(std::false_type{}, rows);
      }
      break;
    case Layout::strided:
      shrinkGathered(out, V, rows, length, tileRows, scratch.get(), shrinkRow);
      break;
  }
  return rows;
}

std::int32_t softThresholdDriver(const MatrixView& out, const ConstMatrixView& V, std::int32_t length,
                                 const double* rho, const BlockCall& call) {
  const std::int32_t rows = closedFormDriver(
      out, V, length, rho, call, 0,
      [&](auto streaming, double*, std::int32_t rows) {
        softThresholdColumns<decltype(streaming)::value>(out.data, out.columnStride, V.data, V.columnStride,
                                                         length, rho, rows);
      },
      [&](auto streaming, std::int32_t rows) {
        for (std::int32_t i = 0; i < rows; ++i) {
          softThresholdRow<decltype(streaming)::value>(out.data + i * out.rowStride, V.data + i * V.rowStride,
                                                       length, rho[i]);
        }
      },
      [&](double* x, const double* v, std::int32_t row) { softThresholdRow<false>(x, v, length, rho[row]); });
  recordClosedForm(call, Rule::softThreshold, rows);
  return rows;
}

std::int32_t euclideanDriver(const MatrixView& out, const ConstMatrixView& V, std::int32_t length,
                             const double* rho, const BlockCall& call) {
  const std::int32_t tileRows = euclideanTileRows(V.rows, length);
  const std::int32_t rows = closedFormDriver(
      out, V, length, rho, call, static_cast<std::size_t>(tileRows) * 2,
      [&](auto streaming, double* scratch, std::int32_t rows) {
        shrinkL2Columns<decltype(streaming)::value>(out.data, out.columnStride, V.data, V.columnStride, length,
                                                    rho, rows, tileRows, scratch);
      },
      [&](auto streaming, std::int32_t rows) {
        shrinkL2Rows<decltype(streaming)::value>(out.data, out.rowStride, V.data, V.rowStride, length, rho, rows);
      },
      [&](double* x, const double* v, std::int32_t row) { shrinkL2(x, v, length, rho[row]); });
  recordClosedForm(call, Rule::euclidean, rows);
  return rows;
}

// Each row starts from the multiplier the previous row ended with (the first
// from 0, and so do the rows where the call restarts).
std::int32_t maxNormDriver(const MatrixView& out, const ConstMatrixView& V, std::int32_t length,
                           const double* rho, const BlockCall& call, const ReportSink& sink,
                           std::int32_t* unconverged) {
  // Rows with unit column stride on both sides need no gathering: each row of
  // out is the working array of its own projection, and only a call in place
  // reads its rows from a copy. Measured here on 3000 x 3000 and 1000000 x 10,
  // that takes a third off the time of gathered rows.
  const bool inRows = layoutOf(out, V) == Layout::rows;
  const bool inPlace = out.data == V.data;
  const std::int32_t tileRows = inRows ? 0 : gatheredTileRows(V.rows, length);
  const std::unique_ptr<double[]> scratch =
      rowScratch(inRows ? (inPlace ? static_cast<std::size_t>(length) : 0) : gatheredScratchValues(tileRows, length));
  const std::int32_t rows = rowsBeforeNegative(rho, V.rows);
  RowSink rowSink(sink, call.firstRow);
  std::int32_t steps[2] = {0, 0};
  double multiplier = 0.0;
  const auto shrinkRow = [&](double* x, const double* v, std::int32_t row) {
    stopIfRequested(call);
    if (call.restartRows > 0 && (call.firstRow + row) % call.restartRows == 0) multiplier = 0.0;
    const double startingMultiplier = multiplier;
    shrinkMaxNorm(x, &multiplier, steps, v, length, rho[row], startingMultiplier, rowSink.forRow(row));
    recordIterative(call, row, Rule::maxNorm, multiplier, steps, rowSink);
  };
  if (inRows) {
    for (std::int32_t row = 0; row < rows; ++row) {
      const double* v = V.data + row * V.rowStride;
      if (inPlace) v = std::copy(v, v + length, scratch.get()) - length;
      shrinkRow(out.data + row * out.rowStride, v, row);
    }
  } else {
    shrinkGathered(out, V, rows, length, tileRows, scratch.get(), shrinkRow);
  }
  *unconverged += rowSink.reportedRows();
  return rows;
}

// The accurate rule's scratch: 4 doubles per element.
constexpr std::size_t accurateScratchPerValue = 4;

std::int32_t generalQDriver(const MatrixView& out, const ConstMatrixView& V, std::int32_t length,
                            const double* rho, double q, const BlockCall& call, const ReportSink& sink,
                            std::int32_t* unconverged) {
  const std::int32_t tileRows = gatheredTileRows(V.rows, length);
  const std::unique_ptr<double[]> scratch = rowScratch(gatheredScratchValues(tileRows, length));
  const bool accurate = call.method == Method::accurate;
  CertifiedScratch certifiedScratch(accurate ? 0 : length);
  std::vector<double> accurateScratch(accurate ? accurateScratchPerValue * static_cast<std::size_t>(length) : 0);
  const std::int32_t rows = rowsBeforeNegative(rho, V.rows);
  RowSink rowSink(sink, call.firstRow);
  std::int32_t steps[2] = {0, 0};
  double multiplier = 0.0;
  shrinkGathered(out, V, rows, length, tileRows, scratch.get(), [&](double* x, double* v, std::int32_t row) {
    stopIfRequested(call);
    const ReportSink& rowReports = rowSink.forRow(row);
    Rule rule = Rule::accurate;
    bool mended = false;
    if (accurate) {
      if (!shrinkLqAccurate(x, &multiplier, steps, v, length, rho[row], q, accurateScratch.data())) {
        // No row number in the text: hosts count rows differently (Octave
        // from 1, Python from 0); the report and the record carry the row.
        deliverReport(rowReports, Rule::accurate, "%s",
                      "\n The accurate general-q rule did not converge on a row (info.converged tells which).");
        deliverReport(rowReports, Rule::accurate, "%s", contactLine);
      }
    } else {
      const LqEnd end = shrinkLqCertified(x, &multiplier, steps, v, length, rho[row], q, certifiedScratch, rowReports);
      rule = end.rule;
      mended = end.mended;
    }
    recordIterative(call, row, rule, multiplier, steps, rowSink, mended);
  });
  *unconverged += rowSink.reportedRows();
  return rows;
}

// Shrinks the rows of V into out on the calling thread, by the rule for q,
// up to the first negative threshold; returns the rows shrunk.
std::int32_t shrinkBlock(const MatrixView& out, const ConstMatrixView& V, const double* rho, double q,
                         const BlockCall& call, const ReportSink& sink, std::int32_t* unconverged) {
  const std::int32_t length = V.columns > 0 ? V.columns : 0;
  switch (ruleFor(q)) {
    case Rule::softThreshold:
      return softThresholdDriver(out, V, length, rho, call);
    case Rule::euclidean:
      return euclideanDriver(out, V, length, rho, call);
    case Rule::maxNorm:
      return maxNormDriver(out, V, length, rho, call, sink, unconverged);
    case Rule::generalQ:
    case Rule::accurate:
      break;
  }
  return generalQDriver(out, V, length, rho, q, call, sink, unconverged);
}

// The report lines of one block, kept until the calling thread hands them on.
class BlockReports {
 public:
  ReportSink sink() { return {deliver, this}; }

  // Delivers the lines kept, in order, and drops them.
  void handOn(const ReportSink& sink) {
    for (const Line& line : lines_) sink.deliver(sink.state, Report{line.rule, line.row, line.text.c_str()});
    lines_.clear();
    lines_.shrink_to_fit();
  }

  // Whether a line could not be kept for want of memory.
  bool lost() const { return lost_; }

 private:
  struct Line {
    Rule rule;
    std::int32_t row;
    std::string text;
  };

  static void deliver(void* state, const Report& report) {
    BlockReports& self = *static_cast<BlockReports*>(state);
    try {
      self.lines_.push_back({report.rule, report.row, report.text});
    } catch (...) {
      self.lost_ = true;
    }
  }

  std::vector<Line> lines_;
  bool lost_ = false;
};

// The rows of a block on several threads. The rules whose rows are
// independent give the same bits for any blocks, so theirs suit their cost.
// The general rule takes microseconds per value: blocks of 2^12 values share
// its rows out finely (300 x 300 in 22 blocks). The closed forms run at memory
// speed: each thread takes one share of the rows, whole cache lines of them in
// every column, at least 2^18 values, so that its accesses stay long and apart
// from the others'. (With blocks of 2^16 values, 3000 x 3000 at q = 1 ran 3.7x
// slower on 2 threads than on one, measured here: every block crossed a page
// per column for a few hundred bytes.) The maximum norm restarts at every
// threadBlockRows(N) rows, which fixes its bits; its blocks are runs of
// whole restart blocks, enough of them for every thread to take about
// unitsPerThread blocks, so that a block of a column-major matrix still spans
// whole tiles of gathered rows and threads seldom write the same cache lines.
// (On 3000 x 3000 column-major, 8 threads on single restart blocks of 22 rows
// took 2.5x the time of the row-major call, measured here.)
constexpr std::int64_t generalBlockValues = std::int64_t{1} << 12;
constexpr std::int64_t closedFormBlockValues = std::int64_t{1} << 18;
constexpr std::int64_t unitsPerThread = 4;

std::int32_t blockRowsFor(Rule rule, std::int32_t N, std::int32_t rows, std::int32_t threads) {
  const std::int64_t length = std::max<std::int32_t>(N, 1);
  switch (rule) {
    case Rule::maxNorm: {
      const std::int64_t restartRows = threadBlockRows(N);
      const std::int64_t restartBlocks = (rows + restartRows - 1) / restartRows;
      const std::int64_t perBlock = std::max<std::int64_t>(1, restartBlocks / (unitsPerThread * threads));
      return static_cast<std::int32_t>(std::min<std::int64_t>(perBlock * restartRows, std::max(rows, 1)));
    }
    case Rule::softThreshold:
    case Rule::euclidean: {
      const std::int64_t share = std::max((rows + std::int64_t{threads} - 1) / threads,
                                          (closedFormBlockValues + length - 1) / length);
      const std::int64_t lines = (share + rowsPerCacheLine - 1) / rowsPerCacheLine * rowsPerCacheLine;
      return static_cast<std::int32_t>(std::min<std::int64_t>(lines, std::numeric_limits<std::int32_t>::max()));
    }
    case Rule::generalQ:
    case Rule::accurate:
      break;
  }
  return static_cast<std::int32_t>((generalBlockValues + length - 1) / length);
}

// The columns of a block of soft thresholding by columns: a share per thread,
// of at least closedFormBlockValues.
std::int32_t columnsPerBlock(std::int32_t rows, std::int32_t N, std::int32_t threads) {
  const std::int64_t share = std::max((std::int64_t{N} + threads - 1) / threads,
                                      (closedFormBlockValues + std::max(rows, 1) - 1) / std::max(rows, 1));
  return static_cast<std::int32_t>(std::max<std::int64_t>(1, std::min<std::int64_t>(share, N)));
}

// The values a thread of the maximum norm must have for a call to start it:
// below that the start and the uneven last block outweigh the share (300 x
// 300, two restart blocks of 219 and 81 rows, took as long on 2 threads as on
// one, measured here). The other rules' blocks are sized past their cost.
constexpr std::int64_t maxNormThreadValues = std::int64_t{1} << 16;

std::int32_t workersFor(Rule rule, std::int64_t values, std::int32_t blocks, std::int32_t threads) {
  std::int64_t workers = std::min(threads, blocks);
  if (rule == Rule::maxNorm) workers = std::min(workers, values / maxNormThreadValues);
  return static_cast<std::int32_t>(std::max<std::int64_t>(workers, 1));
}

// How long the calling thread waits for a block to end before it asks the
// interrupt query again.
constexpr auto interruptPollInterval = std::chrono::milliseconds(10);

// Rows 0..rows-1 (every threshold non-negative) on `threads` threads in blocks
// of blockRowsFor rows, each block a call of shrinkBlock on its own; the
// calling thread hands the blocks' reports on in row order as they complete and
// asks the interrupt query. Returns the number of rows that reported.
std::int32_t shrinkOnThreads(const MatrixView& out, const ConstMatrixView& V, std::int32_t rows, const double* rho,
                             double q, const RowOptions& options, std::int32_t threads, const ReportSink& sink) {
  // Soft thresholding of columns takes blocks of whole columns instead, each
  // one stretch of memory apart from the others' (3000 x 3000 by rows was
  // 0.84x one thread's speed on 2 threads from Python, measured here: both
  // threads touched every page of the new result).
  const bool byColumns = ruleFor(q) == Rule::softThreshold && layoutOf(out, V) == Layout::columns;
  const std::int32_t blockRows = byColumns ? rows : blockRowsFor(ruleFor(q), V.columns, rows, threads);
  const std::int32_t blockColumns = byColumns ? columnsPerBlock(rows, V.columns, threads) : V.columns;
  const std::int32_t blocks =
      byColumns ? (V.columns + blockColumns - 1) / blockColumns
                : static_cast<std::int32_t>((static_cast<std::int64_t>(rows) + blockRows - 1) / blockRows);
  const std::int32_t restartRows = ruleFor(q) == Rule::maxNorm ? threadBlockRows(V.columns) : 0;
  const std::int32_t workers =
      workersFor(ruleFor(q), static_cast<std::int64_t>(rows) * std::max(V.columns, 0), blocks, threads);
  std::int32_t unconvergedRows = 0;
  if (workers <= 1) {
    // The call on the calling thread alone, with the restarts of several.
    BlockCall call;
    call.matrixValues = valuesOf(V);
    call.restartRows = restartRows;
    call.method = options.method;
    call.outcomes = options.outcomes;
    call.interrupt = &options.interrupt;
    shrinkBlock(out, ConstMatrixView{V.data, rows, V.columns, V.rowStride, V.columnStride}, rho, q, call, sink,
                &unconvergedRows);
    return unconvergedRows;
  }
  std::vector<BlockReports> reports(static_cast<std::size_t>(blocks));
  std::vector<std::int32_t> unconverged(static_cast<std::size_t>(blocks), 0);
  std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[static_cast<std::size_t>(blocks)]);
  for (std::int32_t b = 0; b < blocks; ++b) done[b].store(false, std::memory_order_relaxed);
  std::atomic<std::int32_t> nextBlock{0};
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable blockEnded;
  std::int32_t runningWorkers = workers;
  std::exception_ptr failure;

  const auto work = [&] {
    try {
      for (std::int32_t b; !stop.load(std::memory_order_relaxed) && (b = nextBlock.fetch_add(1)) < blocks;) {
        const std::int32_t first = byColumns ? 0 : b * blockRows;
        const std::int32_t count = std::min(blockRows, rows - first);
        const std::int32_t firstColumn = byColumns ? b * blockColumns : 0;
        const std::int32_t columns = std::min(blockColumns, V.columns - firstColumn);
        const MatrixView blockOut{out.data + first * out.rowStride + firstColumn * out.columnStride, count, columns,
                                  out.rowStride, out.columnStride};
        const ConstMatrixView blockV{V.data + first * V.rowStride + firstColumn * V.columnStride, count, columns,
                                     V.rowStride, V.columnStride};
        BlockCall call;
        call.firstRow = first;
        call.matrixValues = valuesOf(V);
        call.restartRows = restartRows;
        call.method = options.method;
        // Blocks of columns share their rows: the first records them.
        const bool records = options.outcomes != nullptr && firstColumn == 0;
        call.outcomes = records ? options.outcomes + first : nullptr;
        shrinkBlock(blockOut, blockV, rho + first, q, call, reports[b].sink(), &unconverged[b]);
        done[b].store(true, std::memory_order_release);
        blockEnded.notify_one();
      }
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex);
      if (!failure) failure = std::current_exception();
      stop.store(true);
    }
    const std::lock_guard<std::mutex> lock(mutex);
    --runningWorkers;
    blockEnded.notify_one();
  };

  std::vector<std::thread> pool;
  try {
    pool.reserve(static_cast<std::size_t>(workers));
    for (std::int32_t t = 0; t < workers; ++t) pool.emplace_back(work);
  } catch (...) {
    // Threads that could not start leave their blocks to the others.
    const std::lock_guard<std::mutex> lock(mutex);
    runningWorkers -= workers - static_cast<std::int32_t>(pool.size());
    if (pool.empty()) failure = std::current_exception();
  }

  bool interrupted = false;
  std::int32_t handedOn = 0;
  const auto handOnCompleted = [&] {
    while (handedOn < blocks && done[handedOn].load(std::memory_order_acquire)) {
      reports[handedOn].handOn(sink);
      ++handedOn;
    }
  };
  for (;;) {
    handOnCompleted();
    {
      std::unique_lock<std::mutex> lock(mutex);
      if (runningWorkers == 0) break;
      blockEnded.wait_for(lock, interruptPollInterval);
    }
    if (!interrupted && options.interrupt.requested != nullptr && options.interrupt.requested(options.interrupt.state)) {
      interrupted = true;
      stop.store(true);
    }
  }
  for (std::thread& thread : pool) thread.join();
  handOnCompleted();
  if (failure) std::rethrow_exception(failure);
  if (interrupted) throw Interrupted();
  if (std::any_of(reports.begin(), reports.end(), [](const BlockReports& r) { return r.lost(); })) {
    throw std::bad_alloc();
  }
  for (std::int32_t count : unconverged) unconvergedRows += count;
  return unconvergedRows;
}

}  // namespace

void shrinkL2(double* x, const double* v, std::int32_t n, double rho) {
  // A row is a 1 x n matrix.
  double scratch[2];
  shrinkL2Columns<false>(x, 1, v, 1, n, &rho, 1, 1, scratch);
}

void shrinkRows(double* out, const double* V, std::int32_t M, std::int32_t N, const double* rho,
                double q, const ReportSink& sink) {
  shrinkRows(MatrixView{out, M, N, 1, M}, ConstMatrixView{V, M, N, 1, M}, rho, q, RowOptions{}, sink);
}

void shrinkRows(MatrixView out, ConstMatrixView V, const double* rho, double q, const ReportSink& sink) {
  shrinkRows(out, V, rho, q, RowOptions{}, sink);
}

std::int32_t shrinkRows(double* out, const double* V, std::int32_t M, std::int32_t N, const double* rho,
                        double q, const RowOptions& options, const ReportSink& sink) {
  return shrinkRows(MatrixView{out, M, N, 1, M}, ConstMatrixView{V, M, N, 1, M}, rho, q, options, sink);
}

std::int32_t shrinkRows(MatrixView out, ConstMatrixView V, const double* rho, double q, const RowOptions& options,
                        const ReportSink& sink) {
  if (out.rows != V.rows || out.columns != V.columns) {
    throw std::invalid_argument("shrinkRows: out and V must have the same shape");
  }
  if (options.threads < 0) throw std::invalid_argument("shrinkRows: the thread count must be 0 or more");
  std::int32_t unconverged = 0;
  if (options.threads == 1) {
    BlockCall call;
    call.matrixValues = valuesOf(V);
    call.method = options.method;
    call.outcomes = options.outcomes;
    call.interrupt = &options.interrupt;
    const std::int32_t rows = shrinkBlock(out, V, rho, q, call, sink, &unconverged);
    if (rows < V.rows) throw NegativeThreshold(rows);
    return unconverged;
  }
  const std::int32_t threads =
      options.threads > 0 ? options.threads : std::max<std::int32_t>(1, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
  const std::int32_t rows = rowsBeforeNegative(rho, V.rows);
  unconverged = shrinkOnThreads(out, V, rows, rho, q, options, threads, sink);
  if (rows < V.rows) throw NegativeThreshold(rows);
  return unconverged;
}

}  // namespace normprox
