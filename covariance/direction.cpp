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

// One short wait of a polling loop, without a system call.
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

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

// The step from z to the soft thresholding of z - beta at ell, or exactly to
// zero (crosses) where it would carry z across it. NaN takes the second
// branch and never clips.
inline double thresholdStep(double z, double beta, double ell, bool* crosses) {
  const double mu = z > beta ? (-beta) - ell : ell - beta;
  *crosses = z > beta ? mu + z < 0.0 : mu + z > 0.0;
  return *crosses ? -z : mu;
}

// The coordinate update of the solver's own: the model of the weighted sets,
// sum_t w_t [<S_t - W_t, D> + 1/2 tr(W_t D W_t D)] + Lambda |X + D| over the
// entries each set covers, with the work blocks U_t = W_t D. An update of
// (r, c) reads row r of U_t against column c of W_t; the entries of one row
// follow each other, so row r of each U_t is gathered once into a contiguous
// copy that the updates of that row keep current (each changes only its
// elements r and c), and every read and write of an update is contiguous
// and vectorised. That is no faster per update than quadsweep's strided
// chain (chain graph, p = 500: 2.8 s both), as the updates are bound by the
// memory traffic of the columns of U and W; it serves the weights, and the
// several partly observed sets (one data set takes the row blocks below).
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
    bool crosses;
    const double mu = thresholdStep(z, beta, ell, &crosses);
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

// One data set: the model over the entries of one row r of the active list
// (r, c), c >= r, is a lasso in their steps with the Gram matrix W_rr W + W_r
// W_r' over their columns, as well conditioned as W. It gets a few passes of
// coordinate descent on those entries alone (k entries cost k per update,
// from a gathered k x k block of W), and only the row's total steps go into
// U: the memory traffic of one pass of single updates. The entries' steps
// move t = sum_c mu_c e_c (mu_r / 2 for the diagonal), D by e_r t' + t e_r';
// y = W t over the entries and s = W_r' t give each entry's gradient
// b + w (W_rr y + s W_rc). With one pass the directions are those of single
// updates; three passes cut the sweeps of a chain-graph solve at p = 1000 from
// 8 to 7 Newton iterations' worth (12.8 s instead of 17.4 s to 1e-4).
class RowBlocks {
 public:
  RowBlocks(double* D, double* U, const Subproblem& problem, const double* X, const double* W, const double* G,
            std::vector<double>& scratch, Team* team)
      : D_(D), U_(U), problem_(problem), X_(X), W_(W), G_(G), n_(problem.n), scratch_(scratch), team_(team),
        weight_(problem.weightOf(0)) {}

  void solveRow(const ActiveEntry* entries, std::size_t k, double* directionNorm, double* sweepChange) {
    r_ = entries[0].row;
    entries_ = entries;
    k_ = k;
    if (scratch_.size() < k * k + 8 * k + n_) scratch_.resize(k * k + 8 * k + n_);
    block_ = scratch_.data();
    b_ = block_ + k * k;
    a_ = b_ + k;
    ell_ = a_ + k;
    point_ = ell_ + k;
    steps_ = point_ + k;
    y_ = steps_ + k;
    fromR_ = y_ + k;
    rowOfU_ = fromR_ + k;
    // The threads share a row only where it is long enough to pay for their
    // start (the results are the same either way: every element is computed
    // by the same operations whichever thread computes it).
    const bool together = team_ != nullptr && k * static_cast<std::size_t>(n_) >= shared;
    const auto inParts = [&](auto part) {
      if (!together) {
        part(0, 1);
        return;
      }
      const std::int32_t size = team_->size();
      team_->run([&](std::int32_t member) { part(member, size); });
    };
    inParts([&](std::int32_t member, std::int32_t size) { gatherRow(slice(member, size), slice(member + 1, size)); });
    inParts([&](std::int32_t member, std::int32_t size) {
      for (std::size_t i = member; i < k; i += size) prepare(i);
    });
    solveLasso();
    inParts([&](std::int32_t member, std::int32_t size) { moveU(slice(member, size), slice(member + 1, size)); });
    for (std::size_t i = 0; i < k; ++i) {
      const double mu = steps_[i];
      if (mu == 0.0) continue;
      const std::size_t e = at(r_, entries[i].column);
      const double d0 = D_[e];
      const double updated = point_[i] == 0.0 ? -X_[e] : d0 + mu;
      D_[e] = updated;
      *directionNorm = (*directionNorm - std::fabs(d0)) + std::fabs(updated);
      *sweepChange = *sweepChange + std::fabs(mu);
    }
  }

