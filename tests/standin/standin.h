#pragma once
// Test-side half of the stand-in host: arrays of every class the real hosts
// pass, a call of mexFunction with the host's ownership rules, host errors as
// C++ exceptions, and the console captured as a string.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "mex.h"

namespace standin {

enum class ArrayClass {
  doubleClass,
  singleClass,
  int32Class,
  uint8Class,
  uint32Class,
  logicalClass,
  charClass,
  structClass,
  cellClass
};

struct ArrayDeleter {
  void operator()(mxArray* array) const { mxDestroyArray(array); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

struct ArrayOptions {
  ArrayClass arrayClass = ArrayClass::doubleClass;
  bool complex = false;
  bool sparse = false;
};

// A host error raised by an entry: its identifier and its message.
class HostError : public std::runtime_error {
 public:
  HostError(std::string identifier, const std::string& message)
      : std::runtime_error(message), identifier_(std::move(identifier)) {}
  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

// An array of the given dimensions holding `values` (column-major); values of a
// logical or integer array are stored as given and read back through mxGetScalar.
Array makeArray(std::vector<std::size_t> dims, std::vector<double> values, ArrayOptions options = {});
Array matrix(std::size_t rows, std::size_t columns, std::vector<double> values);
Array scalar(double value);
// A character row vector, as 'text' in MATLAB.
Array text(const std::string& characters);
Array empty();
// A 1 x n cell array that takes over the given arrays.
Array cell(std::vector<Array> elements);
// An array that claims the given dimensions without holding their data: for the
// size checks, which must refuse it before reading anything.
Array hugeArray(std::vector<std::size_t> dims);

// Calls mexFunction with the inputs and nlhs outputs, as a host does. The
// outputs come back owned by the caller; on a host error every array created
// during the call is released and the HostError propagates.
std::vector<Array> call(int nlhs, const std::vector<const mxArray*>& inputs);

// The identifier of the host error that the call raises, or "no error".
std::string errorIdentifier(int nlhs, const std::vector<const mxArray*>& inputs);

// Makes host::interruptRequested() answer true once, after it has answered
// false `queriesFirst` times, as if the user pressed Ctrl-C then; a negative
// count withdraws the request.
void requestInterrupt(int queriesFirst = 0);

// Everything printed through mexPrintf since the last take, which clears it.
std::string takeConsole();

// The elements as doubles: numbers, logicals as 0 and 1, characters as codes.
std::vector<double> values(const mxArray* array);
// The value of a field of a 1x1 struct; throws std::invalid_argument when the
// field does not exist or was never set.
const mxArray* field(const mxArray* record, const char* name);
// The characters of a character array.
std::string textOf(const mxArray* array);

}  // namespace standin
