/*
 * Builds the info struct field by field as host arrays. The typed setters create a value and pass
 * it to set(), the one place where a field is replaced; infoRecord() uses them to lay out a
 * solver's result, and release() hands over the finished struct.
 */
#include "record.h"

#include <vector>

namespace host {

Record::Record(const char* const* fieldNames, int fieldCount)
    : record_(mxCreateStructMatrix(1, 1, fieldCount, const_cast<const char**>(fieldNames))) {}

void Record::set(int field, mxArray* value) {
  // A field set twice keeps only its last value.
  if (mxArray* previous = mxGetFieldByNumber(record_, 0, field)) mxDestroyArray(previous);
  // The struct takes over the value but does not free what it replaces, hence the destroy above.
  mxSetFieldByNumber(record_, 0, field, value);
}

void Record::setReal(int field, double value) { set(field, mxCreateDoubleScalar(value)); }

void Record::setFlag(int field, bool value) { set(field, mxCreateLogicalScalar(value)); }

void Record::setCount(int field, std::uint64_t value) { setReal(field, static_cast<double>(value)); }

void Record::setText(int field, const char* value) { set(field, mxCreateString(value)); }

void Record::setTextColumn(int field, const char* const* values, std::uint64_t count) {
  // Cells are filled after the array is attached, through the same pointer, which the struct now
  // owns.
  mxArray* cells = mxCreateCellMatrix(static_cast<mwSize>(count), 1);
  set(field, cells);
  for (std::uint64_t i = 0; i < count; ++i) mxSetCell(cells, static_cast<mwIndex>(i), mxCreateString(values[i]));
}

// The returned pointer is good only until the same field is set again, because set() destroys the
// earlier array.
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

mxArray* infoRecord(const calls::Result& result) {
  const std::vector<calls::Solve>& solves = result.solves;
  // There must be at least one solve. The first one supplies the measure names for all, so every
  // solve must hold the same measures in the same order.
  const std::vector<calls::Value>& measures = solves.front().measures;
  std::vector<const char*> names = {calls::convergedName, calls::reasonName, calls::messageName,
                                    calls::iterationsName};
  for (const calls::Value& measure : measures) names.push_back(measure.octave);
  for (const calls::Value& value : result.common) names.push_back(value.octave);
  Record record(names.data(), static_cast<int>(names.size()));
  const std::uint64_t L = solves.size();
  // Three solves give 1x3 arrays with inRows and 3x1 without.
  const std::uint64_t rows = result.inRows ? 1 : L, columns = result.inRows ? L : 1;
  mxLogical* converged = record.setFlags(0, rows, columns);
  double* iterations = record.setReals(3, rows, columns);
  for (std::uint64_t k = 0; k < L; ++k) {
    converged[k] = solves[k].converged;
    iterations[k] = static_cast<double>(solves[k].iterations);
  }
  record.setText(1, result.reason.c_str());
  record.setText(2, result.message.c_str());
  // Fields 0 to 3 are the fixed names above. Measures and then common values follow in the order
  // their names were pushed: two measures take 4 and 5, and the first common value takes 6.
  int field = 4;
  for (std::size_t m = 0; m < measures.size(); ++m, ++field) {
    double* values = record.setReals(field, rows, columns);
    for (std::uint64_t k = 0; k < L; ++k) values[k] = solves[k].measures[m].number;
  }
  for (const calls::Value& value : result.common) {
    if (value.kind == calls::Value::Kind::text) {
      record.setText(field++, value.text.c_str());
    } else {
      record.setReal(field++, value.number);
    }
  }
  return record.release();
}

}  // namespace host
