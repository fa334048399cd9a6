#pragma once
// The 1x1 struct that an entry returns as its second output (`[X, info] =
// normprox(...)`), built the same way by every entry: the fields are declared
// once, in order, and each is set by its index.
//
// The struct and its fields are host arrays: when a host error ends the call
// after they are made, the host releases them, so the builder owns no memory.
#include <cstdint>

#include "host.h"
#include "result.h"

namespace host {

class Record {
 public:
  // Creates the struct with the given field names (static storage); a field
  // that is never set reads as [].
  Record(const char* const* fieldNames, int fieldCount);

  void setReal(int field, double value);
  void setFlag(int field, bool value);
  // Counts are stored as doubles, as MATLAB and Octave functions return them.
  void setCount(int field, std::uint64_t value);
  void setText(int field, const char* value);
  // A new rows x columns double (or logical) array as the field's value, all
  // zeros (false); the caller fills the returned elements, column-major.
  double* setReals(int field, std::uint64_t rows, std::uint64_t columns);
  mxLogical* setFlags(int field, std::uint64_t rows, std::uint64_t columns);

  // A column of `count` values of any arithmetic type, one per row of the
  // call (counts, multipliers), stored as doubles.
  template <typename T>
  void setColumn(int field, const T* values, std::uint64_t count) {
    double* out = setReals(field, count, 1);
    for (std::uint64_t i = 0; i < count; ++i) out[i] = static_cast<double>(values[i]);
  }
  // A logical column of `count` flags, any type that converts to bool.
  template <typename T>
  void setFlagColumn(int field, const T* values, std::uint64_t count) {
    mxLogical* out = setFlags(field, count, 1);
    for (std::uint64_t i = 0; i < count; ++i) out[i] = static_cast<bool>(values[i]);
  }

  // A cell column of `count` character rows, one per row of the call (the
  // rule each row took).
  void setTextColumn(int field, const char* const* values, std::uint64_t count);

  // A host array as the field's value (a struct within the struct); the
  // record owns it from here.
  void setArray(int field, mxArray* value) { set(field, value); }

  // The struct, for plhs; the builder is not used afterwards.
  mxArray* release() { return record_; }

 private:
  void set(int field, mxArray* value);

  mxArray* record_;
};

// The info struct of a solver's call, the same for every solver: converged
// (logical), iterations and each of the solver's measures as one value per
// solve (a 1 x L or L x 1 array, as the solver's Result says), reason and
// message the call's, then the values common to the call.
mxArray* infoRecord(const calls::Result& result);

}  // namespace host
