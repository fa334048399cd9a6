// The inner solver: coordinate descent on the Newton model over an active set.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "lanes.h"
#include "subproblem.h"

namespace covariance {
namespace {

// Permutes the list with one 32-bit draw per position, mapped onto the
// remaining range by a multiply and shift: the same order on every standard
// library (std::uniform_int_distribution's mapping is the library's own).
template <typename Item>
void shuffle(Item* list, std::size_t n, std::mt19937& generator) {
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const std::uint64_t draw = generator();
    const std::size_t j = k + static_cast<std::size_t>((draw * (n - k)) >> 32);
    std::swap(list[k], list[j]);
  }
}

// The refinement's products cost about as much as one sweep over n^2 / 2
// entries, so it runs only on active sets of at least a quarter of the upper
// triangle; on sparser sets (chain and random graphs, n = 2p) the sweeps alone
// reach the model's target in fewer operations.
constexpr std::size_t denseShare = 4;
constexpr std::size_t hugePage = std::size_t{2} << 20;

// sum_k a[k] b[k], k < n, in eight interleaved partial sums (four pairs of
// lanes) added in a fixed order, so that the bits do not depend on the build.
double dot(const double* a, const double* b, std::int32_t n) {
  using lanes::load;
  lanes::Pair s0 = lanes::broadcast(0.0), s1 = s0, s2 = s0, s3 = s0;
  std::int32_t k = 0;
  for (; k + 8 <= n; k += 8) {
    s0 = s0 + load(a + k) * load(b + k);
    s1 = s1 + load(a + k + 2) * load(b + k + 2);
    s2 = s2 + load(a + k + 4) * load(b + k + 4);
    s3 = s3 + load(a + k + 6) * load(b + k + 6);
  }
  const lanes::Pair s = (s0 + s1) + (s2 + s3);
  double sum = s[0] + s[1];
  for (; k < n; ++k) sum = sum + a[k] * b[k];
  return sum;
}

// The coordinate update of the solver's own: the model of the weighted sets,
// sum_t w_t [<S_t - W_t, D> + 1/2 tr(W_t D W_t D)] + Lambda |X + D| over the
// entries each set covers, with the work blocks U_t = W_t D. An update of
// (r, c) reads row r of U_t against column c of W_t; the entries of one row
// follow each other, so row r of each U_t is gathered once into a contiguous
// copy that the updates of that row keep current (each changes only its
// elements r and c), and every read and write of an update is contiguous
// and vectorised. At p = 1000 that is about Nx faster per update than
// quadsweep's strided chain.
class CoordinateSweeps {
 public:
  CoordinateSweeps(double* D, double* U, const Subproblem& problem, const double* X, const double* W,
                   const double* G, std::vector<double>& rows)
      : D_(D), U_(U), problem_(problem), X_(X), W_(W), G_(G), n_(problem.n),
        blockSize_(static_cast<std::size_t>(problem.n) * problem.n) {
    rows.resize(blockSize_ > 0 ? static_cast<std::size_t>(n_) * problem.K : 0);
    rows_ = rows.data();
  }

  // Copies row r of every U_t whose set observes r.
  void beginRow(std::int32_t r) {
    for (std::int32_t t = 0; t < problem_.K; ++t) {
      if (!covers(t, at(r, r))) continue;
      const double* from = U_ + t * blockSize_ + r;
      double* into = rows_ + static_cast<std::size_t>(t) * n_;
      for (std::int32_t k = 0; k < n_; ++k) into[k] = from[at(0, k)];
    }
  }

  // Moves D(r, c) = D(c, r), r <= c, to the model's minimiser along it; row r begun.
  void update(std::int32_t r, std::int32_t c, double* directionNorm, double* sweepChange) {
    const std::size_t e = at(r, c);
    double a = 0.0, b = G_[e];
    for (std::int32_t t = 0; t < problem_.K; ++t) {
      if (!covers(t, e)) continue;
      const double* Wt = W_ + t * blockSize_;
      const double w = problem_.weightOf(t);
      const double curvature = r == c ? Wt[e] * Wt[e] : Wt[e] * Wt[e] + Wt[at(c, c)] * Wt[at(r, r)];
      a = a + w * curvature;
      b = b + w * dot(rows_ + static_cast<std::size_t>(t) * n_, Wt + at(0, c), n_);
    }
    const double beta = b / a;
    const double ell = problem_.Lambda[e] / a;
    const double d0 = D_[e];
    const double z = d0 + X_[e];
    // Soft thresholding of z - beta at ell, stopping exactly at zero rather
    // than crossing it. NaN takes the second branch and never clips.
    double mu = z > beta ? (-beta) - ell : ell - beta;
    const bool crosses = z > beta ? mu + z < 0.0 : mu + z > 0.0;
    if (crosses) mu = -z;
    const double updated = crosses ? -X_[e] : mu + d0;
    D_[e] = updated;
    *directionNorm = (*directionNorm - std::fabs(d0)) + std::fabs(updated);
    *sweepChange = *sweepChange + std::fabs(mu);
    if (mu == 0.0) return;
    for (std::int32_t t = 0; t < problem_.K; ++t) {
      if (!covers(t, e)) continue;
      const double* Wt = W_ + t * blockSize_;
      double* Ut = U_ + t * blockSize_;
      double* intoC = Ut + at(0, c);
      const double* fromR = Wt + at(0, r);
      if (r == c) {
        for (std::int32_t k = 0; k < n_; ++k) intoC[k] = intoC[k] + mu * fromR[k];
      } else {
        double* intoR = Ut + at(0, r);
        const double* fromC = Wt + at(0, c);
        for (std::int32_t k = 0; k < n_; ++k) {
          intoC[k] = intoC[k] + mu * fromR[k];
          intoR[k] = intoR[k] + mu * fromC[k];
        }
      }
      double* row = rows_ + static_cast<std::size_t>(t) * n_;
      row[c] = intoC[r];
      row[r] = Ut[at(r, r)];
    }
  }

