// Grids, folds, subsamples and the covariances of rows.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>

#include "blas.h"
#include "selection.h"

namespace selection {

namespace {

// Seventeen significant digits are enough to tell any two doubles apart, so neighbouring penalties
// do not look equal in an error message.
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// A draw uniform on 0 .. bound-1 from 32-bit outputs by rejection: the
// standard distributions may differ between libraries, this does not.
std::uint32_t drawBelow(std::mt19937& generator, std::uint32_t bound) {
  // Values at or above the largest multiple of `bound` are drawn again, since they would favour
  // small remainders. For bound 3 the limit is 4294967295, so just the top value is rejected.
  // `bound` must not be zero.
  const std::uint64_t range = std::uint64_t{1} << 32;
  const std::uint64_t limit = range - range % bound;
  for (;;) {
    const std::uint64_t value = generator();
    if (value < limit) return static_cast<std::uint32_t>(value % bound);
  }
}

// numpy's float64 resolution, 1e-15.
constexpr double smallestPenalty = 1e-15;

}  // namespace

// A decreasing geometric grid from `high` to high * ratio: high 1, ratio 0.01 and length 3 give 1,
// 0.1, 0.01. A length of 1 gives `high` alone, and the loop's division by length - 1 is then never
// reached.
std::vector<double> logGrid(double high, double ratio, std::int32_t length) {
  if (length < 1) throw ArgumentError("invalidLength", "the grid's length must be at least 1, got " + std::to_string(length));
  if (!(ratio > 0.0 && ratio <= 1.0))
    throw ArgumentError("invalidRatio", "the grid's ratio must be in (0, 1], got " + number(ratio));
  std::vector<double> grid(static_cast<std::size_t>(length), high);
  for (std::int32_t k = 1; k < length; ++k) {
    grid[k] = k == length - 1 ? high * ratio : high * std::pow(ratio, static_cast<double>(k) / (length - 1));
  }
  return grid;
}

// Penalties given explicitly win over length and ratio, and are validated and returned as they
// are. Otherwise a length or ratio that is not positive stands for the caller's default.
std::vector<double> resolveGrid(const Grid& grid, double high, std::int32_t defaultLength, double defaultRatio) {
  if (grid.lambdas.empty()) {
    const std::int32_t length = grid.length > 0 ? grid.length : defaultLength;
    const double ratio = grid.ratio > 0.0 ? grid.ratio : defaultRatio;
    // Checked before the comparison with the smallest penalty, which a NaN would fail and so slip
    // through to logGrid.
    if (!std::isfinite(high)) throw ArgumentError("invalidData", "the data must be finite");
    // Data that every penalty fits alike (a constant response, uncorrelated
    // variables): scikit-learn's grid of its float resolution.
    if (high <= smallestPenalty) return std::vector<double>(static_cast<std::size_t>(std::max(length, 1)), smallestPenalty);
    return logGrid(high, ratio, length);
  }
  const std::vector<double>& lambdas = grid.lambdas;
  for (std::size_t k = 0; k < lambdas.size(); ++k) {
    if (!(std::isfinite(lambdas[k]) && lambdas[k] > 0.0))
      throw ArgumentError("invalidGrid", "the penalties must be finite and positive, got " + number(lambdas[k]) +
                                             " at position " + std::to_string(k));
    // Callers rely on this order: the choices that keep the first of equal scores keep the larger
    // penalty, and starsChoice steps back by one index to reach a stronger one.
    if (k > 0 && !(lambdas[k] < lambdas[k - 1]))
      throw ArgumentError("gridNotDecreasing", "the penalties must strictly decrease, got " + number(lambdas[k]) +
                                                   " after " + number(lambdas[k - 1]) + " at position " +
                                                   std::to_string(k));
  }
  return lambdas;
}

// The largest absolute off-diagonal entry, read from the upper triangle alone, so S is taken to be
// symmetric. A single variable has no such entry and gives 0, which resolveGrid turns into its
// smallest penalty.
double covarianceLambdaMax(const double* S, std::int32_t p) {
  double largest = 0.0;
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t i = 0; i < j; ++i) largest = std::max(largest, std::abs(S[i + static_cast<std::size_t>(j) * p]));
  }
  return largest;
}

