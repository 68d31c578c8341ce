/*
 * Prepares composed text for display: outside ranges are redacted first, then the whole result
 * goes through terminalSafe.
 */
#include "base/printable.h"

#include "base/text.h"

namespace hn {

std::string redactedOutside(const ComposedText& text, const Redactor* redactor) {
  if (redactor == nullptr) return text.str();
  const std::string& bytes = text.str();
  std::string shown;
  shown.reserve(bytes.size());
  std::size_t at = 0;
  // Relies on ranges being in order and not overlapping; the tool's own bytes between them are
  // copied unchanged.
  for (const ComposedText::Range& range : text.outside()) {
    shown.append(bytes, at, range.begin - at);
    shown += redactor->redact(std::string_view(bytes).substr(range.begin, range.end - range.begin));
    at = range.end;
  }
  shown.append(bytes, at);
  return shown;
}

std::string printable(const ComposedText& text, const Redactor* redactor) {
  return terminalSafe(redactedOutside(text, redactor));
}

}  // namespace hn
