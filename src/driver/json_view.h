// The machine-readable view of a run: one JSON object per line on standard output for every step,
// health check and check finding, and a summary at the end; no spinner.
#pragma once

#include "base/redactor.h"
#include "console/output.h"
#include "driver/report.h"

namespace hn {

class JsonView final : public RunView {
 public:
  /// Texts are redacted before they are encoded, so that a secret an error text holds in an
  /// escaped spelling is found before it is escaped once more.
  JsonView(Output& out, const Redactor& redactor) : out_(out), redactor_(redactor) {}

  void step(const StepReport& report) override;
  void note(const ConsoleLine&) override {}
  void checked(const CheckReport& report) override;
  void finished(const RunSummary& summary) override;

  void waitStarted() override {}
  void healthChecked(int poll, const Status<>& health, std::chrono::milliseconds elapsed) override;
  void waitEnded() override {}

 private:
  Output& out_;
  const Redactor& redactor_;
};

}  // namespace hn
