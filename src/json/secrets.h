// The secret values the run holds at any moment (passwords, access keys, tokens and API keys as
// they arrive), and their redaction from every byte the tool writes to its standard streams.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/redactor.h"

namespace hn::json {

class Secrets final : public Redactor {
 public:
  /// Values shorter than this are left to the masking by member name: masking every "ab" in a
  /// line would mangle it without protecting anything.
  static constexpr std::size_t kMinLength = 4;

  /// Remembers `value` in every spelling a peer or a log may show it in: as it is, JSON-escaped
  /// (as this tool escapes, as serializers that escape only what JSON requires do, each also
  /// with non-ASCII as \u escapes in either case and with "/" as "\/", and as serializers that
  /// are safe to embed in HTML write it) and percent-encoded (as a query value,
  /// as a path segment and with every reserved byte encoded, upper- and lower-case hex).
  void add(std::string_view value);

  /// The first `limit` bytes of `text` with every spelling of every remembered value replaced
  /// by kSecretMask, in one pass: at each place the longest spelling that starts there. Before
  /// the note of a body cut short (shownBody), the start of a spelling whose rest was cut away is
  /// masked too.
  std::string redactPrefix(std::string_view text, std::size_t limit) const override;

 private:
  // Appends text[at, limit) redacted to `out`; gives where it stopped, past `limit` when a
  // spelling that starts before it ends after it.
  std::size_t redactInto(std::string& out, std::string_view text, std::size_t at,
                         std::size_t limit) const;
  // How many bytes at the end of `text` are the start of a spelling, at most.
  std::size_t startedSpelling(std::string_view text) const;

  mutable std::mutex mutex_;
  std::vector<std::string> spellings_;  // longest first, so a longer spelling is never cut up
  std::string firstBytes_;              // the bytes a spelling may start with
};

}  // namespace hn::json
