#include "driver/provision.h"

#include <map>

#include "harnwell/gateway.h"
#include "harnwell/restart.h"

namespace hn {
namespace {

constexpr std::string_view kGatewayAdminName = "Gateway-Admin";

}  // namespace

void Provisioning::fail(std::initializer_list<std::string_view> operands) {
  console_.println(operands);
  state_.failed = true;
}

bool Provisioning::run() {
  if (signInToAppliance() && bootstrapVault()) handOverGateway();
  return !state_.failed;
}

bool Provisioning::signInToAppliance() {
  auto token = getHarnwellToken(appliance_);
  if (!token) {
    fail({"fail to authenticate hm error:", token.error().text});
    return false;
  }
  console_.println({"got harnwell token, "});

  appliance_.harnwellHeaders = {
      {"Content-Type", "application/json"},
      {"accept", "application/json"},
      {"Authorization", "Bearer " + *token},
  };

  if (options_.hmRotateKey == "true") {
    if (auto rotated = rotateAuthKey(appliance_); !rotated) {
      fail({"fail to rotate key: hm error:", rotated.error().text});
      return false;
    }
    console_.println({"rotate Auth Key "});
  }

  auto keys = listAuthKeys(appliance_);
  if (!keys) {
    fail({"fail to list keys: hm error:", keys.error().text});
    return false;
  }
  if (keys->Total != 1) {
    fail({"Got more then one key from hm"});
    return false;
  }
  console_.println({"successfully list Auth Key "});
  state_.keys = std::move(*keys);
  return true;
}

bool Provisioning::bootstrapVault() {
  state_.quorvaneApi = NewQuorvaneConn(options_.hmUrl + "/quorvane-api/v2", appliance_);
  QuorvaneConn& api = *state_.quorvaneApi;

  auto token = api.GetTokenAccKeyV2(options_.qvnAdminAccessId, options_.qvnAdminAccessKey);
  if (!token) {
    fail({"fail to get quorvane token error:", token.error().text});
    return false;
  }
  state_.quorvaneToken = std::move(*token);
  console_.println({"successfully got quorvane token "});
  const std::string& adminToken = state_.quorvaneToken;

  if (!options_.qvnAmName.empty()) {
    if (state_.keys.Resources.empty()) {
      fail(
          {"fail to create new auth method Error: the appliance listed one auth key but sent "
           "none"});
      return false;
    }
    const PublicKeyJwkS& keySet = state_.keys.Resources.front().PublicKeyJwk;
    auto accessId = api.CreateNewAuthJwtAuth(adminToken, options_.qvnAmName, keySet);
    if (!accessId) {
      fail({"fail to create new auth method Error:", accessId.error().text});
      return false;
    }
    state_.ssoAccessId = std::move(*accessId);
    console_.println(
        {"successfully create new JWT auth method with access-id ", state_.ssoAccessId});

    if (auto role = api.CreateNewRole(adminToken, options_.qvnRoleName); !role) {
      fail({role.error().text});
      return false;
    }
    console_.println({"successfully create role ", options_.qvnRoleName});

    auto assoc = api.AssocAmRole(adminToken, options_.qvnAmName, options_.qvnRoleName, nullptr);
    if (!assoc) {
      fail({"fail to create role error:", assoc.error().text});
      return false;
    }
    console_.println({"successfully create association role auth method ", options_.qvnRoleName,
                      state_.ssoAccessId});

    const std::map<std::string, std::string> adminSC = {{"cust.groups", "admin"}};
    assoc = api.AssocAmRole(adminToken, options_.qvnAmName, "admin", &adminSC);
    if (!assoc) {
      fail({"fail to create role error:", assoc.error().text});
      return false;
    }
    console_.println(
        {"successfully create association role auth method ", "admin", state_.ssoAccessId});
  }

  auto gwAccessId = api.GetAccessId(adminToken, kGatewayAdminName);
  if (!gwAccessId) {
    fail({"fail to get Gateway-Admin auth method error:", gwAccessId.error().text});
    return false;
  }
  state_.gwAccessId = std::move(*gwAccessId);
  return true;
}

void Provisioning::handOverGateway() {
  QuorvaneConn& api = *state_.quorvaneApi;

  auto creds = api.ResetGatewayAdminKey(state_.quorvaneToken, state_.gwAccessId, kGatewayAdminName);
  if (!creds) {
    fail({"fail to reset Gateway-admin error:", creds.error().text});
    return;
  }
  state_.gwAdminCreds = std::move(*creds);
  console_.println({"successfully got Gateway-admin new api-key ", state_.gwAdminCreds.AccessId});

  auto connId =
      createGatewayConn(appliance_, state_.gwAdminCreds.AccessId, state_.gwAdminCreds.ApiKey);
  if (!connId) {
    fail({"fail to create a gateway connection error:", connId.error().text});
    return;
  }
  state_.connId = std::move(*connId);
  console_.println({"successfully create a gateway connection ", state_.connId});

  auto cfFrId = createGatewayConfig(appliance_, state_.connId, state_.ssoAccessId);
  if (!cfFrId) {
    fail({"fail to create gateway configuration error:", cfFrId.error().text});
    return;
  }
  state_.cfFrId = std::move(*cfFrId);
  console_.println({"successfully create a gateway configuration ", state_.cfFrId});

  // From here on every step is attempted whatever happened before it.
  console_.println({"restarting Harnwell"});
  if (auto restarted = restart(appliance_, RestartDeps{console_, sleeper_, terminal_.term});
      !restarted) {
    fail({"fail to restart Harnwell ", restarted.error().text});
  }

  auto gwToken = api.GetTokenAccKeyV2(state_.gwAdminCreds.AccessId, state_.gwAdminCreds.ApiKey);
  if (gwToken) {
    state_.gwToken = std::move(*gwToken);
  } else {
    fail({"fail to get gateway admin quorvane token ", gwToken.error().text});
  }

  const std::string& keyName = options_.qvnKeyName;
  if (!keyName.empty()) {
    if (auto created = api.CreateKey(state_.quorvaneToken, keyName, state_.cfFrId); !created) {
      fail({"fail to create protection key ", keyName, created.error().text});
    } else {
      console_.println({"successfully create protection key", keyName});
      if (auto set = api.SetDefKey(state_.gwToken, keyName); !set) {
        fail({"fail to set default protection key ", set.error().text});
      } else {
        console_.println({"successfully set default zero-knowledge protection key "});
      }
    }
  }

  if (auto set = api.SetDefGwUrl(state_.gwToken, appliance_.HNCTL_URL + "/quorvane"); !set) {
    fail({"fail to set gateway url ", set.error().text});
  } else {
    console_.println({"successfully set gateway url "});
  }

  if (!options_.hmGroup.empty()) {
    auto limited = api.LimitAdminGwTOGroup(state_.gwToken, options_.hmGroup, state_.ssoAccessId);
    if (!limited) {
      fail({"fail to set access permissions for gateway admin group ", limited.error().text});
    } else {
      console_.println({"successfully set access permissions for gateway admin group "});
    }
  }
}

}  // namespace hn
