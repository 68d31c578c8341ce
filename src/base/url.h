// Percent-encoding of operands that go into URLs, so that outside text can never change what
// a request addresses, and the forms of a URL that may be shown.
#pragma once

#include <string>
#include <string_view>

namespace hn {

/// `text` encoded as one query value: unreserved characters kept, space as "+", all else %XX.
std::string queryEscape(std::string_view text);

/// `text` encoded as one path segment: "/", "?", "#", ";", "," and "%" never survive, and a
/// segment "." or ".." is encoded too, so that it cannot address another level of the path.
std::string pathEscape(std::string_view text);

/// The scheme of `url` as written ("https" of "https://…"), or empty text when `url` does not
/// begin with a letter, then letters, digits, "+", "-" or ".", and a ":".
std::string_view schemeOf(std::string_view url);

/// `text` with every valid %XX escape replaced by its byte; anything else is kept.
std::string percentDecoded(std::string_view text);

/// The password in the user information of `url` ("https://user:password@host/"), as written
/// (still percent-encoded), read as redactedUrl reads it, also when the URL was typed without its
/// scheme ("user:password@host", which parses as a URL of scheme "user"); a view into `url`,
/// empty when there is none.
std::string_view userinfoPassword(std::string_view url);

/// `url` as it may be shown: the password of its user information, and the values of query and
/// fragment parameters whose names are secret names, masked. Where the user information cannot
/// be told from the rest for sure, more is masked rather than less.
std::string redactedUrl(std::string_view url);

/// Whether `url` holds a password in its user information, read as redactedUrl reads it. A
/// text that quotes a part of such a URL may quote a piece of the password.
bool hasPassword(std::string_view url);

/// `url` without any user information and with every query and fragment value masked: how a
/// URL chosen by a peer is named.
std::string strippedUrl(std::string_view url);

}  // namespace hn
