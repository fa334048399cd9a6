#pragma once
// Timing helpers shared by the benchmark programs: the fastest of several runs
// (noise only ever adds time) and a time printed in the unit that suits it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace bench {

// The fastest of up to `repetitions` runs; once a run has taken longer than
// `longEnough` seconds, no further run is made.
inline double bestSeconds(const std::function<void()>& run, int repetitions, double longEnough = INFINITY) {
  double best = INFINITY;
  for (int repetition = 0; repetition < repetitions && (repetition == 0 || best <= longEnough); ++repetition) {
    const auto start = std::chrono::steady_clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

inline std::string formatTime(double seconds) {
  char text[32];
  if (seconds >= 1.0) {
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  } else if (seconds >= 1e-3) {
    std::snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.1f µs", seconds * 1e6);
  }
  return text;
}

}  // namespace bench
