/*
 * Builds the named values a result carries and picks the message that speaks for a whole path.
 */
#include "result.h"

#include <utility>

namespace calls {

Value real(const char* octave, const char* python, double value) {
  Value named;
  // Only the pointers are kept, so both names must outlive the Value, as string literals do.
  named.octave = octave;
  named.python = python;
  named.number = value;
  return named;
}

Value count(const char* octave, const char* python, double value) {
  Value named = real(octave, python, value);
  named.kind = Value::Kind::count;
  return named;
}

Value text(const char* octave, const char* python, std::string value) {
  Value named;
  named.octave = octave;
  named.python = python;
  named.kind = Value::Kind::text;
  named.text = std::move(value);
  return named;
}

std::string messageOfPath(const std::vector<Solve>& solves, const char* penalty) {
  // Needs at least one solve: back() on an empty vector is undefined.
  const Solve* told = &solves.back();
  for (const Solve& solve : solves) {
    if (!solve.converged && told->converged) told = &solve;
  }
  if (solves.size() == 1) return told->message;
  // The pointer's offset from data() is its index: the third solve gives 2 + 1 = 3.
  return std::string(penalty) + " " + std::to_string(told - solves.data() + 1) + ": " + told->message;
}

}  // namespace calls
