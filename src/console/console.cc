#include "console/console.h"

#include <string>

namespace hn {

void Console::println(std::initializer_list<std::string_view> operands) {
  std::string line;
  bool first = true;
  for (const std::string_view operand : operands) {
    if (!first) line += ' ';
    line.append(operand);
    first = false;
  }
  line += '\n';
  output_.write(line);
}

}  // namespace hn
