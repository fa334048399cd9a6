// The whole problem: checks, exact screening into connected components,
// isolated variables in closed form, the others by proximal Newton on as many
// threads as asked, and the path of penalties.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>

#include "lapack.h"
#include "subproblem.h"

namespace covariance {

bool validWeights(const double* weights, std::int32_t K) {
  for (std::int32_t t = 0; t < K; ++t) {
    if (!(weights[t] >= 0.0) || !std::isfinite(weights[t])) return false;
  }
  return true;
}

const char* reasonName(Reason reason) {
  switch (reason) {
    case Reason::optimal: return "optimal";
    case Reason::zeroDirection: return "zeroDirection";
    case Reason::iterationLimit: return "iterationLimit";
    case Reason::noDecrease: return "noDecrease";
    case Reason::unbounded: return "unbounded";
  }
  return "unknown";
}

namespace {

inline std::size_t at(std::int32_t row, std::int32_t column, std::int32_t n) {
  return row + static_cast<std::size_t>(column) * n;
}

// The upper-triangle entry of a symmetric matrix given by its upper triangle.
inline double upper(const double* A, std::int32_t i, std::int32_t j, std::int32_t n) {
  return i <= j ? A[at(i, j, n)] : A[at(j, i, n)];
}

// The worse of two endings: the one a user has more to act on.
int severity(Reason reason) {
  switch (reason) {
    case Reason::optimal: return 0;
    case Reason::zeroDirection: return 1;
    case Reason::iterationLimit: return 2;
    case Reason::noDecrease: return 3;
    case Reason::unbounded: return 4;
  }
  return 4;
}

bool isConverged(Reason reason) { return reason == Reason::optimal || reason == Reason::zeroDirection; }

class WholeProblem {
 public:
  WholeProblem(const Problem& problem, const Options& options) : problem_(problem), options_(options) {}

  Info solve(double* X, double* W);

 private:
  double weight(std::int32_t t) const { return problem_.weights == nullptr ? 1.0 : problem_.weights[t]; }
  // A set of weight 0 takes no part.
  bool observes(std::int32_t t, std::int32_t i) const {
    return weight(t) > 0.0 &&
           (problem_.observed == nullptr || problem_.observed[i + static_cast<std::size_t>(t) * problem_.p] != 0);
  }
  void check() const;
  void summarise();
  void findComponents();
  std::int32_t singularUnpenalisedGroup(std::vector<std::int32_t>* group) const;
  void markUnbounded(const std::vector<std::int32_t>& variables);
  void withoutEstimate(double* X, double* W) const;
  Subproblem gather(const std::vector<std::int32_t>& variables, std::vector<std::int32_t>* sets) const;
  bool byColumns(const Subproblem& sub) const;
  ComponentResult solveOne(std::int32_t component, double* X, double* W, std::int32_t threads);
  void solveIsolated(std::int32_t variable, double* X, double* W, ComponentResult* result) const;

