#include "host.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace host {

Failure failure(const char* identifier, const char* format, ...) {
  Failure result;
  std::snprintf(result.identifier, sizeof result.identifier, "%s", identifier);
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(result.message, sizeof result.message, format, arguments);
  va_end(arguments);
  return result;
}

void raise(const Failure& failure) { mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message); }

bool isRealDenseDouble(const mxArray* array) {
  return mxIsDouble(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

bool isRealDenseNumeric(const mxArray* array) {
  return mxIsNumeric(array) && !mxIsComplex(array) && !mxIsSparse(array);
}

bool isMatrix(const mxArray* array) { return mxGetNumberOfDimensions(array) == 2; }

std::uint64_t elementCount(const mxArray* array) { return mxGetNumberOfElements(array); }
std::uint64_t rowCount(const mxArray* array) { return mxGetM(array); }
std::uint64_t columnCount(const mxArray* array) { return mxGetN(array); }

}  // namespace host
