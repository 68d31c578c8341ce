// Canned replies for the tests of the REST calls.
#pragma once

#include <string>
#include <vector>

#include "testing/test_server.h"

namespace hn::testing {

/// A reply with a JSON content type, `status` and its usual reason phrase (or `reason`).
CannedReply jsonReply(int status, std::string body = "", std::string reason = "");

/// Answers the requests in arrival order with `replies`; anything unscripted gets a 599.
Handler scripted(std::vector<CannedReply> replies);

}  // namespace hn::testing
