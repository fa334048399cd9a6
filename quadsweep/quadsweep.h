#pragma once
// Direction by randomised coordinate descent for a p x p symmetric variable X:
// each update minimises, along one upper-triangle entry, a quadratic model
// summed over K masked blocks of p x p data plus a weighted l1 penalty on X + D.
//
// Matrices are column-major raw doubles. A stack of K blocks is a p x (p*K)
// matrix, entry (i, j) of block t at index i + j*p + t*p*p; block t covers
// entry (r, c) when its mask byte at (r, c) is non-zero. Counts and indices are
// signed 32-bit, so p*p*K must not exceed 2^31 and p must not exceed
// maxBlockSize (the callers ensure both). Results are fixed down to the order
// of every addition, so the kernels are compiled without floating-point
// contraction or reassociation.
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "../shared/hooks.h"

namespace quadsweep {

// One entry (row <= column) of the active set: the column first, then the row.
struct ActivePair {
  std::uint16_t column;
  std::uint16_t row;
};

// The largest p whose indices an ActivePair holds.
constexpr std::int32_t maxBlockSize = 65536;

// One problem, as both kernels read it: p x p blocks, K of them, in the stacks
// S (data), Lambda (penalty weights, summed over the blocks), W (the blocks of
// the quadratic model) and mask (one byte per entry of every block), and the
// current point X (p x p, only its upper triangle read). Nothing is written
// through it.
struct Problem {
  std::int32_t p, K;
  const double* S;
  const double* Lambda;
  const double* W;
  const std::uint8_t* mask;
  const double* X;
};

// Moves D(row, column), row <= column, to the minimiser of the model along
// that entry (and its mirror), clipped where X + D crosses zero. Keeps the work
// blocks U (a p x (p*K) stack) equal to W_t times the symmetric covered part
// of D, subtracts the entry's old magnitude from *directionNorm and adds its
// new one, and adds the step's magnitude to *sweepChange. An entry that no
// block covers turns NaN. Takes no memory; cost O(K*p).
void updateCoordinate(double* D, double* U, double* directionNorm, double* sweepChange,
                      const Problem& problem, std::int32_t column, std::int32_t row);

// Writes the direction's upper triangle into D (p x p; the lower triangle is
// set to 0). Chooses the active set once, then runs `sweeps` sweeps (none when
// sweeps < 1); each shuffles the active list with exactly n draws of std::rand
// and updates its entries in order until the change of the sweep is no more
// than 0.05 times the l1 norm of D. Never seeds the generator. Takes p*p*K
// doubles and p*(p+1)/2 pairs of scratch, throwing std::bad_alloc when it
// cannot; cost O(p*p*K) plus O(K*p) per update.
void computeDirection(double* D, const Problem& problem, std::int32_t sweeps);

// What a call of computeDirection did.
struct DirectionRecord {
  std::int32_t sweeps = 0;       // sweeps run
  bool stoppedByTest = false;    // the stop test ended the last sweep (at its last entry too)
  std::int32_t activeCount = 0;  // entries in the active set
  // The last sweep's change over the l1 norm of D then (0/0 is NaN); NaN when
  // no sweep ran.
  double relativeChange = std::numeric_limits<double>::quiet_NaN();
};

// Asked by computeDirection before each sweep, from the calling thread:
// requested(state) true ends the call with Interrupted. No function means never.
using InterruptQuery = hooks::InterruptQuery;

// Thrown by computeDirection when its InterruptQuery asks it to stop; D then
// holds the direction of the sweeps run so far.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("interrupted") {}
};

// computeDirection with its record (when `record` is not null) and an
// interrupt query: the same direction, draws and cost.
void computeDirection(double* D, const Problem& problem, std::int32_t sweeps, DirectionRecord* record,
                      const InterruptQuery& interrupt = {});

}  // namespace quadsweep
