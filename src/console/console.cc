#include "console/console.h"

#include "base/text.h"

namespace hn {

std::string formatLine(const ConsoleLine& line, const Redactor* redactor) {
  std::string text = line.literal;
  bool first = line.literal.empty();
  for (const std::string& operand : line.operands) {
    if (!first) text += ' ';
    text += terminalSafe(redactor != nullptr ? redactor->redact(operand) : operand);
    first = false;
  }
  text += '\n';
  return text;
}

void Console::println(const ConsoleLine& line) {
  output_.write(formatLine(line, redactor_));
}

}  // namespace hn
