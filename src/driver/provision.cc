/*
 * Carries out the provisioning run as a chain of named steps: sign in to the appliance, prepare
 * the vault, renew the gateway's admin key and connect the gateway, then restart and finish. Each
 * step opens with begin and closes in succeeded or failed, which report it to view_; failed also
 * records its name, and that list decides the result. The first three phases stop at their first
 * failure, the last carries on. Phases pass tokens, ids and the vault connection on through
 * state_, so their order is fixed. Nothing an earlier step did is undone when a later one fails.
 */
#include "driver/provision.h"

#include <map>

#include "driver/run.h"
#include "harnwell/gateway.h"
#include "harnwell/restart.h"

namespace hn {
// A step with nothing to print passes nullopt as `line`; its ids and elapsed time still reach the
// view.
void Provisioning::succeeded(const StepStart& step, std::optional<ConsoleLine> line, StepIds ids) {
  view_.step({step.name, true, std::move(ids), {}, elapsedSince(step.at), std::move(line)});
}

// The result is false in every case, so a phase that must stop can write `return failed(...)`;
// finishGateway ignores it and goes on.
bool Provisioning::failed(const StepStart& step, ConsoleLine line, std::string error) {
  state_.failedSteps.push_back(step.name);
  view_.step({step.name, false, {}, std::move(error), elapsedSince(step.at), std::move(line)});
  return false;
}

// Uses the error text twice: as the value after `literal` on the console line and as the step's
// error in the report.
bool Provisioning::failed(const StepStart& step, std::string literal, const Error& error) {
  return failed(step, {std::move(literal), {error.text}}, error.text);
}

bool Provisioning::run() {
  const auto started = std::chrono::steady_clock::now();
  // The && chain skips the remaining phases after a failure. finishGateway returns nothing, so its
  // failures show only in failedSteps: if just the restart fails, the list is {"restart"}, the
  // exit code is kExitFailure and the result false.
  if (signInToAppliance() && bootstrapVault() && handOverGateway()) finishGateway();
  const bool complete = state_.failedSteps.empty();
  // Reached after an early stop too, so the view gets its closing report either way.
  view_.finished({false, complete ? kExitSuccess : kExitFailure, state_.failedSteps, std::nullopt,
                  elapsedSince(started)});
  return complete;
}

bool Provisioning::signInToAppliance() {
  auto step = begin("appliance-sign-in");
  auto token = getHarnwellToken(appliance_);
  if (!token) return failed(step, "fail to authenticate hm error:", token.error());
  // Registered before the step is reported, like each token and key obtained later.
  secrets_.add(*token);
  succeeded(step, ConsoleLine{"got harnwell token, ", {}});

  // Must come before the other calls that take appliance_, which carries these headers from here
  // on.
  appliance_.harnwellHeaders = harnwellHeadersFor(*token);

  // Only the exact text "true" rotates. Rotation precedes the listing, so the keys kept in state_
  // are those listed after it.
  if (options_.hmRotateKey == "true") {
    step = begin("auth-key-rotation");
    if (auto rotated = rotateAuthKey(appliance_); !rotated) {
      return failed(step, "fail to rotate key: hm error:", rotated.error());
    }
    succeeded(step, ConsoleLine{"rotate Auth Key ", {}});
  }

  step = begin("auth-key-listing");
  auto keys = listAuthKeys(appliance_);
  if (!keys) return failed(step, "fail to list keys: hm error:", keys.error());
  // Refuses zero as well as two or more; the reported error carries the actual count.
  if (keys->Total != 1) {
    return failed(step, {"Got more then one key from hm", {}},
                  "the appliance listed " + std::to_string(keys->Total) +
                      " auth keys; exactly one is needed");
  }
  succeeded(step, ConsoleLine{"successfully list Auth Key ", {}});
  state_.keys = std::move(*keys);
  return true;
}

bool Provisioning::bootstrapVault() {
  // Kept in state_ because the two later phases dereference it without a check; they rely on this
  // phase having run.
  state_.quorvaneApi = NewQuorvaneConn(options_.hmUrl + "/quorvane-api/v2", appliance_);
  QuorvaneConn& api = *state_.quorvaneApi;

  auto step = begin("vault-sign-in");
  auto token = api.GetTokenAccKeyV2(options_.qvnAdminAccessId, options_.qvnAdminAccessKey);
  if (!token) return failed(step, "fail to get quorvane token error:", token.error());
  // Added before the move below, which leaves `token` without a dependable value.
  secrets_.add(*token);
  state_.quorvaneToken = std::move(*token);
  succeeded(step, ConsoleLine{"successfully got quorvane token ", {}});
  // Refers to the copy in state_, since the local token has been moved from.
  const std::string& adminToken = state_.quorvaneToken;

  // Without a method name all four SSO steps are skipped. state_.ssoAccessId then keeps its
  // earlier value, which is still passed on to the gateway configuration and the group limit.
  if (!options_.qvnAmName.empty()) {
    step = begin("sso-auth-method");
    // Total and Resources are separate fields, so a Total of 1 does not prove there is an element;
    // front() on an empty list would be undefined.
    if (state_.keys.Resources.empty()) {
      return failed(step, "fail to create new auth method Error:",
                    Error{"the appliance listed one auth key but sent none"});
    }
    const PublicKeyJwkS& keySet = state_.keys.Resources.front().PublicKeyJwk;
    auto accessId = api.CreateNewAuthJwtAuth(adminToken, options_.qvnAmName, keySet);
    if (!accessId) return failed(step, "fail to create new auth method Error:", accessId.error());
    state_.ssoAccessId = std::move(*accessId);
    succeeded(step,
              ConsoleLine{"successfully create new JWT auth method with access-id ",
                          {state_.ssoAccessId}},
              {{"sso_access_id", state_.ssoAccessId}});

    step = begin("sso-role");
    if (auto role = api.CreateNewRole(adminToken, options_.qvnRoleName); !role) {
      return failed(step, ConsoleLine{"", {role.error().text}}, role.error().text);
    }
    succeeded(step, ConsoleLine{"successfully create role ", {options_.qvnRoleName}});

    step = begin("sso-role-association");
    auto assoc = api.AssocAmRole(adminToken, options_.qvnAmName, options_.qvnRoleName, nullptr);
    if (!assoc) return failed(step, "fail to create role error:", assoc.error());
    succeeded(step, ConsoleLine{"successfully create association role auth method ",
                                {options_.qvnRoleName, state_.ssoAccessId}});

    step = begin("sso-admin-association");
    // This association passes a map as its condition argument, where the one for the configured
    // role passes nullptr.
    const std::map<std::string, std::string> adminSC = {{"cust.groups", "admin"}};
    assoc = api.AssocAmRole(adminToken, options_.qvnAmName, "admin", &adminSC);
    if (!assoc) return failed(step, "fail to create role error:", assoc.error());
    // "admin" is the tool's own role name, never a secret to clear.
    succeeded(step, ConsoleLine{"successfully create association role auth method  admin",
                                {state_.ssoAccessId}});
  }

  // Runs with or without SSO, as the key reset in the next phase needs this id.
  step = begin("gateway-admin-lookup");
  auto gwAccessId = api.GetAccessId(adminToken, kGatewayAdminName);
  if (!gwAccessId) {
    return failed(step, "fail to get Gateway-Admin auth method error:", gwAccessId.error());
  }
  state_.gwAccessId = std::move(*gwAccessId);
  succeeded(step, std::nullopt, {{"gateway_admin_access_id", state_.gwAccessId}});
  return true;
}

bool Provisioning::handOverGateway() {
  QuorvaneConn& api = *state_.quorvaneApi;

  auto step = begin("gateway-admin-key-reset");
  auto creds = api.ResetGatewayAdminKey(state_.quorvaneToken, state_.gwAccessId, kGatewayAdminName);
  if (!creds) return failed(step, "fail to reset Gateway-admin error:", creds.error());
  // The key is registered while `creds` still holds it; the move comes next. The console line and
  // ids below carry only the access id.
  secrets_.add(creds->ApiKey);
  state_.gwAdminCreds = std::move(*creds);
  succeeded(
      step,
      ConsoleLine{"successfully got Gateway-admin new api-key ", {state_.gwAdminCreds.AccessId}},
      {{"gateway_admin_access_id", state_.gwAdminCreds.AccessId}});

  step = begin("gateway-connection");
  // Uses the pair returned by the reset, not the id looked up earlier.
  auto connId =
      createGatewayConn(appliance_, state_.gwAdminCreds.AccessId, state_.gwAdminCreds.ApiKey);
  if (!connId) return failed(step, "fail to create a gateway connection error:", connId.error());
  state_.connId = std::move(*connId);
  succeeded(step, ConsoleLine{"successfully create a gateway connection ", {state_.connId}},
            {{"connection_id", state_.connId}});

  step = begin("gateway-configuration");
  // Needs the connection id from the step before; the id it returns is what the protection key is
  // later created with.
  auto cfFrId = createGatewayConfig(appliance_, state_.connId, state_.ssoAccessId);
  if (!cfFrId) return failed(step, "fail to create gateway configuration error:", cfFrId.error());
  state_.cfFrId = std::move(*cfFrId);
  succeeded(step, ConsoleLine{"successfully create a gateway configuration ", {state_.cfFrId}},
            {{"customer_fragment_id", state_.cfFrId}});
  return true;
}

// From the restart on, every step is attempted whatever happened before it.
void Provisioning::finishGateway() {
  QuorvaneConn& api = *state_.quorvaneApi;

  view_.note({"restarting Harnwell", {}});
  auto step = begin("restart");
  if (auto restarted = restart(appliance_, sleeper_, view_); !restarted) {
    failed(step, "fail to restart Harnwell ", restarted.error());
  } else {
    succeeded(step, std::nullopt);
  }

  step = begin("gateway-admin-sign-in");
  // Signs in with the credentials from the reset. On failure state_.gwToken is left as it was, and
  // the later steps that take it still run.
  auto gwToken = api.GetTokenAccKeyV2(state_.gwAdminCreds.AccessId, state_.gwAdminCreds.ApiKey);
  if (gwToken) {
    secrets_.add(*gwToken);
    state_.gwToken = std::move(*gwToken);
    succeeded(step, std::nullopt);
  } else {
    failed(step, "fail to get gateway admin quorvane token ", gwToken.error());
  }

  const std::string& keyName = options_.qvnKeyName;
  if (!keyName.empty()) {
    step = begin("protection-key");
    // Creation uses the admin token, while making the key the default uses the gateway admin's.
    // The second step is begun only if the first succeeds, so a failed creation adds one name to
    // failedSteps, not two.
    if (auto created = api.CreateKey(state_.quorvaneToken, keyName, state_.cfFrId); !created) {
      failed(step, ConsoleLine{"fail to create protection key ", {keyName, created.error().text}},
             created.error().text);
    } else {
      succeeded(step, ConsoleLine{"successfully create protection key", {keyName}});
      step = begin("default-protection-key");
      if (auto set = api.SetDefKey(state_.gwToken, keyName); !set) {
        failed(step, "fail to set default protection key ", set.error());
      } else {
        succeeded(step, ConsoleLine{"successfully set default zero-knowledge protection key ", {}});
      }
    }
  }

  step = begin("gateway-url");
  if (auto set = api.SetDefGwUrl(state_.gwToken, appliance_.HNCTL_URL + "/quorvane"); !set) {
    failed(step, "fail to set gateway url ", set.error());
  } else {
    succeeded(step, ConsoleLine{"successfully set gateway url ", {}});
  }

  // An empty group leaves out this step, and no failure is recorded for it.
  if (!options_.hmGroup.empty()) {
    step = begin("gateway-admin-group");
    auto limited = api.LimitAdminGwTOGroup(state_.gwToken, options_.hmGroup, state_.ssoAccessId);
    if (!limited) {
      failed(step, "fail to set access permissions for gateway admin group ", limited.error());
    } else {
      succeeded(step,
                ConsoleLine{"successfully set access permissions for gateway admin group ", {}});
    }
  }
}

}  // namespace hn
