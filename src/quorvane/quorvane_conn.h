// The vault administration operations: identity and access through the vault API client, and
// the settings that only the vault console's REST interface offers.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "harnwell/appliance.h"
#include "harnwell/public_key_jwk.h"
#include "redact/secrets.h"
#include "vaultclient/model_auth_method.h"
#include "vaultclient/model_item.h"

namespace hn {

namespace vault {
class APIClient;
struct Configuration;
class V2ApiService;
}  // namespace vault

/// The name of the vault's gateway administrator auth method.
inline constexpr std::string_view kGatewayAdminName = "Gateway-Admin";

/// The OAuth2 rules of an existing auth method that can stand in for the SSO auth method a run
/// creates (an access id, and rules that hold JWKS data and a unique identifier), or nullptr.
const vault::OAuth2AccessRules* usableOAuth2Rules(const vault::AuthMethod& method);

/// A look-up that found nothing: its error, and the status of the reply that said so (0 when no
/// reply came, so that nothing can be told about the object).
struct LookupError {
  int status = 0;
  Error error;
};

/// Credentials given by the gateway administrator's key reset.
struct GatewayAdmin {
  std::string AccessId;  // "access_id"
  std::string ApiKey;    // "api_key"
};

class QuorvaneConn {
 public:
  /// A handle on the vault API at `apiGwUrl` (its only server), sending through the appliance's
  /// HTTP client; console operations go to `appliance.HNCTL_URL` + "/quorvane-console".
  QuorvaneConn(std::string apiGwUrl, const Appliance& appliance);
  ~QuorvaneConn();
  QuorvaneConn(const QuorvaneConn&) = delete;
  QuorvaneConn& operator=(const QuorvaneConn&) = delete;

  vault::V2ApiService* RestApi = nullptr;

  // Identity and access, through the vault API client.
  Result<std::string> GetTokenAccKeyV2(std::string_view accessId, std::string_view accessKey);
  Result<std::string> CreateNewAuthJwtAuth(std::string_view token, std::string_view name,
                                           const PublicKeyJwkS& keySet);
  Status<> CreateNewRole(std::string_view token, std::string_view name);
  Status<> AssocAmRole(std::string_view token, std::string_view name, std::string_view roleName,
                       const std::map<std::string, std::string>* subClaims);
  Result<std::string> GetAccessId(std::string_view token, std::string_view name);
  Result<vault::Item> DescribeItem(std::string_view itemName, std::string_view token);
  /// The auth method called `name`; its error reads as GetAccessId's.
  Result<vault::AuthMethod, LookupError> FindAuthMethod(std::string_view token,
                                                        std::string_view name);
  /// The item called `itemName`; its error reads as DescribeItem's.
  Result<vault::Item, LookupError> FindItem(std::string_view itemName, std::string_view token);

  // Console settings, through the single-attempt exchange.
  Status<> CreateKey(std::string_view token, std::string_view secretName, std::string_view cfFrId);
  Result<GatewayAdmin> ResetGatewayAdminKey(std::string_view token, std::string_view accessId,
                                            std::string_view name);
  Status<> SetDefKey(std::string_view token, std::string_view keyName);
  /// Reads the general configuration, keeps its TLS key in `secrets` (its echo is masked; a key
  /// too long to keep fails), and sends it back with the gateway URL when that differs.
  Status<> SetDefGwUrl(std::string_view token, std::string_view gwUrl, redact::Secrets& secrets);
  Status<> LimitAdminGwTOGroup(std::string_view token, std::string_view group,
                               std::string_view ssoAccessId);

 private:
  const Appliance& appliance_;
  std::unique_ptr<vault::Configuration> configuration_;
  std::unique_ptr<vault::APIClient> client_;
};

/// Builds the run's vault handle; nothing is sent on the network.
std::unique_ptr<QuorvaneConn> NewQuorvaneConn(std::string apiGwUrl, const Appliance& appliance);

}  // namespace hn
