// Parsing and rebuilding of request URLs: scheme and host replacement and the query set in its
// sorted form encoding.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace hn::vault {

/// Query parameters: name to its values, in the order given.
using QueryParams = std::map<std::string, std::vector<std::string>>;

struct RequestUrl {
  std::string scheme;
  bool hasAuthority = false;  // "//" followed the scheme
  std::string userinfo;       // with its "@", or empty
  std::string host;           // host and port
  std::string path;
  std::string rawQuery;
  bool hasFragment = false;
  std::string fragment;

  /// The URL as text.
  std::string text() const;
};

/// Parses an absolute URL. Fails with `parse "<url>": <reason>` on a control character, a
/// missing scheme, a port that is not a number or a bad percent escape.
Result<RequestUrl> parseRequestUrl(std::string_view url);

/// The parameters of `rawQuery`; pairs that are not validly escaped are dropped.
QueryParams parseQuery(std::string_view rawQuery);

/// `params` in form encoding, sorted by name: "a=1&a=2&b=x+y".
std::string encodeQuery(const QueryParams& params);

}  // namespace hn::vault
