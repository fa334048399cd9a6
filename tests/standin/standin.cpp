/*
 * Implements a small MEX host in memory, so that tests can run an entry without the real one.
 * Arrays made through the mxCreate functions are listed as owned by the host until a setter, the
 * output handover or mxDestroyArray takes them off the list. standin::call runs mexFunction
 * between clearing that list and releasing what is left on it, while arrays built by the standin
 * helpers never enter it and belong to the test. Printed text and the pending interrupt live in
 * file-wide state that outlasts a call, so a test takes or resets them itself.
 */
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

// One layout serves every class: logicals sit in `logicals`, numbers and characters in `real` as
// one double per element, whatever the class claims. `complex` and `sparse` are only flags, with
// no imaginary part or index arrays behind them. Sizes are reported from `dims`, not from the
// storage, which is what lets hugeArray claim elements it does not hold.
struct mxArray_tag {
  standin::ArrayClass arrayClass = standin::ArrayClass::doubleClass;
  bool complex = false;
  bool sparse = false;
  std::vector<std::size_t> dims;
  std::vector<double> real;
  std::vector<mxLogical> logicals;
  // A struct's field names, and its fields element by element (null while
  // unset); a cell array's cells, in fields too.
  std::vector<std::string> fieldNames;
  // Owned by this array: mxDestroyArray releases them recursively, so an array may sit in only one
  // slot. A struct keeps the fields of one element together: with 3 fields, field 2 of element 1
  // is at 1 * 3 + 2 = 5.
  std::vector<mxArray*> fields;
};

namespace {

std::string console;
// Queries of the interrupt to answer false before the one that answers true;
// negative when no interrupt is requested.
int queriesBeforeInterrupt = -1;
// Arrays created through the mxCreate functions during the current call: the
// host owns them until the call hands them over as outputs or as fields.
std::vector<mxArray*> createdDuringCall;

// An empty list of dimensions gives 1, the starting value; a single zero dimension gives 0.
std::size_t product(const std::vector<std::size_t>& dims) {
  return std::accumulate(dims.begin(), dims.end(), std::size_t{1}, std::multiplies<>());
}

// Takes an array off the host's list without releasing it. A null or unlisted pointer changes
// nothing, so callers need not know where the array came from.
void forget(mxArray* array) {
  createdDuringCall.erase(std::remove(createdDuringCall.begin(), createdDuringCall.end(), array),
                          createdDuringCall.end());
}

mxArray* created(std::unique_ptr<mxArray> array) {
  // Listed before the unique_ptr lets go: if push_back throws, the array is still freed.
  createdDuringCall.push_back(array.get());
  return array.release();
}

// Gives the array zeroed storage to match its class. A struct gets none here, because its slot
// count also depends on the number of fields; mxCreateStructMatrix adds it.
std::unique_ptr<mxArray> newArray(standin::ArrayClass arrayClass, std::vector<std::size_t> dims) {
  auto array = std::make_unique<mxArray>();
  array->arrayClass = arrayClass;
  array->dims = std::move(dims);
  if (arrayClass == standin::ArrayClass::logicalClass) {
    array->logicals.assign(product(array->dims), 0);
  } else if (arrayClass == standin::ArrayClass::cellClass) {
    array->fields.assign(product(array->dims), nullptr);
  } else if (arrayClass != standin::ArrayClass::structClass) {
    array->real.assign(product(array->dims), 0.0);
  }
  return array;
}

// The position of the first field with this name, or -1 when there is none.
int fieldIndex(const mxArray* array, const char* name) {
  const auto found = std::find(array->fieldNames.begin(), array->fieldNames.end(), name);
  return found == array->fieldNames.end() ? -1 : static_cast<int>(found - array->fieldNames.begin());
}

}  // namespace

