/*
 * Joins the steps of four stages into the one ordered list that a run and the check share, and
 * gives the stages helpers for filling in a CheckReport. A PlanState hands tokens, keys and ids
 * from step to step, so a step can use only what an earlier one left there. A finding counts as in
 * place until wouldStop or unknownFinding changes its standing.
 */
#include "driver/plan.h"

#include "driver/plan_steps.h"

namespace hn {

Status<> keepSecret(redact::Secrets& secrets, std::string_view what, std::string_view value) {
  if (secrets.remember(value)) return Ok;
  return Error{own(std::string(what) + " longer than " +
                   std::to_string(redact::Secrets::kMaxLength / 1024) + " KiB refused")};
}

// The vault connection reads this->settings because the parameter of the same name has been moved
// from by then; settings must stay declared before api.
PlanState::PlanState(const Options& options, RunSettings settings, Appliance& appliance,
                     Sleeper& sleeper, RunView& view, redact::Secrets& secrets)
    : options(options),
      settings(std::move(settings)),
      appliance(appliance),
      sleeper(sleeper),
      view(view),
      secrets(secrets),
      api(NewQuorvaneConn(this->settings.vaultApiUrl, appliance)) {}

std::span<const Step> thePlan() {
  // Built on the first call and kept until the program ends, so the returned span stays valid.
  static const std::vector<Step> steps = [] {
    std::vector<Step> all;
    for (auto stage : {applianceSteps, vaultSteps, handoverSteps, finishingSteps}) {
      for (Step& step : stage()) all.push_back(step);
    }
    return all;
  }();
  return steps;
}

CheckReport finding(std::string_view step, std::string_view state, std::string subject,
                    std::string detail) {
  CheckReport report;
  report.step = step;
  report.state = state;
  report.subject = std::move(subject);
  report.detail = std::move(detail);
  return report;
}

void wouldStop(CheckReport& report, std::string_view state, std::string detail, std::string error) {
  report.ok = false;
  report.standing = Standing::kDiffers;
  report.state = state;
  report.detail = std::move(detail);
  report.error = std::move(error);
}

CheckReport unknownFinding(std::string_view step, std::string subject) {
  CheckReport report = finding(step, "unknown", std::move(subject), std::string(kRunSetsIt));
  report.standing = Standing::kUnknown;
  return report;
}

bool restarting(const Error& error) {
  return error.status == kServiceUnavailable;
}

// A 503 gives "restarting" and the advice to wait; another status, such as 401, gives "failed".
void signInWouldStop(CheckReport& report, const Error& error) {
  report.status = error.status;
  if (restarting(error)) {
    wouldStop(report, "restarting", std::string(kRestarting), error.text);
  } else {
    wouldStop(report, "failed", "a run would stop here", error.text);
  }
}

}  // namespace hn
