#pragma once
// Reading an entry's arguments: typed readers that refuse a malformed value
// with `<module>:invalid<Name>`, and the parser of the trailing name-value
// pairs that every entry shares (`normprox(V, rho, q, 'Name', value)`).
//
// Nothing here takes heap memory: a refusal is a host::Failure in fixed
// storage, and a parsed option is a pointer to the caller's own input array.
#include <cstdint>

#include "host.h"

namespace host {

// An argument as the user knows it: the module that refuses it (the first half
// of the identifier) and its name, which is the second half after "invalid"
// with its first letter made upper case (q gives normprox:invalidQ). An option
// is named "option 'Name'" in messages, a positional argument by its name.
struct Argument {
  const char* module;
  const char* name;
  bool isOption = false;
};

// A number as MATLAB users write it, for messages: NaN, Inf, -Inf, or the
// fewest digits (15 to 17) that read back as the same double.
struct NumberText {
  char text[32];
};
NumberText formatNumber(double value);

// What an array is, for messages: "a 1x2 double array", "a complex 3x3
// single array", "a sparse 2x2 double array".
struct ArrayText {
  char text[96];
};
ArrayText describeArray(const mxArray* array);

// A failure `<module>:invalid<Name>` whose message starts with the argument's
// name followed by the formatted text ("q must be ...").
Failure refuse(const Argument& argument, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Each reader fills *value only when it accepts the array.
// A real scalar of any numeric class (double, single, an integer class); NaN
// and infinities included: the caller refuses what its argument cannot take.
Failure readReal(double* value, const Argument& argument, const mxArray* array);
// An integer value from 0 to `maximum` (at most 2^53, so that it is exact as a
// double) in a real scalar of any numeric class.
Failure readCount(std::uint64_t* value, const Argument& argument, const mxArray* array, std::uint64_t maximum);
// A logical scalar, or a numeric scalar that is 0 or 1.
Failure readFlag(bool* value, const Argument& argument, const mxArray* array);
// A character row vector equal, ignoring case, to one of `choices`: *value is
// its index in the list.
Failure readChoice(int* value, const Argument& argument, const mxArray* array, const char* const* choices,
                   int choiceCount);
// A real, dense double matrix of exactly `rows` x `columns`: *values points at
// its elements, column-major.
Failure readMatrix(const double** values, const Argument& argument, const mxArray* array, std::uint64_t rows,
                   std::uint64_t columns);

// The trailing name-value pairs of a call, matched against the names that the
// entry knows. Names are matched ignoring case, as MATLAB's own functions do,
// and a name given more than once takes its last value, as in MATLAB.
class Options {
 public:
  static constexpr int capacity = 16;

  // `names` (at most `capacity`, static storage) are the documented spellings;
  // an option is then referred to by its index in that list.
  Options(const char* module, const char* const* names, int nameCount);

  // Reads arguments[0 .. count): an odd count or a name that is not a
  // character row vector is refused with `<module>:invalidOption`, a name
  // not in the list with `<module>:unknownOption`, whose message lists the
  // known names. `firstPosition` is the 1-based input number of arguments[0],
  // for the messages. No pairs at all is always accepted.
  Failure parse(const mxArray* const* arguments, int count, int firstPosition);

  bool given(int option) const { return values_[option] != nullptr; }
  // The value given for the option, or nullptr.
  const mxArray* value(int option) const { return values_[option]; }

  // Readers as above for a given option; one that was not given leaves *value
  // as it is, so the caller sets the default first.
  Failure readReal(int option, double* value) const;
  Failure readCount(int option, std::uint64_t* value, std::uint64_t maximum) const;
  Failure readFlag(int option, bool* value) const;
  Failure readChoice(int option, int* value, const char* const* choices, int choiceCount) const;
  Failure readMatrix(int option, const double** values, std::uint64_t rows, std::uint64_t columns) const;

 private:
  Argument argument(int option) const { return {module_, names_[option], true}; }

  const char* module_;
  const char* const* names_;
  int nameCount_;
  const mxArray* values_[capacity] = {};
};

}  // namespace host