std::vector<Split> kFold(std::int32_t n, std::int32_t K, bool shuffle, std::uint32_t seed) {
  if (!(K >= 2 && K <= n))
    throw ArgumentError("invalidFolds", "the folds must number from 2 to the " + std::to_string(n) +
                                            " samples, got " + std::to_string(K));
  std::vector<std::int32_t> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  if (shuffle) {
    std::mt19937 generator(seed);
    // A Fisher-Yates shuffle from the end: position i swaps with one of 0 to i, itself included.
    // Using drawBelow keeps the folds for a given seed the same across standard libraries.
    for (std::int32_t i = n - 1; i > 0; --i) std::swap(order[i], order[drawBelow(generator, i + 1)]);
  }
  std::vector<Split> splits(static_cast<std::size_t>(K));
  std::int32_t begin = 0;
  for (std::int32_t f = 0; f < K; ++f) {
    // The first n % K folds take one extra row: 10 samples in 3 folds make test sets of 4, 3 and
    // 3.
    const std::int32_t end = begin + n / K + (f < n % K ? 1 : 0);
    std::vector<std::int32_t> test(order.begin() + begin, order.begin() + end);
    std::sort(test.begin(), test.end());
    std::vector<bool> held(static_cast<std::size_t>(n), false);
    for (std::int32_t row : test) held[row] = true;
    // Going through the rows in order leaves both lists ascending, even after a shuffle, and puts
    // each row in exactly one of them.
    for (std::int32_t row = 0; row < n; ++row) (held[row] ? splits[f].test : splits[f].train).push_back(row);
    begin = end;
  }
  return splits;
}

// Checks splits supplied by the caller before they are used as indices. Rows repeated within a
// split, or shared by its training and test lists, are accepted.
void checkSplits(const std::vector<Split>& splits, std::int32_t n, std::int32_t minimumTrain) {
  if (splits.empty()) throw ArgumentError("invalidFolds", "there must be at least one split");
  for (std::size_t f = 0; f < splits.size(); ++f) {
    const std::string which = "split " + std::to_string(f);
    for (const auto* rows : {&splits[f].train, &splits[f].test}) {
      for (std::int32_t row : *rows) {
        if (row < 0 || row >= n)
          throw ArgumentError("invalidFolds", which + " names row " + std::to_string(row) + ", outside 0 to " +
                                                  std::to_string(n - 1));
      }
    }
    if (static_cast<std::int32_t>(splits[f].train.size()) < minimumTrain)
      throw ArgumentError("invalidFolds", which + " must train on at least " + std::to_string(minimumTrain) +
                                              " rows, got " + std::to_string(splits[f].train.size()));
    if (splits[f].test.empty()) throw ArgumentError("invalidFolds", which + " has no test rows");
  }
}

// The same range check for a single task, made where the task is solved, so it also covers tasks
// that did not pass through checkSplits. The test rows are range-checked even when the task is not
// scored.
void checkTask(const Task& task, std::int32_t n, bool scored) {
  for (const auto* rows : {&task.train, &task.test}) {
    for (std::int32_t row : *rows) {
      if (row < 0 || row >= n)
        throw ArgumentError("invalidFolds", "a path names row " + std::to_string(row) + ", outside 0 to " +
                                                std::to_string(n - 1));
    }
  }
  if (task.train.size() < 2) throw ArgumentError("invalidFolds", "a path must train on at least 2 rows");
  if (scored && task.test.empty()) throw ArgumentError("invalidFolds", "a path has no test rows");
}

std::vector<std::vector<std::int32_t>> subsamples(std::int32_t n, std::int32_t size, std::int32_t count,
                                                  std::uint32_t seed) {
  if (!(size >= 1 && size <= n && count >= 0))
    throw ArgumentError("invalidSubsampleSize", "the subsample size must be from 1 to n = " + std::to_string(n) +
                                                    ", got " + std::to_string(size));
  // One generator serves all samples in turn, so they differ from each other while the same seed
  // reproduces the whole set.
  std::mt19937 generator(seed);
  std::vector<std::vector<std::int32_t>> samples(static_cast<std::size_t>(count));
  std::vector<std::int32_t> order(static_cast<std::size_t>(n));
  for (auto& sample : samples) {
    // The order is reset for each sample, so a sample depends on the draws and not on the previous
    // permutation.
    std::iota(order.begin(), order.end(), 0);
    // A partial shuffle: step i picks from the n - i rows not yet taken, so the first `size`
    // entries are distinct and the rest need no work.
    for (std::int32_t i = 0; i < size; ++i) std::swap(order[i], order[i + drawBelow(generator, n - i)]);
    sample.assign(order.begin(), order.begin() + size);
    std::sort(sample.begin(), sample.end());
  }
  return samples;
}

