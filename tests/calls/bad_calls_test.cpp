// The shared table of bad calls (bad_calls.txt) through the stand-in host:
// each call of this executable's module (MODULE_NAME) raises the identifier of
// the table.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "standin.h"

namespace {

// Reads the table of bad calls, keeps the rows of the module under test, turns each row's argument
// text into host arrays and expects the call to raise the row's identifier. A row has three fields
// parted by bars: the module, the identifier and the inputs. callsOfThisModule picks the rows,
// Reader parses one row's inputs from left to right with a cursor that its methods share and
// advance, and the test at the end joins the two. A number or separator missing where one is
// expected throws, so a slip in the table fails the test instead of passing for a refused call.
struct BadCall {
  std::string identifier;
  std::string inputs;
};

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Text of blanks alone has to return here: substr throws when its start is npos.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<BadCall> callsOfThisModule() {
  std::ifstream table(BAD_CALLS_TABLE);
  std::vector<BadCall> calls;
  for (std::string line; std::getline(table, line);) {
    if (trimmed(line).empty() || trimmed(line)[0] == '#') continue;
    const auto bar = line.find('|');
    const auto second = line.find('|', bar + 1);
    if (trimmed(line.substr(0, bar)) != MODULE_NAME) continue;
    // For "m | id | 1, 2" the bars are at 2 and 7: the identifier is the 4 characters from 3,
    // trimmed to "id", and the inputs are all that follows, commas included.
    calls.push_back({trimmed(line.substr(bar + 1, second - bar - 1)), trimmed(line.substr(second + 1))});
  }
  return calls;
}

// The table's values as host arrays: a small reader of the forms it uses.
class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  // Blank text gives an empty list, which is a call without inputs.
  std::vector<standin::Array> inputs() {
    std::vector<standin::Array> values;
    skipSpace();
    while (at_ < text_.size()) {
      values.push_back(value());
      skipSpace();
      if (at_ < text_.size()) expect(',');
    }
    return values;
  }

 private:
  standin::Array value() {
    skipSpace();
    // The minus applies to whatever value follows, so -ones(2) and -Inf work as -3 does; the
    // recursion reads the operand and the result keeps its dimensions.
    if (peek() == '-') {
      ++at_;
      standin::Array negated = value();
      const std::vector<double> values = standin::values(negated.get());
      std::vector<double> flipped;
      for (double v : values) flipped.push_back(-v);
      return standin::makeArray(dimensionsOf(negated.get()), flipped);
    }
    // The characters between the quotes are taken as they stand, so a comma inside them does not
    // end the argument.
    if (peek() == '\'') {
      const auto end = text_.find('\'', at_ + 1);
      const std::string characters = text_.substr(at_ + 1, end - at_ - 1);
      at_ = end + 1;
      return standin::text(characters);
    }
    if (peek() == '[') return literal();
    // Names have to be recognised before number() is tried: strtod finds no number in true or
    // eye(3), and number() would throw.
    if (std::isalpha(static_cast<unsigned char>(peek()))) {
      const std::string name = word();
      if (name == "true" || name == "false") {
        return standin::makeArray({1, 1}, {name == "true" ? 1.0 : 0.0}, {standin::ArrayClass::logicalClass});
      }
      if (name == "Inf") return standin::scalar(std::numeric_limits<double>::infinity());
      if (name == "NaN") return standin::scalar(std::numeric_limits<double>::quiet_NaN());
      return generated(name, sizes());
    }
    return standin::scalar(number());
  }

  // eye(n), ones(m[, n[, k]]), zeros(...): a square n x n for one size.
  standin::Array generated(const std::string& name, std::vector<std::size_t> dims) {
    if (dims.size() == 1) dims.push_back(dims[0]);
    std::size_t count = 1;
    for (std::size_t d : dims) count *= d;
    std::vector<double> values(count, name == "ones" ? 1.0 : 0.0);
    if (name == "eye") {
      // Values are column-major, so for eye(2, 3) the ones land at indices 0 and 3, and the
      // shorter side ends the diagonal.
      for (std::size_t i = 0; i < dims[0] && i < dims[1]; ++i) values[i + i * dims[0]] = 1.0;
    } else if (name != "ones" && name != "zeros") {
      throw std::invalid_argument("unknown form " + name);
    }
    return standin::makeArray(dims, values);
  }

