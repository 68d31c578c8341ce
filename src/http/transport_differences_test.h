// Where the platforms' transports legitimately differ, for the tests of what goes on the wire.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/text.h"
#include "http/http_client.h"
#include "testing/platform.h"

namespace hn::testing {

/// Whether the transport offers (and decodes) gzip: Wine's WinHTTP cannot decompress.
inline bool gzipOffered() {
  return !runningUnderWine();
}

/// The start of a cause where the platforms word it apart: the POSIX transport's on Linux,
/// WinHTTP's on Windows.
inline std::string causeWording(std::string_view posix, std::string_view winHttp) {
  return std::string(kWindows ? winHttp : posix);
}

inline bool isTransportOwnHeader(std::string_view name) {
  for (const std::string_view own : {"Host", "Accept-Encoding", "Content-Length", "Connection"}) {
    if (equalsIgnoringCase(name, own)) return true;
  }
  return false;
}

// The caller's lines in sent order, then the transport's own ones sorted.
inline HeaderList callerOrderThenSortedOwn(HeaderList headers) {
  const auto own = std::stable_partition(headers.begin(), headers.end(), [](const auto& line) {
    return !isTransportOwnHeader(line.first);
  });
  std::sort(own, headers.end());
  return headers;
}

/// Expects `seen`, the header lines a server received, to be `posixLines`, exactly as the POSIX
/// transport sends them, translated to this platform. WinHTTP adds its own lines (Host, length,
/// "Connection: Keep-Alive" when the request may keep its connection, `keeps`) after the
/// caller's in an order of its own, and Wine's makes no gzip offer.
inline void expectSentHeaders(const HeaderList& seen, const HeaderList& posixLines,
                              bool keeps = true) {
  if (!kWindows) {
    EXPECT_EQ(seen, posixLines);
    return;
  }
  HeaderList expected;
  bool connectionGiven = false;
  for (const auto& line : posixLines) {
    connectionGiven = connectionGiven || equalsIgnoringCase(line.first, "Connection");
    if (!gzipOffered() && equalsIgnoringCase(line.first, "Accept-Encoding")) continue;
    expected.push_back(line);
  }
  if (!connectionGiven && keeps) expected.emplace_back("Connection", "Keep-Alive");
  EXPECT_EQ(callerOrderThenSortedOwn(seen), callerOrderThenSortedOwn(expected));
}

}  // namespace hn::testing
