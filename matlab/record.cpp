#include "record.h"

namespace host {

Record::Record(const char* const* fieldNames, int fieldCount)
    : record_(mxCreateStructMatrix(1, 1, fieldCount, const_cast<const char**>(fieldNames))) {}

void Record::set(int field, mxArray* value) {
  // A field set twice keeps only its last value.
  if (mxArray* previous = mxGetFieldByNumber(record_, 0, field)) mxDestroyArray(previous);
  mxSetFieldByNumber(record_, 0, field, value);
}

void Record::setReal(int field, double value) { set(field, mxCreateDoubleScalar(value)); }

void Record::setFlag(int field, bool value) { set(field, mxCreateLogicalScalar(value)); }

void Record::setCount(int field, std::uint64_t value) { setReal(field, static_cast<double>(value)); }

void Record::setText(int field, const char* value) { set(field, mxCreateString(value)); }

void Record::setTextColumn(int field, const char* const* values, std::uint64_t count) {
  mxArray* cells = mxCreateCellMatrix(static_cast<mwSize>(count), 1);
  set(field, cells);
  for (std::uint64_t i = 0; i < count; ++i) mxSetCell(cells, static_cast<mwIndex>(i), mxCreateString(values[i]));
}

double* Record::setReals(int field, std::uint64_t rows, std::uint64_t columns) {
  mxArray* value = mxCreateDoubleMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns), mxREAL);
  set(field, value);
  return mxGetPr(value);
}

mxLogical* Record::setFlags(int field, std::uint64_t rows, std::uint64_t columns) {
  mxArray* value = mxCreateLogicalMatrix(static_cast<mwSize>(rows), static_cast<mwSize>(columns));
  set(field, value);
  return mxGetLogicals(value);
}

}  // namespace host
