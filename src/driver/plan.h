// The run's steps in the order they run, one list for the run and for the check: each step's
// name, what it changes, whether it comes after the restart, how a run applies it and how the
// check probes it. The steps hand on what they find through one PlanState.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "driver/report.h"
#include "driver/run_settings.h"
#include "harnwell/appliance.h"
#include "harnwell/auth_keys.h"
#include "harnwell/public_key_jwk.h"
#include "options/options.h"
#include "quorvane/quorvane_conn.h"
#include "redact/secrets.h"

namespace hn {

/// What the steps hand on to each other, in a run and in the check.
struct PlanState {
  PlanState(const Options& options, RunSettings settings, Appliance& appliance, Sleeper& sleeper,
            RunView& view, redact::Secrets& secrets);

  const Options& options;
  const RunSettings settings;
  Appliance& appliance;
  Sleeper& sleeper;
  RunView& view;             // for the restart's wait
  redact::Secrets& secrets;  // every token and key is added the moment it arrives
  std::unique_ptr<QuorvaneConn> api;

  // Both.
  std::string quorvaneToken;
  std::string ssoAccessId;
  std::string gwAccessId;

  // The run's.
  ListAuthKeysOutput keys;
  GatewayAdmin gwAdminCreds;
  std::string connId;
  std::string cfFrId;
  std::string gwToken;

  // The check's.
  bool applianceSignedIn = false;
  bool vaultSignedIn = false;
  std::optional<PublicKeyJwkS> applianceKey;
  std::string connectionId;  // the first listed connection, when it is the Gateway-Admin's
};

/// What a run's step did.
struct Applied {
  bool ok = true;
  std::optional<ConsoleLine> line;  // the step's line, when it prints one
  StepIds ids;
  ComposedText error;
  int status = 0;  // the status of the reply it failed on, when one did

  static Applied done(std::optional<ConsoleLine> line, StepIds ids = {}) {
    return {true, std::move(line), std::move(ids), {}};
  }
  static Applied failed(ConsoleLine line, ComposedText error, int status = 0) {
    return {false, std::move(line), {}, std::move(error), status};
  }
  /// The failure line: `literal`, then the error's text.
  static Applied failed(std::string literal, const Error& error) {
    return failed(ConsoleLine{std::move(literal), {error.text}}, error.text, error.status);
  }
};

/// Keeps `value`, a secret that just arrived, for redaction. One too long to keep fails the step
/// that received it: "<what> longer than 64 KiB refused".
Status<> keepSecret(redact::Secrets& secrets, std::string_view what, std::string_view value);

struct Step {
  using Wanted = bool (*)(const RunSettings&);
  using Apply = Applied (*)(PlanState&);
  using Probe = std::vector<CheckReport> (*)(PlanState&);

  Step(std::string_view name, std::string_view changes, bool afterRestart, Wanted wanted,
       Apply apply, Probe probe, std::string_view needs = {})
      : name(name),
        changes(changes),
        afterRestart(afterRestart),
        wanted(wanted),
        apply(apply),
        probe(probe),
        needs(needs) {}

  std::string_view name;     // the same in the run, the check and the events
  std::string_view changes;  // what it changes, for people; empty when it changes nothing
  bool afterRestart;
  Wanted wanted;  // whether the options make it part of the run at all
  Apply apply;
  /// Its findings, read without changing anything; none when what it needs could not be read.
  Probe probe;
  std::string_view needs;  // a run applies it only when this step, when set, succeeded
};

/// The steps in the order they run.
std::span<const Step> thePlan();

/// The text a finding gives for what the check cannot read.
inline constexpr std::string_view kRunSetsIt = "a run sets it";

/// A finding of `step` about `subject`, in place unless changed.
CheckReport finding(std::string_view step, std::string_view state, std::string subject,
                    std::string detail = {});

/// Marks `report` as one that would stop a run.
void wouldStop(CheckReport& report, std::string_view state, std::string detail,
               std::string error = {});

/// A finding for a setting the check cannot read.
CheckReport unknownFinding(std::string_view step, std::string subject);

/// What the appliance's services say while they restart, which holds for every finding that
/// meets it: 503.
inline constexpr int kServiceUnavailable = 503;
inline constexpr std::string_view kRestarting = "restarting: wait, then run again";

}  // namespace hn
