// Hints on standard error: what to check when a run cannot reach or trust the appliance or
// is refused its sign-in, and warnings about a URL before anything is sent to it. Standard output
// is never touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/composed_text.h"
#include "driver/resolve_options.h"

namespace hn {

/// The warnings that `-hm-url` calls for before the first request: a URL without a scheme, and
/// one whose credentials would travel unencrypted. Each ends in a newline; the URL they quote shows
/// its password masked (redactedUrl), and is otherwise the user's own.
std::vector<std::string> urlHints(std::string_view hmUrl);

/// The hint (without "hint: ") for a sign-in that the reply's `status` refused: on 401 and 403
/// which credentials were refused and where each came from (`sources`, in the order of
/// kSecretOptions), on 404 the path of -hm-url. `step` is "appliance-sign-in" or "vault-sign-in";
/// empty text for another step or status.
ComposedText refusedSignInHint(std::string_view step, int status, const Options& options,
                               const std::array<SecretSource, kSecretOptions.size()>& sources);

}  // namespace hn
