// The host console for plain C++ programs that call the kernels directly: their
// failure reports go to standard output. A program that defines its own
// mexPrintf (see console.h) takes precedence, since this is linked from a
// static library only when the symbol is otherwise missing.
#include "console.h"

#include <cstdarg>
#include <cstdio>

extern "C" int mexPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int length = std::vprintf(format, arguments);
  va_end(arguments);
  return length;
}