  const Problem& problem_;
  const Options& options_;
  std::vector<double> Ssum_;                 // p x p upper triangle: sum of w_t S_t over the sets covering each entry
  std::vector<std::int32_t> observations_;   // per variable, the sets that observe it
  std::vector<double> observedWeight_;       // per variable, the sum of their weights
  std::int32_t takingPart_ = 0;              // the sets of positive weight
  std::vector<std::uint8_t> unbounded_;      // per variable, whether its component has no minimiser
  std::vector<std::vector<std::int32_t>> components_;
  double optimalityScale_ = 1.0;
  std::mutex reportLock_;
  StopRequest stop_;
};

void WholeProblem::check() const {
  const std::int32_t p = problem_.p;
  const std::int32_t K = problem_.K;
  if (p < 0) throw std::invalid_argument("p must be non-negative");
  if (K < 1) throw std::invalid_argument("K must be at least 1");
  if (p > 0 && (problem_.S == nullptr || problem_.Lambda == nullptr)) {
    throw std::invalid_argument("S and Lambda must be given");
  }
  if (problem_.weights != nullptr && !validWeights(problem_.weights, K)) {
    throw std::invalid_argument("the weights must be finite and non-negative");
  }
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t i = 0; i <= j; ++i) {
      const double lambda = problem_.Lambda[at(i, j, p)];
      if (!(lambda >= 0.0) || !std::isfinite(lambda)) {
        throw std::invalid_argument("Lambda must be finite and non-negative");
      }
      for (std::int32_t t = 0; t < K; ++t) {
        if (observes(t, i) && observes(t, j) &&
            !std::isfinite(problem_.S[at(i, j, p) + static_cast<std::size_t>(t) * p * p])) {
          throw std::invalid_argument("S must be finite");
        }
      }
    }
  }
  for (std::int32_t i = 0; i < p; ++i) {
    if (observations_[i] == 0) {
      throw std::invalid_argument("variable " + std::to_string(i + options_.firstIndex) + " is observed by no data set" +
                                  (problem_.weights != nullptr ? " of positive weight" : ""));
    }
  }
  if (options_.method == Method::columns) {
    bool oneSet = takingPart_ == 1;
    for (std::int32_t i = 0; i < p && oneSet; ++i) oneSet = observations_[i] == 1;
    if (!oneSet) throw std::invalid_argument("the columns method needs one data set that observes every variable");
  }
  if (!(options_.tolerance >= 0.0)) throw std::invalid_argument("the tolerance must be non-negative");
  if (options_.maxIterations < 0) throw std::invalid_argument("the iteration limit must be non-negative");
  if (options_.threads < 1) throw std::invalid_argument("the thread count must be at least 1");
  const SweepSchedule& s = options_.sweeps;
  if (s.firstSweeps < 1 || s.sweepGrowth < 0 || s.maxSweeps < s.firstSweeps) {
    throw std::invalid_argument("the sweep schedule must have 1 <= first <= most and a non-negative growth");
  }
  if (!(s.stopRatio >= 0.0) || !(s.ratioScale >= 0.0)) {
    throw std::invalid_argument("the sweep stop ratios must be non-negative");
  }
}

void WholeProblem::summarise() {
  const std::int32_t p = problem_.p;
  observations_.assign(p, 0);
  observedWeight_.assign(p, 0.0);
  takingPart_ = 0;
  for (std::int32_t t = 0; t < problem_.K; ++t) {
    if (problem_.weights != nullptr && !(problem_.weights[t] >= 0.0 && std::isfinite(problem_.weights[t]))) {
      break;  // refused by check()
    }
    takingPart_ += weight(t) > 0.0 ? 1 : 0;
    for (std::int32_t i = 0; i < p; ++i) {
      if (!observes(t, i)) continue;
      ++observations_[i];
      observedWeight_[i] = observedWeight_[i] + weight(t);
    }
  }
  check();
  Ssum_.assign(static_cast<std::size_t>(p) * p, 0.0);
  double largestWeight = 0.0, largestDiagonal = 0.0;
  for (std::int32_t j = 0; j < p; ++j) {
    for (std::int32_t i = 0; i <= j; ++i) {
      double sum = 0.0;
      for (std::int32_t t = 0; t < problem_.K; ++t) {
        if (observes(t, i) && observes(t, j)) {
          sum = sum + weight(t) * problem_.S[at(i, j, p) + static_cast<std::size_t>(t) * p * p];
        }
      }
      Ssum_[at(i, j, p)] = sum;
      largestWeight = std::max(largestWeight, problem_.Lambda[at(i, j, p)]);
    }
    largestDiagonal = std::max(largestDiagonal, Ssum_[at(j, j, p)]);
  }
  optimalityScale_ = largestWeight > 0.0 ? largestWeight : (largestDiagonal > 0.0 ? largestDiagonal : 1.0);
}