extern "C" {

double* mxGetPr(const mxArray* array) { return const_cast<double*>(array->real.data()); }

mxLogical* mxGetLogicals(const mxArray* array) {
  return const_cast<mxLogical*>(array->logicals.data());
}

void* mxGetData(const mxArray* array) {
  if (array->arrayClass == standin::ArrayClass::logicalClass) return mxGetLogicals(array);
  return mxGetPr(array);
}

// An array without stored elements gives 0.0, which covers empty arrays, structs, cells and those
// of hugeArray.
double mxGetScalar(const mxArray* array) {
  if (array->arrayClass == standin::ArrayClass::logicalClass) {
    return array->logicals.empty() ? 0.0 : array->logicals[0];
  }
  return array->real.empty() ? 0.0 : array->real[0];
}

std::size_t mxGetM(const mxArray* array) { return array->dims[0]; }

// Folds all dimensions after the first into the column count, as MATLAB does: 2 x 3 x 4 gives 3 *
// 4 = 12.
std::size_t mxGetN(const mxArray* array) {
  return product(std::vector<std::size_t>(array->dims.begin() + 1, array->dims.end()));
}

mwSize mxGetNumberOfDimensions(const mxArray* array) { return array->dims.size(); }
const mwSize* mxGetDimensions(const mxArray* array) { return array->dims.data(); }

const char* mxGetClassName(const mxArray* array) {
  switch (array->arrayClass) {
    case standin::ArrayClass::doubleClass: return "double";
    case standin::ArrayClass::singleClass: return "single";
    case standin::ArrayClass::int32Class: return "int32";
    case standin::ArrayClass::uint8Class: return "uint8";
    case standin::ArrayClass::uint32Class: return "uint32";
    case standin::ArrayClass::logicalClass: return "logical";
    case standin::ArrayClass::charClass: return "char";
    case standin::ArrayClass::structClass: return "struct";
    case standin::ArrayClass::cellClass: return "cell";
  }
  return "unknown";
}

std::size_t mxGetNumberOfElements(const mxArray* array) { return product(array->dims); }
bool mxIsDouble(const mxArray* array) { return array->arrayClass == standin::ArrayClass::doubleClass; }
bool mxIsLogical(const mxArray* array) { return array->arrayClass == standin::ArrayClass::logicalClass; }

// Decided by exclusion, so a class added to ArrayClass counts as numeric unless it is listed here.
bool mxIsNumeric(const mxArray* array) {
  return array->arrayClass != standin::ArrayClass::logicalClass &&
         array->arrayClass != standin::ArrayClass::charClass && array->arrayClass != standin::ArrayClass::structClass &&
         array->arrayClass != standin::ArrayClass::cellClass;
}

bool mxIsComplex(const mxArray* array) { return array->complex; }
bool mxIsSparse(const mxArray* array) { return array->sparse; }
bool mxIsEmpty(const mxArray* array) { return mxGetNumberOfElements(array) == 0; }
bool mxIsChar(const mxArray* array) { return array->arrayClass == standin::ArrayClass::charClass; }
bool mxIsStruct(const mxArray* array) { return array->arrayClass == standin::ArrayClass::structClass; }
bool mxIsCell(const mxArray* array) { return array->arrayClass == standin::ArrayClass::cellClass; }

int mxGetString(const mxArray* array, char* buf, mwSize buflen) {
  // Without this check buflen - 1 would wrap around to a huge length, and there is no room even
  // for the terminator.
  if (buflen == 0) return 1;
  // For 'hello' and a buflen of 5 this is min(5, 4) = 4: buf gets "hell" and the result is 1. A
  // buflen of 6 holds it all and gives 0.
  const std::size_t length = std::min(array->real.size(), buflen - 1);
  for (std::size_t i = 0; i < length; ++i) buf[i] = static_cast<char>(array->real[i]);
  buf[length] = '\0';
  return length < array->real.size() ? 1 : 0;
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity complexity) {
  auto array = newArray(standin::ArrayClass::doubleClass, {m, n});
  array->complex = complexity == mxCOMPLEX;
  return created(std::move(array));
}

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classId, mxComplexity complexity) {
  // Ends the whole test process instead of raising a HostError, which a test could mistake for an
  // error of the entry.
  if (classId != mxDOUBLE_CLASS) std::abort();
  auto array = newArray(standin::ArrayClass::doubleClass, std::vector<std::size_t>(dims, dims + ndim));
  array->complex = complexity == mxCOMPLEX;
  return created(std::move(array));
}

mxArray* mxCreateDoubleScalar(double value) {
  mxArray* array = mxCreateDoubleMatrix(1, 1, mxREAL);
  array->real[0] = value;
  return array;
}

mxArray* mxCreateLogicalMatrix(mwSize m, mwSize n) {
  return created(newArray(standin::ArrayClass::logicalClass, {m, n}));
}

mxArray* mxCreateLogicalScalar(mxLogical value) {
  mxArray* array = mxCreateLogicalMatrix(1, 1);
  array->logicals[0] = value;
  return array;
}

mxArray* mxCreateString(const char* text) {
  const std::string characters(text);
  auto array = newArray(standin::ArrayClass::charClass, {1, characters.size()});
  std::copy(characters.begin(), characters.end(), array->real.begin());
  return created(std::move(array));
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames) {
  auto array = newArray(standin::ArrayClass::structClass, {m, n});
  array->fieldNames.assign(fieldnames, fieldnames + nfields);
  array->fields.assign(m * n * static_cast<std::size_t>(nfields), nullptr);
  return created(std::move(array));
}

void mxSetFieldByNumber(mxArray* array, mwIndex index, int fieldnumber, mxArray* value) {
  // The struct owns the value from here on. Left on the list, it would be released by call and
  // again with the struct.
  forget(value);
  array->fields.at(index * array->fieldNames.size() + static_cast<std::size_t>(fieldnumber)) = value;
}

mxArray* mxGetFieldByNumber(const mxArray* array, mwIndex index, int fieldnumber) {
  return array->fields.at(index * array->fieldNames.size() + static_cast<std::size_t>(fieldnumber));
}

// Null means either that no field has this name or that the field was never set.
mxArray* mxGetField(const mxArray* array, mwIndex index, const char* fieldname) {
  const int field = fieldIndex(array, fieldname);
  return field < 0 ? nullptr : mxGetFieldByNumber(array, index, field);
}

int mxGetNumberOfFields(const mxArray* array) { return static_cast<int>(array->fieldNames.size()); }

