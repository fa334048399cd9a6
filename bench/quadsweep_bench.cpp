// quadsweep::computeDirection for p = 200, 1000 and 2000 and K = 1 and 4, with
// an active set of about 10% of the upper triangle and 5 sweeps, beside its
// floor measured in the same run: one dependent chain of as many
// multiply-then-add steps as the updates' coefficient sums make, K*p per
// update, reading row r of each U_t (stride p) against column c of each W_t
// for the entries (r, c) in the order the call visits them.
//
// The order of the visits comes from a census: the same call replayed through
// the public updateCoordinate, following the order documented in quadsweep.h,
// which must give the same bits as computeDirection before the floor is timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "huge_pages.h"
#include "quadsweep_problem.h"
#include "quadsweep.h"
#include "ratio_table.h"

namespace {

constexpr std::int32_t sweeps = 5;
constexpr unsigned seed = 7;
constexpr double activeShare = 0.1;

using Problem = testsupport::QuadsweepProblem;

// One call's inputs: K symmetric blocks S_t and W_t (W_t diagonally dominant),
// every mask byte 1, X the identity, and one weight for every entry, chosen so
// that about 10% of the off-diagonal upper triangle is active.
Problem makeProblem(std::int32_t p, std::int32_t K) {
  Problem problem = Problem::zeros(p, K, 1);
  const std::size_t block = static_cast<std::size_t>(p) * p;
  std::mt19937_64 generator(p * 10 + K);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::int32_t t = 0; t < K; ++t) {
    for (std::int32_t c = 0; c < p; ++c) {
      for (std::int32_t r = 0; r <= c; ++r) {
        const double s = r == c ? 1.0 + 0.5 * uniform(generator) : 0.3 * uniform(generator);
        const double w = r == c ? 1.0 : 0.5 * uniform(generator) / std::sqrt(static_cast<double>(p));
        for (const std::size_t at : {t * block + r + c * p, t * block + c + r * p}) {
          problem.S[at] = s;
          problem.W[at] = w;
        }
      }
    }
  }
  for (std::int32_t c = 0; c < p; ++c) problem.X[c + c * p] = 1.0;

  std::vector<double> gradients;
  for (std::int32_t c = 0; c < p; ++c) {
    for (std::int32_t r = 0; r < c; ++r) {
      double g = 0.0;
      for (std::int32_t t = 0; t < K; ++t) g += problem.S[t * block + r + c * p] - problem.W[t * block + r + c * p];
      gradients.push_back(std::fabs(g));
    }
  }
  auto cut = gradients.begin() + static_cast<std::ptrdiff_t>((1 - activeShare) * gradients.size());
  std::nth_element(gradients.begin(), cut, gradients.end());
  std::fill(problem.Lambda.begin(), problem.Lambda.end(), *cut / K);
  return problem;
}

std::vector<double> direction(const Problem& problem) {
  std::vector<double> D(static_cast<std::size_t>(problem.p) * problem.p);
  std::srand(seed);
  quadsweep::computeDirection(D.data(), problem.view(), sweeps);
  return D;
}

