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
  /// keeps the spinner plain.
  ConsoleView(Output& out, std::string term, SpinnerPacer* pacer = nullptr,
              const Redactor* redactor = nullptr, bool noColour = false)
      : console_(out, redactor), term_(std::move(term)), pacer_(pacer), noColour_(noColour) {}

  void step(const StepReport& report) override;
  void note(const ConsoleLine& line) override;
  void checked(const CheckReport& report) override;
  void finished(const RunSummary& summary) override;

  void waitStarted() override;
  void healthChecked(int poll, const Status<>& health, std::chrono::milliseconds elapsed) override;
  void waitEnded() override;

  /// What erases the spinner's frame when one may be on screen, else nothing: for whoever holds
  /// the output lock and ends the process, from any thread. The spinner's own task stays blocked
  /// on the lock, so no frame follows.
  std::string spinnerErasure() const;

 private:
  Console console_;
  std::string term_;
  SpinnerPacer* pacer_;
  bool noColour_;
  std::optional<Spinner> spinner_;  // exists only while the restart wait runs
  std::atomic<bool> spinning_ = false;
};

}  // namespace hn