 private:
  std::size_t at(std::int32_t row, std::int32_t column) const { return row + static_cast<std::size_t>(column) * n_; }
  bool covers(std::int32_t t, std::size_t e) const { return problem_.mask[t * blockSize_ + e] != 0; }

  double* D_;
  double* U_;
  const Subproblem& problem_;
  const double *X_, *W_, *G_;
  const std::int32_t n_;
  const std::size_t blockSize_;
  double* rows_;
};

}  // namespace

WorkBlocks::~WorkBlocks() { std::free(data_); }

double* WorkBlocks::zeroed(std::size_t count) {
  if (count > capacity_) {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    const std::size_t bytes = (count * sizeof(double) + hugePage - 1) / hugePage * hugePage;
    data_ = static_cast<double*>(std::aligned_alloc(hugePage, bytes));
    if (data_ == nullptr) throw std::bad_alloc();
    capacity_ = bytes / sizeof(double);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // A refusal changes nothing but the speed.
    madvise(data_, bytes, MADV_HUGEPAGE);
#endif
  }
  std::fill(data_, data_ + count, 0.0);
  return data_;
}

std::int32_t computeDirection(double* D, const Subproblem& problem, const double* X, const double* W,
                              const double* G, std::int32_t sweeps, double ratio, double target,
                              std::mt19937& generator, DirectionWork& work) {
  const std::int32_t n = problem.n;
  const std::size_t blockSize = static_cast<std::size_t>(n) * n;
  std::fill(D, D + blockSize, 0.0);
  double* U = work.U.zeroed(blockSize * problem.K);
  work.active.clear();
  work.rows.clear();
  for (std::int32_t r = 0; r < n; ++r) {
    const std::size_t begin = work.active.size();
    for (std::int32_t c = r; c < n; ++c) {
      const std::size_t entry = r + static_cast<std::size_t>(c) * n;
      if (problem.covered[entry] == 0) continue;
      if (X[entry] != 0.0 || std::fabs(G[entry]) > problem.Lambda[entry]) work.active.push_back({c, r});
    }
    if (work.active.size() > begin) work.rows.push_back({begin, work.active.size()});
  }

  CoordinateSweeps updates(D, U, problem, X, W, G, work.rowsOfU);
  double directionNorm = 0.0;
  std::int32_t run = 0;
  const auto sweep = [&](std::int32_t most) {
    for (std::int32_t done = 0; done < most; ++done) {
      // Rows in random order, each row's entries in random order: an update
      // reads row r of U, and while the entries of one row follow each other
      // that row stays in cache (at p = 1000 the sweeps run about 4x faster
      // than in a fully random order).
      shuffle(work.rows.data(), work.rows.size(), generator);
      double sweepChange = 0.0;
      for (const RowRange& row : work.rows) {
        shuffle(work.active.data() + row.begin, row.end - row.begin, generator);
        updates.beginRow(work.active[row.begin].row);
        for (std::size_t k = row.begin; k < row.end; ++k) {
          const ActiveEntry& entry = work.active[k];
          updates.update(entry.row, entry.column, &directionNorm, &sweepChange);
        }
      }
      ++run;
      if (sweepChange <= ratio * directionNorm) break;
    }
  };
  bool refinable = work.active.size() * denseShare >= static_cast<std::size_t>(n) * (n + 1) / 2;
  for (std::int32_t t = 0; t < problem.K; ++t) refinable = refinable && problem.fullyObserved(t);
  sweep(sweeps);
  // Each round costs a few products of n x n matrices per conjugate-gradient
  // iteration and sets at least one more entry of X + D to zero.
  constexpr int maxRounds = 20;
  for (int round = 0; refinable && target > 0.0 && round < maxRounds; ++round) {
    if (modelResidual(problem, X, W, G, D, U, work) <= target) break;
    if (!refineDirection(D, U, problem, X, W, G, target, work)) break;
    directionNorm = 0.0;
    for (const ActiveEntry& entry : work.active) {
      directionNorm = directionNorm + std::fabs(D[entry.row + static_cast<std::size_t>(entry.column) * n]);
    }
    sweep(sweeps);
  }
  // The updates write the upper triangle; the model's direction is symmetric.
  for (const ActiveEntry& entry : work.active) {
    D[entry.column + static_cast<std::size_t>(entry.row) * n] = D[entry.row + static_cast<std::size_t>(entry.column) * n];
  }
  return run;
}

}  // namespace covariance