std::int32_t starsSubsampleSize(std::int32_t n) {
  // Up to 144 samples the size is 80 percent, beyond that 10 sqrt(n): n = 100 gives 80 and n = 400
  // gives 200.
  const double ratio = n > 144 ? 10.0 * std::sqrt(static_cast<double>(n)) / n : 0.8;
  return static_cast<std::int32_t>(std::floor(n * ratio));
}

// Returns the subsample size to use, with zero or less standing for the default rule. The range is
// checked after that choice, so the default can fail too: n = 2 gives floor(1.6) = 1, which is
// refused.
std::int32_t checkStars(const StarsSettings& stars, std::int32_t n) {
  if (!(stars.beta > 0.0 && stars.beta < 1.0))
    throw ArgumentError("invalidBeta", "beta, the instability threshold, must be in (0, 1)");
  if (stars.subsamples < 1)
    throw ArgumentError("invalidSubsamples", "the subsamples must number at least 1, got " +
                                                 std::to_string(stars.subsamples));
  const std::int32_t size = stars.subsampleSize > 0 ? stars.subsampleSize : starsSubsampleSize(n);
  if (size < 2 || size > n)
    throw ArgumentError("invalidSubsampleSize", "the subsample size must be from 2 to the " + std::to_string(n) +
                                                    " samples, got " + std::to_string(size));
  return size;
}

// Finds the first penalty whose instability reaches beta and returns the one before it. With 0.01,
// 0.03, 0.08 and beta 0.05 the first is index 2, so 1 is returned. If the very first reaches beta,
// or none does, the result is 0, the strongest penalty.
std::int32_t starsChoice(const std::vector<double>& instability, double beta) {
  const std::int32_t count = static_cast<std::int32_t>(instability.size());
  std::int32_t first = 0;
  while (first < count && !(instability[first] >= beta)) ++first;
  return first == count ? 0 : std::max(first - 1, 0);
}

std::vector<std::vector<double>> selectionFrequencies(const std::vector<TaskResult>& results, std::size_t count,
                                                     std::size_t items, std::vector<double>& sums) {
  const double subsamples = static_cast<double>(results.size());
  std::vector<std::vector<double>> theta(count, std::vector<double>(items));
  sums.assign(count, 0.0);
  for (std::size_t k = 0; k < count; ++k) {
    double sum = 0.0;
    for (std::size_t e = 0; e < items; ++e) {
      std::int32_t hits = 0;
      // Flag e of penalty k sits at k * items + e, so every result must hold count * items flags
      // of 0 or 1.
      for (const auto& one : results) hits += one.edges[k * items + e];
      const double frequency = hits / subsamples;
      theta[k][e] = frequency;
      // The variance of a yes-or-no selection: 0 when the subsamples agree, largest at one half.
      // An item chosen in 1 of 4 subsamples adds 0.25 * 0.75 = 0.1875.
      sum += frequency * (1.0 - frequency);
    }
    sums[k] = sum;
  }
  return theta;
}

std::vector<double> empiricalCovariance(const double* data, std::int32_t n, std::int32_t p,
                                        const std::vector<std::int32_t>& rows, bool assumeCentered) {
  const std::size_t m = rows.size();
  // The selected rows, centred, one column per variable.
  std::vector<double> centred(m * p);
  for (std::int32_t j = 0; j < p; ++j) {
    const double* column = data + static_cast<std::size_t>(j) * n;
    double mean = 0.0;
    if (!assumeCentered) {
      for (std::int32_t row : rows) mean += column[row];
      mean /= static_cast<double>(m);
    }
    // With assumeCentered the mean stays 0 and the values are copied unchanged.
    for (std::size_t r = 0; r < m; ++r) centred[r + j * m] = column[rows[r]] - mean;
  }
  // C' C / m by the BLAS, mirrored from its upper triangle: at p = 500 and
  // 800 rows this is about 10x the loop over the pairs.
  std::vector<double> S(static_cast<std::size_t>(p) * p);
  const auto rowCount = static_cast<std::int32_t>(m);
  // The divisor is m, not m - 1, so this is the maximum-likelihood covariance.
  multitask::blas::gemm(true, false, p, p, rowCount, 1.0 / static_cast<double>(m), centred.data(), rowCount,
                        centred.data(), rowCount, 0.0, S.data(), p);
  for (std::int32_t j = 0; j < p; ++j) {
    // Copying the upper triangle over the lower makes S exactly symmetric, whatever rounding the
    // product left between the two halves.
    for (std::int32_t i = j + 1; i < p; ++i) S[i + static_cast<std::size_t>(j) * p] = S[j + static_cast<std::size_t>(i) * p];
  }
  return S;
}

}  // namespace selection
