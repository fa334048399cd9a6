/*
 * Matches the inputs of one call to the entries of a Function's table and checks their values,
 * giving a Failure for the first thing that does not fit. One of readOctave and readPython has to
 * run first: it stores pointers to the inputs by table index and leaves their values unchecked.
 * The Call readers then take the table's default for an option that was not given, or pass the
 * stored Array to the free reader of the same name, which checks its type before its value.
 * Refusals about one parameter are built by refuseWith, those about the call as a whole by
 * Call::fail. A default-constructed Failure has an empty identifier and means success, and output
 * values are written only then.
 */
#include "calls.h"

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace calls {

namespace {

// Text that does not fit is cut at size - 1 characters and still NUL-terminated. The caller keeps
// ownership of the va_list and has to call va_end itself.
void formatInto(char* out, std::size_t size, const char* format, va_list arguments) {
  std::vsnprintf(out, size, format, arguments);
}

// Option names and choices are ASCII words.
bool equalIgnoringCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    // Setting bit 0x20 turns 'M' (0x4D) into 'm' (0x6D). The range test keeps other characters as
    // they are, as '[' would otherwise match '{'.
    const auto lowerA = static_cast<unsigned char>(*a | (*a >= 'A' && *a <= 'Z' ? 0x20 : 0));
    const auto lowerB = static_cast<unsigned char>(*b | (*b >= 'A' && *b <= 'Z' ? 0x20 : 0));
    if (lowerA != lowerB) return false;
  }
  // The loop also stops when one string is a prefix of the other, so both must be at their NUL
  // here: "Max" does not match "MaxIterations".
  return *a == *b;
}

// "A, B, C" into a fixed buffer, cut short if it does not fit.
void joinNames(char* out, std::size_t size, const char* const* names, int count) {
  std::size_t used = 0;
  out[0] = '\0';
  // snprintf returns the length it wanted to write, not what it wrote, so after a cut `used` can
  // reach or pass `size`. The test ends the loop before `size - used` could wrap around to a huge
  // unsigned value.
  for (int i = 0; i < count && used < size; ++i) {
    used += static_cast<std::size_t>(std::snprintf(out + used, size - used, i == 0 ? "%s" : ", %s", names[i]));
  }
}

void joinOptionNames(char* out, std::size_t size, const Function& function, Spelling spelling) {
  // The table may have at most Call::capacity options, the same bound that the arrays of Call rely
  // on.
  const char* names[Call::capacity];
  for (int i = 0; i < function.optionCount; ++i) names[i] = nameOf(function.options[i], spelling);
  joinNames(out, size, names, function.optionCount);
}

}  // namespace

// The identifier must not be empty, since an empty one makes the Failure read as success. It is
// cut to 63 characters, the message to 511.
Failure failure(Fault fault, const char* identifier, const char* format, ...) {
  Failure result;
  result.fault = fault;
  std::snprintf(result.identifier, sizeof result.identifier, "%s", identifier);
  va_list arguments;
  va_start(arguments, format);
  formatInto(result.message, sizeof result.message, format, arguments);
  va_end(arguments);
  return result;
}

ArrayText describe(const Array& array) {
  ArrayText result;
  result.text[0] = '\0';
  // An Array without a describe function gives an empty text, so messages can use the result
  // unconditionally.
  if (array.describe != nullptr) array.describe(array, result.text, sizeof result.text);
  return result;
}

NumberText formatNumber(double value) {
  NumberText result;
  if (std::isnan(value)) {
    std::snprintf(result.text, sizeof result.text, "NaN");
  } else if (std::isinf(value)) {
    std::snprintf(result.text, sizeof result.text, value > 0 ? "Inf" : "-Inf");
  } else {
    // Tries 15 digits first and stops once the text reads back as the same double: 0.1 stays
    // "0.1", while 0.1 + 0.2 fails at 15 and 16 digits and becomes "0.30000000000000004". 17
    // digits are enough for every IEEE double, so the last round needs no fallback.
    for (int digits = 15; digits <= 17; ++digits) {
      std::snprintf(result.text, sizeof result.text, "%.*g", digits, value);
      if (std::strtod(result.text, nullptr) == value) break;
    }
  }
  return result;
}

const char* nameOf(const Parameter& parameter, Spelling spelling) {
  return spelling == Spelling::python ? parameter.python : parameter.octave;
}

