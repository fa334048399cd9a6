#pragma once
// Multi-task regression with a row-group penalty: for an n x d design A and
// n x T responses Y, the d x T weights B minimise
//   P(B) = 1/2 ||A B - Y||_F^2 + lambda sum_i ||B(i,:)||_q
// for q >= 1 (the maximum norm for q >= 1e6, as normprox has it), so that the
// T tasks pick the same few features. Matrices are raw column-major doubles,
// element (i, k) of an M x N matrix at index i + k*M; products go through the
// system's BLAS, so the bits of a result depend on the BLAS that serves.
//
// Every solve stops on a duality gap: with the residual E = A B - Y, the dual
// point Theta = -E / max(1, max_i ||A(:,i)' E||_q* / lambda) (q* the dual
// exponent: q/(q-1), the maximum norm's for q = 1, 1 for the maximum norm) is
// feasible, and P(B) - D(Theta), D(Theta) = <Y, Theta> - 1/2 ||Theta||_F^2,
// bounds how far P(B) is above the optimum. A solve answers with the point of
// smallest gap among those it checked, never one less certain, and Info tells
// that point's objective and gap. The gap at each point drives safe
// screening: a row whose dual norm stays below lambda by more than the gap
// allows is zero at the optimum and leaves the problem for good. The proximal
// steps take normprox's accurate general-q rule, so that the gap can fall to
// rounding at every q.
#include <cstdint>
#include <stdexcept>

#include "../normprox/normprox.h"
#include "../shared/hooks.h"

namespace multitask {

enum class Method {
  automatic,           // coordinateDescent for q == 2, proximalGradient otherwise
  proximalGradient,    // accelerated proximal gradient with restart, normprox as the prox
  coordinateDescent,   // cyclic block coordinate descent over the rows of B
};

enum class Reason {
  converged,       // gap <= tolerance * objective
  iterationLimit,  // maxIterations reached first
  stalled,         // the gap stopped falling: from iteration k, where it last
                   // halved, max(100, 2 k) iterations did not halve it again
  notFinite,       // the objective became NaN or infinite
};

// The method that `method` stands for at this q (automatic resolved).
Method methodFor(Method method, double q);

// A short lower-case phrase for a reason ("gap below tolerance", ...).
const char* describe(Reason reason);

// One gap evaluation, as the solver hands it to the progress sink.
struct Progress {
  std::int32_t pathIndex;     // which penalty of a path (0 for a single solve)
  std::int32_t iteration;     // iterations (passes, for coordinate descent) so far
  double objective;           // P(B) at the current B
  double gap;                 // duality gap at the current B (never below 0)
  std::int32_t nonzeroRows;   // rows of B that are not all zero
  std::int32_t screenedRows;  // rows proven zero at the optimum and removed
  double seconds;             // since the solve started
};

// Where progress goes: deliver is called after every gap evaluation, on the
// calling thread. A null deliver is silent.
struct ProgressSink {
  void (*deliver)(void* state, const Progress& progress);
  void* state;
};

struct Options {
  double tolerance = 1e-8;             // stop when gap <= tolerance * objective
  std::int32_t maxIterations = 10000;  // iterations, or passes over the rows
  Method method = Method::automatic;
  bool screening = true;               // gap-safe removal of rows proven zero
  const double* B0 = nullptr;          // d x T warm start; null starts from zero
  ProgressSink progress = {nullptr, nullptr};
  // Asked after every gap evaluation and every pass of coordinate descent;
  // true throws Interrupted. A host passes its Ctrl-C query here.
  hooks::InterruptQuery interrupt;
  // Where normprox's accurate general-q rule reports a row it could not solve.
  normprox::ReportSink reports = normprox::standardErrorSink();
};

struct Info {
  bool converged = false;
  Reason reason = Reason::iterationLimit;
  std::int32_t iterations = 0;
  double objective = 0;
  double gap = 0;
  std::int32_t nonzeroRows = 0;
  std::int32_t screenedRows = 0;
};

// The solve was stopped by Options::interrupt; B holds nothing usable.
struct Interrupted : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The smallest lambda for which B = 0 is optimal: max_i ||A(:,i)' Y||_q*.
double lambdaMax(const double* A, std::int32_t n, std::int32_t d, const double* Y, std::int32_t T,
                 double q);

// Solves for one lambda > 0 (infinity allowed: B = 0) and q >= 1 into B (d x T).
// options.B0 may be B itself. Throws std::invalid_argument for lambda or q
// outside those ranges, and std::bad_alloc when its scratch cannot be had:
// about n*d doubles for the working copy of the unscreened columns of A and a
// few d x T and n x T matrices, and Interrupted when options.interrupt asks
// to stop. Never throws for a solve that does not converge: info says why it
// stopped.
Info solve(double* B, const double* A, std::int32_t n, std::int32_t d, const double* Y,
           std::int32_t T, double lambda, double q, const Options& options);

// A path: K penalties (each > 0, in the order given, best decreasing) into
// the K consecutive d x T slices of B, each solve warm-started from the one
// before it (the first from options.B0). infos gets K entries; Progress's
// pathIndex says which penalty reports. An interruption ends the whole path
// (Interrupted): the slices from the stopped solve's on hold nothing usable.
void solvePath(double* B, Info* infos, const double* A, std::int32_t n, std::int32_t d,
               const double* Y, std::int32_t T, const double* lambdas, std::int32_t K, double q,
               const Options& options);

}  // namespace multitask
