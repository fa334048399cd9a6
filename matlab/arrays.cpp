#include "arrays.h"

#include <cstddef>
#include <cstdio>

namespace host {

namespace {

// What an array is, for messages: "a 1x2 double array", "a complex 3x3
// single array", "a sparse 2x2 double array".
void describeHostArray(const calls::Array& view, char* out, std::size_t size) {
  const auto* array = static_cast<const mxArray*>(view.handle);
  if (array == nullptr) {
    std::snprintf(out, size, "empty");
    return;
  }
  char dims[48] = "";
  std::size_t used = 0;
  const mwSize dimensionCount = mxGetNumberOfDimensions(array);
  const mwSize* dimensions = mxGetDimensions(array);
  for (mwSize d = 0; d < dimensionCount && used < sizeof dims; ++d) {
    used += static_cast<std::size_t>(std::snprintf(dims + used, sizeof dims - used, d == 0 ? "%zu" : "x%zu",
                                                   static_cast<std::size_t>(dimensions[d])));
  }
  const char* kind = mxIsComplex(array) ? "complex " : mxIsSparse(array) ? "sparse " : "";
  std::snprintf(out, size, "a %s%s %s array", kind, dims, mxGetClassName(array));
}

}  // namespace

CallArrays::CallArrays(const mxArray* const* inputs, int count) {
  arrays_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arrays_.push_back(convert(inputs[i]));
}

calls::Array CallArrays::convert(const mxArray* array) {
  calls::Array result;
  result.handle = array;
  result.describe = describeHostArray;
  if (array == nullptr) return result;
  result.count = mxGetNumberOfElements(array);
  result.isComplex = mxIsComplex(array);
  result.isSparse = mxIsSparse(array);
  // Octave 7 leaks the dimension list it makes for an input that asking for
  // its data then converts (a diagonal X = eye(p), a range, single(eye(p)),
  // a cell array): the data is asked for first, and the dimension list only
  // of numeric and logical arrays, whose third dimension matters; the others
  // are M x N.
  const bool hasData = mxIsNumeric(array) || mxIsLogical(array);
  if (hasData) mxGetData(array);
  if (mxIsCell(array) && result.count > 0) mxGetCell(array, 0);
  if (mxIsNumeric(array)) {
    result.type = calls::Array::Type::numeric;
    result.isDouble = mxIsDouble(array);
    if (result.isDouble && !result.isComplex && !result.isSparse) result.doubles = mxGetPr(array);
    if (result.count == 1 && !result.isSparse) result.scalar = mxGetScalar(array);
  }
  if (!hasData) {
    result.dimensions[0] = mxGetM(array);
    result.dimensions[1] = mxGetN(array);
  } else {
    const mwSize dimensionCount = mxGetNumberOfDimensions(array);
    const mwSize* dimensions = mxGetDimensions(array);
    result.dimensionCount = static_cast<int>(dimensionCount);
    for (mwSize d = 0; d < dimensionCount && d < calls::Array::maxDimensions; ++d) {
      result.dimensions[d] = dimensions[d];
    }
  }
  if (result.type == calls::Array::Type::numeric) return result;
  if (mxIsLogical(array)) {
    result.type = calls::Array::Type::logical;
    if (!result.isSparse) {
      result.logicals = reinterpret_cast<const unsigned char*>(mxGetLogicals(array));
      if (result.count == 1) result.scalar = mxGetScalar(array);
    }
  } else if (mxIsChar(array)) {
    result.type = calls::Array::Type::text;
    if (result.rows() == 1) {
      std::string& text = texts_.emplace_back(result.count + 1, '\0');
      mxGetString(array, text.data(), text.size());
      result.text = text.c_str();
    }
  } else if (mxIsCell(array)) {
    result.type = calls::Array::Type::cell;
    std::vector<calls::Array>& cells = cells_.emplace_back();
    cells.reserve(result.count);
    for (std::uint64_t k = 0; k < result.count; ++k) {
      cells.push_back(convert(mxGetCell(array, static_cast<mwIndex>(k))));
    }
    result.cells = cells.data();
  }
  return result;
}

void raise(const calls::Failure& failure) { mexErrMsgIdAndTxt(failure.identifier, "%s", failure.message); }

}  // namespace host