// A group of variables on whose every pair (diagonal included) Lambda is zero,
// and over which Ssum is not positive definite: F then falls without bound
// along v v', v a vector of Ssum's null space there (S from fewer samples
// than variables, with an unpenalised diagonal and no penalty between them)
// or of its negative curvature. Only when every set observes every variable,
// so that all share one X. With every off-diagonal weight positive no such
// group exists, and a minimiser exists whenever each Ssum_ii + Lambda_ii > 0
// and S is positive semi-definite. Returns the group's first variable and
// its size, or -1.
std::int32_t WholeProblem::singularUnpenalisedGroup(std::vector<std::int32_t>* found) const {
  const std::int32_t p = problem_.p;
  for (std::int32_t i = 0; i < p; ++i) {
    if (observations_[i] != takingPart_) return -1;
  }
  std::vector<std::uint8_t> grouped(p, 0);
  std::vector<std::int32_t> group;
  std::vector<double> block;
  for (std::int32_t first = 0; first < p; ++first) {
    if (grouped[first] != 0 || problem_.Lambda[at(first, first, p)] != 0.0) continue;
    // The unpenalised variables reachable through unpenalised pairs.
    group.assign(1, first);
    grouped[first] = 1;
    for (std::size_t k = 0; k < group.size(); ++k) {
      for (std::int32_t j = 0; j < p; ++j) {
        if (grouped[j] == 0 && problem_.Lambda[at(j, j, p)] == 0.0 && upper(problem_.Lambda, group[k], j, p) == 0.0) {
          grouped[j] = 1;
          group.push_back(j);
        }
      }
    }
    std::sort(group.begin(), group.end());
    const std::int32_t m = static_cast<std::int32_t>(group.size());
    bool unpenalised = true;  // on every pair, so that v v' carries no penalty
    for (std::int32_t b = 0; b < m && unpenalised; ++b) {
      for (std::int32_t a = 0; a < b && unpenalised; ++a) unpenalised = problem_.Lambda[at(group[a], group[b], p)] == 0.0;
    }
    if (!unpenalised) continue;
    block.assign(static_cast<std::size_t>(m) * m, 0.0);
    double largestDiagonal = 0.0;
    for (std::int32_t b = 0; b < m; ++b) {
      for (std::int32_t a = 0; a <= b; ++a) block[at(a, b, m)] = Ssum_[at(group[a], group[b], p)];
      largestDiagonal = std::max(largestDiagonal, block[at(b, b, m)]);
    }
    bool definite = factorUpper(block.data(), m);
    // A pivot at rounding level of the diagonal: singular as computed.
    const double floor = 64.0 * m * std::numeric_limits<double>::epsilon() * largestDiagonal;
    for (std::int32_t k = 0; k < m && definite; ++k) definite = block[at(k, k, m)] * block[at(k, k, m)] > floor;
    if (!definite) {
      *found = group;
      return group[0];
    }
  }
  return -1;
}

// Connected components of the graph with an edge where |Ssum_ij| > Lambda_ij,
// by union-find; each listed in increasing order, ordered by first variable.
void WholeProblem::findComponents() {
  const std::int32_t p = problem_.p;
  std::vector<std::int32_t> parent(p);
  std::iota(parent.begin(), parent.end(), 0);
  const auto root = [&](std::int32_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  if (options_.screen) {
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i < j; ++i) {
        if (std::fabs(Ssum_[at(i, j, p)]) > problem_.Lambda[at(i, j, p)]) {
          const std::int32_t a = root(i), b = root(j);
          if (a != b) parent[std::max(a, b)] = std::min(a, b);
        }
      }
    }
  } else {
    std::fill(parent.begin(), parent.end(), 0);
  }
  std::vector<std::int32_t> label(p, -1);
  components_.clear();
  for (std::int32_t i = 0; i < p; ++i) {
    const std::int32_t r = root(i);
    if (label[r] < 0) {
      label[r] = static_cast<std::int32_t>(components_.size());
      components_.emplace_back();
    }
    components_[label[r]].push_back(i);
  }
}