  std::vector<std::size_t> sizes() {
    expect('(');
    std::vector<std::size_t> dims;
    while (true) {
      dims.push_back(static_cast<std::size_t>(number()));
      skipSpace();
      if (peek() == ')') break;
      expect(',');
    }
    expect(')');
    return dims;
  }

  // [a b; c d], or [] for an empty array.
  standin::Array literal() {
    expect('[');
    // Starts with one open row, so that entries before the first semicolon have a place to go.
    std::vector<std::vector<double>> rows(1);
    while (true) {
      skipSpace();
      if (peek() == ']') break;
      if (peek() == ';') {
        ++at_;
        rows.emplace_back();
        continue;
      }
      if (std::isalpha(static_cast<unsigned char>(peek()))) {
        const std::string name = word();
        rows.back().push_back(name == "NaN" ? std::numeric_limits<double>::quiet_NaN()
                                            : std::numeric_limits<double>::infinity());
      } else {
        rows.back().push_back(number());
      }
    }
    expect(']');
    // [] still has only the empty row it started with; [;] has two and becomes a 2 x 0 array
    // below.
    if (rows.size() == 1 && rows[0].empty()) return standin::empty();
    const std::size_t columns = rows[0].size();
    std::vector<double> values(rows.size() * columns);
    // Rows are read one by one but stored by columns: [1 2; 3 4] becomes 1, 3, 2, 4.
    for (std::size_t i = 0; i < rows.size(); ++i)
      for (std::size_t j = 0; j < columns; ++j) values[i + j * rows.size()] = rows[i][j];
    return standin::makeArray({rows.size(), columns}, values);
  }

  // strtod takes a leading sign and stops at the first character that is not part of the number,
  // and the cursor moves by what it consumed. In [1 -2] this gives two entries, 1 and -2.
  double number() {
    skipSpace();
    const char* start = text_.c_str() + at_;
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    if (end == start) throw std::invalid_argument("a number expected at: " + text_.substr(at_));
    at_ += static_cast<std::size_t>(end - start);
    return value;
  }

  std::string word() {
    const std::size_t start = at_;
    while (at_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[at_]))) ++at_;
    return text_.substr(start, at_ - start);
  }

  static std::vector<std::size_t> dimensionsOf(const mxArray* array) {
    const mwSize* dims = mxGetDimensions(array);
    return std::vector<std::size_t>(dims, dims + mxGetNumberOfDimensions(array));
  }

  // The null character at the end matches none of the characters tested for, so callers need no
  // bounds check of their own.
  char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void skipSpace() {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
  }
  void expect(char c) {
    skipSpace();
    if (peek() != c) throw std::invalid_argument(std::string("'") + c + "' expected at: " + text_.substr(at_));
    ++at_;
  }

  // A reference, not a copy: the string has to outlive the Reader.
  const std::string& text_;
  std::size_t at_ = 0;
};

TEST(BadCalls, EachGetsTheIdentifierOfTheTable) {
  const std::vector<BadCall> calls = callsOfThisModule();
  // Without this, a table that did not open or a module name that matched no row would leave the
  // loop empty and the test passing.
  ASSERT_GT(calls.size(), 5u);
  for (const BadCall& call : calls) {
    SCOPED_TRACE(call.inputs);
    std::vector<standin::Array> inputs = Reader(call.inputs).inputs();
    // These only borrow the arrays, which inputs has to keep alive until the call returns.
    std::vector<const mxArray*> pointers;
    for (const standin::Array& input : inputs) pointers.push_back(input.get());
    EXPECT_EQ(standin::errorIdentifier(1, pointers), call.identifier);
  }
}

}  // namespace
