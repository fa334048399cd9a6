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

// Reads a gateway's inputs against the function's description and checks
// them into *checked, which may point into `inputs`: they outlive its use.
template <class Checked>
calls::Failure readCall(Checked* checked, const calls::Function& function, const CallArrays& inputs, int nlhs,
                        calls::Failure (*check)(Checked*, const calls::Call&)) {
  calls::Call call(function, calls::Spelling::octave);
  if (calls::Failure f = call.readOctave(inputs.data(), inputs.count(), nlhs)) return f;
  return check(checked, call);
}

// `<module>:outOfMemory`: no memory to read the call's arguments.
inline calls::Failure argumentsOutOfMemory(const calls::Function& function) {
  return calls::failure(calls::Fault::memory, (std::string(function.module) + ":outOfMemory").c_str(),
                        "out of memory for the arguments");
}

}  // namespace host