// Takes a va_list so that several variadic functions can share it; each of them starts and ends
// its own list.
Failure refuseWith(const Function& function, const Parameter& parameter, Spelling spelling, Fault fault,
                   const char* format, va_list arguments) {
  Failure result;
  result.fault = fault;
  const char* name = parameter.octave;
  // The identifier uses the Octave name in both spellings, so it is the same from every host. Its
  // first letter is raised to upper case: "tolerance" gives "invalidTolerance". The name must have
  // at least one character, because the rest is read from name + 1.
  std::snprintf(result.identifier, sizeof result.identifier, "%s:invalid%c%s", function.module,
                name[0] >= 'a' && name[0] <= 'z' ? name[0] - 'a' + 'A' : name[0], name + 1);
  // An option is recognised by its address, so the parameter must be a reference into the
  // function's own table. A copy of an option would be worded like a positional argument.
  const bool isOption = &parameter >= function.options && &parameter < function.options + function.optionCount;
  const int prefix = isOption && spelling == Spelling::octave
                         ? std::snprintf(result.message, sizeof result.message, "option '%s' ", name)
                         : std::snprintf(result.message, sizeof result.message, "%s ", nameOf(parameter, spelling));
  // The text continues right after the name, over its NUL. This relies on parameter names being
  // much shorter than the message buffer, since `prefix` is used as an offset.
  formatInto(result.message + prefix, sizeof result.message - static_cast<std::size_t>(prefix), format, arguments);
  return result;
}

Failure refuse(const Function& function, const Parameter& parameter, Spelling spelling, Fault fault,
               const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  Failure result = refuseWith(function, parameter, spelling, fault, format, arguments);
  va_end(arguments);
  return result;
}

// A macro and not a function, because va_start has to be used in the function that has the "..."
// itself. It expects a last named parameter called `format` and supplies the whole body, including
// the return.
#define CALLS_REFUSE(parameter, fault)                                                         \
  va_list arguments;                                                                           \
  va_start(arguments, format);                                                                 \
  Failure result = refuseWith(function_, parameter, spelling_, fault, format, arguments);      \
  va_end(arguments);                                                                           \
  return result

Failure Call::refuseOption(int option, const char* format, ...) const {
  CALLS_REFUSE(function_.options[option], Fault::value);
}
Failure Call::refusePositional(int index, const char* format, ...) const {
  CALLS_REFUSE(function_.positional[index], Fault::value);
}
Failure Call::refuseOptionType(int option, const char* format, ...) const {
  CALLS_REFUSE(function_.options[option], Fault::type);
}
Failure Call::refusePositionalType(int index, const char* format, ...) const {
  CALLS_REFUSE(function_.positional[index], Fault::type);
}
#undef CALLS_REFUSE

// For failures that belong to no single parameter: the message is the formatted text alone, with
// no name put before it.
Failure Call::fail(Fault fault, const char* reason, const char* format, ...) const {
  Failure result;
  result.fault = fault;
  identifierOf(result.identifier, sizeof result.identifier, reason);
  va_list arguments;
  va_start(arguments, format);
  formatInto(result.message, sizeof result.message, format, arguments);
  va_end(arguments);
  return result;
}

void Call::identifierOf(char* out, std::size_t size, const char* reason) const {
  std::snprintf(out, size, "%s:%s", function_.module, reason);
}

// Checks run from the count of inputs to the single names, and the first failure ends the reading.
// Pairs before the faulty one are already stored by then, so a Call whose reading failed is not to
// be read from.
Failure Call::readOctave(const Array* arguments, int count, int outputs) {
  const Function& f = function_;
  // Must come before the loop that stores the required inputs, which reads positionalCount
  // elements of `arguments`.
  if (count < f.positionalCount) {
    char names[128];
    const char* list[capacity];
    for (int i = 0; i < f.positionalCount; ++i) list[i] = f.positional[i].octave;
    joinNames(names, sizeof names, list, f.positionalCount);
    char optional[64] = "";
    std::size_t used = 0;
    for (int i = 0; i < f.optionalCount && used < sizeof optional; ++i) {
      used += static_cast<std::size_t>(std::snprintf(optional + used, sizeof optional - used, " and an optional %s",
                                                     f.positional[f.positionalCount + i].octave));
    }
    return fail(Fault::value, "wrongInputCount", "expected %d inputs (%s)%s, got %d", f.positionalCount, names,
                optional, count);
  }
  if (outputs > f.maxOutputs) {
    return fail(Fault::value, "tooManyOutputs", "returns at most %d outputs (%s); %d outputs requested", f.maxOutputs,
                f.outputs, outputs);
  }
  for (int i = 0; i < f.positionalCount; ++i) positional_[i] = &arguments[i];
  int taken = f.positionalCount;
  // With two required arguments, one optional one and the inputs (a, b, 3, 'Name', v), `taken`
  // goes from 2 to 3 and the pairs start at 'Name'. Without the 3, the text stops the loop at once
  // and the optional entry stays null.
  for (int i = 0; i < f.optionalCount && taken < count && arguments[taken].type != Array::Type::text; ++i) {
    positional_[f.positionalCount + i] = &arguments[taken++];
  }
  const Array* pairs = arguments + taken;
  const int pairCount = count - taken;
  // Counted from 1, as users count their inputs; only messages use it.
  const int firstPosition = taken + 1;
  // An even count guarantees that each name at `pair` has a value at `pair + 1`, which the loop
  // below reads without a further test.
  if (pairCount % 2 != 0) {
    return fail(Fault::value, "invalidOption",
                "options come in name-value pairs, got an odd number (%d) of inputs from input %d on", pairCount,
                firstPosition);
  }
  for (int pair = 0; pair < pairCount; pair += 2) {
    const Array& name = pairs[pair];
    // Also guarantees that name.text is not null before it is compared and printed.
    if (!name.isCharRow()) {
      return fail(Fault::value, "invalidOption", "input %d must be an option name (a character row vector), got %s",
                  firstPosition + pair, describe(name).text);
    }
    int option = 0;
    while (option < f.optionCount && !equalIgnoringCase(name.text, f.options[option].octave)) ++option;
    if (option == f.optionCount) {
      if (f.optionCount == 0) {
        return fail(Fault::value, "unknownOption", "unknown option '%s' (input %d): %s takes no options", name.text,
                    firstPosition + pair, f.module);
      }
      char known[256];
      joinOptionNames(known, sizeof known, f, spelling_);
      return fail(Fault::value, "unknownOption", "unknown option '%s' (input %d); the options are %s", name.text,
                  firstPosition + pair, known);
    }
    // Only the pointer is kept, so a later pair of the same name simply replaces it, and a wrong
    // value is reported when the option is read.
    options_[option] = &pairs[pair + 1];
  }
  return {};
}

