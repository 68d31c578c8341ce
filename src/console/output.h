// Where the tool's console bytes go. Each write reaches the destination whole and at once, so a
// line written by the main thread and a spinner frame written by its own thread never interleave.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace hn {

class Output {
 public:
  virtual ~Output() = default;
  /// Writes `bytes` as one unit and flushes them.
  virtual void write(std::string_view bytes) = 0;
  /// Whether the destination is a terminal (a console, or a Cygwin or MSYS terminal).
  virtual bool isTerminal() const = 0;
};

/// The process's standard output.
class StandardOutput final : public Output {
 public:
  StandardOutput();
  void write(std::string_view bytes) override;
  bool isTerminal() const override { return terminal_; }

 private:
  std::mutex mutex_;
  bool terminal_;
};

/// The process's standard error: the usage text and option errors.
class StandardError final : public Output {
 public:
  void write(std::string_view bytes) override;
  bool isTerminal() const override { return false; }
};

/// Collects everything written, for tests.
class StringOutput final : public Output {
 public:
  explicit StringOutput(bool terminal = false) : terminal_(terminal) {}
  void write(std::string_view bytes) override;
  bool isTerminal() const override { return terminal_; }
  std::string text() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  bool terminal_;
};

}  // namespace hn
