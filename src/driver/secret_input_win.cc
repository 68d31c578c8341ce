#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "base/wide_text.h"
#include "driver/first_line.h"
#include "driver/secret_input.h"

namespace hn {
namespace {

// The console input mode to put back when Ctrl+C or Ctrl+Break ends the process during a
// prompt. The control handler runs on a thread of its own and can reach nothing else.
HANDLE promptInput = nullptr;
DWORD savedInputMode = 0;

BOOL WINAPI restoreConsoleMode(DWORD) {
  SetConsoleMode(promptInput, savedInputMode);
  return FALSE;  // the default handler then ends the process as usual
}

// Echo off on the console for as long as it lives.
class EchoOff {
 public:
  EchoOff(HANDLE input, DWORD mode) {
    promptInput = input;
    savedInputMode = mode;
    SetConsoleCtrlHandler(restoreConsoleMode, TRUE);
    SetConsoleMode(input, (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT);
  }
  ~EchoOff() {
    SetConsoleMode(promptInput, savedInputMode);
    SetConsoleCtrlHandler(restoreConsoleMode, FALSE);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
};

// ReadConsoleW gives UTF-16 whatever the console's code page, so a typed answer outside ASCII
// arrives unchanged.
Result<std::string> readConsoleLine(HANDLE input) {
  std::wstring line;
  for (;;) {
    wchar_t c = 0;
    DWORD read = 0;
    if (!ReadConsoleW(input, &c, 1, &read, nullptr)) return Error{"cannot read the console"};
    if (read == 0 || c == L'\n') break;
    if (line.size() == kMaxSecretLine) return Error{"the answer is too long"};
    line.push_back(c);
  }
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  std::string answer = utf8FromWide(line);
  SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
  return answer;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool ProcessSecretInput::standardInputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

Result<std::string> ProcessSecretInput::readFirstLine(const std::string& path) {
  if (path == "-") {
    _setmode(_fileno(stdin), _O_BINARY);
    return readFirstLineOf(stdin);
  }
  // The path is UTF-8 like every argument; the wide call opens names outside the code page.
  const std::unique_ptr<std::FILE, FileCloser> file(_wfopen(wideFromUtf8(path).c_str(), L"rb"));
  if (!file) return Error{errorNumberText(errno)};
  return readFirstLineOf(file.get());
}

Result<std::string> ProcessSecretInput::promptHidden(std::string_view prompt) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!GetConsoleMode(input, &mode)) return Error{"standard input is not a console"};
  Result<std::string> answer = Error{};
  {
    const EchoOff echoOff(input, mode);
    err_.write(prompt);
    answer = readConsoleLine(input);
  }
  err_.write("\n");
  return answer;
}

}  // namespace hn
