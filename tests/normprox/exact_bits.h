#pragma once
// Exact comparison of doubles for the kernel tests: the kernels' results are
// fixed to the last bit, so the tests compare bit patterns, which also tells
// -0 from +0 and checks NaN where NaN is expected.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace exactbits {

inline std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

inline std::string hex(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", value);
  return text;
}

// Equal bit patterns; any NaN matches any NaN.
inline ::testing::AssertionResult sameBits(double expected, double actual) {
  if (bitsOf(expected) == bitsOf(actual) || (expected != expected && actual != actual)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected " << hex(expected) << ", got " << hex(actual);
}

inline ::testing::AssertionResult sameBits(const std::vector<double>& expected,
                                           const std::vector<double>& actual) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "expected " << expected.size() << " values, got " << actual.size();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!sameBits(expected[i], actual[i])) {
      return ::testing::AssertionFailure()
             << "at " << i << ": " << sameBits(expected[i], actual[i]).message();
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace exactbits
