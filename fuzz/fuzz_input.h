#pragma once
// What the fuzz targets share: sizes and doubles drawn from the fuzz bytes, with
// the values that break numerical code drawn far more often than raw bit
// patterns would give them, and the checks that end a run when a property fails.
#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace fuzzinput {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Every value drawn for the current input, in order, printed when a property
// fails so that the failing call can be read off and kept as a test.
inline std::vector<double>& drawn() {
  static std::vector<double> values;
  return values;
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : provider_(data, size) { drawn().clear(); }

  // A count in [0, limit]; 0 once the bytes run out.
  std::uint32_t count(std::uint32_t limit) {
    return record(provider_.ConsumeIntegralInRange<std::uint32_t>(0, limit));
  }

  std::int32_t integer(std::int32_t lo, std::int32_t hi) {
    return record(provider_.ConsumeIntegralInRange<std::int32_t>(lo, hi));
  }

  std::uint32_t bits32() { return record(provider_.ConsumeIntegral<std::uint32_t>()); }

  // Half the draws come from the table of special values, a quarter are small
  // binary fractions (so that ties and exact equalities occur), the rest are
  // raw bit patterns.
  double real() { return record(drawReal()); }

  std::vector<double> reals(std::size_t n) {
    std::vector<double> values(n);
    for (double& value : values) value = real();
    return values;
  }

  // One of `choices` or, past their end, any real.
  template <std::size_t N>
  double oneOf(const double (&choices)[N]) {
    const std::uint32_t pick = provider_.ConsumeIntegralInRange<std::uint32_t>(0, N);
    return pick < N ? record(choices[pick]) : real();
  }

 private:
  template <typename T>
  static T record(T value) {
    drawn().push_back(static_cast<double>(value));
    return value;
  }

  double drawReal() {
    static const double special[] = {
        0.0,       -0.0,      1.0,     -1.0,    2.0,      0.5,      3.0,     -3.0,
        4.0,       1e-300,    -1e-300, 1e300,   -1e300,   4.9e-324, -4.9e-324,
        DBL_MIN - 4.9e-324,   DBL_MIN, DBL_MAX, -DBL_MAX, inf,      -inf,    nan,
        -nan,      1e-8,      1e8,     1e154,   1e-154,   67108864, 1e6,     1e10,
        1e-10,     0.1,       7.0,     1e307,   -1e307,   1e-30,    2e-8,    1e-15};
    constexpr std::uint8_t specialCount = sizeof special / sizeof special[0];
    const std::uint8_t selector = provider_.ConsumeIntegral<std::uint8_t>();
    if (selector < 128) return special[selector % specialCount];
    if (selector < 192) {
      const auto numerator = provider_.ConsumeIntegral<std::int8_t>();
      return std::ldexp(static_cast<double>(numerator), -(selector % 8));
    }
    const std::uint64_t pattern = provider_.ConsumeIntegral<std::uint64_t>();
    double value;
    std::memcpy(&value, &pattern, sizeof value);
    return value;
  }

  FuzzedDataProvider provider_;
};

// Ends the run as a crash, which libFuzzer reports with the input that caused it.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\nvalues drawn, in order:", property);
  for (double value : drawn()) std::fprintf(stderr, " %a", value);
  std::fprintf(stderr, "\n");
  std::abort();
}

inline bool sameBits(const double* a, const double* b, std::size_t n) {
  return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && sameBits(a.data(), b.data(), a.size());
}

inline bool sameBits(double a, double b) { return sameBits(&a, &b, 1); }

// A shrunken element keeps the sign of its input or is zero, and is no larger:
// every rule moves each element towards zero. `floor` allows the root
// finder's positive floor for inputs smaller than it.
inline bool shrinksTowardZero(double x, double v, double floor = 0.0) {
  if (std::isnan(x)) return true;
  if ((x > 0 && v < 0) || (x < 0 && v > 0)) return false;
  if (v == 0) return x == 0;
  return std::fabs(x) <= std::fmax(std::fabs(v), floor);
}

inline bool allFinite(const std::vector<double>& values) {
  for (double value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

inline double largestMagnitude(const std::vector<double>& values) {
  double largest = 0.0;
  for (double value : values) largest = std::fmax(largest, std::fabs(value));
  return largest;
}

}  // namespace fuzzinput
