#pragma once
// Direction by randomised coordinate descent for a p x p symmetric variable X:
// each update minimises, along one upper-triangle entry, a quadratic model
// summed over K masked blocks of p x p data plus a weighted l1 penalty on X + D.
//
// Matrices are column-major raw doubles. A stack of K blocks is a p x (p*K)
// matrix, entry (i, j) of block t at index i + j*p + t*p*p; block t covers
// entry (r, c) when its mask byte at (r, c) is non-zero. Indices are 32-bit,
// so p*p and p*p*K must not exceed 2^31 (the callers ensure it). Results are
// fixed down to the order of every addition, so the kernels must be compiled
// without floating-point contraction or reassociation.
#include <cstdint>

namespace quadsweep {

// One entry (row <= column) of the active set: the column first, then the row.
struct ActivePair {
  std::uint16_t column;
  std::uint16_t row;
};

// Moves D(r, c), r <= c, to the minimiser of the model along that entry (and
// its mirror), clipped where X + D crosses zero. Keeps the work blocks U equal
// to W_t times the symmetric covered part of D, subtracts the entry's old
// magnitude from *directionNorm and adds its new one, and adds the step's
// magnitude to *sweepChange. An entry that no block covers turns NaN. Takes no
// memory; cost O(K*p).
void updateCoordinate(std::uint32_t p, std::uint32_t K, const double* S, const double* Lambda,
                      const double* X, const double* W, double* U, double* D, const std::uint8_t* mask,
                      std::uint32_t c, std::uint32_t r, double* directionNorm, double* sweepChange);

// Writes the direction's upper triangle into D (p x p; the lower triangle is
// set to 0). Chooses the active set once, then runs `sweeps` sweeps (none when
// sweeps < 1); each shuffles the active list with exactly n draws of std::rand
// and updates its entries in order until the change of the sweep is no more
// than 0.05 times the l1 norm of D. Never seeds the generator. Takes p*p*K
// doubles and p*(p+1)/2 pairs of scratch, throwing std::bad_alloc when it
// cannot; cost O(p*p*K) plus O(K*p) per update.
void computeDirection(std::uint32_t p, std::uint32_t K, const double* S, const double* Lambda,
                      const std::uint8_t* mask, const double* X, double* D, const double* W,
                      std::int32_t sweeps);

}  // namespace quadsweep
