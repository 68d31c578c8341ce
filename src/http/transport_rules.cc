#include "http/transport_rules.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace hn {

std::string transportErrorText(std::string_view method, std::string_view url,
                               std::string_view cause) {
  std::string word = asciiLower(method.empty() ? std::string_view("GET") : method);
  if (word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word + " " + quoted(redactedUrl(url)) + ": " + std::string(cause);
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void removeHeaders(HeaderList& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& header) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
      return equalsIgnoringCase(header.first, name);
    });
  });
}

bool hasHeader(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return equalsIgnoringCase(header.first, name); });
}

HttpRequest followRedirect(const HttpRequest& hop, long status, std::string location,
                           bool sameOrigin) {
  HttpRequest next = hop;
  next.url = std::move(location);
  const bool postToGet = (status == 301 || status == 302) && hop.method == "POST";
  const bool seeOther = status == 303 && hop.method != "HEAD";
  if (postToGet || seeOther) {
    next.method = "GET";
    next.body.reset();
    removeHeaders(next.headers, {"Content-Type", "Content-Length", "Content-Encoding"});
  }
  if (!sameOrigin) removeHeaders(next.headers, {"Authorization", "Proxy-Authorization", "Cookie"});
  return next;
}

bool isGzip(const HttpResponse& response) {
  const std::string value = response.header("Content-Encoding");
  std::string_view encoding = value;
  while (!encoding.empty() && (encoding.front() == ' ' || encoding.front() == '\t')) {
    encoding.remove_prefix(1);
  }
  while (!encoding.empty() && (encoding.back() == ' ' || encoding.back() == '\t')) {
    encoding.remove_suffix(1);
  }
  const std::string lower = asciiLower(encoding);
  return lower == "gzip" || lower == "x-gzip";
}

}  // namespace hn
