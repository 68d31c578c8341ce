// Where the run's secrets were kept before they had a folder of their own; its callers move to
// redact/secrets.h.
#pragma once

#include "redact/secrets.h"

namespace hn::json {

using Secrets = redact::Secrets;

}  // namespace hn::json
