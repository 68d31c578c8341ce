// The tool's one way of printing a line.
#pragma once

#include <string>
#include <vector>

#include "base/composed_text.h"
#include "base/redactor.h"
#include "console/output.h"

namespace hn {

/// A line as the tool prints it: its own fixed text, then its operands (option values, ids, error
/// texts), joined by single spaces. An operand given as a std::string counts as outside text;
/// option values are given as own().
struct ConsoleLine {
  std::string literal;                 // empty for a line of operands only
  std::vector<ComposedText> operands;  // each shown terminal-safe

  friend bool operator==(const ConsoleLine&, const ConsoleLine&) = default;
};

/// `line` as it is written: the literal and the operands joined by single spaces, ended by a
/// newline; each operand is shown by printable (its outside parts cleared of secrets by
/// `redactor`, when given). The literal is the tool's own and is written as it is.
std::string formatLine(const ConsoleLine& line, const Redactor* redactor = nullptr);

class Console {
 public:
  /// Secrets are cleared from the operands of every line by `redactor`, when given.
  explicit Console(Output& output, const Redactor* redactor = nullptr)
      : output_(output), redactor_(redactor) {}

  /// Writes `line` in one write.
  void println(const ConsoleLine& line);

  Output& output() { return output_; }

 private:
  Output& output_;
  const Redactor* redactor_;
};

}  // namespace hn