// The entries (column, row) that computeDirection updates, in order: the
// active set in column order of the upper triangle, then per sweep a shuffle
// with one std::rand draw per position and updates until the stop test holds.
// Aborts unless the replay's direction has the bits of computeDirection's.
std::vector<quadsweep::ActivePair> visits(const Problem& problem) {
  const std::int32_t p = problem.p, K = problem.K;
  const std::size_t block = static_cast<std::size_t>(p) * p;
  std::vector<quadsweep::ActivePair> active;
  for (std::int32_t c = 0; c < p; ++c) {
    for (std::int32_t r = 0; r <= c; ++r) {
      double g = 0.0, lambda = 0.0;
      for (std::int32_t t = 0; t < K; ++t) {
        const std::size_t at = t * block + r + c * p;
        if (problem.mask[at] != 0) g = g + (problem.S[at] - problem.W[at]);
        lambda = lambda + problem.Lambda[at];
      }
      if (std::fabs(problem.X[r + c * p]) > 0.0 || lambda < std::fabs(g)) {
        active.push_back({static_cast<std::uint16_t>(c), static_cast<std::uint16_t>(r)});
      }
    }
  }
  std::vector<double> U(block * K, 0.0), D(block, 0.0);
  double directionNorm = 0.0;
  std::vector<quadsweep::ActivePair> visited;
  const auto n = static_cast<std::int32_t>(active.size());
  std::srand(seed);
  for (std::int32_t sweep = 0; sweep < sweeps; ++sweep) {
    for (std::int32_t k = 0; k < n; ++k) {
      std::swap(active[k], active[k + std::rand() % (n - k)]);
    }
    double sweepChange = 0.0;
    for (std::int32_t k = 0; k < n; ++k) {
      visited.push_back(active[k]);
      quadsweep::updateCoordinate(D.data(), U.data(), &directionNorm, &sweepChange, problem.view(),
                                  active[k].column, active[k].row);
      if (0.05 * directionNorm >= sweepChange) break;
    }
  }
  const std::vector<double> expected = direction(problem);
  if (std::memcmp(expected.data(), D.data(), D.size() * sizeof(double)) != 0) {
    std::fprintf(stderr, "census replay differs from computeDirection for p = %d, K = %d\n", p, K);
    std::abort();
  }
  return visited;
}

// Built once per (p, K) and shared by the kernel and its floor, with the
// floor's census taken once for all its repetitions.
Problem problem;
std::vector<quadsweep::ActivePair> order;

const Problem& problemFor(std::int32_t p, std::int32_t K) {
  if (problem.p != p || problem.K != K) {
    problem = makeProblem(p, K);
    order.clear();
  }
  return problem;
}

void kernel(benchmark::State& state, std::int32_t p, std::int32_t K) {
  const Problem& current = problemFor(p, K);
  for (auto _ : state) benchmark::DoNotOptimize(direction(current).data());
}

void chainFloor(benchmark::State& state, std::int32_t p, std::int32_t K) {
  const Problem& current = problemFor(p, K);
  if (order.empty()) order = visits(current);
  const std::size_t block = static_cast<std::size_t>(p) * p;
  // U's layout, size and pages: transparent huge pages where the system
  // offers them, as computeDirection asks for its work blocks. Filled with
  // finite values, so that every page is real.
  const std::size_t count = current.W.size();
  std::unique_ptr<double[]> U(new double[count]);
  pages::adviseHugePages(U.get(), count * sizeof(double));
  std::copy(current.W.begin(), current.W.end(), U.get());
  const double* W = current.W.data();
  for (auto _ : state) {
    double b = 0.0;
    for (const quadsweep::ActivePair& entry : order) {
      for (std::int32_t t = 0; t < K; ++t) {
        const double* Ut = U.get() + t * block + entry.row;
        const double* Wt = W + t * block + static_cast<std::size_t>(entry.column) * p;
        for (std::int32_t k = 0; k < p; ++k) b = b + Ut[static_cast<std::size_t>(k) * p] * Wt[k];
      }
    }
    benchmark::DoNotOptimize(b);
  }
  state.counters["updates"] = static_cast<double>(order.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::Row> rows;
  for (std::int32_t p : {200, 1000, 2000}) {
    for (std::int32_t K : {1, 4}) {
      const std::string shape = std::to_string(p) + "x" + std::to_string(p * K);
      const std::string kernelName = "quadsweep/p=" + std::to_string(p) + "/K=" + std::to_string(K);
      const std::string floorName = "chain/p=" + std::to_string(p) + "/K=" + std::to_string(K);
      // The table takes the fastest repetition; p = 2000 takes seconds per
      // run, where one is a stable figure.
      const int repetitions = p < 2000 ? 3 : 1;
      benchmark::RegisterBenchmark(kernelName.c_str(), kernel, p, K)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Repetitions(repetitions);
      benchmark::RegisterBenchmark(floorName.c_str(), chainFloor, p, K)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Repetitions(repetitions);
      rows.push_back({shape, std::to_string(p) + "/" + std::to_string(K), kernelName, floorName, "chain"});
    }
  }
  return bench::runWithTable(argc, argv, "p/K", std::move(rows));
}
