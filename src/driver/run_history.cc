/*
 * Gives the fixed words for run outcomes, tells from a past run whether it reached the SSO auth
 * method step, and lists the option values by which two runs are compared.
 */
#include "driver/run_history.h"

#include <algorithm>

namespace hn {

std::string_view outcomeName(PriorRun::Outcome outcome) {
  switch (outcome) {
    case PriorRun::Outcome::kComplete:
      return "complete";
    case PriorRun::Outcome::kFailed:
      return "failed";
    case PriorRun::Outcome::kInterrupted:
      return "interrupted";
    case PriorRun::Outcome::kUnreadable:
      return "unreadable";
    case PriorRun::Outcome::kNone:
      break;
  }
  return "none";
}

bool startedSsoAuthMethod(const PriorRun& run) {
  if (run.outcome == PriorRun::Outcome::kNone || run.outcome == PriorRun::Outcome::kUnreadable) {
    return false;
  }
  // A run that failed in vault-sign-in gives false; one that failed in sso-role gives true,
  // because sso-auth-method is then among its completed steps.
  return run.step == kSsoAuthMethodStep ||
         std::find(run.completedSteps.begin(), run.completedSteps.end(), kSsoAuthMethodStep) !=
             run.completedSteps.end();
}

const RunHistory& noRunHistory() {
  static const NoRunHistory none;
  return none;
}

std::vector<std::pair<std::string_view, std::string>> comparedOptions(const Options& options) {
  return {
      {"hm-group", options.hmGroup},
      {"qvn-am-name", options.qvnAmName},
      {"qvn-key-name", options.qvnKeyName},
      {"qvn-role-name", options.qvnRoleName},
  };
}

}  // namespace hn