const char* mxGetFieldNameByNumber(const mxArray* array, int fieldnumber) {
  // The text belongs to the array and is valid only while the array lives.
  return array->fieldNames.at(static_cast<std::size_t>(fieldnumber)).c_str();
}

mxArray* mxCreateCellMatrix(mwSize m, mwSize n) { return created(newArray(standin::ArrayClass::cellClass, {m, n})); }

void mxSetCell(mxArray* array, mwIndex index, mxArray* value) {
  forget(value);
  array->fields.at(index) = value;
}

mxArray* mxGetCell(const mxArray* array, mwIndex index) { return array->fields.at(index); }

mxArray* mxCreateUninitNumericMatrix(std::size_t m, std::size_t n, mxClassID classId, mxComplexity complexity) {
  if (classId != mxDOUBLE_CLASS) std::abort();
  mxArray* array = mxCreateDoubleMatrix(m, n, complexity);
  const std::uint64_t garbageBits = ~std::uint64_t{0};
  double garbage;
  // Copies the bits as they are; converting the integer to double would give a large number, not a
  // NaN.
  std::memcpy(&garbage, &garbageBits, sizeof garbage);
  std::fill(array->real.begin(), array->real.end(), garbage);
  return array;
}

void mxDestroyArray(mxArray* array) {
  // The cleanup loops in call destroy the last listed array until the list is empty, so each
  // destruction must shorten it; otherwise they would release the same array again.
  forget(array);
  for (mxArray* field : array->fields) {
    if (field != nullptr) mxDestroyArray(field);
  }
  delete array;
}

int mexPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list measure;
  // The first vsnprintf only measures and uses up its argument list, so the second one needs its
  // own.
  va_copy(measure, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  // One character more than the length, for the terminator vsnprintf writes; pop_back removes it
  // again.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, arguments);
  va_end(arguments);
  text.pop_back();
  console += text;
  return length;
}

bool mxStandinTakeInterrupt(void) {
  if (queriesBeforeInterrupt < 0) return false;
  // With a count of 2 the queries see 2, 1 and 0 and answer false, false, true. The last one
  // leaves -1, so later queries answer false until a new request.
  if (queriesBeforeInterrupt-- > 0) return false;
  return true;
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Longer messages are cut to 1023 characters.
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
  // Checked after the move into the array, hence against array->dims: {2, 3} needs exactly 6
  // values.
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

Array text(const std::string& characters) {
  return makeArray({1, characters.size()}, std::vector<double>(characters.begin(), characters.end()),
                   {ArrayClass::charClass});
}
Array empty() { return matrix(0, 0, {}); }

Array cell(std::vector<Array> elements) {
  Array array(new mxArray);
  array->arrayClass = ArrayClass::cellClass;
  array->dims = {1, elements.size()};
  // Each element gives up its ownership to the cell array, whose deleter then releases it.
  for (Array& element : elements) array->fields.push_back(element.release());
  return array;
}

Array hugeArray(std::vector<std::size_t> dims) {
  Array array(new mxArray);
  array->dims = std::move(dims);
  return array;
}

std::vector<Array> call(int nlhs, const std::vector<const mxArray*>& inputs) {
  // Only drops the entries: arrays a test created directly before the call stay alive and remain
  // the test's to release.
  createdDuringCall.clear();
  // There is room for one output even when nlhs is 0, since a MEX entry may set plhs[0] then too.
  // The result therefore has at least one element, which is null if the entry left it unset.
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
    // Outputs leave the list before the final loop, so that loop releases just the temporaries the
    // entry left behind.
    forget(output);
    outputs.emplace_back(output);
  }
  while (!createdDuringCall.empty()) mxDestroyArray(createdDuringCall.back());
  return outputs;
}

std::string errorIdentifier(int nlhs, const std::vector<const mxArray*>& inputs) {
  try {
    // On success the returned outputs are released at once; only the error matters here.
    call(nlhs, inputs);
  } catch (const HostError& error) {
    return error.identifier();
  }
  return "no error";
}

void requestInterrupt(int queriesFirst) { queriesBeforeInterrupt = queriesFirst; }

std::string takeConsole() {
  std::string taken;
  taken.swap(console);
  return taken;
}

// Structs and cells give an empty vector, as they hold no numbers of their own.
std::vector<double> values(const mxArray* array) {
  if (array->arrayClass == ArrayClass::logicalClass) return {array->logicals.begin(), array->logicals.end()};
  return array->real;
}

// The result is still owned by the record and must not outlive it.
const mxArray* field(const mxArray* record, const char* name) {
  if (!mxIsStruct(record) || mxGetNumberOfElements(record) != 1) throw std::invalid_argument("not a 1x1 struct");
  const mxArray* value = mxGetField(record, 0, name);
  if (value == nullptr) throw std::invalid_argument(std::string("no field or unset field ") + name);
  return value;
}

std::string textOf(const mxArray* array) {
  if (!mxIsChar(array)) throw std::invalid_argument("not a character array");
  return {array->real.begin(), array->real.end()};
}

}  // namespace standin
