#include <fcntl.h>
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
#include <utility>
#include <vector>

#include "base/text.h"
#include "driver/first_line.h"
#include "driver/secret_input.h"

namespace hn {
namespace {

// The terminal and its settings to put back when a signal ends the process during a prompt,
// and where to end the prompt's line. A signal handler can reach nothing else, hence these
// process-wide values; only promptHiddenOn on the main thread writes them, before the handlers
// are installed.
termios savedTerminal{};
volatile std::sig_atomic_t promptTerminal = -1;
volatile std::sig_atomic_t promptQuestion = -1;

// Every signal whose default action ends the process, so that none leaves the terminal without
// echo. Stops (SIGTSTP and kin) do not end it; faults in the tool's own code are left alone.
std::vector<int> endingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT,   SIGTERM, SIGUSR1,
                              SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF, SIGXCPU,
                              SIGXFSZ, SIGIO,   SIGSYS,  SIGTRAP};
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

extern "C" void restoreTerminalAndEnd(int signalNumber) {
  if (promptTerminal >= 0) {
    ::tcsetattr(promptTerminal, TCSANOW, &savedTerminal);
    const char newline = '\n';
    [[maybe_unused]] const ssize_t ignored = ::write(promptQuestion, &newline, 1);
  }
  // Ends the process the way the signal would have, once this handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signalNumber, &fallback, nullptr);
  ::raise(signalNumber);
}

// Echo off on the terminal `fd` for as long as it lives; the old settings and signal handlers
// come back when it ends, and the ending signals put the terminal back before they end the
// process. A signal that was ignored stays ignored.
class EchoOff {
 public:
  EchoOff(int fd, int questionFd, const termios& current) {
    savedTerminal = current;
    promptTerminal = fd;
    promptQuestion = questionFd;
    struct sigaction action {};
    action.sa_handler = restoreTerminalAndEnd;
    sigemptyset(&action.sa_mask);
    for (const int signal : endingSignals()) {
      struct sigaction previous {};
      if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
      if (::sigaction(signal, &action, &previous) == 0) replaced_.push_back({signal, previous});
    }
    termios silent = current;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // TCSAFLUSH drops what was typed before the prompt: it was echoed, so it is no secret.
    ::tcsetattr(fd, TCSAFLUSH, &silent);
  }
  ~EchoOff() {
    ::tcsetattr(promptTerminal, TCSANOW, &savedTerminal);
    promptTerminal = -1;
    for (const auto& [signal, previous] : replaced_) ::sigaction(signal, &previous, nullptr);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> replaced_;
};

// A descriptor this prompt opened itself, closed when it ends.
class OwnedDescriptor {
 public:
  explicit OwnedDescriptor(int fd = -1) : fd_(fd) {}
  ~OwnedDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<std::string> readTerminalLine(int fd) {
  std::string line;
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(fd, &c, 1);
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

bool ProcessSecretInput::isTerminal(const std::string& path) {
  if (path == "-") return standardInputIsTerminal();
  // Only character devices are opened to look (a tape would rewind when closed), and without
  // waiting.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  const OwnedDescriptor file(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  return file.get() >= 0 && ::isatty(file.get()) == 1;
}

Result<std::string> ProcessSecretInput::promptHidden(std::string_view prompt) {
  return promptHiddenOn("-", prompt);
}

Result<std::string> ProcessSecretInput::promptHiddenOn(const std::string& path,
                                                       std::string_view prompt) {
  const OwnedDescriptor opened(path == "-" ? -1
                                           : ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  if (path != "-" && opened.get() < 0) return Error{errorNumberText(errno)};
  const int terminal = path == "-" ? STDIN_FILENO : opened.get();
  termios current{};
  if (::tcgetattr(terminal, &current) != 0) return Error{errorNumberText(errno)};

  // A question on a redirected standard error would leave the user waiting at a silent terminal.
  const bool onStandardError = ::isatty(STDERR_FILENO) == 1;
  const OwnedDescriptor controlling(
      onStandardError ? -1 : ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!onStandardError && controlling.get() < 0) {
    return Error{"standard error is no terminal and there is no controlling terminal to ask on"};
  }
  const int questionFd = onStandardError ? STDERR_FILENO : controlling.get();
  const auto show = [&](std::string_view text) {
    if (onStandardError) {
      err_.write(text);
    } else {
      [[maybe_unused]] const ssize_t ignored = ::write(questionFd, text.data(), text.size());
    }
  };

  Result<std::string> answer = Error{};
  {
    const EchoOff echoOff(terminal, questionFd, current);
    show(prompt);
    answer = readTerminalLine(terminal);
  }
  show("\n");
  return answer;
}

}  // namespace hn
