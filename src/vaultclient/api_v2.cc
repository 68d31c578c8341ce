/*
 * Runs each vault operation as one POST through a shared template that is given the reply model,
 * an operation key and a path. A request record's Execute passes the record to the service it
 * points to, and the matching service method calls runOperation with that service's client. There
 * the base URL is looked up by operation key, the request is built and sent, and the outcome
 * becomes either a Reply or a CallError.
 */
#include "vaultclient/api_v2.h"

#include <string_view>
#include <utility>

#include "vaultclient/client.h"

namespace hn::vault {
namespace {

constexpr std::string_view kJsonType = "application/json";

// The procedure every operation follows; `Output` is its reply model.
template <class Output, class Model>
CallResult<Output> runOperation(APIClient& client, const ApiRequest<Model>& r,
                                std::string_view operationKey, std::string_view path) {
  // Value-initialised, because an empty success body leaves the model as it is here.
  Output output{};
  Result<std::string> baseUrl = client.cfg.ServerURLWithContext(r.ctx, operationKey);
  // This lookup comes before the body check, so a bad base URL is reported first even when the
  // body is missing too.
  if (!baseUrl) return CallError{GenericOpenAPIError{"", baseUrl.error().text, {}}, {}};
  // Plain joining: a base URL ending in /v2/ with the path /auth gives /v2//auth.
  const std::string url = *baseUrl + std::string(path);
  HeaderMap headerParams;
  QueryParams queryParams;
  if (r.body == nullptr) {
    return CallError{reportError("body is required and must be specified"), {}};
  }
  if (std::string type = selectHeaderContentType({std::string(kJsonType)}); !type.empty()) {
    headerParams["Content-Type"] = std::move(type);
  }
  if (std::string accept = selectHeaderAccept({std::string(kJsonType)}); !accept.empty()) {
    headerParams["Accept"] = std::move(accept);
  }

  Result<HttpRequest> request =
      client.prepareRequest(r.ctx, url, "POST", r.body, headerParams, queryParams);
  if (!request) return CallError{std::move(request).error(), {}};
  Result<HttpResponse, HttpError> sent = client.callAPI(*request);
  if (!sent) return CallError{Error{std::move(sent).error().text}, {}};

  HttpResponse response = std::move(sent).value();
  // Moves the text out, so response.body is empty from here on; on failure the caller finds the
  // raw text in GenericOpenAPIError::body.
  const std::string body = std::exchange(response.body, {});
  const std::string contentType = response.header("Content-Type");
  // Redirect statuses count as failures too. The message starts as the status text, such as 409
  // Conflict, while the server's own error text goes into the model.
  if (response.status >= 300) {
    GenericOpenAPIError failure{body, response.statusText, {}};
    JSONError model;
    if (Status<> decoded = client.decode(model, body, contentType); decoded) {
      failure.model = std::move(model);
    } else {
      // Without a decoded model the message says why decoding failed; the status can still be read
      // from the response.
      failure.error = decoded.error().text;
    }
    return CallError{std::move(failure), std::move(response)};
  }
  if (Status<> decoded = client.decode(output, body, contentType); !decoded) {
    return CallError{GenericOpenAPIError{body, decoded.error().text, {}}, std::move(response)};
  }
  return Reply<Output>{std::move(output), std::move(response)};
}

}  // namespace

CallResult<AuthOutput> V2ApiService::AuthExecute(const ApiAuthRequest& r) {
  return runOperation<AuthOutput>(*client, r, "V2ApiService.Auth", "/auth");
}

CallResult<CreateAuthMethodOAuth2Output> V2ApiService::CreateAuthMethodOAuth2Execute(
    const ApiCreateAuthMethodOAuth2Request& r) {
  return runOperation<CreateAuthMethodOAuth2Output>(
      *client, r, "V2ApiService.CreateAuthMethodOAuth2", "/create-auth-method-oauth2");
}

CallResult<AuthMethod> V2ApiService::GetAuthMethodExecute(const ApiGetAuthMethodRequest& r) {
  return runOperation<AuthMethod>(*client, r, "V2ApiService.GetAuthMethod", "/get-auth-method");
}

CallResult<json::Value> V2ApiService::CreateRoleExecute(const ApiCreateRoleRequest& r) {
  // With json::Value as the reply model, a successful reply is checked but comes back as an empty
  // object, without its members.
  return runOperation<json::Value>(*client, r, "V2ApiService.CreateRole", "/create-role");
}

CallResult<json::Value> V2ApiService::SetRoleRuleExecute(const ApiSetRoleRuleRequest& r) {
  return runOperation<json::Value>(*client, r, "V2ApiService.SetRoleRule", "/set-role-rule");
}

CallResult<CreateRoleAuthMethodAssocOutput> V2ApiService::AssocRoleAuthMethodExecute(
    const ApiAssocRoleAuthMethodRequest& r) {
  return runOperation<CreateRoleAuthMethodAssocOutput>(
      *client, r, "V2ApiService.AssocRoleAuthMethod", "/assoc-role-am");
}

CallResult<Item> V2ApiService::DescribeItemExecute(const ApiDescribeItemRequest& r) {
  return runOperation<Item>(*client, r, "V2ApiService.DescribeItem", "/describe-item");
}

// ApiService must be set before Execute is called: it is dereferenced here, while a null body is
// reported as an error.
CallResult<AuthOutput> ApiAuthRequest::Execute() const {
  return ApiService->AuthExecute(*this);
}
CallResult<CreateAuthMethodOAuth2Output> ApiCreateAuthMethodOAuth2Request::Execute() const {
  return ApiService->CreateAuthMethodOAuth2Execute(*this);
}
CallResult<AuthMethod> ApiGetAuthMethodRequest::Execute() const {
  return ApiService->GetAuthMethodExecute(*this);
}
CallResult<json::Value> ApiCreateRoleRequest::Execute() const {
  return ApiService->CreateRoleExecute(*this);
}
CallResult<json::Value> ApiSetRoleRuleRequest::Execute() const {
  return ApiService->SetRoleRuleExecute(*this);
}
CallResult<CreateRoleAuthMethodAssocOutput> ApiAssocRoleAuthMethodRequest::Execute() const {
  return ApiService->AssocRoleAuthMethodExecute(*this);
}
CallResult<Item> ApiDescribeItemRequest::Execute() const {
  return ApiService->DescribeItemExecute(*this);
}

}  // namespace hn::vault
