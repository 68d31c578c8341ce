// The tool's one way of printing a line.
#pragma once

#include <string>
#include <vector>

#include "console/output.h"

namespace hn {

/// A line as the tool prints it: its own fixed text, then the operands that come from outside
/// (option values, ids, error texts), joined by single spaces.
struct ConsoleLine {
  std::string literal;                // empty for a line of operands only
  std::vector<std::string> operands;  // each shown terminal-safe

  friend bool operator==(const ConsoleLine&, const ConsoleLine&) = default;
};

/// `line` as it is written: the literal and the terminal-safe operands joined by single spaces,
/// ended by a newline.
std::string formatLine(const ConsoleLine& line);

class Console {
 public:
  explicit Console(Output& output) : output_(output) {}

  /// Writes `line` in one write.
  void println(const ConsoleLine& line);

  Output& output() { return output_; }

 private:
  Output& output_;
};

}  // namespace hn
