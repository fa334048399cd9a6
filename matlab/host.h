#pragma once
// The one header through which the MEX entries reach their host: the host's own
// array and error operations (mex.h of Octave, of MATLAB or of the stand-in,
// chosen by the include path of the build) and the checks that every entry
// needs to refuse a bad call.
#include <cstdint>

#include "mex.h"

// The module's only export; everything else in a module stays hidden.
#define HOST_ENTRY extern "C" __attribute__((visibility("default")))

namespace host {

// Sizes at or above this do not fit the kernels' 32-bit counts.
constexpr std::uint64_t sizeLimit = std::uint64_t{1} << 31;

// A refused or failed call, kept in fixed storage: an entry raises it from its
// outermost scope, where no heap memory is owned, because a host error does not
// return and need not run destructors.
struct Failure {
  char identifier[64] = "";
  char message[512] = "";
  explicit operator bool() const { return identifier[0] != '\0'; }
};

Failure failure(const char* identifier, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Hands the failure to the host as an error with its identifier; does not return.
void raise(const Failure& failure);

// A real, dense (not sparse) array of class double.
bool isRealDenseDouble(const mxArray* array);
// A real, dense array of a numeric class (double, single or an integer class).
bool isRealDenseNumeric(const mxArray* array);
// A two-dimensional array.
bool isMatrix(const mxArray* array);

std::uint64_t elementCount(const mxArray* array);
std::uint64_t rowCount(const mxArray* array);
std::uint64_t columnCount(const mxArray* array);

// Whether the user has asked the running call to stop (Ctrl-C), for entries
// and kernels that check between rows or sweeps. A true answer consumes the
// request: the caller stops, releases what it holds and raises
// `<module>:interrupted`, and the session goes on. Octave: its pending-signal
// flag, handled as Octave's own loops handle it, so that other signals (a
// child process ending) are dealt with and answer false. MATLAB: its interrupt
// query, utIsInterruptPending from libut. The stand-in: a request set by the
// test. Cost: one load when nothing is pending.
bool interruptRequested();

}  // namespace host