// No count of positional arguments is passed: `positional` must hold at least positionalCount
// elements.
Failure Call::readPython(const Array* positional, const char* const* keywords, const Array* values,
                         int keywordCount) {
  const Function& f = function_;
  for (int i = 0; i < f.positionalCount; ++i) positional_[i] = &positional[i];
  for (int k = 0; k < keywordCount; ++k) {
    // Optional positional arguments are looked up before the options, so a name found in both
    // tables goes to the positional one. They are stored after the required ones, at
    // positionalCount + optional.
    int optional = 0;
    while (optional < f.optionalCount && std::strcmp(keywords[k], f.positional[f.positionalCount + optional].python) != 0) {
      ++optional;
    }
    if (optional < f.optionalCount) {
      positional_[f.positionalCount + optional] = &values[k];
      continue;
    }
    int option = 0;
    while (option < f.optionCount && std::strcmp(keywords[k], f.options[option].python) != 0) ++option;
    if (option == f.optionCount) {
      char known[256];
      joinOptionNames(known, sizeof known, f, spelling_);
      // Uses Fault::type because Python raises TypeError for a keyword that a function does not
      // know; the Octave reader uses Fault::value for an unknown option.
      return fail(Fault::type, "unknownOption", "unknown keyword '%s'; the keywords are %s", keywords[k], known);
    }
    options_[option] = &values[k];
  }
  return {};
}

Failure readReal(double* value, const Call& call, const Parameter& parameter, const Array& array) {
  const Spelling spelling = call.spelling();
  // Logical scalars are refused too, since isRealNumericScalar asks for the numeric type.
  if (!array.isRealNumericScalar()) {
    return refuse(call.function(), parameter, spelling, Fault::type, "must be a real numeric scalar, got %s",
                  describe(array).text);
  }
  const double number = array.scalar;
  // The range is written as a negated "inside" test so that NaN, for which both comparisons are
  // false, is refused. Parameters of other kinds skip it, as their minimum and maximum may just be
  // the zeros a Parameter starts with.
  if (parameter.kind == Kind::real && !(number >= parameter.minimum && number <= parameter.maximum)) {
    // With no upper limit, only values below the minimum or NaN get here, so the message leaves
    // the maximum out. The temporaries of formatNumber last until the end of the full return
    // expression, after refuse has copied their text.
    if (parameter.maximum == INFINITY) {
      return refuse(call.function(), parameter, spelling, Fault::value, "must be at least %s, got %s",
                    formatNumber(parameter.minimum).text, formatNumber(number).text);
    }
    // Here infinity is above the maximum and refused, hence the word "finite" in place of printing
    // DBL_MAX.
    if (parameter.maximum == DBL_MAX) {
      return refuse(call.function(), parameter, spelling, Fault::value, "must be a finite value of at least %s, got %s",
                    formatNumber(parameter.minimum).text, formatNumber(number).text);
    }
    return refuse(call.function(), parameter, spelling, Fault::value, "must be from %s to %s, got %s",
                  formatNumber(parameter.minimum).text, formatNumber(parameter.maximum).text,
                  formatNumber(number).text);
  }
  *value = number;
  return {};
}

