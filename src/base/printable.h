// The one way any text the tool composed becomes bytes on an output stream (console lines, the
// spinner's line, hints, the trace, JSON events).
#pragma once

#include <string>

#include "base/composed_text.h"
#include "base/redactor.h"

namespace hn {

/// `text` with its outside parts cleared of secrets by `redactor` (when given) and the whole made
/// terminal-safe (terminalSafe). The tool's own parts are written as they are.
std::string printable(const ComposedText& text, const Redactor* redactor);

/// As printable, without making it terminal-safe: for a writer that escapes on its own (JSON).
std::string redactedOutside(const ComposedText& text, const Redactor* redactor);

}  // namespace hn
