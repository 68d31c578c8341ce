// The tool's one way of printing a step's line.
#pragma once

#include <initializer_list>
#include <string_view>

#include "console/output.h"

namespace hn {

class Console {
 public:
  explicit Console(Output& output) : output_(output) {}

  /// Writes the operands joined by single spaces and ended by a newline, in one write.
  void println(std::initializer_list<std::string_view> operands);

  Output& output() { return output_; }

 private:
  Output& output_;
};

}  // namespace hn
