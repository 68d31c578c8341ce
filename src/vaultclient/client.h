// The generic vault API client: request building, sending, reply decoding.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "http/exchange.h"
#include "http/http_client.h"
#include "json/reader.h"
#include "vaultclient/api_error.h"
#include "vaultclient/configuration.h"
#include "vaultclient/content_type.h"
#include "vaultclient/query.h"

namespace hn::vault {

class V2ApiService;

/// Whether `list` holds `text`, comparing lower-case forms.
bool contains(const std::vector<std::string>& list, std::string_view text);
/// "" for an empty list, "application/json" when listed, else the first element.
std::string selectHeaderContentType(const std::vector<std::string>& contentTypes);
/// "" for an empty list, "application/json" when listed, else all joined with ",".
std::string selectHeaderAccept(const std::vector<std::string>& accepts);
/// A plain error with `message` as its text.
Error reportError(std::string message);

/// `text` as the request body, unchanged.
Result<std::string> setBody(std::string_view text, std::string_view contentType);

/// A request model encoded for `contentType`: its JSON and one line feed for a JSON type.
/// Fails with the model's writer error, or for an XML or unknown content type.
template <class Model>
Result<std::string> setBody(const Model& model, std::string_view contentType) {
  const std::string type(contentType);
  if (jsonCheck().matches(type)) {
    Result<std::string> encoded = model.MarshalJSON();
    if (!encoded) return encoded.error();
    return std::move(*encoded) + "\n";
  }
  if (xmlCheck().matches(type)) {
    return Error{"cannot encode the request body as XML: XML bodies are not supported"};
  }
  return Error{"invalid body type " + type};
}

class APIClient {
  // Declared first: V2Api refers to common_, so common_ must be built before it.
  std::unique_ptr<HttpClient> ownHttpClient_;
  std::unique_ptr<V2ApiService> common_;

 public:
  /// Use NewAPIClient.
  explicit APIClient(Configuration& cfg);
  ~APIClient();
  APIClient(const APIClient&) = delete;
  APIClient& operator=(const APIClient&) = delete;

  Configuration& cfg;
  V2ApiService& V2Api;

  /// A request ready to send: the body model encoded for the "Content-Type" header parameter,
  /// the URL parsed and rebuilt. Fails with the encoder's or the URL parser's error.
  template <class Model>
  Result<HttpRequest> prepareRequest(const Context& ctx, std::string_view url,
                                     std::string_view method, const Model* body,
                                     const HeaderMap& headerParams,
                                     const QueryParams& queryParams) const {
    std::optional<std::string> encoded;
    if (body != nullptr) {
      const auto contentType = headerParams.find("Content-Type");
      Result<std::string> bytes =
          setBody(*body, contentType == headerParams.end() ? "" : contentType->second);
      if (!bytes) return bytes.error();
      encoded = std::move(*bytes);
    }
    return buildRequest(ctx, url, method, std::move(encoded), headerParams, queryParams);
  }

  /// The request for an already encoded body: Host and Scheme replaced, the query rebuilt in
  /// sorted form encoding, headers in canonical form, User-Agent when set, then DefaultHeader.
  /// Fails with the URL parser's error.
  Result<HttpRequest> buildRequest(const Context& ctx, std::string_view url,
                                   std::string_view method, std::optional<std::string> body,
                                   const HeaderMap& headerParams,
                                   const QueryParams& queryParams) const;

  /// Sends `request` through the configured HTTP client, keeping the connection for reuse.
  Result<HttpResponse, HttpError> callAPI(const HttpRequest& request) const;

  /// Fills `target` from a reply body: nothing for an empty body, JSON for a JSON content type.
  /// Fails with "undefined response type" for other types (none included), for XML, and with
  /// the JSON reader's message for bad JSON, wrong member types or bad date-times.
  template <class Model>
  Status<> decode(Model& target, std::string_view body, std::string_view contentType) const {
    if (Status<> type = checkReplyType(body, contentType); !type) return type;
    if (body.empty()) return Ok;
    return json::readInto(body, target,
                          [](json::ObjectReader& reader, Model& model) { model.read(reader); });
  }
  /// The generic object: the reply must be a JSON object, or null, with the same failures as
  /// above. Nothing reads its members, so they are not kept: `target` becomes an empty object.
  Status<> decode(json::Value& target, std::string_view body, std::string_view contentType) const;
  /// The body as text, whatever its content type.
  Status<> decode(std::string& target, std::string_view body, std::string_view contentType) const;

 private:
  // Whether a reply with this body and content type can be decoded as JSON: an empty body always.
  static Status<> checkReplyType(std::string_view body, std::string_view contentType);
};

/// A client on `cfg`, which must outlive it. When `cfg.HTTPClient` is unset it is pointed at a
/// default HTTP client that the new client owns.
std::unique_ptr<APIClient> NewAPIClient(Configuration& cfg);

}  // namespace hn::vault
