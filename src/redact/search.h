// Where secrets stand in a text: as written, and under any mix of up to kLevels layers of JSON
// string escaping and percent-encoding (a percent-encoded value inside a JSON string inside an
// echoed JSON string, say), each found as the whole span of the text it was written in.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "redact/pattern.h"

namespace hn::redact {

/// A part of a text, from `begin` up to `end` (exclusive).
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

/// How many layers of escaping are undone, in any order of the two kinds.
inline constexpr int kLevels = 4;

/// What a search is asked for beyond text[begin, end).
struct SearchBounds {
  /// Spans that begin at or after this offset are not wanted, nor after the end of a wanted one
  /// that goes on past it (what a cut there would show); the search stops reading as soon as no
  /// wanted span can begin any more.
  std::size_t wantedBefore = std::string_view::npos;
  /// The text was cut short at `end`: a span that the cut went through (the start of a secret,
  /// or an escape that the cut left unfinished) reaches up to `end`.
  bool cutAtEnd = false;
};

/// The spans of text[begin, end) that stand for one of `patterns`, sorted, overlapping ones
/// joined, each widened to whole UTF-8 characters. A decoded byte stands for the whole escape
/// it was written as, so a span never ends inside an escape. Linear in the text times the
/// number of patterns.
std::vector<Span> findSpans(const std::vector<Pattern>& patterns, std::string_view text,
                            std::size_t begin, std::size_t end, SearchBounds bounds = {});

}  // namespace hn::redact
