/*
 * Turns a gateway's host arrays into plain C++ values, or into a refusal that carries a module
 * identifier and a message naming the argument. The free readers check class and shape before they
 * use a value, and build their refusals with refuse(), quoting what arrived through
 * describeArray() or formatNumber(). Options::parse() must run before the member readers: it only
 * stores a pointer to the value of each recognised name, and those readers later hand the pointers
 * to the free readers. The input arrays must therefore outlive the use of the Options object. An
 * empty Failure means success.
 */
#include "options.h"

#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace host {

ArrayText describeArray(const mxArray* array) {
  ArrayText result;
  char dims[48] = "";
  std::size_t used = 0;
  const mwSize dimensionCount = mxGetNumberOfDimensions(array);
  const mwSize* dimensions = mxGetDimensions(array);
  // snprintf returns the length it wanted to write, so `used` can pass the end of the buffer. The
  // loop test then stops before `sizeof dims - used` could wrap around to a huge size.
  for (mwSize d = 0; d < dimensionCount && used < sizeof dims; ++d) {
    used += static_cast<std::size_t>(std::snprintf(dims + used, sizeof dims - used, d == 0 ? "%zu" : "x%zu",
                                                   static_cast<std::size_t>(dimensions[d])));
  }
  // Complex is tested first, so an array that is both complex and sparse is described as complex
  // only.
  const char* kind = mxIsComplex(array) ? "complex " : mxIsSparse(array) ? "sparse " : "";
  std::snprintf(result.text, sizeof result.text, "a %s%s %s array", kind, dims, mxGetClassName(array));
  return result;
}

namespace {

bool isRealNumericScalar(const mxArray* array) { return isRealDenseNumeric(array) && elementCount(array) == 1; }

// An empty '' is 0x0 in the host, so it has no row and does not pass.
bool isCharRow(const mxArray* array) { return mxIsChar(array) && isMatrix(array) && rowCount(array) == 1; }

// Option names and choices are ASCII words.
bool equalIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    // Setting bit 0x20 lowers an ASCII capital: 'Q' (0x51) becomes 'q' (0x71). The range test is
    // needed because setting the bit on every character would make '[' equal to '{'.
    const auto lowerA = static_cast<unsigned char>(*a | (*a >= 'A' && *a <= 'Z' ? 0x20 : 0));
    const auto lowerB = static_cast<unsigned char>(*b | (*b >= 'A' && *b <= 'Z' ? 0x20 : 0));
    if (lowerA != lowerB) return false;
  }
  // At least one text has ended here, and they are equal only if both have: "tol" does not match
  // "tolerance".
  return *a == *b;
}

// "A, B, C" into a fixed buffer, cut short if it does not fit.
void joinNames(char* out, std::size_t size, const char* const* names, int count) {
  std::size_t used = 0;
  out[0] = '\0';
  for (int i = 0; i < count && used < size; ++i) {
    used += static_cast<std::size_t>(std::snprintf(out + used, size - used, i == 0 ? "%s" : ", %s", names[i]));
  }
}

}  // namespace

NumberText formatNumber(double value) {
  NumberText result;
  if (std::isnan(value)) {
    std::snprintf(result.text, sizeof result.text, "NaN");
  } else if (std::isinf(value)) {
    std::snprintf(result.text, sizeof result.text, value > 0 ? "Inf" : "-Inf");
  } else {
    // Tries 15 digits first, so 0.1 prints as "0.1"; 1/3 needs 16 digits and 0.1 + 0.2 needs 17.
    // Every finite double reads back exactly from 17 digits, so the loop leaves a faithful text.
    for (int digits = 15; digits <= 17; ++digits) {
      std::snprintf(result.text, sizeof result.text, "%.*g", digits, value);
      if (std::strtod(result.text, nullptr) == value) break;
    }
  }
  return result;
}

// Only the first letter of the name is raised for the identifier, and only if it is a lower-case
// ASCII letter: tol gives invalidTol, while the message keeps the name as spelled. The name must
// not be empty, since the rest is read from its second character.
Failure refuse(const Argument& argument, const char* format, ...) {
  Failure result;
  std::snprintf(result.identifier, sizeof result.identifier, "%s:invalid%c%s", argument.module,
                argument.name[0] >= 'a' && argument.name[0] <= 'z' ? argument.name[0] - 'a' + 'A' : argument.name[0],
                argument.name + 1);
  const int prefix = argument.isOption
                         ? std::snprintf(result.message, sizeof result.message, "option '%s' ", argument.name)
                         : std::snprintf(result.message, sizeof result.message, "%s ", argument.name);
  va_list arguments;
  va_start(arguments, format);
  // Writing starts on the terminator of the prefix, which joins the two parts into one message.
  std::vsnprintf(result.message + prefix, sizeof result.message - static_cast<std::size_t>(prefix), format,
                 arguments);
  va_end(arguments);
  return result;
}

Failure readReal(double* value, const Argument& argument, const mxArray* array) {
  if (!isRealNumericScalar(array)) {
    return refuse(argument, "must be a real numeric scalar, got %s", describeArray(array).text);
  }
  *value = mxGetScalar(array);
  return {};
}