Failure readCount(std::uint64_t* value, const Call& call, const Parameter& parameter, const Array& array) {
  const Spelling spelling = call.spelling();
  if (!array.isRealNumericScalar()) {
    return refuse(call.function(), parameter, spelling, Fault::type, "must be a non-negative integer scalar, got %s",
                  describe(array).text);
  }
  const double number = array.scalar;
  // The range test refuses NaN, and comparing with floor refuses fractions: 2.5 differs from 2.
  // Both must precede the cast below, which is undefined for doubles outside the range of
  // uint64_t; the table's minimum therefore has to be 0 or more.
  if (!(number >= parameter.minimum && number <= parameter.maximum) || number != std::floor(number)) {
    return refuse(call.function(), parameter, spelling, Fault::value, "must be an integer from %s to %s, got %s",
                  formatNumber(parameter.minimum).text, formatNumber(parameter.maximum).text,
                  formatNumber(number).text);
  }
  *value = static_cast<std::uint64_t>(number);
  return {};
}

Failure readFlag(bool* value, const Call& call, const Parameter& parameter, const Array& array) {
  const Spelling spelling = call.spelling();
  // Logical values need their own test, because isRealNumericScalar accepts only the numeric type.
  const bool logicalScalar = array.type == Array::Type::logical && !array.isSparse && array.count == 1;
  // One text serves both a wrong type and a wrong number; the first fills %s with the array's
  // description, the second with the number.
  const char* expected = spelling == Spelling::python ? "must be True or False (a bool, or 0 or 1), got %s"
                                                      : "must be true or false (a logical scalar, or 0 or 1), got %s";
  if (!logicalScalar && !array.isRealNumericScalar()) {
    return refuse(call.function(), parameter, spelling, Fault::type, expected, describe(array).text);
  }
  // Read for logical input as well, so a host has to fill `scalar` for logicals and not only
  // `logicals`.
  const double number = array.scalar;
  // NaN differs from both numbers and is refused; -0.0 equals 0.0 and reads as false.
  if (number != 0.0 && number != 1.0) {
    return refuse(call.function(), parameter, spelling, Fault::value, expected, formatNumber(number).text);
  }
  *value = number == 1.0;
  return {};
}

Failure readChoice(int* value, const Call& call, const Parameter& parameter, const Array& array) {
  const Spelling spelling = call.spelling();
  // Built before the type check since both refusals list the choices.
  char known[256];
  joinNames(known, sizeof known, parameter.choices, parameter.choiceCount);
  if (!array.isCharRow()) {
    return refuse(call.function(), parameter, spelling, Fault::type, "must be one of %s, got %s", known,
                  describe(array).text);
  }
  // The result is the index into `choices`, the same form in which byDefault gives the default. If
  // two choices differ only in case, the first one wins.
  for (int i = 0; i < parameter.choiceCount; ++i) {
    if (equalIgnoringCase(array.text, parameter.choices[i])) {
      *value = i;
      return {};
    }
  }
  return refuse(call.function(), parameter, spelling, Fault::value, "must be one of %s, got '%s'", known, array.text);
}

// The default is returned as the table has it, without a range check, so it may lie outside
// [minimum, maximum] to mark an option that was not given.
Failure Call::readReal(int option, double* value) const {
  const Parameter& parameter = function_.options[option];
  if (!given(option)) {
    *value = parameter.byDefault;
    return {};
  }
  // The qualification is needed: inside the class, a plain readReal finds only the member
  // function.
  return calls::readReal(value, *this, parameter, *options_[option]);
}

Failure Call::readCount(int option, std::uint64_t* value) const {
  const Parameter& parameter = function_.options[option];
  // The default is cast without the checks given values go through, so the table must hold a
  // non-negative whole number here.
  if (!given(option)) {
    *value = static_cast<std::uint64_t>(parameter.byDefault);
    return {};
  }
  return calls::readCount(value, *this, parameter, *options_[option]);
}

Failure Call::readFlag(int option, bool* value) const {
  const Parameter& parameter = function_.options[option];
  // Any nonzero default counts as true, while a given value has to be exactly 0 or 1.
  if (!given(option)) {
    *value = parameter.byDefault != 0.0;
    return {};
  }
  return calls::readFlag(value, *this, parameter, *options_[option]);
}

Failure Call::readChoice(int option, int* value) const {
  const Parameter& parameter = function_.options[option];
  if (!given(option)) {
    *value = static_cast<int>(parameter.byDefault);
    return {};
  }
  return calls::readChoice(value, *this, parameter, *options_[option]);
}

// There is no default for positional arguments: the stored pointer is dereferenced directly. For
// an optional one, callers have to ask givenPositional first.
Failure Call::readPositionalReal(int index, double* value) const {
  return calls::readReal(value, *this, function_.positional[index], *positional_[index]);
}

}  // namespace calls
