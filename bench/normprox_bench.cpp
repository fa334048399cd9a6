// normprox::shrinkRows on the three shapes users have, for q = 1, 2, 1e6, 3 and
// 1.5 (general q on a tenth of the rows), q = 1, 2 and the max norm in both
// memory orders (F: column-major, C: row-major, the same values), general q
// on column-major V (it is bound by pow, not by memory). Each stands beside
// its limit measured in the same run:
//   - q = 1, 2 and the max norm: a plain copy of the M x N doubles of V into a
//     second matrix, the bytes that must move;
//   - general q: as many pow calls as the kernel makes on that input, timed
//     alone over a sample of the kernel's own arguments.
// The pow calls are counted by linking with --wrap=pow: every call goes through
// __wrap_pow, which counts and samples only during the census that precedes
// each floor and otherwise jumps straight to the C library's pow.
//
// Thresholds leave about half of each row: for q = 1 and the max norm, rho_i
// puts the cut at the row's median magnitude (half the entries survive soft
// thresholding; half are clipped by the max norm, whose multiplier lands on
// the median); for q = 2 and general q, rho_i is half the row's dual norm, so
// every row is shrunk and none is zeroed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "normprox.h"
#include "ratio_table.h"

extern "C" double __real_pow(double x, double y);

namespace {

// The census of the pow calls that one kernel run makes: their number and a
// uniform sample of their arguments (reservoir sampling).
struct PowCensus {
  static constexpr std::size_t sampleSize = 4096;  // a power of two
  struct {
    std::int32_t M = 0, N = 0;
  } shape;
  double q = 0.0;  // the run it describes
  bool active = false;
  std::uint64_t calls = 0;
  std::vector<double> base, exponent;
  std::mt19937_64 generator{12345};
};
PowCensus census;

// Out of line, so that outside a census the wrapper is a test and a jump.
__attribute__((noinline, cold)) void recordPow(double x, double y) {
  const std::uint64_t seen = census.calls++;
  if (seen < PowCensus::sampleSize) {
    census.base.push_back(x);
    census.exponent.push_back(y);
  } else {
    const std::uint64_t slot = census.generator() % (seen + 1);
    if (slot < PowCensus::sampleSize) {
      census.base[slot] = x;
      census.exponent[slot] = y;
    }
  }
}

}  // namespace

extern "C" double __wrap_pow(double x, double y) {
  if (census.active) recordPow(x, y);
  return __real_pow(x, y);
}