Subproblem WholeProblem::gather(const std::vector<std::int32_t>& variables, std::vector<std::int32_t>* sets) const {
  const std::int32_t p = problem_.p;
  const std::int32_t n = static_cast<std::int32_t>(variables.size());
  const std::size_t blockSize = static_cast<std::size_t>(n) * n;
  Subproblem sub;
  sub.n = n;
  sets->clear();
  for (std::int32_t t = 0; t < problem_.K; ++t) {
    std::vector<std::int32_t> seen;
    for (std::int32_t a = 0; a < n; ++a) {
      if (observes(t, variables[a])) seen.push_back(a);
    }
    if (seen.empty()) continue;
    sets->push_back(t);
    sub.observed.push_back(std::move(seen));
    sub.weight.push_back(weight(t));
  }
  sub.K = static_cast<std::int32_t>(sets->size());
  sub.S.assign(blockSize * sub.K, 0.0);
  sub.Lambda.assign(blockSize * sub.K, 0.0);
  sub.mask.assign(blockSize * sub.K, 0);
  sub.covered.assign(blockSize, 0);
  for (std::int32_t u = 0; u < sub.K; ++u) {
    const std::int32_t t = (*sets)[u];
    const double* St = problem_.S + static_cast<std::size_t>(t) * p * p;
    const auto& seen = sub.observed[u];
    for (std::int32_t b : seen) {
      for (std::int32_t a : seen) {
        const std::size_t e = at(a, b, n) + u * blockSize;
        sub.S[e] = upper(St, variables[a], variables[b], p);
        sub.mask[e] = 1;
        sub.covered[at(a, b, n)] = 1;
      }
    }
  }
  for (std::int32_t b = 0; b < n; ++b) {
    for (std::int32_t a = 0; a < n; ++a) sub.Lambda[at(a, b, n)] = upper(problem_.Lambda, variables[a], variables[b], p);
  }
  if (sub.K > 1 || sub.weight[0] != 1.0) {
    sub.Ssum.resize(blockSize);
    for (std::int32_t b = 0; b < n; ++b) {
      for (std::int32_t a = 0; a < n; ++a) sub.Ssum[at(a, b, n)] = upper(Ssum_.data(), variables[a], variables[b], p);
    }
  }
  return sub;
}

// X_ii minimises sum over the sets observing i of w_t [S_t(i,i) x - log x] +
// Lambda_ii x: x = m / (Ssum_ii + Lambda_ii) with m the sum of their weights,
// the denominator checked positive beforehand.
void WholeProblem::solveIsolated(std::int32_t i, double* X, double* W, ComponentResult* result) const {
  const std::int32_t p = problem_.p;
  const double m = observedWeight_[i];
  const double diagonal = Ssum_[at(i, i, p)];
  const double lambda = problem_.Lambda[at(i, i, p)];
  const double x = m / (diagonal + lambda);
  X[at(i, i, p)] = x;
  for (std::int32_t t = 0; t < problem_.K; ++t) {
    if (observes(t, i)) W[at(i, i, p) + static_cast<std::size_t>(t) * p * p] = 1.0 / x;
  }
  const double gradient = diagonal - m * (1.0 / x);
  result->subgradient = std::fabs(gradient + lambda);
  result->objective = x * (diagonal + lambda) - m * std::log(x);
  result->dualityGap = x * (diagonal + lambda) - m;
}

