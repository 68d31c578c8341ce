// The machine-readable view of a run: one JSON object per line on standard output for every step,
// health check and check finding, and a summary at the end; no spinner.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/redactor.h"
#include "console/output.h"
#include "driver/report.h"
#include "json/writer.h"

namespace hn {

/// The version of the events' format (docs/events.schema.json); raised when a member changes
/// meaning or goes away, not when one is added.
inline constexpr int kEventSchema = 1;

/// What every event of one run shares.
struct EventContext {
  std::string_view mode = "run";  // "run" or "check"
  std::string target;             // the appliance URL without its user part, when known
  std::function<std::string()> now = rfc3339Now;  // each event's timestamp
};

/// A command line refused before a run (exit status 2), as its event reports it.
struct UsageErrorReport {
  std::string_view kind;            // which error: "unknown-option", "missing-option", ...
  ComposedText message;             // its line, as standard error or output shows it
  std::vector<ComposedText> hints;  // what to do about it, each without "hint: "
};

/// The "usage_error" event, as one line: all that a refused command line writes with -json,
/// or, for a missing option, the event between its "options" step and its summary.
std::string usageErrorEvent(const UsageErrorReport& report, const Redactor& redactor,
                            const std::function<std::string()>& now = rfc3339Now);

class JsonView final : public RunView {
 public:
  /// Texts are redacted before they are encoded, so that a secret an error text holds in an
  /// escaped spelling is found before it is escaped once more. The first event written is a
  /// "start" event naming the mode and the target.
  JsonView(Output& out, const Redactor& redactor, EventContext context = {})
      : out_(out), redactor_(redactor), context_(std::move(context)) {}

  void step(const StepReport& report) override;
  void note(const ConsoleLine&) override {}
  void checked(const CheckReport& report) override;
  void finished(const RunSummary& summary) override;

  void waitStarted(std::chrono::seconds longest) override;
  void healthChecked(int poll, const Status<>& health, std::chrono::milliseconds elapsed) override;
  void waitEnded() override {}

  /// The events that end an interrupted run, as text for whoever holds the output lock and ends
  /// the process: the start event when none was written yet, then `summary`. Safe to call from
  /// another thread than the run's.
  std::string interruptedText(const RunSummary& summary);

 private:
  /// Starts an event of `type`, after the start event when this is the first; that one is
  /// written, or appended to `pending` when given.
  json::Writer begin(std::string_view type, std::string* pending = nullptr);
  /// Ends `event` with its time and the format's version, as one line.
  std::string render(json::Writer& event);
  /// Writes `event` as render makes it.
  void write(json::Writer& event);
  json::Writer summaryEvent(const RunSummary& summary, std::string* pending);

  Output& out_;
  const Redactor& redactor_;
  EventContext context_;
  std::atomic<bool> started_ = false;
};

}  // namespace hn