namespace {

struct Shape {
  std::int32_t M, N;
  std::string name() const { return std::to_string(M) + "x" + std::to_string(N); }
};

const Shape shapes[] = {{1000000, 10}, {3000, 3000}, {10, 1000000}};
const double closedAndMaxNorm[] = {1, 2, 1e6};
const double generalQs[] = {3, 1.5};

std::string qName(double q) {
  if (q == normprox::maxNormThreshold) return "1e6";
  char text[16];
  std::snprintf(text, sizeof text, "%g", q);
  return text;
}

// V uniform in [-1, 1], column-major and its row-major copy, and the output
// buffer, for the shape benchmarked last: the benchmarks run shape by shape,
// so one shape's data is alive at a time.
struct Data {
  Shape shape{0, 0};
  std::vector<double> V, rowMajorV, out;
  std::map<double, std::vector<double>> rho;
};
Data data;

Data& dataFor(const Shape& shape) {
  if (data.shape.M != shape.M || data.shape.N != shape.N) {
    data = Data{};
    data.shape = shape;
    const std::size_t count = static_cast<std::size_t>(shape.M) * shape.N;
    data.V.resize(count);
    std::mt19937_64 generator(2024);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (double& value : data.V) value = uniform(generator);
    data.rowMajorV.resize(count);
    for (std::int32_t k = 0; k < shape.N; ++k) {
      for (std::int32_t i = 0; i < shape.M; ++i) {
        data.rowMajorV[i * static_cast<std::size_t>(shape.N) + k] = data.V[i + static_cast<std::size_t>(k) * shape.M];
      }
    }
    data.out.assign(count, 0.0);
  }
  return data;
}

// Row i of V as magnitudes.
std::vector<double> magnitudes(const Data& d, std::int32_t i) {
  std::vector<double> row(static_cast<std::size_t>(d.shape.N));
  for (std::int32_t k = 0; k < d.shape.N; ++k) {
    row[k] = std::fabs(d.V[i + static_cast<std::size_t>(k) * d.shape.M]);
  }
  return row;
}

const std::vector<double>& thresholds(Data& d, double q) {
  auto found = d.rho.find(q);
  if (found != d.rho.end()) return found->second;
  std::vector<double> rho(static_cast<std::size_t>(d.shape.M));
  for (std::int32_t i = 0; i < d.shape.M; ++i) {
    std::vector<double> row = magnitudes(d, i);
    if (q == 1 || q >= normprox::maxNormThreshold) {
      auto middle = row.begin() + row.size() / 2;
      std::nth_element(row.begin(), middle, row.end());
      const double median = *middle;
      if (q == 1) {
        rho[i] = median;
      } else {
        double above = 0.0;
        for (double m : row) above += m > median ? m - median : 0.0;
        rho[i] = above;
      }
    } else {
      const double r = 1 / (1 - 1 / q);
      double sum = 0.0;
      for (double m : row) sum += std::pow(m, r);
      rho[i] = 0.5 * std::pow(sum, 1 / r);
    }
  }
  return d.rho.emplace(q, std::move(rho)).first->second;
}

void shrink(Data& d, const std::vector<double>& rho, double q) {
  normprox::shrinkRows(d.out.data(), d.V.data(), d.shape.M, d.shape.N, rho.data(), q);
}

void shrinkRowMajor(Data& d, const std::vector<double>& rho, double q) {
  const std::int32_t M = d.shape.M, N = d.shape.N;
  normprox::shrinkRows(normprox::MatrixView{d.out.data(), M, N, N, 1},
                       normprox::ConstMatrixView{d.rowMajorV.data(), M, N, N, 1}, rho.data(), q);
}

void kernel(benchmark::State& state, Shape shape, double q, bool rowMajor) {
  Data& d = dataFor(shape);
  const std::vector<double>& rho = thresholds(d, q);
  for (auto _ : state) {
    if (rowMajor) {
      shrinkRowMajor(d, rho, q);
    } else {
      shrink(d, rho, q);
    }
    benchmark::ClobberMemory();
  }
}

void copy(benchmark::State& state, Shape shape) {
  Data& d = dataFor(shape);
  for (auto _ : state) {
    std::copy(d.V.begin(), d.V.end(), d.out.begin());
    benchmark::ClobberMemory();
  }
}

void powFloor(benchmark::State& state, Shape shape, double q) {
  Data& d = dataFor(shape);
  const std::vector<double>& rho = thresholds(d, q);
  // One census serves all repetitions of a floor.
  if (census.shape.M != shape.M || census.shape.N != shape.N || census.q != q) {
    census = PowCensus{};
    census.shape.M = shape.M;
    census.shape.N = shape.N;
    census.q = q;
    census.active = true;
    shrink(d, rho, q);
    census.active = false;
  }
  const std::uint64_t calls = census.calls;
  const std::vector<double> base = census.base, exponent = census.exponent;
  // The sample cycles through a power-of-two mask, so no division is timed.
  std::uint64_t sample = 1;
  while (sample * 2 <= base.size()) sample *= 2;
  const std::uint64_t mask = sample - 1;
  for (auto _ : state) {
    double sum = 0.0;
    for (std::uint64_t i = 0; i < calls; ++i) sum += __real_pow(base[i & mask], exponent[i & mask]);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["pow_calls"] = static_cast<double>(calls);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<bench::Row> rows;
  const auto add = [&rows](const Shape& shape, double q, bool rowMajor, const std::string& limitName,
                           const std::string& limitKind) {
    const std::string order = rowMajor ? "C" : "F";
    const std::string kernelName = "normprox/" + shape.name() + "/" + order + "/q=" + qName(q);
    auto* registered = benchmark::RegisterBenchmark(kernelName.c_str(), kernel, shape, q, rowMajor)
                           ->Unit(benchmark::kMillisecond)
                           ->UseRealTime();
    // Other work on the machine disturbs the figures: the table takes the
    // fastest of five repetitions, or of three single runs for general q,
    // which takes seconds per run.
    if (limitKind == "pow") {
      registered->Iterations(1)->Repetitions(3);
    } else {
      registered->Repetitions(5);
    }
    rows.push_back({shape.name() + ", " + order, qName(q), kernelName, limitName, limitKind});
  };
  for (const Shape& shape : shapes) {
    const std::string copyName = "copy/" + shape.name();
    benchmark::RegisterBenchmark(copyName.c_str(), copy, shape)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5);
    for (const bool rowMajor : {false, true}) {
      for (double q : closedAndMaxNorm) add(shape, q, rowMajor, copyName, "copy");
    }
    // Rows are independent and alike, so a tenth of them gives the ratio to
    // the floor at a tenth of the run time.
    const Shape tenth{shape.M / 10, shape.N};
    for (double q : generalQs) {
      const std::string floorName = "pow/" + tenth.name() + "/q=" + qName(q);
      add(tenth, q, false, floorName, "pow");
      benchmark::RegisterBenchmark(floorName.c_str(), powFloor, tenth, q)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1)
          ->Repetitions(3);
    }
  }
  return bench::runWithTable(argc, argv, "q", std::move(rows));
}