 private:
  // A row shared by the threads has k n of at least this.
  static constexpr std::size_t shared = std::size_t{1} << 15;
  // Passes of coordinate descent over one row's lasso, and the share of the
  // row's steps so far below which a pass ends them.
  static constexpr std::int32_t passes = 3;
  static constexpr double innerRatio = 0.1;

  std::size_t at(std::int32_t row, std::int32_t column) const { return row + static_cast<std::size_t>(column) * n_; }
  // Member m of `size` takes the elements [slice(m), slice(m + 1)), whole cache lines.
  std::int32_t slice(std::int32_t member, std::int32_t size) const {
    if (member >= size) return n_;
    return static_cast<std::int32_t>(static_cast<std::int64_t>(n_) * member / size) / 8 * 8;
  }

  void gatherRow(std::int32_t begin, std::int32_t end) {
    for (std::int32_t m = begin; m < end; ++m) rowOfU_[m] = U_[at(r_, m)];
  }

  void prepare(std::size_t i) {
    const std::int32_t c = entries_[i].column;
    const double* Wc = W_ + at(0, c);
    const double Wrr = W_[at(r_, r_)];
    const std::size_t e = at(r_, c);
    b_[i] = G_[e] + weight_ * dot(rowOfU_, Wc, n_);
    a_[i] = weight_ * (c == r_ ? Wrr * Wrr : Wc[r_] * Wc[r_] + Wc[c] * Wrr);
    ell_[i] = problem_.Lambda[e] / a_[i];
    point_[i] = X_[e] + D_[e];
    fromR_[i] = Wc[r_];
    steps_[i] = 0.0;
    y_[i] = 0.0;
    double* column = block_ + i * k_;
    for (std::size_t j = 0; j < k_; ++j) column[j] = Wc[entries_[j].column];
  }

  void solveLasso() {
    const double Wrr = W_[at(r_, r_)];
    double s = 0.0, moved = 0.0;
    for (std::int32_t pass = 0; pass < passes; ++pass) {
      double change = 0.0;
      for (std::size_t i = 0; i < k_; ++i) {
        const double g = b_[i] + weight_ * (Wrr * y_[i] + s * fromR_[i]);
        const double beta = g / a_[i];
        const double z = point_[i];
        bool crosses;
        const double mu = thresholdStep(z, beta, ell_[i], &crosses);
        point_[i] = crosses ? 0.0 : z + mu;
        if (mu == 0.0) continue;
        steps_[i] = steps_[i] + mu;
        change = change + std::fabs(mu);
        const double half = entries_[i].column == r_ ? 0.5 * mu : mu;
        const double* column = block_ + i * k_;
        for (std::size_t j = 0; j < k_; ++j) y_[j] = y_[j] + half * column[j];
        s = s + half * fromR_[i];
      }
      moved = moved + change;
      if (!(change > innerRatio * moved)) break;
    }
  }

  // Elements [begin, end) of the work block's columns that the row's steps change.
  void moveU(std::int32_t begin, std::int32_t end) {
    const double* Wr = W_ + at(0, r_);
    double* intoR = U_ + at(0, r_);
    for (std::size_t i = 0; i < k_; ++i) {
      const double mu = steps_[i];
      if (mu == 0.0) continue;
      const std::int32_t c = entries_[i].column;
      if (c == r_) {
        for (std::int32_t m = begin; m < end; ++m) intoR[m] = intoR[m] + mu * Wr[m];
        continue;
      }
      const double* Wc = W_ + at(0, c);
      double* intoC = U_ + at(0, c);
      for (std::int32_t m = begin; m < end; ++m) {
        intoC[m] = intoC[m] + mu * Wr[m];
        intoR[m] = intoR[m] + mu * Wc[m];
      }
    }
  }

