// Header lines as the client sends and receives them, and the few operations on them that the
// client's rules need.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hn {

/// Header lines in the order they are sent: (name, value).
using HeaderList = std::vector<std::pair<std::string, std::string>>;

/// `text` without the blanks (spaces and tabs) at its ends, as header values are read.
std::string_view trimBlanks(std::string_view text);

/// Whether `headers` hold one named `name` (compared without regard to case).
bool hasHeader(const HeaderList& headers, std::string_view name);

/// The first value of header `name` in `headers` (compared without regard to case), or empty.
std::string_view headerValue(const HeaderList& headers, std::string_view name);

/// Removes every header named in `names` (compared without regard to case).
void removeHeaders(HeaderList& headers, std::initializer_list<std::string_view> names);

}  // namespace hn
