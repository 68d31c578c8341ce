// The vault bootstrap stage: the administrator's sign-in, the SSO auth method with its role and
// associations, and the look-up of the Gateway-Admin auth method.
#include <map>

#include "base/text.h"
#include "driver/plan_steps.h"
#include "quorvane/jwks.h"

namespace hn {
namespace {

// These names tie each step in vaultSteps() to the findings its probe reports, so both must use
// the same constant.
constexpr std::string_view kSignIn = "vault-sign-in";
constexpr std::string_view kSsoAuthMethod = kSsoAuthMethodStep;
constexpr std::string_view kSsoRole = "sso-role";
constexpr std::string_view kSsoRoleAssociation = "sso-role-association";
constexpr std::string_view kSsoAdminAssociation = "sso-admin-association";
constexpr std::string_view kGatewayAdminLookup = "gateway-admin-lookup";

// The one status that says a looked-up object does not exist.
constexpr int kNotFound = 404;

// The condition for the four SSO steps; a function, because a step's row holds something to call
// with the settings.
bool sso(const RunSettings& settings) {
  return settings.sso;
}

// Must come before the other steps: they all pass the token stored here to the vault.
Applied signIn(PlanState& s) {
  auto token = s.api->GetTokenAccKeyV2(s.options.qvnAdminAccessId, s.options.qvnAdminAccessKey);
  if (!token) return Applied::failed("fail to get quorvane token error:", token.error());
  // keepSecret has to see the token before the move below empties it. If it fails, the step fails
  // and s.quorvaneToken stays as it was.
  if (auto kept = keepSecret(s.secrets, "vault token", *token); !kept) {
    return Applied::failed("fail to get quorvane token error:", kept.error());
  }
  s.quorvaneToken = std::move(*token);
  return Applied::done(ConsoleLine{"successfully got quorvane token ", {}});
}

// The check really signs in, with the same call as the run, because the look-ups of the later
// probes need a token.
std::vector<CheckReport> probeSignIn(PlanState& s) {
  CheckReport report = finding(kSignIn, "ok", "vault sign-in");
  auto token = s.api->GetTokenAccKeyV2(s.options.qvnAdminAccessId, s.options.qvnAdminAccessKey);
  if (!token) {
    signInWouldStop(report, token.error());
    return {report};
  }
  if (auto kept = keepSecret(s.secrets, "vault token", *token); !kept) {
    wouldStop(report, "failed", "a run would stop here", kept.error().text);
    return {report};
  }
  s.quorvaneToken = std::move(*token);
  // Set only once the token is stored. The probes that query the vault return no findings without
  // it, so a failed sign-in is reported once and not again for each look-up.
  s.vaultSignedIn = true;
  report.detail = "signed in with access id " + hn::quoted(s.options.qvnAdminAccessId);
  return {report};
}

Applied createAuthMethod(PlanState& s) {
  // Guards the front() below, which is undefined on an empty list.
  if (s.keys.Resources.empty()) {
    return Applied::failed("fail to create new auth method Error:",
                           Error{"the appliance listed one auth key but sent none"});
  }
  // Only the first listed key becomes the one that the new auth method trusts.
  const PublicKeyJwkS& keySet = s.keys.Resources.front().PublicKeyJwk;
  auto accessId = s.api->CreateNewAuthJwtAuth(s.quorvaneToken, s.options.qvnAmName, keySet);
  if (!accessId) return Applied::failed("fail to create new auth method Error:", accessId.error());
  // Kept for the association steps, which print it.
  s.ssoAccessId = std::move(*accessId);
  return Applied::done(
      ConsoleLine{"successfully create new JWT auth method with access-id ", {s.ssoAccessId}},
      {{"sso_access_id", s.ssoAccessId}});
}

std::vector<CheckReport> probeAuthMethod(PlanState& s) {
  if (!s.vaultSignedIn) return {};
  // Starts out as the finding for a method that does not exist; the branches below replace state
  // and detail when the vault says otherwise.
  CheckReport report =
      finding(kSsoAuthMethod, "absent", "SSO auth method " + hn::quoted(s.options.qvnAmName));
  report.standing = Standing::kDiffers;
  auto method = s.api->FindAuthMethod(s.quorvaneToken, s.options.qvnAmName);
  if (!method) {
    // Only a 404 proves that the method is absent. After another error it may well exist, so the
    // check cannot promise that a run would create it.
    if (method.error().status == kNotFound) {
      report.detail = "not found; a run creates it";
    } else {
      wouldStop(report, "failed", "cannot be looked up, so a run may stop here",
                method.error().error.text);
    }
    return {report};
  }
  const vault::OAuth2AccessRules* rules = usableOAuth2Rules(*method);
  if (rules == nullptr) {
    wouldStop(
        report, "not-oauth2",
        "exists but is no OAuth2 auth method a run can take over; a run would stop: remove it in "
        "the vault or choose another -qvn-am-name");
    return {report};
  }
  // Filled in before the keys are compared, so the report carries the id whichever way the
  // comparison ends.
  s.ssoAccessId = method->GetAuthMethodAccessId();
  report.ids = {{"sso_access_id", s.ssoAccessId}};
  // Without the appliance's key there is nothing to compare, and the switch below dereferences it.
  if (!s.applianceKey) {
    report.state = "present";
    report.detail = "present; not compared, since the appliance's key is unknown";
    return {report};
  }
  switch (trustedKey(*rules->JwksJsonData, *s.applianceKey)) {
    case KeyTrust::kSameKey:
      report.standing = Standing::kInPlace;
      report.state = "current-key";
      // The same key is good news only without rotation. A run that rotates replaces the
      // appliance's key first, and the method then trusts the old one.
      if (s.settings.rotateKey) {
        report.ok = false;
        report.stopsForRotation = true;
        report.detail =
            "present and trusts the appliance's current key, which a run would rotate first and "
            "then stop; run with -hm-rotate-key=false";
      } else {
        report.detail = "present and trusts the appliance's current key; a run keeps it";
      }
      break;
    case KeyTrust::kOtherKey:
      wouldStop(
          report, "other-key",
          "present but trusts another key than the appliance's current one; a run would stop: "
          "remove it in the vault, then run again");
      break;
    // Not a stop: `ok` is left alone, as a run accepts such a method without knowing its keys.
    case KeyTrust::kUnreadable:
      report.state = "unreadable-keys";
      report.detail = "present; its keys cannot be read, and a run takes it as it is";
      break;
  }
  return {report};
}

Applied createRole(PlanState& s) {
  if (auto role = s.api->CreateNewRole(s.quorvaneToken, s.options.qvnRoleName); !role) {
    // The service's own text is the whole console line here, with no leading phrase as in the
    // other steps.
    return Applied::failed(ConsoleLine{"", {role.error().text}}, role.error().text);
  }
  return Applied::done(ConsoleLine{"successfully create role ", {own(s.options.qvnRoleName)}});
}

Applied associateRole(PlanState& s) {
  auto assoc =
      s.api->AssocAmRole(s.quorvaneToken, s.options.qvnAmName, s.options.qvnRoleName, nullptr);
  if (!assoc) return Applied::failed("fail to create role error:", assoc.error());
  return Applied::done(ConsoleLine{"successfully create association role auth method ",
                                   {own(s.options.qvnRoleName), s.ssoAccessId}});
}

Applied associateAdmin(PlanState& s) {
  // Limits the admin role to sign-ins whose cust.groups claim is "admin". Passing no claims here,
  // as associateRole does, would drop that limit.
  const std::map<std::string, std::string> adminSC = {{"cust.groups", "admin"}};
  auto assoc = s.api->AssocAmRole(s.quorvaneToken, s.options.qvnAmName, "admin", &adminSC);
  if (!assoc) return Applied::failed("fail to create role error:", assoc.error());
  // "admin" is the tool's own role name, never a secret to clear.
  return Applied::done(
      ConsoleLine{"successfully create association role auth method  admin", {s.ssoAccessId}});
}

// The vault offers the check no read of roles and their associations.
std::vector<CheckReport> probeRole(PlanState& s) {
  return {unknownFinding(kSsoRole, "SSO role " + hn::quoted(s.options.qvnRoleName))};
}

std::vector<CheckReport> probeRoleAssociation(PlanState& s) {
  return {unknownFinding(kSsoRoleAssociation,
                         "SSO role association " + hn::quoted(s.options.qvnRoleName))};
}

// Needs nothing from the state, but keeps the parameter to fit the probe slot of a step.
std::vector<CheckReport> probeAdminAssociation(PlanState&) {
  return {unknownFinding(kSsoAdminAssociation, "SSO admin role association")};
}

Applied lookUpGatewayAdmin(PlanState& s) {
  auto gwAccessId = s.api->GetAccessId(s.quorvaneToken, kGatewayAdminName);
  if (!gwAccessId) {
    return Applied::failed("fail to get Gateway-Admin auth method error:", gwAccessId.error());
  }
  s.gwAccessId = std::move(*gwAccessId);
  // Prints no console line on success; the id goes only into the step's recorded values and the
  // state.
  return Applied::done(std::nullopt, {{"gateway_admin_access_id", s.gwAccessId}});
}

std::vector<CheckReport> probeGatewayAdmin(PlanState& s) {
  if (!s.vaultSignedIn) return {};
  CheckReport report = finding(kGatewayAdminLookup, "present", "Gateway-Admin auth method");
  auto method = s.api->FindAuthMethod(s.quorvaneToken, kGatewayAdminName);
  if (!method) {
    // Both outcomes stop a run; only the state differs, "absent" for a 404 and "failed" for the
    // rest.
    wouldStop(report, method.error().status == kNotFound ? "absent" : "failed",
              "cannot be found; a run would stop here", method.error().error.text);
  } else if (!method->AuthMethodAccessId) {
    wouldStop(report, "failed", "names no access id; a run would stop here");
  } else {
    // Stored as lookUpGatewayAdmin does, so a check leaves the same id in the state as a run.
    s.gwAccessId = *method->AuthMethodAccessId;
    report.detail = "present, access id " + s.gwAccessId;
    report.ids = {{"gateway_admin_access_id", s.gwAccessId}};
  }
  return {report};
}

}  // namespace

// The order follows what each step needs: the sign-in gives the token, and the auth method and the
// role come before the associations that name them. Each row pairs the function that acts with the
// probe that only reports, so a change to one usually calls for a look at the other.
std::vector<Step> vaultSteps() {
  return {
      {kSignIn, "", false, always, signIn, probeSignIn},
      {kSsoAuthMethod, "creates the SSO auth method that trusts the appliance's auth key", false,
       sso, createAuthMethod, probeAuthMethod},
      {kSsoRole, "creates the SSO role", false, sso, createRole, probeRole},
      {kSsoRoleAssociation, "associates the SSO role with the SSO auth method", false, sso,
       associateRole, probeRoleAssociation},
      {kSsoAdminAssociation,
       "associates the admin role with the SSO auth method for the admin group", false, sso,
       associateAdmin, probeAdminAssociation},
      {kGatewayAdminLookup, "", false, always, lookUpGatewayAdmin, probeGatewayAdmin},
  };
}

}  // namespace hn
