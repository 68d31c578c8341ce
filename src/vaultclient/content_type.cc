#include "vaultclient/content_type.h"

#include <string>
#include <vector>

#include "base/text.h"

namespace hn::vault {
namespace {

bool startsAt(std::string_view text, std::size_t at, std::string_view word) {
  return text.substr(at, word.size()) == word;
}

}  // namespace

bool ContentTypeCheck::matches(std::string_view contentType) const {
  const std::string type = asciiLower(contentType);
  const std::size_t n = type.size();
  // nextSuffix[k]: where the first "+json" at or after k begins; nextSemicolon[k] likewise.
  std::vector<std::size_t> nextSuffix;
  std::vector<std::size_t> nextSemicolon;
  if (kind_ == Kind::kJson) {
    nextSuffix.assign(n + 1, std::string::npos);
    nextSemicolon.assign(n + 1, std::string::npos);
    for (std::size_t k = n; k-- > 0;) {
      nextSuffix[k] = startsAt(type, k, "+json") ? k : nextSuffix[k + 1];
      nextSemicolon[k] = type[k] == ';' ? k : nextSemicolon[k + 1];
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t subtype = 0;
    if (startsAt(type, i, "application/")) {
      subtype = i + 12;
    } else if (startsAt(type, i, "text/")) {
      subtype = i + 5;
    } else {
      continue;
    }
    if (kind_ == Kind::kXml) {
      if (startsAt(type, subtype, "xml")) return true;
      continue;
    }
    if (startsAt(type, subtype, "json")) return true;
    if (!startsAt(type, subtype, "vnd.")) continue;
    // "vnd." then one or more characters other than ";", then "+json".
    const std::size_t name = subtype + 4;
    if (name + 1 > n) continue;
    const std::size_t suffix = nextSuffix[name + 1];
    if (suffix != std::string::npos && suffix <= nextSemicolon[name]) return true;
  }
  return false;
}

const ContentTypeCheck& jsonCheck() {
  static const ContentTypeCheck check(ContentTypeCheck::Kind::kJson);
  return check;
}

const ContentTypeCheck& xmlCheck() {
  static const ContentTypeCheck check(ContentTypeCheck::Kind::kXml);
  return check;
}

}  // namespace hn::vault
