// Percent-encoding of operands that go into URLs, so that outside text can never change what
// a request addresses.
#pragma once

#include <string>
#include <string_view>

namespace hn {

/// `text` encoded as one query value: unreserved characters kept, space as "+", all else %XX.
std::string queryEscape(std::string_view text);

/// `text` encoded as one path segment: "/", "?", "#", ";", "," and "%" never survive.
std::string pathEscape(std::string_view text);

}  // namespace hn
