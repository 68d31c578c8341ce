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

/// `text` with every valid %XX escape replaced by its byte; anything else is kept.
std::string percentDecoded(std::string_view text);

/// The password in the user information of `url` ("https://user:password@host/"), as written
/// (still percent-encoded), or empty text when there is none. A "/" may stand in the password:
/// the user information runs to the last "@" before any "?" or "#".
std::string userinfoPassword(std::string_view url);

}  // namespace hn
