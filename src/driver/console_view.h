// The console view of a run: one line per step on standard output, and the spinner that turns
// while the appliance restarts.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "console/console.h"
#include "console/spinner.h"
#include "driver/report.h"

namespace hn {

class ConsoleView final : public RunView {
 public:
  /// `term` is the TERM value (empty when unset); `pacer` null means real 100 ms spinner frames;
  /// `redactor` clears secrets from every text that comes from outside; `noColour` (NO_COLOR)
  /// keeps the spinner plain; `err`, when given, is told what the restart wait waits for.
  ConsoleView(Output& out, std::string term, SpinnerPacer* pacer = nullptr,
              const Redactor* redactor = nullptr, bool noColour = false, Output* err = nullptr)
      : console_(out, redactor),
        err_(err),
        term_(std::move(term)),
        pacer_(pacer),
        noColour_(noColour) {}

  void step(const StepReport& report) override;
  void note(const ConsoleLine& line) override;
  void checked(const CheckReport& report) override;
  void finished(const RunSummary& summary) override;

  void waitStarted(std::chrono::seconds longest) override;
  void healthChecked(int poll, const Status<>& health, std::chrono::milliseconds elapsed) override;
  void waitEnded() override;

  /// What erases the spinner's frame when one may be on screen, else nothing: for whoever holds
  /// the output lock and ends the process, from any thread. The spinner's own task stays blocked
  /// on the lock, so no frame follows.
  std::string spinnerErasure() const;

 private:
  void eraseWaitWords();

  Console console_;
  Output* err_;
  std::string term_;
  SpinnerPacer* pacer_;
  bool noColour_;
  std::optional<Spinner> spinner_;  // exists only while the restart wait runs
  std::atomic<bool> spinning_ = false;
  // What the wait waits for, when it stands beside the spinner on the terminal; empty else.
  std::string waitWordsBeside_;
  std::atomic<std::size_t> besideWidth_ = 0;  // of the frame and the words, for an erasure
};

}  // namespace hn
