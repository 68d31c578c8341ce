// Where the secrets that are not on the command line come from: a file, standard input, or an
// answer typed at the terminal without echo. Behind an interface so that tests need no terminal.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "console/output.h"

namespace hn {

class SecretInput {
 public:
  virtual ~SecretInput() = default;

  /// Whether standard input is a terminal, so that a secret can be asked for without echo.
  virtual bool standardInputIsTerminal() = 0;

  /// The first line of the file at `path` ("-": standard input), without one trailing "\n",
  /// "\r\n" or "\r"; possibly empty. The error says why the file cannot be read and never holds
  /// any of its content. A file that others than its owner may read is read all the same, after
  /// a warning (POSIX permissions; a Windows file's access list is not judged).
  virtual Result<std::string> readFirstLine(const std::string& path) = 0;

  /// Writes `prompt` to standard error, reads one line from the terminal on standard input with
  /// echo off, puts the terminal back as it was (also when the process is interrupted) and ends
  /// the prompt's line. The answer loses its line end; end of input gives what was typed.
  virtual Result<std::string> promptHidden(std::string_view prompt) = 0;

  /// Whether the file at `path` ("-": standard input) is a terminal: a secret file that is one
  /// is asked for without echo (promptHiddenOn) rather than read as it is typed.
  virtual bool isTerminal(const std::string& path) {
    return path == "-" && standardInputIsTerminal();
  }

  /// promptHidden on the terminal at `path` ("-": standard input). The question goes where it can
  /// be seen: standard error when it is a terminal, else the controlling terminal; with neither,
  /// this fails at once rather than wait for an answer to a question nobody sees.
  virtual Result<std::string> promptHiddenOn(const std::string& path, std::string_view prompt) {
    if (path != "-") return Error{"no terminal to ask on"};
    return promptHidden(prompt);
  }

  /// No terminal and nothing to read: for runs that give every secret on the command line.
  static SecretInput& none();
};

/// The process's own standard input, terminal and files; prompts go to `err`.
class ProcessSecretInput final : public SecretInput {
 public:
  explicit ProcessSecretInput(Output& err) : err_(err) {}
  bool standardInputIsTerminal() override;
  Result<std::string> readFirstLine(const std::string& path) override;
  Result<std::string> promptHidden(std::string_view prompt) override;
  bool isTerminal(const std::string& path) override;
  Result<std::string> promptHiddenOn(const std::string& path, std::string_view prompt) override;

 private:
  Output& err_;
};

}  // namespace hn
