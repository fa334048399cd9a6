#pragma once
// Exact comparison of doubles for the tests: the kernels' results are fixed to
// the last bit, so the tests compare bit patterns, which also tells -0 from +0
// and checks NaN where NaN is expected. sameBits lets any NaN match any NaN;
// identicalBits also compares their signs and payloads.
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

// The first element where equal(expected[i], actual[i]) fails, if any.
template <typename Equal>
::testing::AssertionResult eachEqual(const std::vector<double>& expected, const std::vector<double>& actual,
                                     Equal&& equal) {
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure()
           << "expected " << expected.size() << " values, got " << actual.size();
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (!equal(expected[i], actual[i])) {
      return ::testing::AssertionFailure()
             << "at " << i << ": expected " << hex(expected[i]) << ", got " << hex(actual[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult sameBits(const std::vector<double>& expected,
                                           const std::vector<double>& actual) {
  return eachEqual(expected, actual, [](double a, double b) { return bool(sameBits(a, b)); });
}

// Every bit equal, NaN payloads and signs included.
inline ::testing::AssertionResult identicalBits(const std::vector<double>& expected,
                                                const std::vector<double>& actual) {
  return eachEqual(expected, actual, [](double a, double b) { return bitsOf(a) == bitsOf(b); });
}

}  // namespace exactbits
