// The finishing stage: the services' restart, then the Gateway-Admin's sign-in with its new key
// and the settings made with it. From the restart on, a run attempts every step whatever
// happened before it.
#include "base/text.h"
#include "driver/plan_steps.h"
#include "harnwell/restart.h"

namespace hn {
namespace {

constexpr std::string_view kRestart = "restart";
constexpr std::string_view kGatewayAdminSignIn = "gateway-admin-sign-in";
constexpr std::string_view kProtectionKey = "protection-key";
constexpr std::string_view kDefaultProtectionKey = "default-protection-key";
constexpr std::string_view kGatewayUrl = "gateway-url";
constexpr std::string_view kGatewayAdminGroup = "gateway-admin-group";

constexpr int kNotFound = 404;

// The progress note goes out before the call because restart() blocks until its wait ends. A
// success returns no console line of its own.
Applied restartServices(PlanState& s) {
  s.view.note({"restarting Harnwell", {}});
  if (auto restarted = restart(s.appliance, s.sleeper, s.view); !restarted) {
    return Applied::failed("fail to restart Harnwell ", restarted.error());
  }
  return Applied::done(std::nullopt);
}

// The health checks a run's restart waits for: services that do not answer now follow a run
// that stopped after the restart, or restart still.
std::vector<CheckReport> probeHealth(PlanState& s) {
  // Makes one report for each entry of kHealthEndpoints. Each starts as "ok" and is rewritten only
  // when its check fails, so a healthy service needs no branch.
  std::vector<CheckReport> reports;
  for (const HealthEndpoint& endpoint : kHealthEndpoints) {
    // Only the shown name is changed, "api" to "API"; the id below keeps the endpoint's own
    // spelling.
    const std::string service =
        endpoint.service == "api" ? std::string("API") : std::string(endpoint.service);
    CheckReport report = finding(kRestart, "ok", service + " health", "answers");
    report.ids = {{"service", std::string(endpoint.service)}};
    if (auto health = checkHealth(s.appliance, endpoint); !health) {
      report.standing = Standing::kDiffers;
      report.error = health.error().text;
      // Both outcomes count as differing and keep the error text. restarting() only decides
      // whether the failure reads as a restart under way or as a service that does not answer 200.
      if (restarting(health.error())) {
        report.state = "restarting";
        report.detail = std::string(kRestarting);
      } else {
        report.state = "failing";
        report.detail = "does not answer 200 now; a run restarts the services and waits for it";
      }
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

// Signs in with the credentials that resetKey stored in the hand-over stage, so it depends on that
// step. The token it leaves in gwToken is what setDefaultKey, setGatewayUrl and limitAdminGroup
// present. keepSecret comes before the token is stored: if it fails, the step fails and gwToken
// keeps its earlier value.
Applied signInGatewayAdmin(PlanState& s) {
  auto token = s.api->GetTokenAccKeyV2(s.gwAdminCreds.AccessId, s.gwAdminCreds.ApiKey);
  if (!token) return Applied::failed("fail to get gateway admin quorvane token ", token.error());
  if (auto kept = keepSecret(s.secrets, "gateway admin token", *token); !kept) {
    return Applied::failed("fail to get gateway admin quorvane token ", kept.error());
  }
  s.gwToken = std::move(*token);
  return Applied::done(std::nullopt);
}

// Makes no call, since the key that the sign-in needs exists only once a run has reset it.
std::vector<CheckReport> probeGatewayAdminSignIn(PlanState&) {
  return {finding(kGatewayAdminSignIn, "not-checked", "Gateway-Admin sign-in",
                  "a run signs in with the API key it resets")};
}

// Works with the administrator's quorvaneToken, not with gwToken, so it does not need the
// Gateway-Admin's sign-in to have succeeded. cfFrId is the fragment id that configure stored in
// the hand-over stage. On failure the error text is passed twice: inside the console line after
// the key name, and on its own as the error.
Applied createProtectionKey(PlanState& s) {
  const std::string& keyName = s.options.qvnKeyName;
  if (auto created = s.api->CreateKey(s.quorvaneToken, keyName, s.cfFrId); !created) {
    return Applied::failed(
        ConsoleLine{"fail to create protection key ", {own(keyName), created.error().text}},
        created.error().text);
  }
  return Applied::done(ConsoleLine{"successfully create protection key", {own(keyName)}});
}

// Without a vault sign-in there is no token to look the key up with, so the probe reports nothing
// rather than a failure. Otherwise it returns exactly one report, which starts as "exists" and is
// changed only when the lookup fails.
std::vector<CheckReport> probeProtectionKey(PlanState& s) {
  if (!s.vaultSignedIn) return {};
  CheckReport report =
      finding(kProtectionKey, "exists", "protection key " + hn::quoted(s.options.qvnKeyName));
  auto item = s.api->FindItem(s.options.qvnKeyName, s.quorvaneToken);
  if (item) {
    report.detail = "exists; a run keeps it and makes it the default";
    // ItemId may be missing from the reply; the report then says that the key exists but carries
    // no id.
    if (item->ItemId) report.ids = {{"item_id", std::to_string(*item->ItemId)}};
    return {report};
  }
  report.standing = Standing::kDiffers;
  // A 404 is the normal answer for a key not yet created, so it becomes "absent" without an error
  // text. Any other status, such as 403 or 500, leaves the key's existence open and becomes
  // "failed" with the error kept.
  if (item.error().status == kNotFound) {
    report.state = "absent";
    report.detail = "absent; a run creates it";
  } else {
    // A run goes on after a protection key it could not create.
    report.state = "failed";
    report.detail = "cannot be looked up; a run tries to create it";
    report.error = item.error().error.text;
  }
  return {report};
}

// Needs gwToken from signInGatewayAdmin, and names the key by the same option that
// createProtectionKey used, so the two steps cannot refer to different keys.
Applied setDefaultKey(PlanState& s) {
  if (auto set = s.api->SetDefKey(s.gwToken, s.options.qvnKeyName); !set) {
    return Applied::failed("fail to set default protection key ", set.error());
  }
  return Applied::done(ConsoleLine{"successfully set default zero-knowledge protection key ", {}});
}

Applied setGatewayUrl(PlanState& s) {
  if (auto set = s.api->SetDefGwUrl(s.gwToken, s.settings.gatewayUrl, s.secrets); !set) {
    return Applied::failed("fail to set gateway url ", set.error());
  }
  return Applied::done(ConsoleLine{"successfully set gateway url ", {}});
}

// Ties the hmGroup option to the SSO auth method by ssoAccessId, which must already be in the
// state by now; the call is made with the Gateway-Admin's token.
Applied limitAdminGroup(PlanState& s) {
  auto limited = s.api->LimitAdminGwTOGroup(s.gwToken, s.options.hmGroup, s.ssoAccessId);
  if (!limited) {
    return Applied::failed("fail to set access permissions for gateway admin group ",
                           limited.error());
  }
  return Applied::done(
      ConsoleLine{"successfully set access permissions for gateway admin group ", {}});
}

// Only the Gateway-Admin's API key, which a run resets, reads these back.
std::vector<CheckReport> probeDefaultKey(PlanState& s) {
  return {unknownFinding(kDefaultProtectionKey,
                         "default protection key " + hn::quoted(s.options.qvnKeyName))};
}

std::vector<CheckReport> probeGatewayUrl(PlanState&) {
  return {unknownFinding(kGatewayUrl, "gateway URL")};
}

std::vector<CheckReport> probeAdminGroup(PlanState& s) {
  return {
      unknownFinding(kGatewayAdminGroup, "gateway admin group " + hn::quoted(s.options.hmGroup))};
}

// Guards both the creation of the key and the step that makes it the default, so one setting turns
// the pair on or off together.
bool protectionKey(const RunSettings& settings) {
  return settings.protectionKey;
}

bool adminGroup(const RunSettings& settings) {
  return settings.adminGroup;
}

}  // namespace

// The order matters: the sign-in must precede the three steps that use gwToken, and the protection
// key must be created before it is made the default.
std::vector<Step> finishingSteps() {
  return {
      {kRestart, "restarts the appliance's services", true, always, restartServices, probeHealth},
      {kGatewayAdminSignIn, "", true, always, signInGatewayAdmin, probeGatewayAdminSignIn},
      {kProtectionKey, "creates the protection key", true, protectionKey, createProtectionKey,
       probeProtectionKey},
      {kDefaultProtectionKey, "makes the protection key the default", true, protectionKey,
       setDefaultKey, probeDefaultKey, kProtectionKey},
      {kGatewayUrl, "sets the vault's gateway URL to the appliance's gateway", true, always,
       setGatewayUrl, probeGatewayUrl},
      {kGatewayAdminGroup, "limits the Gateway-Admin's access to the group", true, adminGroup,
       limitAdminGroup, probeAdminGroup},
  };
}

}  // namespace hn
