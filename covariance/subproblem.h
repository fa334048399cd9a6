#pragma once
// Internal to the solver: one connected component's problem in the block
// layout of quadsweep's model (K masked p x p blocks), and the pieces that solve it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "quadsweep.h"

#include "covariance.h"

namespace covariance {

// n variables, K data sets (each observing at least one of them, each of
// positive weight). Block t of
// the p x p x K stacks holds set t's entries at (i, j) with i and j both
// observed by set t and 0 elsewhere; mask byte t at (i, j) says whether it does.
struct Subproblem {
  std::int32_t n = 0;
  std::int32_t K = 0;
  std::vector<double> S;        // n x n x K
  std::vector<double> Lambda;   // n x n x K: block 0 the weights, the others 0
  std::vector<std::uint8_t> mask;  // n x n x K
  std::vector<double> Ssum;     // n x n: sum over t of w_t S_t (empty when K == 1 and w_0 == 1: S itself)
  std::vector<std::uint8_t> covered;  // n x n: some set observes both variables
  std::vector<std::vector<std::int32_t>> observed;  // per set, its variables, increasing
  std::vector<double> weight;   // per set, w_t; empty: all 1

  const double* summedS() const { return Ssum.empty() ? S.data() : Ssum.data(); }
  double weightOf(std::int32_t t) const { return weight.empty() ? 1.0 : weight[t]; }
  double weightSum() const {
    double sum = 0.0;
    for (std::int32_t t = 0; t < K; ++t) sum = sum + weightOf(t);
    return sum;
  }
  bool fullyObserved(std::int32_t t) const { return observed[t].size() == static_cast<std::size_t>(n); }
};

// An upper-triangle entry of the active set.
struct ActiveEntry {
  std::int32_t column;
  std::int32_t row;
};

// The work blocks U, kept across outer iterations. Every update reads a row
// of U, one page per element, so on Linux the blocks sit on transparent huge
// pages where the system offers them: at p = 1000 that makes the sweeps of
// a chain-graph solve about 2x faster.
class WorkBlocks {
 public:
  WorkBlocks() = default;
  WorkBlocks(const WorkBlocks&) = delete;
  WorkBlocks& operator=(const WorkBlocks&) = delete;
  ~WorkBlocks();
  // count zeros; throws std::bad_alloc when memory runs out.
  double* zeroed(std::size_t count);

 private:
  double* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// Threads that run one task together, the calling thread as member 0. Each
// run is short (one row of a sweep, a few hundred microseconds at p = 1000),
// so the members spin a little for the next before they sleep.
class Team {
 public:
  explicit Team(std::int32_t size);
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;
  ~Team();
  std::int32_t size() const { return size_; }
  // Calls task(member) on every member at once; returns when all are done.
  void run(const std::function<void(std::int32_t)>& task);

 private:
  void serve(std::int32_t member);

