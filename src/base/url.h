// The one reading of URLs that every caller shares (requests, redirects, the vault client, the
// shown forms), the percent-encoding of operands that go into URLs, so that outside text can
// never change what a request addresses, and the forms of a URL that may be shown.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace hn {

/// A URL or a reference taken apart as written: nothing is decoded or normalised.
struct Url {
  std::string scheme;         // as written; empty for a reference without one
  bool hasAuthority = false;  // "//" followed the scheme (or began a reference)
  std::string userinfo;       // with its "@", or empty
  std::string host;           // host and port as written ("hm.example:8443", "[::1]:443")
  std::string path;           // for a scheme without "//", all up to the query ("mailto:a@b")
  std::string rawQuery;       // without its "?"
  bool hasFragment = false;
  std::string fragment;  // without its "#"

  /// The host without its port and without the brackets of an IPv6 literal.
  std::string_view hostname() const;
  /// The digits after the host's ":", or empty text.
  std::string_view port() const;
  /// The URL as text: the text it was parsed from, less an empty query's "?".
  std::string text() const;
};

/// Takes `url` apart, or fails with `parse "<url>": <reason>` (the URL shown as redactedUrl
/// shows it) on a control character, a text that starts with ":", a reference whose first
/// segment holds a ":", a port that is not a number, an unclosed IPv6 literal, or a bad percent
/// escape in the path. Any scheme parses, and so does a reference without one.
Result<Url> parseUrl(std::string_view url);

/// The absolute form of `reference` (a Location value) relative to `base`, an absolute URL with
/// an authority, as RFC 3986 resolves it; the fragment is dropped.
std::string resolveReference(std::string_view base, std::string_view reference);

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
