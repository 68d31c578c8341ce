// hn::json::maskSecrets: on a JSON document it must mask exactly the string values of the secret
// members, as a structure-aware reading of the document finds them, and keep every other byte;
// on any other text it must stay stable and only ever replace bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret_name.h"
#include "base/text.h"
#include "check.h"
#include "json/mask.h"
#include "json/reader.h"

namespace {

// The index of the quote that closes the string opened at `open` in a valid JSON text.
std::size_t stringEnd(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  while (text[at] != '"') at += text[at] == '\\' ? 2 : 1;
  return at;
}

// The masked form of a valid JSON text, found by following its structure: a string is a member
// name exactly when it stands where an object expects one; the value of a secret member is masked
// when it is a string, and so are the strings of its list value up to the first other element.
std::string expectedMasking(std::string_view text) {
  std::string out;
  std::vector<bool> inObject;
  bool expectName = false;
  bool lastNameSecret = false;
  bool secretValueNext = false;
  std::size_t secretListDepth = 0;  // depth of the list under a secret name still being masked
  const auto inSecretList = [&] {
    return secretListDepth != 0 && secretListDepth == inObject.size();
  };
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '"') {
      const std::size_t close = stringEnd(text, at);
      const std::string_view literal = text.substr(at, close - at + 1);
      if (expectName) {
        const auto name = hn::json::parse(literal);
        HN_FUZZ_CHECK(name.ok() && name->is_string());
        lastNameSecret = hn::isSecretName(name->get<std::string>());
        expectName = false;
        out.append(literal);
      } else if (secretValueNext || inSecretList()) {
        out.append("\"").append(hn::kSecretMask).append("\"");
      } else {
        out.append(literal);
      }
      secretValueNext = false;
      at = close + 1;
      continue;
    }
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (inSecretList() && !blank && c != ',') secretListDepth = 0;  // any other element ends it
    if (c == '{') {
      inObject.push_back(true);
      expectName = true;
    } else if (c == '[') {
      inObject.push_back(false);
      if (secretValueNext) secretListDepth = inObject.size();
    } else if (c == '}' || c == ']') {
      inObject.pop_back();
      expectName = false;
    } else if (c == ',') {
      expectName = inObject.back();
    }
    if (c == ':') {
      secretValueNext = lastNameSecret;
    } else if (!blank) {
      secretValueNext = false;
    }
    out += c;
    ++at;
  }
  return out;
}

std::string withoutStars(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '*') out += c;
  }
  return out;
}

bool isSubsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (const char c : whole) {
    if (at < part.size() && part[at] == c) ++at;
  }
  return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::string masked = hn::json::maskSecrets(body);

  // The reader stops at a NUL byte; the structure-aware reading needs the whole text to be JSON.
  if (body.find('\0') == std::string_view::npos && hn::json::parse(body).ok()) {
    HN_FUZZ_CHECK(masked == expectedMasking(body));
    HN_FUZZ_CHECK(hn::json::parse(masked).ok());
  }
  // Masking only replaces: what is left once the mask characters are gone was all in the input,
  // in the same order.
  HN_FUZZ_CHECK(isSubsequence(withoutStars(masked), withoutStars(body)));
  // A masked text has nothing left to mask.
  HN_FUZZ_CHECK(hn::json::maskSecrets(masked) == masked);
  return 0;
}