  double* D_;
  double* U_;
  const Subproblem& problem_;
  const double *X_, *W_, *G_;
  const std::int32_t n_;
  std::vector<double>& scratch_;
  Team* team_;
  const double weight_;
  std::int32_t r_ = 0;
  const ActiveEntry* entries_ = nullptr;
  std::size_t k_ = 0;
  double *block_ = nullptr, *b_ = nullptr, *a_ = nullptr, *ell_ = nullptr, *point_ = nullptr, *steps_ = nullptr,
         *y_ = nullptr, *fromR_ = nullptr, *rowOfU_ = nullptr;
};

}  // namespace

Team::Team(std::int32_t size) : size_(size) {
  for (std::int32_t member = 1; member < size; ++member) members_.emplace_back([this, member] { serve(member); });
}

Team::~Team() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
    ++generation_;
  }
  wake_.notify_all();
  for (std::thread& member : members_) member.join();
}

void Team::run(const std::function<void(std::int32_t)>& task) {
  if (size_ == 1) {
    task(0);
    return;
  }
  task_ = &task;
  pending_.store(size_ - 1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> hold(lock_);
    generation_.fetch_add(1, std::memory_order_release);
  }
  wake_.notify_all();
  task(0);
  // The members may share their cores with other programs: after a short
  // poll, the waiting thread hands its core over.
  for (int polls = 0; pending_.load(std::memory_order_acquire) != 0; ++polls) {
    if (polls < 256) {
      pause();
    } else {
      std::this_thread::yield();
    }
  }
}

void Team::serve(std::int32_t member) {
  std::uint64_t seen = 0;
  for (;;) {
    // A short poll, then a millisecond or so of yielding the core, before sleeping.
    for (int polls = 0; generation_.load(std::memory_order_acquire) == seen && polls < 2256; ++polls) {
      if (polls < 256) {
        pause();
      } else {
        std::this_thread::yield();
      }
    }
    if (generation_.load(std::memory_order_acquire) == seen) {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [&] { return generation_.load(std::memory_order_acquire) != seen; });
    }
    seen = generation_.load(std::memory_order_acquire);
    if (closing_) return;
    (*task_)(member);
    pending_.fetch_sub(1, std::memory_order_release);
  }
}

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
                              std::mt19937& generator, DirectionWork& work, StopRequest& stop) {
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
  RowBlocks blocks(D, U, problem, X, W, G, work.rowBlock, work.team.get());
  const bool byRows = problem.K == 1;
  double directionNorm = 0.0;
  std::int32_t run = 0;
  // Whether the last sweep met the change test.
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
        if (byRows) {
          blocks.solveRow(work.active.data() + row.begin, row.end - row.begin, &directionNorm, &sweepChange);
        } else {
          updates.beginRow(work.active[row.begin].row);
          for (std::size_t k = row.begin; k < row.end; ++k) {
            const ActiveEntry& entry = work.active[k];
            updates.update(entry.row, entry.column, &directionNorm, &sweepChange);
          }
        }
        // A row of a dense active set at p = 3000 takes milliseconds, a
        // whole sweep minutes.
        if (stop.check()) throw Interrupted("the solve was interrupted");
      }
      ++run;
      if (sweepChange <= ratio * directionNorm) return true;
    }
    return false;
  };
  const bool dense = work.active.size() * denseShare >= static_cast<std::size_t>(n) * (n + 1) / 2;
  // Sweeps that end at their budget without meeting the change test stall
  // on an ill-conditioned model (fewer samples than variables): there the
  // refinement pays on sparse active sets too (p = 400, n = 200 from a
  // two-factor model, lambda = 0.1: 13 Newton iterations and 7-9 s instead of
  // 72 and 39 s).
  const bool stalled = !sweep(sweeps);
  bool refinable = dense || stalled;
  for (std::int32_t t = 0; t < problem.K; ++t) refinable = refinable && problem.fullyObserved(t);
  // Each round costs a few products of n x n matrices per conjugate-gradient
  // iteration and sets at least one more entry of X + D to zero.
  constexpr int maxRounds = 20;
  for (int round = 0; refinable && target > 0.0 && round < maxRounds; ++round) {
    if (modelResidual(problem, X, W, G, D, U, work) <= target) break;
    if (!refineDirection(D, U, problem, X, W, G, target, work, stop)) break;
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
