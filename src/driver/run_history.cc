#include "driver/run_history.h"

namespace hn {

std::string_view outcomeName(PriorRun::Outcome outcome) {
  switch (outcome) {
    case PriorRun::Outcome::kComplete:
      return "complete";
    case PriorRun::Outcome::kFailed:
      return "failed";
    case PriorRun::Outcome::kInterrupted:
      return "interrupted";
    case PriorRun::Outcome::kNone:
      break;
  }
  return "none";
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
