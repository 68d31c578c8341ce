#include "redact/secrets.h"

#include <algorithm>
#include <string>

#include "base/base64.h"
#include "base/secret_name.h"
#include "redact/mask.h"

namespace hn::redact {
namespace {

bool isContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// How much of a text a cut at `limit` shows: up to the end of a mask that goes on past it.
std::size_t shownLength(const std::vector<Span>& spans, std::size_t limit) {
  std::size_t shown = limit;
  for (const Span& span : spans) {
    if (span.begin < shown) shown = std::max(shown, span.end);
  }
  return shown;
}

}  // namespace

void Secrets::keep(std::string_view value) {
  std::lock_guard lock(mutex_);
  Pattern pattern(value);
  const auto same = [&](const Pattern& kept) { return kept.text() == pattern.text(); };
  if (std::none_of(patterns_.begin(), patterns_.end(), same)) {
    patterns_.push_back(std::move(pattern));
  }
}

Status<SecretTooLong> Secrets::remember(std::string_view value) {
  if (value.size() > kMaxLength) return SecretTooLong{value.size()};
  if (value.size() >= kMinLength) keep(value);
  return Ok;
}

Status<SecretTooLong> Secrets::rememberBasicCredential(std::string_view user,
                                                       std::string_view password) {
  if (password.empty()) return Ok;
  std::string credential(user);
  credential += ':';
  credential += password;
  return remember(base64(credential));
}

void Secrets::add(std::string_view value) {
  if (value.size() < kMinLength) return;
  while (value.size() > kMaxLength) {
    keep(value.substr(0, kMaxLength));
    value.remove_prefix(kMaxLength);
  }
  keep(value);
}

std::vector<Span> Secrets::find(std::string_view text, std::size_t wantedBefore) const {
  std::lock_guard lock(mutex_);
  return findSpans(patterns_, text, 0, text.size(), {wantedBefore, false});
}

Redacted Secrets::redactCut(std::string_view text, std::size_t limit) const {
  if (limit >= text.size()) {
    const std::vector<Span> spans = find(text);
    return {masked(text, text.size(), spans), text.size()};
  }
  const std::vector<Span> spans = find(text, limit);
  std::size_t shown = limit;
  for (int i = 0; i < 3 && shown > 0 && isContinuationByte(text[shown]); ++i) --shown;
  shown = shownLength(spans, shown);
  return {masked(text, shown, spans), shown};
}

std::string Secrets::redactPrefix(std::string_view text, std::size_t limit) const {
  std::lock_guard lock(mutex_);
  limit = std::min(limit, text.size());
  // Each part of the text up to a cut note is searched on its own, as cut at its end.
  std::vector<Span> spans;
  std::size_t begin = 0;
  bool first = true;
  while (true) {
    const std::size_t note = findCutNote(text, first ? 0 : begin + 1);
    first = false;
    const bool cut = note != std::string_view::npos;
    const std::size_t end = cut ? note : text.size();
    const std::vector<Span> found = findSpans(patterns_, text, begin, end, {limit, cut});
    spans.insert(spans.end(), found.begin(), found.end());
    if (end >= limit) break;
    begin = end;
  }
  return masked(text, shownLength(spans, limit), spans);
}

std::string masked(std::string_view text, std::size_t length, const std::vector<Span>& spans) {
  std::string out;
  out.reserve(length);
  std::size_t at = 0;
  for (const Span& span : spans) {
    if (span.begin >= length) break;
    out.append(text.substr(at, span.begin - at));
    out.append(kSecretMask);
    at = span.end;
  }
  if (at < length) out.append(text.substr(at, length - at));
  return out;
}

}  // namespace hn::redact
