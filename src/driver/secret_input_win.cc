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

namespace {

// A handle this prompt opened itself, closed when it ends.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  ~OwnedHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// The console input at `path` ("CON", "CONIN$"), opened so that its mode can be changed.
HANDLE openConsoleInput(const std::string& path) {
  return CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

bool isConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// Whether `path` names the console device ("CON", "CONIN$", "\\.\CON"): only those are opened
// to look, since opening a named pipe would take one of its instances.
bool namesConsole(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return name == "CON" || name == "CONIN$";
}

}  // namespace

bool ProcessSecretInput::isTerminal(const std::string& path) {
  if (path == "-") return standardInputIsTerminal();
  if (!namesConsole(path)) return false;
  const OwnedHandle input(openConsoleInput(path));
  return isConsole(input.get());
}

Result<std::string> ProcessSecretInput::promptHidden(std::string_view prompt) {
  return promptHiddenOn("-", prompt);
}

Result<std::string> ProcessSecretInput::promptHiddenOn(const std::string& path,
                                                       std::string_view prompt) {
  const OwnedHandle opened(path == "-" ? INVALID_HANDLE_VALUE : openConsoleInput(path));
  const HANDLE input = path == "-" ? GetStdHandle(STD_INPUT_HANDLE) : opened.get();
  DWORD mode = 0;
  if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) {
    return Error{path == "-" ? "standard input is not a console" : "the file is not a console"};
  }
  // A question on a redirected standard error would leave the user waiting at a silent console.
  const bool onStandardError = isConsole(GetStdHandle(STD_ERROR_HANDLE));
  const OwnedHandle console(onStandardError ? INVALID_HANDLE_VALUE
                                            : CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                          FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                          nullptr, OPEN_EXISTING, 0, nullptr));
  if (!onStandardError && !isConsole(console.get())) {
    return Error{"standard error is no console and there is no console to ask on"};
  }
  const auto show = [&](std::string_view text) {
    if (onStandardError) {
      err_.write(text);
      return;
    }
    const std::wstring wide = wideFromUtf8(text);
    DWORD written = 0;
    WriteConsoleW(console.get(), wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  };
  Result<std::string> answer = Error{};
  {
    const EchoOff echoOff(input, mode);
    show(prompt);
    answer = readConsoleLine(input);
  }
  show("\n");
  return answer;
}

}  // namespace hn