ComponentResult WholeProblem::solveOne(std::int32_t component, double* X, double* W, std::int32_t threads) {
  const std::vector<std::int32_t>& variables = components_[component];
  ComponentResult result;
  if (variables.size() == 1) {
    solveIsolated(variables[0], X, W, &result);
    return result;
  }
  const std::int32_t p = problem_.p;
  std::vector<std::int32_t> sets;
  const Subproblem sub = gather(variables, &sets);
  const std::int32_t n = sub.n;
  const std::size_t blockSize = static_cast<std::size_t>(n) * n;
  std::vector<double> Xc(blockSize, 0.0), Wc(blockSize * sub.K, 0.0);
  bool haveW = false;
  if (options_.X0 != nullptr) {
    for (std::int32_t b = 0; b < n; ++b) {
      for (std::int32_t a = 0; a < n; ++a) {
        if (sub.covered[at(a, b, n)] != 0) Xc[at(a, b, n)] = upper(options_.X0, variables[a], variables[b], p);
      }
    }
    // W0's blocks are the inverses of X0's restrictions only where X0 does not
    // link the component to the other variables.
    haveW = options_.W0 != nullptr;
    std::vector<std::uint8_t> inside(p, 0);
    for (std::int32_t v : variables) inside[v] = 1;
    for (std::int32_t v : variables) {
      for (std::int32_t j = 0; j < p && haveW; ++j) {
        if (inside[j] == 0 && upper(options_.X0, v, j, p) != 0.0) haveW = false;
      }
    }
    if (haveW) {
      for (std::int32_t u = 0; u < sub.K; ++u) {
        const double* W0t = options_.W0 + static_cast<std::size_t>(sets[u]) * p * p;
        for (std::int32_t b : sub.observed[u]) {
          for (std::int32_t a : sub.observed[u]) {
            Wc[at(a, b, n) + u * blockSize] = upper(W0t, variables[a], variables[b], p);
          }
        }
      }
    }
  } else {
    for (std::int32_t a = 0; a < n; ++a) {
      const std::int32_t v = variables[a];
      Xc[at(a, a, n)] = observedWeight_[v] / (Ssum_[at(v, v, p)] + problem_.Lambda[at(v, v, p)]);
    }
  }

  const auto report = [&](const Progress& progress) {
    std::lock_guard<std::mutex> lock(reportLock_);
    options_.progress(progress);
  };
  const std::function<void(const Progress&)> sink =
      options_.progress ? std::function<void(const Progress&)>(report) : std::function<void(const Progress&)>();
  if (byColumns(sub)) {
    result = solveByColumns(Xc.data(), Wc.data(), haveW, options_.X0 != nullptr, sub, options_, optimalityScale_,
                            component, threads, sink, stop_);
  } else {
    result = solveComponent(Xc.data(), Wc.data(), haveW, sub, options_, optimalityScale_, component, threads, sink,
                            stop_);
  }

  for (std::int32_t b = 0; b < n; ++b) {
    for (std::int32_t a = 0; a < n; ++a) X[at(variables[a], variables[b], p)] = Xc[at(a, b, n)];
  }
  for (std::int32_t u = 0; u < sub.K; ++u) {
    double* Wt = W + static_cast<std::size_t>(sets[u]) * p * p;
    for (std::int32_t b : sub.observed[u]) {
      for (std::int32_t a : sub.observed[u]) Wt[at(variables[a], variables[b], p)] = Wc[at(a, b, n) + u * blockSize];
    }
  }
  return result;
}

bool WholeProblem::byColumns(const Subproblem& sub) const {
  if (sub.K != 1 || !sub.fullyObserved(0)) return false;
  return options_.method != Method::newton;
}

