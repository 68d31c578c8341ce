// The vault identity and access operations of QuorvaneConn.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "quorvane/jwks.h"
#include "quorvane/quorvane_conn.h"
#include "redact/mask.h"
#include "vaultclient/api_v2.h"

namespace hn {
namespace {

constexpr int kConflict = 409;

// The cause of a failed vault call as it goes into an error text: the reply body for a failure
// that concerns a reply (secrets masked, since it is printed), otherwise the error's own text.
ComposedText causeText(const vault::CallError& failure) {
  // This test comes first, so a reply's body is preferred to the other texts. An empty body, as
  // with a bare 500, leaves the message ending right after its prefix.
  if (const vault::GenericOpenAPIError* generic = failure.genericError()) {
    return outside(redact::shownBody(generic->Body()));
  }
  // A failure can also hold a plain Error, whose text is used directly; failure.text() serves for
  // what is left.
  if (const auto* plain = std::get_if<Error>(&failure.error)) return plain->text;
  return failure.text();
}

// Only a failure that came with a reply can be a conflict.
bool isConflict(const vault::CallError& failure) {
  return failure.status() == kConflict;
}

}  // namespace

// Each test guards the dereference after it. Only presence counts for the JWKS data and the unique
// identifier, so an empty identifier passes, while an empty access id does not. The result points
// into `method` and must not outlive it.
const vault::OAuth2AccessRules* usableOAuth2Rules(const vault::AuthMethod& method) {
  if (method.GetAuthMethodAccessId().empty() || !method.AccessInfo) return nullptr;
  const auto& rules = method.AccessInfo->Oauth2AccessRules;
  if (!rules || !rules->JwksJsonData || !rules->UniqueIdentifier) return nullptr;
  return &*rules;
}

Result<std::string> QuorvaneConn::GetTokenAccKeyV2(std::string_view accessId,
                                                   std::string_view accessKey) {
  // The defaults fill members that are not set here, such as the access type sent with the
  // request.
  vault::Auth auth = vault::NewAuthWithDefaults();
  auth.AccessId = std::string(accessId);
  auth.AccessKey = std::string(accessKey);
  auto reply = vault::ApiAuthRequest{{{}, RestApi, &auth}}.Execute();
  if (!reply) {
    const vault::CallError& failure = reply.error();
    const vault::GenericOpenAPIError* generic = failure.genericError();
    // The text carries the masked body, while the last member keeps the body as it came. Print the
    // text, not that member.
    return Error{"authentication failed: " + causeText(failure), failure.status(),
                 generic != nullptr ? std::string(generic->Body()) : std::string()};
  }
  return reply->model.GetToken();
}

// Creates the auth method, or on a 409 looks up the one with the same name and gives its access
// id, so a second run with an unchanged key ends in the same id. When the look-up fails or finds
// no usable rules, the error reports the cause of the failed creation, not of the look-up.
Result<std::string> QuorvaneConn::CreateNewAuthJwtAuth(std::string_view token,
                                                       std::string_view name,
                                                       const PublicKeyJwkS& keySet) {
  vault::CreateAuthMethodOAuth2 create;
  create.Name = std::string(name);
  create.Token = std::string(token);
  create.Json = true;
  // The vault keeps this Base64 text, and trustedKey decodes the same form when an existing method
  // is compared.
  create.JwksJsonData = base64(keySetJson(keySet));
  create.UniqueIdentifier = "sub";
  auto created = vault::ApiCreateAuthMethodOAuth2Request{{{}, RestApi, &create}}.Execute();
  if (created) {
    if (!created->model.AccessId) return Error{"can't create auth method"};
    return *created->model.AccessId;
  }
  if (isConflict(created.error())) {
    vault::GetAuthMethod lookup;
    lookup.Name = std::string(name);
    lookup.Token = std::string(token);
    auto existing = vault::ApiGetAuthMethodRequest{{{}, RestApi, &lookup}}.Execute();
    // The pointer leads into existing->model, so it is valid only inside this block. Null stands
    // for a failed look-up as well as for unusable rules.
    const vault::OAuth2AccessRules* rules = existing ? usableOAuth2Rules(existing->model) : nullptr;
    if (rules != nullptr) {
      // Running again after a rotation would leave the vault trusting a key the appliance no
      // longer signs with; only a key set that cannot be read is taken as it is.
      if (trustedKey(*rules->JwksJsonData, keySet) == KeyTrust::kOtherKey) {
        return Error{"can't create auth method: the existing auth method " + json::quote(name) +
                     " trusts another key than the appliance's current one; remove it in the "
                     "vault, then run again"};
      }
      return existing->model.GetAuthMethodAccessId();
    }
  }
  return Error{"can't create auth method: " + causeText(created.error())};
}

// A role that already exists is accepted and gets its rule set again; another creation failure
// returns before the rule is sent. For the rule itself a 409 is an error like the rest.
Status<> QuorvaneConn::CreateNewRole(std::string_view token, std::string_view name) {
  vault::CreateRole role;
  role.Name = std::string(name);
  role.Token = std::string(token);
  auto created = vault::ApiCreateRoleRequest{{{}, RestApi, &role}}.Execute();
  if (!created && !isConflict(created.error())) {
    return Error{"can't create Role: " + causeText(created.error())};
  }
  // The rule refers to the role by name, so the role has to exist by now.
  vault::SetRoleRule rule;
  rule.Capability = std::vector<std::string>{"create", "read", "update", "delete", "list"};
  rule.Path = "/*";
  rule.RoleName = std::string(name);
  rule.RuleType = "item-rule";
  rule.Token = std::string(token);
  auto set = vault::ApiSetRoleRuleRequest{{{}, RestApi, &rule}}.Execute();
  if (!set) return Error{"can't set rules: " + causeText(set.error())};
  return Ok;
}

// With a null `subClaims` the request has no sub-claims member at all. A 409 counts as done, and
// the existing association is neither read nor changed.
Status<> QuorvaneConn::AssocAmRole(std::string_view token, std::string_view name,
                                   std::string_view roleName,
                                   const std::map<std::string, std::string>* subClaims) {
  vault::AssocRoleAuthMethod assoc;
  assoc.AmName = std::string(name);
  assoc.RoleName = std::string(roleName);
  assoc.CaseSensitive = "true";
  if (subClaims != nullptr) assoc.SubClaims = *subClaims;
  assoc.Token = std::string(token);
  auto made = vault::ApiAssocRoleAuthMethodRequest{{{}, RestApi, &assoc}}.Execute();
  if (!made && !isConflict(made.error())) {
    return Error{"can't create association: " + causeText(made.error())};
  }
  return Ok;
}

// Keeps the reply's status beside the error, so that a caller can tell a 404 from a failure
// without a reply. GetAccessId drops the status and passes on the error alone.
Result<vault::AuthMethod, LookupError> QuorvaneConn::FindAuthMethod(std::string_view token,
                                                                    std::string_view name) {
  vault::GetAuthMethod lookup;
  lookup.Name = std::string(name);
  lookup.Token = std::string(token);
  auto found = vault::ApiGetAuthMethodRequest{{{}, RestApi, &lookup}}.Execute();
  if (!found) {
    return LookupError{found.error().status(),
                       Error{"can't gat auth method: " + causeText(found.error())}};
  }
  return std::move(found->model);
}

Result<std::string> QuorvaneConn::GetAccessId(std::string_view token, std::string_view name) {
  auto found = FindAuthMethod(token, name);
  if (!found) return std::move(found.error().error);
  // Only a missing id is an error; an empty one is returned as a success.
  if (!found->AuthMethodAccessId) return Error{"can't gat auth method"};
  return *found->AuthMethodAccessId;
}

// The item name comes before the token here, the reverse of FindAuthMethod. Both are string views,
// so swapped arguments would still compile.
Result<vault::Item, LookupError> QuorvaneConn::FindItem(std::string_view itemName,
                                                        std::string_view token) {
  vault::DescribeItem describe;
  describe.Name = std::string(itemName);
  describe.Token = std::string(token);
  auto described = vault::ApiDescribeItemRequest{{{}, RestApi, &describe}}.Execute();
  if (!described) {
    return LookupError{described.error().status(),
                       Error{"can't describe item: " + std::string(itemName) +
                             " Error: " + causeText(described.error())}};
  }
  return std::move(described->model);
}

Result<vault::Item> QuorvaneConn::DescribeItem(std::string_view itemName, std::string_view token) {
  auto found = FindItem(itemName, token);
  if (!found) return std::move(found.error().error);
  return std::move(*found);
}

}  // namespace hn
