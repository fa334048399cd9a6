#include "standin.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>

struct mxArray_tag {
  standin::ArrayClass arrayClass = standin::ArrayClass::doubleClass;
  bool complex = false;
  bool sparse = false;
  std::vector<std::size_t> dims;
  std::vector<double> real;
  std::vector<mxLogical> logicals;
};

namespace {

std::string console;
// Arrays created through mxCreateDoubleMatrix during the current call: the
// host owns them until the call hands them over as outputs.
std::vector<mxArray*> createdDuringCall;

std::size_t product(const std::vector<std::size_t>& dims) {
  return std::accumulate(dims.begin(), dims.end(), std::size_t{1}, std::multiplies<>());
}

}  // namespace

extern "C" {

double* mxGetPr(const mxArray* array) { return const_cast<double*>(array->real.data()); }

mxLogical* mxGetLogicals(const mxArray* array) {
  return const_cast<mxLogical*>(array->logicals.data());
}

double mxGetScalar(const mxArray* array) {
  if (array->arrayClass == standin::ArrayClass::logicalClass) {
    return array->logicals.empty() ? 0.0 : array->logicals[0];
  }
  return array->real.empty() ? 0.0 : array->real[0];
}

std::size_t mxGetM(const mxArray* array) { return array->dims[0]; }

std::size_t mxGetN(const mxArray* array) {
  return product(std::vector<std::size_t>(array->dims.begin() + 1, array->dims.end()));
}

mwSize mxGetNumberOfDimensions(const mxArray* array) { return array->dims.size(); }
std::size_t mxGetNumberOfElements(const mxArray* array) { return product(array->dims); }
bool mxIsDouble(const mxArray* array) { return array->arrayClass == standin::ArrayClass::doubleClass; }
bool mxIsLogical(const mxArray* array) { return array->arrayClass == standin::ArrayClass::logicalClass; }

bool mxIsNumeric(const mxArray* array) {
  return array->arrayClass != standin::ArrayClass::logicalClass &&
         array->arrayClass != standin::ArrayClass::charClass;
}

bool mxIsComplex(const mxArray* array) { return array->complex; }
bool mxIsSparse(const mxArray* array) { return array->sparse; }
bool mxIsEmpty(const mxArray* array) { return mxGetNumberOfElements(array) == 0; }

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity) {
  auto array = std::make_unique<mxArray>();
  array->dims = {m, n};
  array->complex = complexity == mxCOMPLEX;
  array->real.assign(m * n, 0.0);
  createdDuringCall.push_back(array.get());
  return array.release();
}

mxArray* mxCreateUninitNumericMatrix(std::size_t m, std::size_t n, mxClassID classId, mxComplexity complexity) {
  if (classId != mxDOUBLE_CLASS) std::abort();
  mxArray* array = mxCreateDoubleMatrix(m, n, complexity);
  const std::uint64_t garbageBits = ~std::uint64_t{0};
  double garbage;
  std::memcpy(&garbage, &garbageBits, sizeof garbage);
  std::fill(array->real.begin(), array->real.end(), garbage);
  return array;
}

void mxDestroyArray(mxArray* array) {
  createdDuringCall.erase(std::remove(createdDuringCall.begin(), createdDuringCall.end(), array),
                          createdDuringCall.end());
  delete array;
}

int mexPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measure;
  va_copy(measure, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  text.pop_back();
  console += text;
  return length;
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char message[1024];
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  throw standin::HostError(identifier, message);
}

}  // extern "C"

namespace standin {

Array makeArray(std::vector<std::size_t> dims, std::vector<double> values, ArrayOptions options) {
  Array array(new mxArray);
  array->arrayClass = options.arrayClass;
  array->complex = options.complex;
  array->sparse = options.sparse;
  array->dims = std::move(dims);
  if (values.size() != product(array->dims)) throw std::invalid_argument("values do not fill the dimensions");
  if (options.arrayClass == ArrayClass::logicalClass) {
    array->logicals.assign(values.begin(), values.end());
  } else {
    array->real = std::move(values);
  }
  return array;
}

Array matrix(std::size_t rows, std::size_t columns, std::vector<double> values) {
  return makeArray({rows, columns}, std::move(values));
}

Array scalar(double value) { return matrix(1, 1, {value}); }
Array empty() { return matrix(0, 0, {}); }

Array hugeArray(std::vector<std::size_t> dims) {
  Array array(new mxArray);
  array->dims = std::move(dims);
  return array;
}

std::vector<Array> call(int nlhs, const std::vector<const mxArray*>& inputs) {
  createdDuringCall.clear();
  std::vector<mxArray*> plhs(static_cast<std::size_t>(std::max(nlhs, 1)), nullptr);
  try {
    mexFunction(nlhs, plhs.data(), static_cast<int>(inputs.size()),
                const_cast<const mxArray**>(inputs.data()));
  } catch (const HostError&) {
    while (!createdDuringCall.empty()) mxDestroyArray(createdDuringCall.back());
    throw;
  }
  std::vector<Array> outputs;
  for (mxArray* output : plhs) {
    createdDuringCall.erase(std::remove(createdDuringCall.begin(), createdDuringCall.end(), output),
                            createdDuringCall.end());
    outputs.emplace_back(output);
  }
  while (!createdDuringCall.empty()) mxDestroyArray(createdDuringCall.back());
  return outputs;
}

std::string errorIdentifier(int nlhs, const std::vector<const mxArray*>& inputs) {
  try {
    call(nlhs, inputs);
  } catch (const HostError& error) {
    return error.identifier();
  }
  return "no error";
}

std::string takeConsole() {
  std::string taken;
  taken.swap(console);
  return taken;
}

std::vector<double> values(const mxArray* array) { return array->real; }

}  // namespace standin