std::string describe(const Info& info, double tolerance) {
  char text[256];
  switch (info.reason) {
    case Reason::optimal:
      std::snprintf(text, sizeof text, "optimal to %.3g (tolerance %.3g) after %d iterations", info.optimality,
                    tolerance, info.iterations);
      break;
    case Reason::zeroDirection:
      std::snprintf(text, sizeof text, "the Newton direction is zero: optimal to %.3g after %d iterations",
                    info.optimality, info.iterations);
      break;
    case Reason::iterationLimit:
      std::snprintf(text, sizeof text,
                    "stopped at the iteration limit (%d) with optimality %.3g above the tolerance %.3g",
                    info.iterations, info.optimality, tolerance);
      break;
    case Reason::noDecrease:
      std::snprintf(text, sizeof text,
                    "no step decreased the objective beyond rounding after %d iterations (optimality %.3g, "
                    "tolerance %.3g)",
                    info.iterations, info.optimality, tolerance);
      break;
    case Reason::unbounded:
      std::snprintf(text, sizeof text,
                    "the objective has no lower bound: no positive definite estimate minimises it (S is not "
                    "positive semi-definite enough for the penalty, or singular where the penalty is zero)");
      break;
  }
  return text;
}

// No estimate for the variables of a component without a minimiser: NaN in
// their rows and columns of X and of every block of W.
void WholeProblem::withoutEstimate(double* X, double* W) const {
  const std::int32_t p = problem_.p;
  const std::size_t blockSize = static_cast<std::size_t>(p) * p;
  const double none = std::numeric_limits<double>::quiet_NaN();
  for (std::int32_t i = 0; i < p; ++i) {
    if (unbounded_[i] == 0) continue;
    for (std::int32_t t = 0; t <= problem_.K; ++t) {
      double* A = t == 0 ? X : W + (t - 1) * blockSize;
      for (std::int32_t j = 0; j < p; ++j) A[at(i, j, p)] = A[at(j, i, p)] = none;
    }
  }
}

