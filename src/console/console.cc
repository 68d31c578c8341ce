#include "console/console.h"

#include "base/printable.h"

namespace hn {

std::string formatLine(const ConsoleLine& line, const Redactor* redactor) {
  std::string text = line.literal;
  bool first = line.literal.empty();
  for (const ComposedText& operand : line.operands) {
    if (!first) text += ' ';
    text += printable(operand, redactor);
    first = false;
  }
  text += '\n';
  return text;
}

void Console::println(const ConsoleLine& line) {
  output_.write(formatLine(line, redactor_));
}

}  // namespace hn
