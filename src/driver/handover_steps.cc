// The gateway hand-over stage: a new API key for the Gateway-Admin auth method, registered on
// the appliance as its gateway connection, which the appliance's vault configuration then names.
#include "driver/plan_steps.h"
#include "harnwell/gateway.h"

namespace hn {
namespace {

constexpr std::string_view kKeyReset = "gateway-admin-key-reset";
constexpr std::string_view kConnection = "gateway-connection";
constexpr std::string_view kConfiguration = "gateway-configuration";

// Needs gwAccessId from an earlier step. By the time keepSecret can fail, the vault has already
// issued the new key, but gwAdminCreds is still unchanged and the step reports failure. Only the
// access id goes into the console line and the ids; the API key itself stays in gwAdminCreds for
// createConnection and the later Gateway-Admin sign-in.
Applied resetKey(PlanState& s) {
  auto creds = s.api->ResetGatewayAdminKey(s.quorvaneToken, s.gwAccessId, kGatewayAdminName);
  if (!creds) return Applied::failed("fail to reset Gateway-admin error:", creds.error());
  if (auto kept = keepSecret(s.secrets, "Gateway-admin API key", creds->ApiKey); !kept) {
    return Applied::failed("fail to reset Gateway-admin error:", kept.error());
  }
  s.gwAdminCreds = std::move(*creds);
  return Applied::done(
      ConsoleLine{"successfully got Gateway-admin new api-key ", {s.gwAdminCreds.AccessId}},
      {{"gateway_admin_access_id", s.gwAdminCreds.AccessId}});
}

// An empty gwAccessId means that no auth method is known whose key could be reset, so nothing is
// reported.
std::vector<CheckReport> probeKeyReset(PlanState& s) {
  if (s.gwAccessId.empty()) return {};
  return {finding(kKeyReset, "resets", "Gateway-Admin API key", "a run resets it")};
}

// Registers the pair that resetKey has just stored, so it must run after it. The resulting connId
// is what configure passes on; it is a different field from connectionId, which only the probes
// use.
Applied createConnection(PlanState& s) {
  auto connId = createGatewayConn(s.appliance, s.gwAdminCreds.AccessId, s.gwAdminCreds.ApiKey);
  if (!connId) return Applied::failed("fail to create a gateway connection error:", connId.error());
  s.connId = std::move(*connId);
  return Applied::done(ConsoleLine{"successfully create a gateway connection ", {s.connId}},
                       {{"connection_id", s.connId}});
}

// Judges the appliance by the first connection listed and ignores any others. The checks run from
// the least information to the most: no listing, a total below 1, a total without a usable entry,
// then the entry itself. A total of 1 with an empty Resources ends in the third case, and that
// test must stay ahead of the later front().
std::vector<CheckReport> probeConnection(PlanState& s) {
  if (!s.applianceSignedIn) return {};
  CheckReport report = finding(kConnection, "none", "gateway connection");
  auto list = listGwConns(s.appliance);
  if (!list) {
    wouldStop(report, "failed", "cannot be listed; a run would stop here", list.error().text);
  } else if (list->Total < 1) {
    report.standing = Standing::kDiffers;
    report.detail = "none listed; a run registers one";
  } else if (list->Resources.empty() || list->Resources.front().Id.empty()) {
    wouldStop(report, "failed",
              "the listing reports connections but names none; a run would stop here");
  } else {
    const GwResources& first = list->Resources.front();
    report.ids = {{"connection_id", first.Id}};
    // With no Gateway-Admin access id to compare against, the probe cannot tell whose connection
    // this is, so it shows what is listed and leaves the standing unknown.
    if (s.gwAccessId.empty()) {
      report.state = "listed";
      report.standing = Standing::kUnknown;
      report.detail = first.Id + " is listed first, with access id " + first.AccessKeyId;
    } else if (first.AccessKeyId == s.gwAccessId) {
      // Set only when the access ids match. probeConfiguration reads it to recognise this
      // connection, so this probe has to run first.
      s.connectionId = first.Id;
      report.state = "gateway-admin";
      report.detail = first.Id + " uses the Gateway-Admin access id; a run replaces it";
    } else {
      wouldStop(report, "other-access-id",
                first.Id + " is listed first and uses access id " + first.AccessKeyId +
                    ", not the Gateway-Admin's; a run would stop: remove it on the appliance");
    }
  }
  return {report};
}

// Joins the connection from createConnection with the SSO access id. The fragment id it stores is
// needed later by createProtectionKey.
Applied configure(PlanState& s) {
  auto cfFrId = createGatewayConfig(s.appliance, s.connId, s.ssoAccessId);
  if (!cfFrId) {
    return Applied::failed("fail to create gateway configuration error:", cfFrId.error());
  }
  s.cfFrId = std::move(*cfFrId);
  return Applied::done(ConsoleLine{"successfully create a gateway configuration ", {s.cfFrId}},
                       {{"customer_fragment_id", s.cfFrId}});
}

// Starts from "unset" and differing, then refines that by what the configuration names.
std::vector<CheckReport> probeConfiguration(PlanState& s) {
  if (!s.applianceSignedIn) return {};
  CheckReport report = finding(kConfiguration, "unset", "gateway configuration");
  report.standing = Standing::kDiffers;
  auto config = readGwConfig(s.appliance);
  if (!config) {
    // Replaces the whole report, so the differing standing set above is dropped too: a
    // configuration that could not be read says nothing about its contents.
    report = unknownFinding(kConfiguration, "gateway configuration");
    report.error = config.error().text;
  } else if (config->GatewayConnectionId.empty()) {
    // An empty connection id is handled first, so the comparisons below deal with real ids only.
    report.detail = "names no connection; a run points it at the gateway connection";
  } else if (!s.connectionId.empty() && config->GatewayConnectionId == s.connectionId) {
    report.state = "names-connection";
    report.detail = "names connection " + config->GatewayConnectionId + " and SSO access id " +
                    (config->SsoAccessId.empty() ? "none" : config->SsoAccessId);
    // Being in place takes both ids. If the configuration names the matched connection but another
    // SSO access id, the state is "names-connection" while the standing remains differing.
    if (config->SsoAccessId == s.ssoAccessId) report.standing = Standing::kInPlace;
  } else {
    report.state = "names-other";
    report.detail =
        "names connection " + config->GatewayConnectionId + "; a run points it at the new one";
  }
  // An id is given only when it is unambiguous: with none or with two or more fragments the report
  // carries no id. The test of config itself keeps a failed read from being dereferenced.
  if (config && config->CustomerFragmentIds.size() == 1) {
    report.ids = {{"customer_fragment_id", config->CustomerFragmentIds.front()}};
  }
  return {report};
}

}  // namespace

// Each action feeds the next, through gwAdminCreds, then connId, then cfFrId, so the entries
// cannot be reordered. The probes rely on the same order through connectionId.
std::vector<Step> handoverSteps() {
  return {
      {kKeyReset, "resets the Gateway-Admin auth method's API key", false, always, resetKey,
       probeKeyReset},
      {kConnection,
       "registers the new Gateway-Admin API key as the appliance's gateway "
       "connection, replacing an existing one",
       false, always, createConnection, probeConnection},
      {kConfiguration,
       "points the appliance's vault configuration at the gateway connection and "
       "the SSO auth method",
       false, always, configure, probeConfiguration},
  };
}

}  // namespace hn