Info WholeProblem::solve(double* X, double* W) {
  summarise();
  const std::int32_t p = problem_.p;
  const std::size_t blockSize = static_cast<std::size_t>(p) * p;
  std::fill(X, X + blockSize, 0.0);
  std::fill(W, W + blockSize * problem_.K, 0.0);
  Info info;

  // Variables along which F falls without bound: one whose own term
  // Ssum_ii x - m log x + Lambda_ii x has no lower bound, and a singular
  // unpenalised group.
  unbounded_.assign(p, 0);
  std::string detail;
  for (std::int32_t i = 0; i < p; ++i) {
    if (!(Ssum_[at(i, i, p)] + problem_.Lambda[at(i, i, p)] > 0.0)) {
      unbounded_[i] = 1;
      if (detail.empty()) detail = "; variable " + std::to_string(i + options_.firstIndex) + " has S_ii + Lambda_ii <= 0";
    }
  }
  std::vector<std::int32_t> group;
  if (singularUnpenalisedGroup(&group) >= 0) {
    for (std::int32_t v : group) unbounded_[v] = 1;
    if (detail.empty()) {
      detail = "; S is singular on " + std::to_string(group.size()) + " variables from variable " +
               std::to_string(group[0] + options_.firstIndex) + " that Lambda leaves unpenalised, diagonal and pairs alike";
    }
  }

  findComponents();
  const std::int32_t count = static_cast<std::int32_t>(components_.size());
  std::vector<ComponentResult> results(count);
  // A component that holds such a variable has no minimiser: it is not solved.
  std::vector<std::uint8_t> skipped(count, 0);
  for (std::int32_t k = 0; k < count; ++k) {
    for (std::int32_t v : components_[k]) skipped[k] |= unbounded_[v];
    if (skipped[k] != 0) results[k].reason = Reason::unbounded;
  }
  // Largest first, so that the threads finish together.
  std::vector<std::int32_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
    return components_[a].size() > components_[b].size();
  });
  // Components this large are solved in turn, each with every thread in its
  // sweeps; the smaller ones side by side, a thread each. Either way the
  // result is the same for every thread count.
  constexpr std::size_t sharedComponent = 256;
  std::int32_t large = 0;
  while (large < count && options_.threads > 1 && components_[order[large]].size() >= sharedComponent) ++large;
  stop_.query = &options_.interrupt;
  for (std::int32_t k = 0; k < large; ++k) {
    if (skipped[order[k]] == 0) results[order[k]] = solveOne(order[k], X, W, options_.threads);
  }
  stop_.query = nullptr;
  std::atomic<std::int32_t> next{large};
  std::vector<std::exception_ptr> failures(options_.threads);
  const auto work = [&](std::int32_t worker) {
    try {
      for (std::int32_t k = next++; k < count; k = next++) {
        if (skipped[order[k]] == 0) results[order[k]] = solveOne(order[k], X, W, 1);
      }
    } catch (...) {
      failures[worker] = std::current_exception();
      next = count;
    }
  };
  const std::int32_t workers = std::min(options_.threads, std::max(count - large, 1));
  if (workers <= 1) {
    stop_.query = &options_.interrupt;
    work(0);
  } else {
    std::atomic<std::int32_t> finished{0};
    std::vector<std::thread> threads;
    for (std::int32_t w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        work(w);
        ++finished;
      });
    }
    // The caller's query belongs to this thread (a host's interrupt state is
    // not for other threads to read).
    // Asked at least once, so that a request is honoured even when the
    // workers finish before the first look.
    for (;;) {
      if (options_.interrupt()) stop_.requested = true;
      if (finished == workers) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread& thread : threads) thread.join();
    // A request that came as the last component ended: the query has taken
    // it, so it is honoured rather than lost.
    if (stop_.requested) throw Interrupted("the solve was interrupted");
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }

  double largestSubgradient = 0.0;
  for (std::int32_t k = 0; k < count; ++k) {
    const ComponentResult& r = results[k];
    if (severity(r.reason) > severity(info.reason)) info.reason = r.reason;
    info.iterations = std::max(info.iterations, r.iterations);
    if (!(r.subgradient <= largestSubgradient)) largestSubgradient = r.subgradient;
    info.objective = info.objective + r.objective;
    info.dualityGap = info.dualityGap + r.dualityGap;
    if (components_[k].size() == 1) ++info.isolated;
  }
  info.components = count;
  info.optimality = largestSubgradient / optimalityScale_;
  info.converged = isConverged(info.reason);
  if (info.reason == Reason::unbounded) {
    for (std::int32_t k = 0; k < count; ++k) {
      if (results[k].reason != Reason::unbounded) continue;
      for (std::int32_t v : components_[k]) unbounded_[v] = 1;
    }
    withoutEstimate(X, W);
    info.objective = -std::numeric_limits<double>::infinity();
    info.optimality = std::numeric_limits<double>::infinity();
    info.dualityGap = std::numeric_limits<double>::infinity();
  }
  info.message = describe(info, options_.tolerance) + detail;
  return info;
}

}  // namespace

Info solve(double* X, double* W, const Problem& problem, const Options& options) {
  WholeProblem whole(problem, options);
  return whole.solve(X, W);
}

void solvePath(double* X, double* W, Info* info, const Problem& problem, const double* lambdas, std::int32_t count,
               bool penalizeDiagonal, const Options& options) {
  const std::int32_t p = problem.p;
  const std::size_t blockSize = static_cast<std::size_t>(p) * p;
  std::vector<double> Lambda(blockSize);
  Options step = options;
  Problem current = problem;
  current.Lambda = Lambda.data();
  for (std::int32_t k = 0; k < count; ++k) {
    if (k > 0 && !(lambdas[k] <= lambdas[k - 1])) throw std::invalid_argument("the penalties must decrease");
    for (std::int32_t j = 0; j < p; ++j) {
      for (std::int32_t i = 0; i < p; ++i) Lambda[at(i, j, p)] = (i != j || penalizeDiagonal) ? lambdas[k] : 0.0;
    }
    double* Xk = X + k * blockSize;
    double* Wk = W + k * blockSize * problem.K;
    info[k] = solve(Xk, Wk, current, step);
    step.X0 = Xk;
    step.W0 = Wk;
  }
}

}  // namespace covariance
