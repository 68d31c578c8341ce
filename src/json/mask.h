// Where the masking by member name was kept before it had a folder of its own; its callers move
// to redact/mask.h.
#pragma once

#include "redact/mask.h"

namespace hn::json {

using redact::findCutNote;
using redact::kCutNoteEnd;
using redact::kCutNoteStart;
using redact::kShownBody;
using redact::maskSecrets;
using redact::shownBody;

}  // namespace hn::json