Failure readCount(std::uint64_t* value, const Argument& argument, const mxArray* array, std::uint64_t maximum) {
  if (!isRealNumericScalar(array)) {
    return refuse(argument, "must be a non-negative integer scalar, got %s", describeArray(array).text);
  }
  const double number = mxGetScalar(array);
  // The range test is written as a negated acceptance so that NaN, which fails every comparison,
  // is refused too. It also has to come before the cast below, which is undefined for a double
  // outside the integer's range.
  if (!(number >= 0.0 && number <= static_cast<double>(maximum)) || number != std::floor(number)) {
    return refuse(argument, "must be an integer from 0 to %" PRIu64 ", got %s", maximum, formatNumber(number).text);
  }
  *value = static_cast<std::uint64_t>(number);
  return {};
}

Failure readFlag(bool* value, const Argument& argument, const mxArray* array) {
  const bool logicalScalar = mxIsLogical(array) && !mxIsSparse(array) && elementCount(array) == 1;
  if (!logicalScalar && !isRealNumericScalar(array)) {
    return refuse(argument, "must be true or false (a logical scalar, or 0 or 1), got %s", describeArray(array).text);
  }
  const double number = mxGetScalar(array);
  // NaN differs from both 0 and 1, so it is refused here as well.
  if (number != 0.0 && number != 1.0) {
    return refuse(argument, "must be true or false (a logical scalar, or 0 or 1), got %s", formatNumber(number).text);
  }
  *value = number == 1.0;
  return {};
}

Failure readChoice(int* value, const Argument& argument, const mxArray* array, const char* const* choices,
                   int choiceCount) {
  char known[256];
  // Built before any check because both refusals below quote the list.
  joinNames(known, sizeof known, choices, choiceCount);
  if (!isCharRow(array)) {
    return refuse(argument, "must be one of %s, got %s", known, describeArray(array).text);
  }
  char text[64];
  mxGetString(array, text, sizeof text);
  for (int i = 0; i < choiceCount; ++i) {
    if (equalIgnoringCase(text, choices[i])) {
      *value = i;
      return {};
    }
  }
  return refuse(argument, "must be one of %s, got '%s'", known, text);
}

Failure readMatrix(const double** values, const Argument& argument, const mxArray* array, std::uint64_t rows,
                   std::uint64_t columns) {
  // The shape must match exactly: where 2x3 is expected, a 3x2 array is refused rather than
  // transposed.
  if (!isRealDenseDouble(array) || !isMatrix(array) || rowCount(array) != rows || columnCount(array) != columns) {
    return refuse(argument, "must be a real, dense %" PRIu64 "x%" PRIu64 " double matrix, got %s", rows, columns,
                  describeArray(array).text);
  }
  *values = mxGetPr(array);
  return {};
}

Options::Options(const char* module, const char* const* names, int nameCount)
    : module_(module), names_(names), nameCount_(nameCount) {}

// Looks at names only; a value of the wrong type is found later, when its option is read. Input
// numbers in messages count from firstPosition: with 4 for the first name, the second name (pair =
// 2) is reported as input 6.
Failure Options::parse(const mxArray* const* arguments, int count, int firstPosition) {
  char invalid[64];
  std::snprintf(invalid, sizeof invalid, "%s:invalidOption", module_);
  // An even count also guarantees that arguments[pair + 1] exists for every name in the loop
  // below.
  if (count % 2 != 0) {
    return failure(invalid, "options come in name-value pairs, got an odd number (%d) of inputs from input %d on", count,
                   firstPosition);
  }
  for (int pair = 0; pair < count; pair += 2) {
    const mxArray* name = arguments[pair];
    if (!isCharRow(name)) {
      return failure(invalid, "input %d must be an option name (a character row vector), got %s",
                     firstPosition + pair, describeArray(name).text);
    }
    char text[64];
    mxGetString(name, text, sizeof text);
    int option = 0;
    while (option < nameCount_ && !equalIgnoringCase(text, names_[option])) ++option;
    if (option == nameCount_) {
      char unknown[64];
      std::snprintf(unknown, sizeof unknown, "%s:unknownOption", module_);
      // With no known names the list would be empty, so the message says so in words instead.
      if (nameCount_ == 0) {
        return failure(unknown, "unknown option '%s' (input %d): %s takes no options", text, firstPosition + pair,
                       module_);
      }
      char known[256];
      joinNames(known, sizeof known, names_, nameCount_);
      return failure(unknown, "unknown option '%s' (input %d); the options are %s", text, firstPosition + pair,
                     known);
    }
    // This pointer is also the only mark that the option was given, since given() compares it with
    // nullptr.
    values_[option] = arguments[pair + 1];
  }
  return {};
}

// The host:: qualifier is needed here and in the readers below: inside the class the member's name
// hides the free function's. An option that was not given counts as success.
Failure Options::readReal(int option, double* value) const {
  return given(option) ? host::readReal(value, argument(option), values_[option]) : Failure{};
}

Failure Options::readCount(int option, std::uint64_t* value, std::uint64_t maximum) const {
  return given(option) ? host::readCount(value, argument(option), values_[option], maximum) : Failure{};
}

Failure Options::readFlag(int option, bool* value) const {
  return given(option) ? host::readFlag(value, argument(option), values_[option]) : Failure{};
}

Failure Options::readChoice(int option, int* value, const char* const* choices, int choiceCount) const {
  return given(option) ? host::readChoice(value, argument(option), values_[option], choices, choiceCount)
                       : Failure{};
}

Failure Options::readMatrix(int option, const double** values, std::uint64_t rows, std::uint64_t columns) const {
  return given(option) ? host::readMatrix(values, argument(option), values_[option], rows, columns) : Failure{};
}

}  // namespace host
