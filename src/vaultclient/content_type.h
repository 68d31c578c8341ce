// Recognising JSON and XML content types in replies.
#pragma once

#include <string_view>

namespace hn::vault {

/// A case-insensitive search for a media type anywhere in a Content-Type value, in linear time
/// (a backtracking regular expression overflows the stack on long hostile values).
class ContentTypeCheck {
 public:
  enum class Kind {
    kJson,  // (application|text)/json, or (application|text)/vnd.<not ";">+json
    kXml,   // (application|text)/xml
  };
  explicit constexpr ContentTypeCheck(Kind kind) : kind_(kind) {}

  /// Whether the pattern occurs anywhere in `contentType`.
  bool matches(std::string_view contentType) const;

 private:
  Kind kind_;
};

/// The JSON types: application/json, text/json, application/vnd.*+json (any case).
const ContentTypeCheck& jsonCheck();
/// The XML types: application/xml, text/xml (any case).
const ContentTypeCheck& xmlCheck();

}  // namespace hn::vault
