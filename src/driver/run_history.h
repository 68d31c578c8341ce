// What the check learns of earlier runs against the same appliance from this machine. Settings
// the check cannot read are in place only when the last such run, with the same option values,
// completed.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "options/options.h"

namespace hn {

/// The last run recorded against an appliance.
struct PriorRun {
  enum class Outcome { kNone, kComplete, kFailed, kInterrupted, kUnreadable };
  Outcome outcome = Outcome::kNone;
  std::string step;          // the step it failed or was interrupted in; empty otherwise
  std::string at;            // when it ended, as recorded
  bool sameOptions = false;  // its compared options equal this run's
  std::vector<std::string> completedSteps;  // in the order they completed
  std::string problem;                      // kUnreadable: why the record cannot be read
};

/// The step that makes the vault trust the appliance's current auth key.
inline constexpr std::string_view kSsoAuthMethodStep = "sso-auth-method";

/// Whether `run` started the SSO auth method: the vault may then trust the key that run saw, and
/// a rotation now would leave single sign-on trusting a key the appliance no longer has. Later
/// steps of such a run come after it, so the step completed or is the one the run ended in.
bool startedSsoAuthMethod(const PriorRun& run);

class RunHistory {
 public:
  virtual ~RunHistory() = default;
  virtual PriorRun lastRun() const = 0;
};

/// No run recorded: the check cannot vouch for what it cannot read.
class NoRunHistory final : public RunHistory {
 public:
  PriorRun lastRun() const override { return {}; }
};

/// A NoRunHistory that lives as long as the process.
const RunHistory& noRunHistory();

/// The word for `outcome` in events: "none", "complete", "failed", "interrupted" or
/// "unreadable".
std::string_view outcomeName(PriorRun::Outcome outcome);

/// The options whose values decide what a run leaves on the appliance, by their command-line
/// names, in a fixed order; two runs with equal values leave the same. Secrets, the
/// credentials and the output options are not among them.
std::vector<std::pair<std::string_view, std::string>> comparedOptions(const Options& options);

}  // namespace hn
