// Hints on standard error: what to check when a run cannot reach or trust the appliance, and
// warnings about a URL before anything is sent to it. Standard output is never touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hn {

/// The warnings that `-hm-url` calls for before the first request: a URL without a scheme, and
/// one whose credentials would travel unencrypted. Each ends in a newline; the URL they quote shows
/// its password masked (redactedUrl), and is otherwise the user's own.
std::vector<std::string> urlHints(std::string_view hmUrl);

}  // namespace hn
