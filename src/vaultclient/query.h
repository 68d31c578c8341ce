// The query of a vault request URL: the parameters already in it and the operation's own, in
// the sorted form encoding.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace hn::vault {

/// Query parameters: name to its values, in the order given.
using QueryParams = std::map<std::string, std::vector<std::string>>;

/// The parameters of `rawQuery`; pairs that are not validly escaped are dropped.
QueryParams parseQuery(std::string_view rawQuery);

/// `params` in form encoding, sorted by name: "a=1&a=2&b=x+y".
std::string encodeQuery(const QueryParams& params);

}  // namespace hn::vault