  const std::int32_t size_;
  std::vector<std::thread> members_;
  const std::function<void(std::int32_t)>* task_ = nullptr;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<std::int32_t> pending_{0};
  std::atomic<bool> closing_{false};
  std::mutex lock_;
  std::condition_variable wake_;
};

// The entries [begin, end) of the active list that share one row.
struct RowRange {
  std::size_t begin, end;
};

// Whether the solve is to stop: set by the thread that called solve, read by
// every component before each Newton iteration. Where that thread runs the
// components itself it also asks the caller's query.
struct StopRequest {
  std::atomic<bool> requested{false};
  const hooks::InterruptQuery* query = nullptr;  // null when another thread asks it
  bool check() {
    if (query != nullptr && (*query)()) requested = true;
    return requested;
  }
};

// The scratch of the direction solver, kept across outer iterations.
struct DirectionWork {
  WorkBlocks U;
  std::vector<ActiveEntry> active;  // grouped by row
  std::vector<RowRange> rows;
  std::vector<double> rowsOfU;     // n x K: the current row of each work block (several sets)
  std::vector<double> rowBlock;    // one row's block of W and its lasso (one set)
  std::vector<double> refinement;  // six n x n matrices of the conjugate-gradient refinement
  std::unique_ptr<Team> team;      // null: the sweeps run on the calling thread alone
};

// Writes into D (n x n, both triangles) the direction over the active set
// (entries covered by some set that are non-zero in X or whose gradient G
// exceeds their weight), from at most `sweeps` shuffled sweeps, ended at the
// end of a sweep whose change is at most ratio times the direction's l1 norm.
// When every set observes every variable and the model's residual
// (modelResidual) is then above target, the direction is refined by
// conjugate gradients (refineDirection) and further sweeps, up to a few
// rounds; target 0 skips that. Returns the sweeps run; work.active lists the
// entries visited. Asks stop after each row of a sweep and before each
// conjugate-gradient iteration, and throws Interrupted when it says so.
std::int32_t computeDirection(double* D, const Subproblem& problem, const double* X, const double* W,
                              const double* G, std::int32_t sweeps, double ratio, double target,
                              std::mt19937& generator, DirectionWork& work, StopRequest& stop);

// The largest magnitude of the model's minimum-norm subgradient over the
// active entries at the direction D (its upper triangle read), whose work
// blocks are U: G + sum_t W_t D W_t over the covering sets, plus the
// penalty's subgradient at X + D. Asks stop every 2^12 entries.
double modelResidual(const Subproblem& problem, const double* X, const double* W, const double* G, const double* D,
                     const double* U, const DirectionWork& work, StopRequest& stop);

// Every set observing every variable: moves D (upper triangle on entry, both
// on return) by preconditioned conjugate gradients towards the minimiser of
// the model over the active entries non-zero in X + D with their signs held,
// until the residual there is at most target / 2; entries that cross zero
// stop at zero. Keeps the result only where it lowers the model, and then
// sets the work blocks U to W D. Returns whether D changed.
bool refineDirection(double* D, double* U, const Subproblem& problem, const double* X, const double* W,
                     const double* G, double target, DirectionWork& work, StopRequest& stop);

// How one component's solve ended, in its own terms.
struct ComponentResult {
  Reason reason = Reason::optimal;
  std::int32_t iterations = 0;
  double subgradient = 0.0;  // largest magnitude of the minimum-norm subgradient
  double objective = 0.0;
  double dualityGap = 0.0;
};

// Proximal Newton on one component. X (n x n) holds the start on entry (every
// X[O_t] positive definite, uncovered entries 0) and the result on return; W
// (n x n x K) the start's inverses when haveW, and the result's. optimalityScale
// turns the subgradient into the relative optimality; the sweeps run on
// `threads` threads (the same result for every count). Throws
// std::invalid_argument when the start is not positive definite, Interrupted
// when stop asks for it.
ComponentResult solveComponent(double* X, double* W, bool haveW, const Subproblem& problem,
                               const Options& options, double optimalityScale, std::int32_t component,
                               std::int32_t threads, const std::function<void(const Progress&)>& report,
                               StopRequest& stop);

// Evaluates X as solveComponent's first iteration does, without moving it:
// W gets its inverse (unless haveW), the result its subgradient and
// objective, the reason optimal within the tolerance and iterationLimit
// otherwise (or unbounded), and the duality gap where the point is final or
// not iterationLimit (infinite otherwise: it costs a factorisation). Throws
// InvalidStart when X is not positive definite.
ComponentResult assessComponent(double* X, double* W, bool haveW, const Subproblem& problem, const Options& options,
                                double optimalityScale, bool final, StopRequest& stop);

// One fully observed data set: block coordinate descent on the dual, one
// column of W at a time (columns.cpp). X holds the start on entry (a warm
// start when warm, W its inverse when haveW), the result on return. Falls
// back to solveComponent where the column passes cannot keep W positive
// definite. Iterations count the passes over the columns.
ComponentResult solveByColumns(double* X, double* W, bool haveW, bool warm, const Subproblem& problem,
                               const Options& options, double optimalityScale, std::int32_t component,
                               std::int32_t threads, const std::function<void(const Progress&)>& report,
                               StopRequest& stop);

}  // namespace covariance
