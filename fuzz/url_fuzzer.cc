// URLs: operands escaped into a console URL must never change what the request addresses, and
// the vault client's URL and query handling must give back what it was given.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "check.h"
#include "vaultclient/query.h"

namespace {

using hn::vault::QueryParams;

constexpr std::size_t kMaxText = 256;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Percent-decoding; nothing when a "%" is not followed by two hex digits.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      out += text[at];
      continue;
    }
    if (at + 2 >= text.size() || !isHex(text[at + 1]) || !isHex(text[at + 2])) return std::nullopt;
    out += static_cast<char>(std::stoi(std::string(text.substr(at + 1, 2)), nullptr, 16));
    at += 2;
  }
  return out;
}

void checkEscaping(const std::string& operand) {
  const std::string segment = hn::pathEscape(operand);
  HN_FUZZ_CHECK(segment.find_first_of("/?#;,") == std::string::npos);
  HN_FUZZ_CHECK(percentDecoded(segment) == operand);

  const std::string value = hn::queryEscape(operand);
  for (const char c : value) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '~';
    HN_FUZZ_CHECK(unreserved || c == '%' || c == '+');
  }

  // Spliced into a console URL, the operand stays inside its own path segment or query value.
  const std::string url = "https://hm.example:8443/quorvane-console/api/item/" + segment +
                          "?item_name=" + value + "&item_type=AES256GCM";
  const auto parsed = hn::parseUrl(url);
  HN_FUZZ_CHECK(parsed.ok());
  HN_FUZZ_CHECK(parsed->host == "hm.example:8443" && parsed->userinfo.empty());
  HN_FUZZ_CHECK(parsed->path == "/quorvane-console/api/item/" + segment && !parsed->hasFragment);
  const QueryParams query = hn::vault::parseQuery(parsed->rawQuery);
  HN_FUZZ_CHECK(query.size() == 2 && query.at("item_name") == std::vector<std::string>{operand});
}

void checkParsing(const std::string& url) {
  const auto parsed = hn::parseUrl(url);
  if (!parsed) {
    HN_FUZZ_CHECK(parsed.error().text.starts_with("parse \""));
    return;
  }
  // The text of a parsed URL is the URL itself, less an empty query's "?".
  const std::string text = parsed->text();
  if (text != url) {
    HN_FUZZ_CHECK(parsed->rawQuery.empty());
    const std::size_t question = url.find('?');
    HN_FUZZ_CHECK(question != std::string::npos &&
                  url.substr(0, question) + url.substr(question + 1) == text);
  }
  const auto again = hn::parseUrl(text);
  HN_FUZZ_CHECK(again.ok() && again->text() == text);

  // The sorted form encoding is a fixed point of parsing.
  const QueryParams query = hn::vault::parseQuery(parsed->rawQuery);
  const std::string encoded = hn::vault::encodeQuery(query);
  HN_FUZZ_CHECK(hn::vault::parseQuery(encoded) == query);
  HN_FUZZ_CHECK(hn::vault::encodeQuery(hn::vault::parseQuery(encoded)) == encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  checkEscaping(input.ConsumeRandomLengthString(kMaxText));

  QueryParams params;
  const std::size_t names = input.ConsumeIntegralInRange<std::size_t>(0, 3);
  for (std::size_t i = 0; i < names; ++i) {
    auto& values = params[input.ConsumeRandomLengthString(kMaxText)];
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(1, 3);
    for (std::size_t v = 0; v < count; ++v)
      values.push_back(input.ConsumeRandomLengthString(kMaxText));
  }
  HN_FUZZ_CHECK(hn::vault::parseQuery(hn::vault::encodeQuery(params)) == params);

  checkParsing(input.ConsumeRemainingBytesAsString());
  return 0;
}
