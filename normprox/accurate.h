#pragma once
// The accurate general-q rule: the same minimiser of
//   1/2 ||x - v||^2 + rho ||x||_q
// as shrinkLq, found to full double accuracy and independently of the scale of
// the data, by a Newton iteration on the multiplier and every element at once.
#include <cstdint>

namespace normprox {

// Shrinks the row v (n values, read only) into x for any finite q > 1 (q = 2
// and q >= 1e6 included; no fallback to another rule). The row is scaled by a
// power of two near its largest magnitude, so c*v, c*rho give c times the
// result to rounding (to the bit when c is a power of two). Zero when rho
// reaches the dual norm ||v||_(q/(q-1)); x = v when rho = 0 (-0 becomes +0).
// Writes the multiplier t = rho*||x||_q^(1-q) of shrinkLq (computed through
// logarithms: it may be 0 or +inf where the double range ends), steps[0] the
// Newton iterations and steps[1] the element updates (saturating at INT32_MAX).
// Returns whether the row converged; false, with x all NaN, for a NaN or
// infinite entry, a NaN or negative rho, or q not a finite value above 1, and
// false with x the last iterate after 100 iterations. Prints nothing.
// Costs per element a logarithm and two exponentials at set-up and a
// logarithm and an exponential per iteration (none for the exponents that
// reduce to products and square roots, such as q = 1.5, 3, 4, 1.25, 2.5),
// about 3 to 4 iterations; takes 4n doubles of scratch, which throws
// std::bad_alloc when it cannot be had.
bool shrinkLqAccurate(double* x, double* multiplier, std::int32_t* steps, const double* v, std::int32_t n,
                      double rho, double q);

// The same with the scratch (4n doubles) in the caller's hands: takes no memory.
bool shrinkLqAccurate(double* x, double* multiplier, std::int32_t* steps, const double* v, std::int32_t n,
                      double rho, double q, double* scratch);

}  // namespace normprox
