// The single-attempt request/response operation through which every hand-written REST call of
// the tool goes: appliance calls, health probes and vault console calls.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http_client.h"

namespace hn {

/// Header name to its one value. Names are put in canonical form when sent.
using HeaderMap = std::map<std::string, std::string>;

/// Sends one request through `httpClient` with "Connection: close" and returns the whole reply
/// body when the status is `expStatusCode`. Otherwise the error is the transport's
/// (`Method "url": cause`), "read body failed. error: %v", or
/// "Unexpected StatusCode %v, %v" with the status and the body, secrets masked. Never retries.
Result<std::string> DoRequestWithRetry(HttpClient& httpClient, std::string_view method,
                                       std::string_view url, std::optional<std::string> bodyStr,
                                       const HeaderMap* headers, int expStatusCode);

}  // namespace hn
