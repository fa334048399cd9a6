#pragma once
// How a call of a solver ended, in one shape for every solver and host: per
// solve (one per penalty of a path) whether it converged, the name of the
// reason it stopped, a sentence for the user, its iterations and the
// solver's own measures, each under the names the hosts give it; then what
// the call as a whole reports. Each `<library>_call.cpp` fills it; the Octave
// host turns it into its info struct and the Python binding into one dict per
// solve, each by one function for every solver.
#include <cstdint>
#include <string>
#include <vector>

namespace calls {

// A named value: a real, a count (an int in Python) or a text.
struct Value {
  enum class Kind { real, count, text };
  const char* octave = "";  // "dualityGap"
  const char* python = "";  // "duality_gap"
  Kind kind = Kind::real;
  double number = 0.0;
  std::string text;
};

Value real(const char* octave, const char* python, double value);
Value count(const char* octave, const char* python, double value);
Value text(const char* octave, const char* python, std::string value);

// One solve: the shared fields, then the solver's measures (the same names,
// in the same order, for every solve of a call).
struct Solve {
  bool converged = false;
  std::string reason;   // the reason's name, as the solver's users know it
  std::string message;  // one sentence for the user
  std::int64_t iterations = 0;
  std::vector<Value> measures;
};

struct Result {
  std::vector<Solve> solves;  // at least one
  // The call's reason and message, for a host that gives one record for a
  // whole path (Octave): the solver's own summary of its solves'.
  std::string reason;
  std::string message;
  // What holds for every solve of the call (the path's lambdaMax, the method).
  std::vector<Value> common;
  // Octave's record holds one value per solve in a row (1 x L) or a column (L x 1).
  bool inRows = true;
};

// The shared fields' names, in the order every host gives them.
constexpr const char* convergedName = "converged";
constexpr const char* reasonName = "reason";
constexpr const char* messageName = "message";
constexpr const char* iterationsName = "iterations";

// The message of the first solve that did not converge, else of the last;
// on a path of several, prefixed with "<penalty> k: " (k from 1).
std::string messageOfPath(const std::vector<Solve>& solves, const char* penalty);

}  // namespace calls
