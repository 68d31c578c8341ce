/*
 * Builds requests for the vault API, sends them through the configured HttpClient and decodes
 * replies according to their Content-Type. The client works on the caller's Configuration, not a
 * copy, so host, scheme, headers and servers are read afresh for each call. An empty reply body
 * counts as success and leaves the decoding target unchanged.
 */
#include "vaultclient/client.h"

#include "base/text.h"
#include "base/url.h"
#include "vaultclient/api_v2.h"

namespace hn::vault {
namespace {

constexpr std::string_view kJsonType = "application/json";

}  // namespace

// Compares whole elements without regard to ASCII case, so Application/JSON matches
// application/json but a type with parameters does not.
bool contains(const std::vector<std::string>& list, std::string_view text) {
  const std::string wanted = asciiLower(text);
  for (const std::string& element : list) {
    if (asciiLower(element) == wanted) return true;
  }
  return false;
}

// JSON wins wherever it stands in the list; otherwise the first type is taken. An empty result
// tells the caller to send no header.
std::string selectHeaderContentType(const std::vector<std::string>& contentTypes) {
  if (contentTypes.empty()) return "";
  if (contains(contentTypes, kJsonType)) return std::string(kJsonType);
  return contentTypes.front();
}

// Without JSON in the list, all types are offered: text/plain and text/html give
// text/plain,text/html.
std::string selectHeaderAccept(const std::vector<std::string>& accepts) {
  if (accepts.empty()) return "";
  if (contains(accepts, kJsonType)) return std::string(kJsonType);
  std::string joined;
  for (const std::string& accept : accepts) {
    if (!joined.empty()) joined += ',';
    joined += accept;
  }
  return joined;
}

Error reportError(std::string message) {
  return Error{std::move(message)};
}

Result<std::string> setBody(std::string_view text, std::string_view /*contentType*/) {
  return std::string(text);
}

APIClient::APIClient(Configuration& configuration)
    : common_(std::make_unique<V2ApiService>(*this)), cfg(configuration), V2Api(*common_) {
  // The pointer is written into the caller's configuration, but this client owns the HttpClient,
  // so it is valid only as long as the client lives.
  if (cfg.HTTPClient == nullptr) {
    ownHttpClient_ = std::make_unique<HttpClient>();
    cfg.HTTPClient = ownHttpClient_.get();
  }
}

APIClient::~APIClient() = default;

std::unique_ptr<APIClient> NewAPIClient(Configuration& cfg) {
  return std::make_unique<APIClient>(cfg);
}

Result<HttpRequest> APIClient::buildRequest(const Context& /*ctx*/, std::string_view url,
                                            std::string_view method,
                                            std::optional<std::string> body,
                                            const HeaderMap& headerParams,
                                            const QueryParams& queryParams) const {
  Result<Url> parsed = parseUrl(url);
  if (!parsed) return parsed.error();
  // A configured host or scheme overrides the one in the URL; empty settings leave it alone.
  if (!cfg.Host.empty()) parsed->host = cfg.Host;
  if (!cfg.Scheme.empty()) parsed->scheme = cfg.Scheme;

  QueryParams query = parseQuery(parsed->rawQuery);
  // Values are added, not replaced: a=1 in the URL and a=2 in queryParams send both, the URL's
  // first.
  for (const auto& [name, values] : queryParams) {
    auto& existing = query[name];
    existing.insert(existing.end(), values.begin(), values.end());
  }
  parsed->rawQuery = encodeQuery(query);

  HttpRequest request;
  request.method = std::string(method);
  request.url = parsed->text();
  request.body = std::move(body);
  for (const auto& [name, value] : headerParams) {
    request.headers.emplace_back(canonicalHeaderName(name), value);
  }
  // An empty User-Agent entry would go on the wire as an empty header line, so it is left out.
  if (!cfg.UserAgent.empty()) request.headers.emplace_back("User-Agent", cfg.UserAgent);
  // Default headers are appended, so one that shares a name with an earlier header does not
  // replace it.
  for (const auto& [name, value] : cfg.DefaultHeader) {
    request.headers.emplace_back(canonicalHeaderName(name), value);
  }
  return request;
}

Result<HttpResponse, HttpError> APIClient::callAPI(const HttpRequest& request) const {
  return cfg.HTTPClient->send(request);
}

Status<> APIClient::checkReplyType(std::string_view body, std::string_view contentType) {
  // Must come first, so that an empty reply passes even without a Content-Type.
  if (body.empty()) return Ok;
  if (xmlCheck().matches(contentType)) {
    return Error{"cannot decode the XML reply: XML replies are not supported"};
  }
  if (!jsonCheck().matches(contentType)) return Error{"undefined response type"};
  return Ok;
}

Status<> APIClient::decode(json::Value& target, std::string_view body,
                           std::string_view contentType) const {
  if (Status<> type = checkReplyType(body, contentType); !type) return type;
  if (body.empty()) return Ok;
  struct Nothing {};
  Nothing nothing;
  // No member is read; the call only checks that the body can be read as an object.
  if (Status<> read = json::readInto(body, nothing, [](json::ObjectReader&, Nothing&) {}); !read) {
    return read;
  }
  // The result is an empty object: the reply's members are not kept.
  target = json::Value::object();
  return Ok;
}

// Takes the raw text whatever its type, so this overload cannot fail.
Status<> APIClient::decode(std::string& target, std::string_view body,
                           std::string_view /*contentType*/) const {
  if (!body.empty()) target = std::string(body);
  return Ok;
}

}  // namespace hn::vault
