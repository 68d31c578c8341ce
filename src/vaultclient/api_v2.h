// The seven vault API operations the tool uses, with their request records.
#pragma once

#include "json/reader.h"
#include "vaultclient/api_error.h"
#include "vaultclient/configuration.h"
#include "vaultclient/model_assoc_role_auth_method.h"
#include "vaultclient/model_auth.h"
#include "vaultclient/model_auth_method.h"
#include "vaultclient/model_auth_output.h"
#include "vaultclient/model_create_auth_method_oauth2.h"
#include "vaultclient/model_create_auth_method_oauth2_output.h"
#include "vaultclient/model_create_role.h"
#include "vaultclient/model_create_role_auth_method_assoc_output.h"
#include "vaultclient/model_describe_item.h"
#include "vaultclient/model_get_auth_method.h"
#include "vaultclient/model_item.h"
#include "vaultclient/model_set_role_rule.h"

namespace hn::vault {

class APIClient;
class V2ApiService;

/// One call of an operation: the service that runs it and the request model (required).
template <class Model>
struct ApiRequest {
  Context ctx;
  V2ApiService* ApiService = nullptr;
  const Model* body = nullptr;
};

struct ApiAuthRequest : ApiRequest<Auth> {
  /// Runs AuthExecute.
  CallResult<AuthOutput> Execute() const;
};
struct ApiCreateAuthMethodOAuth2Request : ApiRequest<CreateAuthMethodOAuth2> {
  /// Runs CreateAuthMethodOAuth2Execute.
  CallResult<CreateAuthMethodOAuth2Output> Execute() const;
};
struct ApiGetAuthMethodRequest : ApiRequest<GetAuthMethod> {
  /// Runs GetAuthMethodExecute.
  CallResult<AuthMethod> Execute() const;
};
struct ApiCreateRoleRequest : ApiRequest<CreateRole> {
  /// Runs CreateRoleExecute.
  CallResult<json::Value> Execute() const;
};
struct ApiSetRoleRuleRequest : ApiRequest<SetRoleRule> {
  /// Runs SetRoleRuleExecute.
  CallResult<json::Value> Execute() const;
};
struct ApiAssocRoleAuthMethodRequest : ApiRequest<AssocRoleAuthMethod> {
  /// Runs AssocRoleAuthMethodExecute.
  CallResult<CreateRoleAuthMethodAssocOutput> Execute() const;
};
struct ApiDescribeItemRequest : ApiRequest<DescribeItem> {
  /// Runs DescribeItemExecute.
  CallResult<Item> Execute() const;
};

/// Each operation POSTs its request model as JSON to its path under the base URL and decodes
/// the reply. It fails with a plain error when the body is missing, the request cannot be built
/// or nothing was received; with a GenericOpenAPIError (and the response) for a status of 300 or
/// more, an undecodable reply or a bad base URL. Nothing is retried.
class V2ApiService {
 public:
  explicit V2ApiService(APIClient& owner) : client(&owner) {}

  APIClient* client;  // not owned

  CallResult<AuthOutput> AuthExecute(const ApiAuthRequest& r);
  CallResult<CreateAuthMethodOAuth2Output> CreateAuthMethodOAuth2Execute(
      const ApiCreateAuthMethodOAuth2Request& r);
  CallResult<AuthMethod> GetAuthMethodExecute(const ApiGetAuthMethodRequest& r);
  /// The reply is the generic object: any JSON object.
  CallResult<json::Value> CreateRoleExecute(const ApiCreateRoleRequest& r);
  /// The reply is the generic object: any JSON object.
  CallResult<json::Value> SetRoleRuleExecute(const ApiSetRoleRuleRequest& r);
  CallResult<CreateRoleAuthMethodAssocOutput> AssocRoleAuthMethodExecute(
      const ApiAssocRoleAuthMethodRequest& r);
  CallResult<Item> DescribeItemExecute(const ApiDescribeItemRequest& r);
};

}  // namespace hn::vault
