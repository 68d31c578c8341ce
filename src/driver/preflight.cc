/*
 * Predicts what a run would do by signing in to the appliance and the vault and then only looking
 * things up. Each check builds one finding (the health check one per endpoint), judges it and
 * passes it to report(), which notes the failed steps and shows the finding. The checks share
 * found_: the appliance's key, the vault token, access ids and the connection id flow from earlier
 * checks to later ones, so their order matters. At the end run() derives two separate answers, the
 * exit status from the failed steps and "in place" from the flags in found_.
 */
#include "driver/preflight.h"

#include "base/text.h"
#include "driver/run.h"
#include "harnwell/auth_keys.h"
#include "harnwell/gateway.h"
#include "harnwell/restart.h"
#include "quorvane/jwks.h"

namespace hn {
namespace {

using Clock = std::chrono::steady_clock;

// The one status that says a looked-up object does not exist.
constexpr int kNotFound = 404;

// Marks `finding` as one that would stop a run.
void wouldStop(CheckReport& finding, std::string_view state, std::string detail,
               std::string error = {}) {
  finding.ok = false;
  finding.state = state;
  finding.detail = std::move(detail);
  finding.error = std::move(error);
}

// The finding starts as one that stops nothing; a check has to clear ok itself or call wouldStop.
CheckReport newFinding(std::string_view step, std::string_view state, std::string subject) {
  CheckReport finding;
  finding.step = step;
  finding.state = state;
  finding.subject = std::move(subject);
  return finding;
}

}  // namespace

// Every finding has to pass through here once: a failure that skips it would be missing from both
// the summary and the exit status. It takes the finding by value because it fills in the elapsed
// time before showing it.
void Preflight::report(CheckReport finding, Clock::time_point started) {
  finding.elapsed = elapsedSince(started);
  if (!finding.ok) failedSteps_.push_back(finding.step);
  view_.checked(finding);
}

// The order follows the data: the auth key comes before the SSO method that is compared with it,
// the Gateway-Admin's access id before the connection that should use it, and both the SSO access
// id and the connection id before the configuration that names them. One failed sign-in skips only
// the checks that depend on it, so a single check reports as much as it can; the health checks run
// in either case.
int Preflight::run() {
  const auto started = Clock::now();
  const bool applianceSignedIn = signInToAppliance();
  if (applianceSignedIn) checkAuthKeys();

  const auto api = NewQuorvaneConn(options_.hmUrl + "/quorvane-api/v2", appliance_);
  const bool vaultSignedIn = signInToVault(*api);
  if (vaultSignedIn) {
    checkSsoAuthMethod(*api);
    checkGatewayAdmin(*api);
  }
  if (applianceSignedIn) {
    checkGatewayConnection();
    checkGatewayConfiguration();
  }
  if (vaultSignedIn) checkProtectionKey(*api);
  checkHealth();

  // An empty name means that a run sets up nothing there, so that part counts as in place without
  // having been looked up.
  const bool ssoInPlace = options_.qvnAmName.empty() || found_.ssoInPlace;
  const bool keyInPlace = options_.qvnKeyName.empty() || found_.keyInPlace;
  // What the finishing steps set (gateway URL, default key, admin group) can be read only with
  // the Gateway-Admin API key that a run resets, so services that do not answer, which follow a
  // run that stopped after the restart, keep the appliance from counting as in place.
  const bool inPlace = ssoInPlace && found_.configInPlace && keyInPlace && found_.servicesAnswer;
  // The status and inPlace can disagree. An absent protection key gives status 0 but not in place,
  // since a run would simply create it; a current SSO key with -hm-rotate-key=true gives status 1
  // even when everything is in place.
  const int status = failedSteps_.empty() ? kExitSuccess : kExitFailure;
  view_.finished({true, status, failedSteps_, inPlace, elapsedSince(started)});
  return status;
}

bool Preflight::signInToAppliance() {
  const auto started = Clock::now();
  CheckReport finding = newFinding("appliance-sign-in", "ok", "appliance sign-in");
  auto token = getHarnwellToken(appliance_);
  if (!token) {
    wouldStop(finding, "failed", "a run would stop here", token.error().text);
    report(std::move(finding), started);
    return false;
  }
  // The token is registered as a secret before it goes into the headers or anything is reported.
  secrets_.add(*token);
  appliance_.harnwellHeaders = harnwellHeadersFor(*token);
  finding.detail = "signed in as " + hn::quoted(options_.hmUserName);
  report(std::move(finding), started);
  return true;
}

// Leaves found_.applianceKey empty unless exactly one key is listed and sent; checkSsoAuthMethod
// then reports the method as present without comparing keys.
void Preflight::checkAuthKeys() {
  const auto started = Clock::now();
  CheckReport finding = newFinding("auth-key-listing", "one-key", "auth key");
  auto keys = listAuthKeys(appliance_);
  const bool rotates = options_.hmRotateKey == "true";
  if (!keys) {
    wouldStop(finding, "failed", "cannot be listed; a run would stop here", keys.error().text);
  } else if (keys->Total != 1) {
    wouldStop(finding, "not-one-key",
              std::to_string(keys->Total) +
                  " listed; a run needs exactly one and would stop at the listing");
  } else if (keys->Resources.empty()) {
    // A count of 1 without the key itself matters only to the SSO auth method, which needs the
    // key. With an empty -qvn-am-name the finding therefore passes, otherwise it fails.
    finding.ok = options_.qvnAmName.empty();
    finding.state = "not-sent";
    finding.detail = "1 listed but none sent";
    if (!finding.ok) finding.detail += "; a run would stop at the SSO auth method";
  } else {
    // This is the key as it stands before any rotation, so a later match with the vault says
    // nothing about the key that a rotating run would produce.
    found_.applianceKey = keys->Resources.front().PublicKeyJwk;
    finding.detail = rotates ? "1 listed; a run rotates it first (-hm-rotate-key is true)"
                             : "1 listed; a run keeps it (-hm-rotate-key is not true)";
  }
  report(std::move(finding), started);
}

bool Preflight::signInToVault(QuorvaneConn& api) {
  const auto started = Clock::now();
  CheckReport finding = newFinding("vault-sign-in", "ok", "vault sign-in");
  auto token = api.GetTokenAccKeyV2(options_.qvnAdminAccessId, options_.qvnAdminAccessKey);
  if (!token) {
    wouldStop(finding, "failed", "a run would stop here", token.error().text);
    report(std::move(finding), started);
    return false;
  }
  // The secret has to be added before the next line moves the token away.
  secrets_.add(*token);
  found_.vaultToken = std::move(*token);
  finding.detail = "signed in with access id " + hn::quoted(options_.qvnAdminAccessId);
  report(std::move(finding), started);
  return true;
}

void Preflight::checkSsoAuthMethod(QuorvaneConn& api) {
  const auto started = Clock::now();
  CheckReport finding =
      newFinding("sso-auth-method", "skipped", "SSO auth method " + hn::quoted(options_.qvnAmName));
  if (options_.qvnAmName.empty()) {
    finding.subject = "SSO auth method";
    finding.detail = "-qvn-am-name is empty: a run sets up no single sign-on";
    report(std::move(finding), started);
    return;
  }
  auto method = api.FindAuthMethod(found_.vaultToken, options_.qvnAmName);
  if (!method) {
    // Only a 404 proves that the method is absent, which a run can put right. Another error leaves
    // its existence unknown and counts as a stop.
    if (method.error().status == kNotFound) {
      finding.state = "absent";
      finding.detail = "not found; a run creates it";
    } else {
      wouldStop(finding, "failed", "cannot be looked up, so a run may stop here",
                method.error().error.text);
    }
    report(std::move(finding), started);
    return;
  }
  const vault::OAuth2AccessRules* rules = usableOAuth2Rules(*method);
  if (rules == nullptr) {
    wouldStop(
        finding, "not-oauth2",
        "exists but is no OAuth2 auth method a run can take over; a run would stop: remove it in "
        "the vault or choose another -qvn-am-name");
    report(std::move(finding), started);
    return;
  }
  // Kept before the keys are compared, because checkGatewayConfiguration needs the id whatever the
  // comparison gives.
  found_.ssoAccessId = method->GetAuthMethodAccessId();
  finding.ids = {{"sso_access_id", found_.ssoAccessId}};
  if (!found_.applianceKey) {
    finding.state = "present";
    finding.detail = "present; not compared, since the appliance's key is unknown";
    report(std::move(finding), started);
    return;
  }
  // Only kSameKey sets ssoInPlace. An unreadable key set does not fail the check, yet it keeps the
  // appliance from counting as in place.
  switch (trustedKey(*rules->JwksJsonData, *found_.applianceKey)) {
    case KeyTrust::kSameKey:
      found_.ssoInPlace = true;
      finding.state = "current-key";
      // ok is cleared directly instead of through wouldStop so that the state stays "current-key":
      // what is there now is right, and only the rotation would break it.
      if (options_.hmRotateKey == "true") {
        finding.ok = false;
        finding.detail =
            "present and trusts the appliance's current key, which a run would rotate first and "
            "then stop; run with -hm-rotate-key=false";
      } else {
        finding.detail = "present and trusts the appliance's current key; a run keeps it";
      }
      break;
    case KeyTrust::kOtherKey:
      wouldStop(
          finding, "other-key",
          "present but trusts another key than the appliance's current one; a run would stop: "
          "remove it in the vault, then run again");
      break;
    case KeyTrust::kUnreadable:
      finding.state = "unreadable-keys";
      finding.detail = "present; its keys cannot be read, and a run takes it as it is";
      break;
  }
  report(std::move(finding), started);
}

// Unlike the SSO method, this one is not created by a run, so a 404 stops it too; the status only
// chooses between "absent" and "failed". On failure gwAccessId stays empty, which
// checkGatewayConnection takes as unknown.
void Preflight::checkGatewayAdmin(QuorvaneConn& api) {
  const auto started = Clock::now();
  CheckReport finding =
      newFinding("gateway-admin-auth-method", "present", "Gateway-Admin auth method");
  auto method = api.FindAuthMethod(found_.vaultToken, kGatewayAdminName);
  if (!method) {
    wouldStop(finding, method.error().status == kNotFound ? "absent" : "failed",
              "cannot be found; a run would stop here", method.error().error.text);
  } else if (!method->AuthMethodAccessId) {
    wouldStop(finding, "failed", "names no access id; a run would stop here");
  } else {
    found_.gwAccessId = *method->AuthMethodAccessId;
    finding.detail = "present, access id " + found_.gwAccessId + "; a run resets its API key";
    finding.ids = {{"gateway_admin_access_id", found_.gwAccessId}};
  }
  report(std::move(finding), started);
}

// Judges only the first listed connection. An empty list is fine, but a positive total without a
// usable first entry is a stop; testing for that first also keeps front() off an empty list.
void Preflight::checkGatewayConnection() {
  const auto started = Clock::now();
  CheckReport finding = newFinding("gateway-connection", "none", "gateway connection");
  auto list = listGwConns(appliance_);
  if (!list) {
    wouldStop(finding, "failed", "cannot be listed; a run would stop here", list.error().text);
  } else if (list->Total < 1) {
    finding.detail = "none listed; a run registers one";
  } else if (list->Resources.empty() || list->Resources.front().Id.empty()) {
    wouldStop(finding, "failed",
              "the listing reports connections but names none; a run would stop here");
  } else {
    const GwResources& first = list->Resources.front();
    finding.ids = {{"connection_id", first.Id}};
    // Without the Gateway-Admin's access id, for instance after a failed vault sign-in, the
    // connection's owner cannot be judged, so it is listed without failing.
    if (found_.gwAccessId.empty()) {
      finding.state = "listed";
      finding.detail = first.Id + " is listed first, with access id " + first.AccessKeyId;
    } else if (first.AccessKeyId == found_.gwAccessId) {
      // Set in this branch alone, so a filled connectionId means that the connection belongs to
      // the Gateway-Admin; the configuration check relies on that.
      found_.connectionId = first.Id;
      finding.state = "gateway-admin";
      finding.detail = first.Id + " uses the Gateway-Admin access id; a run replaces it";
    } else {
      wouldStop(finding, "other-access-id",
                first.Id + " is listed first and uses access id " + first.AccessKeyId +
                    ", not the Gateway-Admin's; a run would stop: remove it on the appliance");
    }
  }
  report(std::move(finding), started);
}

// Nothing here fails the check, not even an unreadable configuration, because a run sets it
// anyway. The outcome shows only in the finding and in configInPlace.
void Preflight::checkGatewayConfiguration() {
  const auto started = Clock::now();
  CheckReport finding = newFinding("gateway-configuration", "unset", "gateway configuration");
  auto config = readGwConfig(appliance_);
  if (!config) {
    finding.state = "unreadable";
    finding.detail = "cannot be read; a run sets it";
    finding.error = config.error().text;
  } else if (config->GatewayConnectionId.empty()) {
    finding.detail = "names no connection; a run points it at the gateway connection";
  } else if (!found_.connectionId.empty() && config->GatewayConnectionId == found_.connectionId) {
    finding.state = "names-connection";
    finding.detail = "names connection " + config->GatewayConnectionId + " and SSO access id " +
                     (config->SsoAccessId.empty() ? "none" : config->SsoAccessId);
    // The right connection is not enough: the SSO access id must match as well. With no SSO method
    // found both sides have to be empty. A mismatch leaves the state at "names-connection" and
    // shows only in the overall in-place answer.
    found_.configInPlace = config->SsoAccessId == found_.ssoAccessId;
  } else {
    finding.state = "names-other";
    finding.detail =
        "names connection " + config->GatewayConnectionId + "; a run points it at the new one";
  }
  // The id is given only when it is unambiguous: with none or with two listed, the finding carries
  // no customer fragment id. The test of config is needed because the failed read also reaches
  // this point.
  if (config && config->CustomerFragmentIds.size() == 1) {
    finding.ids = {{"customer_fragment_id", config->CustomerFragmentIds.front()}};
  }
  report(std::move(finding), started);
}

void Preflight::checkProtectionKey(QuorvaneConn& api) {
  const auto started = Clock::now();
  CheckReport finding =
      newFinding("protection-key", "skipped", "protection key " + hn::quoted(options_.qvnKeyName));
  if (options_.qvnKeyName.empty()) {
    finding.subject = "protection key";
    finding.detail = "-qvn-key-name is empty: a run creates none";
    report(std::move(finding), started);
    return;
  }
  // The name comes first and the token second here, the reverse of FindAuthMethod.
  auto item = api.FindItem(options_.qvnKeyName, found_.vaultToken);
  if (item) {
    found_.keyInPlace = true;
    finding.state = "exists";
    finding.detail = "exists; a run keeps it and makes it the default";
    if (item->ItemId) finding.ids = {{"item_id", std::to_string(*item->ItemId)}};
  } else if (item.error().status == kNotFound) {
    finding.state = "absent";
    finding.detail = "absent; a run creates it";
  } else {
    // A run goes on after a protection key it could not create.
    finding.state = "failed";
    finding.detail = "cannot be looked up; a run tries to create it";
    finding.error = item.error().error.text;
  }
  report(std::move(finding), started);
}

// A service that does not answer leaves ok untouched, so it never changes the exit status; it only
// clears servicesAnswer, which starts out true and is not set again. Each endpoint gets its own
// start time and its own finding.
void Preflight::checkHealth() {
  for (const HealthEndpoint& endpoint : kHealthEndpoints) {
    const auto started = Clock::now();
    const std::string service =
        endpoint.service == "api" ? std::string("API") : std::string(endpoint.service);
    CheckReport finding = newFinding("health", "ok", service + " health");
    finding.detail = "answers";
    finding.ids = {{"service", std::string(endpoint.service)}};
    // The hn:: prefix is needed, since inside the class the plain name finds this member function
    // and not the free one.
    if (auto health = hn::checkHealth(appliance_, endpoint); !health) {
      found_.servicesAnswer = false;
      finding.state = "failing";
      finding.detail = "does not answer 200 now; a run restarts the services and waits for it";
      finding.error = health.error().text;
    }
    report(std::move(finding), started);
  }
}

}  // namespace hn
