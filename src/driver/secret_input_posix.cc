#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/text.h"
#include "driver/first_line.h"
#include "driver/secret_input.h"

namespace hn {
namespace {

// The terminal settings to put back when a signal ends the process during a prompt. A signal
// handler can reach nothing else, hence these two process-wide values; only promptHidden on the
// main thread writes them, before the handlers are installed.
termios savedTerminal{};
volatile std::sig_atomic_t promptActive = 0;

constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreTerminalAndEnd(int signalNumber) {
  if (promptActive != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    const char newline = '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, &newline, 1);
  }
  // Ends the process the way the signal would have, once this handler returns.
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

// Echo off on the terminal for as long as it lives; the old settings and signal handlers come
// back when it ends, and the ending signals put the terminal back before they end the process.
class EchoOff {
 public:
  explicit EchoOff(const termios& current) {
    savedTerminal = current;
    promptActive = 1;
    struct sigaction action {};
    action.sa_handler = restoreTerminalAndEnd;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &action, &previous_[i]);
    }
    termios silent = current;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // TCSAFLUSH drops what was typed before the prompt: it was echoed, so it is no secret.
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  ~EchoOff() {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    promptActive = 0;
    for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
      ::sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  std::array<struct sigaction, kEndingSignals.size()> previous_{};
};

Result<std::string> readTerminalLine() {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{errorNumberText(errno)};
    if (got == 0 || c == '\n') break;
    if (line.size() == kMaxSecretLine) return Error{"the answer is too long"};
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The warning for a secret file that users other than its owner may read, or nothing. Only
// regular files count: a pipe or a terminal device is no file that keeps the secret.
std::optional<std::string> openToOthers(const std::string& path, int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
      (status.st_mode & (S_IRGRP | S_IROTH)) == 0) {
    return std::nullopt;
  }
  std::array<char, 8> mode{};
  std::snprintf(mode.data(), mode.size(), "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return "warning: secret file " + quoted(path) + " is readable by group or others (mode " +
         mode.data() + "); restrict it with chmod 600\n";
}

}  // namespace

bool ProcessSecretInput::standardInputIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

Result<std::string> ProcessSecretInput::readFirstLine(const std::string& path) {
  if (path == "-") return readFirstLineOf(stdin);
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return Error{errorNumberText(errno)};
  if (auto warning = openToOthers(path, ::fileno(file.get()))) err_.write(*warning);
  return readFirstLineOf(file.get());
}

Result<std::string> ProcessSecretInput::promptHidden(std::string_view prompt) {
  termios current{};
  if (::tcgetattr(STDIN_FILENO, &current) != 0) return Error{errorNumberText(errno)};
  Result<std::string> answer = Error{};
  {
    const EchoOff echoOff(current);
    err_.write(prompt);
    answer = readTerminalLine();
  }
  err_.write("\n");
  return answer;
}

}  // namespace hn
