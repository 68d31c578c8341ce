// The secret values a run holds at any moment (passwords, access keys, tokens and API keys as
// they arrive, and the credentials it sends in headers), and their redaction from text that came
// from outside.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/redactor.h"
#include "base/result.h"
#include "redact/pattern.h"
#include "redact/search.h"

namespace hn::redact {

/// A value that is too long to be kept as a secret; the caller names the step that received it.
struct SecretTooLong {
  std::size_t length = 0;
};

/// A text with its secrets masked, cut at most where it was asked to be.
struct Redacted {
  std::string text;
  /// How much of the original text `text` shows: never a part of a mask, nor of a character.
  std::size_t shownLength = 0;
};

class Secrets final : public Redactor {
 public:
  /// Values shorter than this are left to the masking by member name: masking every "ab" in a
  /// line would mangle it without protecting anything.
  static constexpr std::size_t kMinLength = 4;
  /// No secret the tool receives or sends is longer; a longer one is refused, so that keeping
  /// secrets never costs more than a few times their size.
  static constexpr std::size_t kMaxLength = Pattern::kMaxLength;

  /// Remembers `value` (if it has kMinLength bytes or more), to be found in any text however it
  /// is escaped there (see findSpans). A value longer than kMaxLength is refused.
  [[nodiscard]] Status<SecretTooLong> remember(std::string_view value);

  /// Remembers the credential of an HTTP Basic authorization that carries `user` and `password`
  /// (as sent: neither percent-encoded), which is their Base64; the password itself is
  /// remembered on its own. Nothing when the password is empty.
  [[nodiscard]] Status<SecretTooLong> rememberBasicCredential(std::string_view user,
                                                              std::string_view password);

  /// Remembers `value` as remember does, a longer one too, in pieces of kMaxLength bytes, each
  /// masked wherever it stands.
  void add(std::string_view value);

  /// Where the secrets stand in `text`, sorted and apart; spans that would begin at or after
  /// `wantedBefore` may be left out.
  std::vector<Span> find(std::string_view text,
                         std::size_t wantedBefore = std::string_view::npos) const;

  /// `text` with every secret masked, then cut to at most `limit` bytes of it, or more where a
  /// mask goes on past the limit, which it is never cut inside of; the cut moves back to the
  /// start of a UTF-8 character it would split. Reads no further than the secrets that begin
  /// before the limit need.
  Redacted redactCut(std::string_view text, std::size_t limit) const;

  /// The first `limit` bytes of `text` with every secret replaced by kSecretMask; a secret that
  /// the limit cuts is masked whole. Before the note of a body cut short (shownBody), the start
  /// of a secret whose rest was cut away is masked too.
  std::string redactPrefix(std::string_view text, std::size_t limit) const override;

 private:
  void keep(std::string_view value);

  mutable std::mutex mutex_;
  std::vector<Pattern> patterns_;
};

/// `text` up to `length` with each span replaced by kSecretMask.
std::string masked(std::string_view text, std::size_t length, const std::vector<Span>& spans);

}  // namespace hn::redact
