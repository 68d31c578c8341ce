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
  enum class Outcome { kNone, kComplete, kFailed, kInterrupted } outcome = Outcome::kNone;
  std::string step;          // the step it failed or was interrupted in; empty otherwise
  std::string at;            // when it ended, as recorded
  bool sameOptions = false;  // its compared options equal this run's
  std::vector<std::string> completedSteps;  // in the order they completed
};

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

/// The word for `outcome` in events: "none", "complete", "failed" or "interrupted".
std::string_view outcomeName(PriorRun::Outcome outcome);

/// The options whose values decide what a run leaves on the appliance, by their command-line
/// names, in a fixed order; two runs with equal values leave the same. Secrets, the
/// credentials and the output options are not among them.
std::vector<std::pair<std::string_view, std::string>> comparedOptions(const Options& options);

}  // namespace hn
