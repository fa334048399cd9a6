#pragma once
// The call layer's view (calls::Array) of a gateway's inputs: each host array
// described without copying its data; a cell array's elements and a character
// row's text are kept here for as long as the view is used.
#include <list>
#include <string>
#include <vector>

#include "calls.h"
#include "host.h"

namespace host {

class CallArrays {
 public:
  CallArrays(const mxArray* const* inputs, int count);
  CallArrays(const CallArrays&) = delete;
  CallArrays& operator=(const CallArrays&) = delete;

  const calls::Array* data() const { return arrays_.data(); }
  int count() const { return static_cast<int>(arrays_.size()); }

 private:
  calls::Array convert(const mxArray* array);

  // Lists, which take no memory until a cell array or a text comes.
  std::vector<calls::Array> arrays_;
  std::list<std::vector<calls::Array>> cells_;
  std::list<std::string> texts_;
};

// Raises a refusal of the call layer as a host error; does not return.
void raise(const calls::Failure& failure);

}  // namespace host
