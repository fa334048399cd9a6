#pragma once
// The call layer: what every host (the Octave and MATLAB gateways, the Python
// binding, a C++ caller) shares about a call of a function. Each function
// describes its arguments once, in one table of Parameters (the names each host
// spells them with, the identifier of their refusal, their range and default),
// and checks a call against it once, in C++. A host only converts its own
// values into Arrays, calls the check, runs the function, and turns a Failure
// into its own error.
//
// Nothing here takes heap memory: a Failure is fixed storage, so that a host
// whose errors do not return (MEX) can raise it from its outermost scope.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace calls {

// Sizes at or above this do not fit the kernels' 32-bit counts.
constexpr std::uint64_t sizeLimit = std::uint64_t{1} << 31;

// The spelling a host gives argument names in: Octave/MATLAB ("MaxIterations")
// or Python ("max_iterations").
enum class Spelling { octave, python };

// What kind of failure a refusal is, for hosts that tell them apart (Python:
// TypeError, ValueError, MemoryError).
enum class Fault { type, value, memory, failed };

// A refused or failed call: `identifier` is `module:reason`, `message` names
// the argument and what was expected.
struct Failure {
  char identifier[64] = "";
  char message[512] = "";
  Fault fault = Fault::value;
  explicit operator bool() const { return identifier[0] != '\0'; }
};

