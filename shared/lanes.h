#pragma once
// Two doubles side by side, for loops over independent elements (the rows of a
// tile, the entries of one row, the elements of a work-block column): each operation acts lane by lane with the same
// IEEE rounding as its scalar form, so results keep their bits while the
// compiler emits vector instructions at any optimisation level and without
// -march flags. Comparisons give all-ones or all-zeros lanes, and choices are
// bitwise, so ordered tests keep their NaN behaviour. GCC and Clang vector
// extensions. Header only: each module compiles its own copy.
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lanes {

typedef double Pair __attribute__((vector_size(16)));
typedef std::int64_t Mask __attribute__((vector_size(16)));

constexpr std::int32_t width = 2;

inline Pair load(const double* from) {
  Pair value;
  std::memcpy(&value, from, sizeof value);
  return value;
}

inline void store(double* to, Pair value) { std::memcpy(to, &value, sizeof value); }

inline bool aligned(const double* at) { return reinterpret_cast<std::uintptr_t>(at) % sizeof(Pair) == 0; }

// A store that bypasses the caches, to a 16-byte aligned address; after the
// last of them, streamFence orders them before whatever the caller does next.
inline void streamStore(double* to, Pair value) {
#if defined(__SSE2__)
  _mm_stream_pd(to, value);
#else
  store(to, value);
#endif
}

inline void streamFence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

inline Pair broadcast(double value) { return Pair{value, value}; }

// A mask held in a double's bits, for tables of per-row tests.
inline Pair maskBits(Mask mask) { return reinterpret_cast<Pair>(mask); }
inline Mask mask(Pair bits) { return reinterpret_cast<Mask>(bits); }

// choose(mask, a, b) is a where the mask is set and b elsewhere.
inline Pair choose(Mask mask, Pair a, Pair b) {
  return reinterpret_cast<Pair>((reinterpret_cast<Mask>(a) & mask) | (reinterpret_cast<Mask>(b) & ~mask));
}

// Correctly rounded, as std::sqrt is.
inline Pair squareRoot(Pair value) {
#if defined(__SSE2__)
  return _mm_sqrt_pd(value);
#else
  return Pair{std::sqrt(value[0]), std::sqrt(value[1])};
#endif
}

inline Pair magnitude(Pair value) {
  const Mask allButSign = {INT64_MAX, INT64_MAX};
  return reinterpret_cast<Pair>(reinterpret_cast<Mask>(value) & allButSign);
}

// v[i] and v[i + 1], or v[i] alone in both lanes.
inline Pair at(const double* v, std::int32_t i, bool pair) { return pair ? load(v + i) : broadcast(v[i]); }

// Writes value(i, pair) for i = 0..count-1 into x: i and i + 1 when pair is
// set, i alone (from the first lane) otherwise. Streamed pairs start where x
// is 16-byte aligned.
template <bool streaming, typename Value>
inline void write(double* x, std::int32_t count, Value&& value) {
  std::int32_t i = 0;
  if (streaming && count > 0 && !aligned(x)) {
    x[0] = value(0, false)[0];
    i = 1;
  }
  for (; i + width <= count; i += width) {
    if (streaming) {
      streamStore(x + i, value(i, true));
    } else {
      store(x + i, value(i, true));
    }
  }
  if (i < count) x[i] = value(i, false)[0];
}

}  // namespace lanes
