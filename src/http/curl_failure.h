// libcurl's codes as the causes that both transports share.
#pragma once

#include <curl/curl.h>

#include "http/failure.h"

namespace hn {

/// The failure of a transfer on `easy` that ended with `code`; `detail` is libcurl's error
/// buffer, read only to tell TLS handshake failures apart.
WireFailure curlFailure(CURLcode code, CURL* easy, const char* detail);

}  // namespace hn