Failure failure(Fault fault, const char* identifier, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// One argument as its host hands it over, described without the host's types.
// Numeric data is read only through `doubles` (real, dense, class double,
// column-major); a host with other classes either converts them first (Python)
// or leaves `doubles` null so that the checks refuse them (Octave).
struct Array {
  enum class Type { numeric, logical, text, cell, other };
  Type type = Type::other;
  bool isDouble = false;
  bool isComplex = false;
  bool isSparse = false;
  static constexpr int maxDimensions = 8;
  // 2 or more from Octave; 1 for a vector of no orientation (Python's 1-D
  // arrays, whose one dimension is rows()). Dimensions beyond maxDimensions
  // are not kept.
  int dimensionCount = 2;
  std::uint64_t dimensions[maxDimensions] = {0, 1};
  std::uint64_t count = 0;          // elements
  const double* doubles = nullptr;  // real dense double data (null when empty)
  const unsigned char* logicals = nullptr;  // logical data, 0 or 1
  const char* text = nullptr;       // a character row, NUL-terminated
  const Array* cells = nullptr;     // a cell array's elements, `count` of them
  // The first element as a double, for a real scalar of any numeric or logical class.
  double scalar = 0.0;
  // Writes what the array is, as the host's users know it ("a 1x2 double
  // array", "a float32 array of shape (2, 3)"), for messages.
  void (*describe)(const Array& array, char* out, std::size_t size) = nullptr;
  const void* handle = nullptr;  // the host's own object, for describe

  std::uint64_t rows() const { return dimensions[0]; }
  std::uint64_t columns() const { return dimensions[1]; }
  bool isMatrix() const { return dimensionCount == 2; }
  bool isRealDense() const { return !isComplex && !isSparse; }
  bool isRealDenseDouble() const { return type == Type::numeric && isDouble && isRealDense(); }
  bool isRealNumericScalar() const { return type == Type::numeric && isRealDense() && count == 1; }
  bool isCharRow() const { return type == Type::text && isMatrix() && rows() == 1 && text != nullptr; }
  bool isVector() const { return dimensionCount == 1 || (isMatrix() && (rows() == 1 || columns() == 1)); }
};

struct ArrayText {
  char text[96];
};
ArrayText describe(const Array& array);

// A number as MATLAB users write it, for messages: NaN, Inf, -Inf, or the
// fewest digits (15 to 17) that read back as the same double.
struct NumberText {
  char text[32];
};
NumberText formatNumber(double value);

// The kinds of value a parameter takes; the checks that need more (shapes that
// depend on other arguments, symmetry) are the function's own.
enum class Kind {
  real,    // a real scalar of any numeric class, in [minimum, maximum] (DBL_MAX: finite)
  count,   // an integer in [minimum, maximum] (at most 2^53) in a real scalar
  flag,    // true or false: a logical scalar, or 0 or 1
  choice,  // one of `choices`, matched ignoring case
  array,   // anything else: checked by the function
};

// One argument of a function: positional (the first ones of its table, in
// order) or an option (name-value pair in Octave, keyword in Python).
struct Parameter {
  const char* octave;  // "MaxIterations"; also the name in identifiers
  const char* python;  // "max_iterations"
  Kind kind = Kind::array;
  double minimum = 0.0;
  double maximum = 0.0;
  double byDefault = 0.0;  // for real, count, flag (0 or 1) and choice (its index)
  const char* const* choices = nullptr;
  int choiceCount = 0;
};

// A function as the hosts call it: its module name (the first half of every
// identifier), its positional arguments and its options.
struct Function {
  const char* module;
  const Parameter* positional;  // the required ones, then the optional ones
  int positionalCount;          // required
  const Parameter* options;
  int optionCount;
  const char* outputs;  // for messages: "X, W and info"
  int maxOutputs;
  // Positional arguments after the required ones that a call may give: in
  // Octave each is taken when the next input is not text (text starts the
  // options); in Python they are keywords.
  int optionalCount = 0;
};

// The parameter's name in the host's spelling.
const char* nameOf(const Parameter& parameter, Spelling spelling);

// `<module>:invalid<Name>` for the parameter, with a message that starts with
// its name in the host's spelling ("option 'MaxIterations' must ...", or
// "max_iterations must ..." from Python) followed by the formatted text.
Failure refuse(const Function& function, const Parameter& parameter, Spelling spelling, Fault fault,
               const char* format, ...) __attribute__((format(printf, 5, 6)));
Failure refuseWith(const Function& function, const Parameter& parameter, Spelling spelling, Fault fault,
                   const char* format, va_list arguments);

// The arguments of one call: the positional ones in order, then the options
// that were given, each by its index in Function::options. A host fills it
// from its call with one of the readers below; the checks then read values by
// parameter. Holds pointers to the host's Arrays, which outlive the check.
class Call {
 public:
  static constexpr int capacity = 24;

  Call(const Function& function, Spelling spelling) : function_(function), spelling_(spelling) {}

  const Function& function() const { return function_; }
  Spelling spelling() const { return spelling_; }

  // Octave: `count` positional arguments then name-value pairs, as the gateway
  // receives them. Too few positional inputs is `<module>:wrongInputCount`,
  // too many outputs `<module>:tooManyOutputs`; an odd count of the rest or a
  // name that is not a character row is `<module>:invalidOption`, a name not
  // in the table `<module>:unknownOption`. Names match ignoring case, and a
  // name given twice takes its last value, as in MATLAB.
  Failure readOctave(const Array* arguments, int count, int outputs);
  // Python: the positional arguments (as many as the table has), then the
  // given keywords by their Python names (exact, as Python matches them);
  // a keyword the host passed as None is left out by the host.
  Failure readPython(const Array* positional, const char* const* keywords, const Array* values, int keywordCount);

  const Array& positional(int index) const { return *positional_[index]; }
  // Whether an optional positional argument was given.
  bool givenPositional(int index) const { return positional_[index] != nullptr; }
  bool given(int option) const { return options_[option] != nullptr; }
  const Array* option(int option) const { return options_[option]; }

  // Readers by the parameter's kind; an option that was not given gets the
  // table's default. Counts come back as exact doubles.
  Failure readReal(int option, double* value) const;
  Failure readCount(int option, std::uint64_t* value) const;
  Failure readFlag(int option, bool* value) const;
  Failure readChoice(int option, int* value) const;
  Failure readPositionalReal(int index, double* value) const;

  // A refusal of the option or positional argument, named in the host's
  // spelling: a wrong value, or (the Type forms) a value of the wrong kind.
  Failure refuseOption(int option, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  Failure refusePositional(int index, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  Failure refuseOptionType(int option, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  Failure refusePositionalType(int index, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // `<module>:<reason>` with the given text.
  Failure fail(Fault fault, const char* reason, const char* format, ...) const __attribute__((format(printf, 4, 5)));
  void identifierOf(char* out, std::size_t size, const char* reason) const;

 private:
  const Function& function_;
  Spelling spelling_;
  const Array* positional_[capacity] = {};
  const Array* options_[capacity] = {};
};

// The readers behind Call's, for a value of the given parameter.
Failure readReal(double* value, const Call& call, const Parameter& parameter, const Array& array);
Failure readCount(std::uint64_t* value, const Call& call, const Parameter& parameter, const Array& array);
Failure readFlag(bool* value, const Call& call, const Parameter& parameter, const Array& array);
Failure readChoice(int* value, const Call& call, const Parameter& parameter, const Array& array);

}  // namespace calls
