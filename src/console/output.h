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

/// One lock for all the console writes of a process, whatever stream they go to: standard output
/// and standard error usually share one terminal, where a spinner frame on one and a last line on
/// the other (an interruption's) would mix. Whoever must write with nothing in between, and then
/// perhaps end the process, holds it across its writes.
class OutputLock {
 public:
  [[nodiscard]] std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }

 private:
  std::mutex mutex_;
};

/// `inner`, each write made while holding `lock`.
class LockedOutput final : public Output {
 public:
  LockedOutput(Output& inner, OutputLock& lock) : inner_(inner), lock_(lock) {}
  void write(std::string_view bytes) override {
    const auto held = lock_.hold();
    inner_.write(bytes);
  }
  bool isTerminal() const override { return inner_.isTerminal(); }

 private:
  Output& inner_;
  OutputLock& lock_;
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

/// The process's standard error: the usage text, option errors, hints and the trace.
class StandardError final : public Output {
 public:
  StandardError();
  void write(std::string_view bytes) override;
  bool isTerminal() const override { return terminal_; }

 private:
  bool terminal_;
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
