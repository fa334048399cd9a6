// The host console of the fuzz targets: each report is formatted, as a host
// would format it, and dropped, since a fuzz run would print thousands.
#include "console.h"

#include <cstdarg>
#include <cstdio>

extern "C" int mexPrintf(const char* format, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return length;
}
