#include "redact/search.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "redact/escapes.h"

// The text is read once. Every order of escapings up to kLevels deep is a node of a tree whose
// root is the text as written; each node decodes what its parent gives it, one character (a
// "unit": a byte with the span of the text it was written as) at a time, and looks for every
// pattern in its own stream. Most nodes decode nothing in most texts: such a node gives out
// what its parent gave it, so it stays dormant (no matching, no history) while an ancestor finds
// the same matches. When it decodes an escape it wakes up: the units it gave out since it last
// decoded anything are its nearest awake ancestor's units, shifted by what the nodes between
// hold back, so it takes its history and its match states from there.
namespace hn::redact {
namespace {

struct Unit {
  unsigned char byte = 0;
  std::size_t begin = 0;  // the span of the text the byte was written as
  std::size_t end = 0;
};

// Units that a node's parent or the nodes between may still hold back from it: an escape
// being read and one being decoded, per level, with room to spare.
constexpr std::size_t kSlackPerLevel = 64;

struct Node {
  int parent = -1;
  int depth = 0;
  Escaping escaping = Escaping::kJson;
  std::vector<int> children;

  // The start of an escape that is still being read.
  std::array<Unit, kLongestEscape> held{};
  std::array<unsigned char, kLongestEscape> heldBytes{};  // their bytes, as escapes are read
  std::size_t heldCount = 0;

  std::size_t received = 0;  // units taken from the parent
  std::size_t emitted = 0;   // units given out

  bool awake = false;
  std::size_t sinceDecoded = 0;  // units given out since the last decoded one, while awake
  std::vector<std::uint32_t> states;
  bool matching = false;  // whether a state is not 0
  // The last units given out, by index modulo their size (a power of two).
  std::vector<unsigned char> ringBytes;
  std::vector<std::size_t> ringBegins;

  // How many units fewer than it received the node gave out or holds: what decoding took.
  std::size_t shrink() const { return received - heldCount - emitted; }
};

class SpanSearch {
 public:
  SpanSearch(const std::vector<Pattern>& patterns, std::string_view text, std::size_t begin,
             std::size_t end, std::size_t bound)
      : patterns_(patterns), text_(text), base_(begin), end_(end), bound_(bound) {
    for (const Pattern& pattern : patterns) {
      longest_ = std::max(longest_, pattern.size());
      const auto first = static_cast<unsigned char>(pattern.text().front());
      startsPattern_[first] = true;
      if (first == folded('+')) startsPattern_['+'] = true;
    }
    ringSize_ = 1;
    while (ringSize_ < longest_ + 8 * kSlackPerLevel) ringSize_ *= 2;
    addNode(-1, 0, Escaping::kJson);
    nodes_[0].awake = true;
    nodes_[0].states.assign(patterns.size(), 0);
  }

  // Reads text[base_, end_); gives where it stopped: end_, or earlier once no span can begin
  // before the bound.
  std::size_t read() {
    const std::size_t end = end_;
    std::size_t at = base_;
    while (at < end) {
      if (at >= bound_ && held_ == 0 && pendingFrom() >= bound_) break;
      if (held_ > 0 || isEscapeStart(text_[at])) {
        Node& root = nodes_[0];
        ++root.received;
        emit(0, Unit{static_cast<unsigned char>(text_[at]), at, at + 1}, false, 0);
        ++at;
        continue;
      }
      const std::size_t runEnd = findAny(at, end, "\\%");
      readRun(at, runEnd);
      at = runEnd;
    }
    return at;
  }

  // The end of the text: escapes still being read are literal characters.
  void finish() {
    for (std::size_t id = 0; id < nodes_.size(); ++id) drain(static_cast<int>(id), true);
  }

  // Where the earliest part of the text that a cut here would split starts: a partial match,
  // or an escape still being read; npos when there is none.
  std::size_t cutFrom() {
    for (std::size_t id = 1; id < nodes_.size(); ++id) {
      Node& node = nodes_[id];
      if (node.heldCount > 0 && !node.awake) wake(static_cast<int>(id), node.shrink());
    }
    std::size_t from = pendingFrom();
    for (const Node& node : nodes_) {
      if (node.heldCount > 0) from = std::min(from, node.held[0].begin);
    }
    return from;
  }

  // Adds the span from `begin` to `end`, widened to whole UTF-8 characters. A span that
  // begins before the bound moves the bound to its end: what a cut there would show up to.
  void addSpan(std::size_t begin, std::size_t end) {
    for (int i = 0; i < 3 && begin > base_ && isContinuationByte(begin); ++i) --begin;
    for (int i = 0; i < 3 && end < end_ && isContinuationByte(end); ++i) ++end;
    if (begin >= bound_) {
      beyond_.push_back(Span{begin, end});
      return;
    }
    spans_.push_back(Span{begin, end});
    if (end <= bound_) return;
    bound_ = end;
    // Spans found earlier beyond the old bound may be within the new one.
    for (bool moved = true; moved;) {
      moved = false;
      for (std::size_t i = 0; i < beyond_.size(); ++i) {
        if (beyond_[i].begin >= bound_) continue;
        bound_ = std::max(bound_, beyond_[i].end);
        spans_.push_back(beyond_[i]);
        beyond_[i] = beyond_.back();
        beyond_.pop_back();
        moved = true;
        break;
      }
    }
  }

  // The spans found that begin before the bound.
  std::vector<Span> spans() { return std::move(spans_); }

 private:
  static bool isEscapeStart(char c) { return c == '\\' || c == '%'; }

  bool isContinuationByte(std::size_t at) const {
    return (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80;
  }

  // The first byte of text[from, to) that is one of `bytes`, or `to`.
  std::size_t findAny(std::size_t from, std::size_t to, std::string_view bytes) const {
    const std::size_t found = text_.substr(from, to - from).find_first_of(bytes);
    return found == std::string_view::npos ? to : from + found;
  }

  // Nodes in depth-first order, so that a parent always comes before its children.
  void addNode(int parent, int depth, Escaping escaping) {
    const int id = static_cast<int>(nodes_.size());
    Node& node = nodes_.emplace_back();
    node.parent = parent;
    node.depth = depth;
    node.escaping = escaping;
    if (parent >= 0) nodes_[parent].children.push_back(id);
    if (depth == kLevels) return;
    addNode(id, depth + 1, Escaping::kJson);
    addNode(id, depth + 1, Escaping::kPercent);
  }

  // A node that decoded nothing in this many units gives out its parent's units, shifted.
  std::size_t dormantAfter() const { return longest_ + 6 * kSlackPerLevel; }
  // The units a node takes over when it wakes: enough for its own matching and for waking
  // any node below it.
  std::size_t historyAt(int depth) const {
    return longest_ + kSlackPerLevel * static_cast<std::size_t>(kLevels + 1 - depth);
  }

  // Unit `index` of the stream of node `id` (awake, and still holding it).
  Unit unitAt(int id, std::size_t index) const {
    if (id == 0) {
      const std::size_t at = base_ + index;
      return Unit{static_cast<unsigned char>(text_[at]), at, at + 1};
    }
    const Node& node = nodes_[id];
    const std::size_t slot = index & (ringSize_ - 1);
    return Unit{node.ringBytes[slot], node.ringBegins[slot], 0};
  }

  void report(int id, std::size_t lastIndex, std::size_t length, std::size_t end) {
    addSpan(unitAt(id, lastIndex + 1 - length).begin, end);
  }

  // Earliest start of a partial match in any awake node, or npos.
  std::size_t pendingFrom() const {
    std::size_t from = std::string_view::npos;
    for (std::size_t id = 0; id < nodes_.size(); ++id) {
      const Node& node = nodes_[id];
      if (!node.awake) continue;
      std::uint32_t longest = 0;
      for (std::size_t p = 0; p < patterns_.size(); ++p) {
        longest = std::max(longest, patterns_[p].partial(node.states[p]));
      }
      if (longest > 0) {
        from = std::min(from, unitAt(static_cast<int>(id), node.emitted - longest).begin);
      }
    }
    return from;
  }

  // Gives node `id` its history and match states from its nearest awake ancestor; `shrink` is
  // what decoding took from its input before the units it now holds.
  void wake(int id, std::size_t shrink) {
    Node& node = nodes_[id];
    std::size_t offset = shrink;
    int source = node.parent;
    while (!nodes_[source].awake) {
      offset += nodes_[source].shrink();
      source = nodes_[source].parent;
    }
    if (node.ringBytes.empty()) {
      node.ringBytes.resize(ringSize_);
      node.ringBegins.resize(ringSize_);
    }
    node.states.assign(patterns_.size(), 0);
    const std::size_t history = std::min(historyAt(node.depth), node.emitted);
    for (std::size_t index = node.emitted - history; index < node.emitted; ++index) {
      const Unit unit = unitAt(source, index + offset);
      node.ringBytes[index & (ringSize_ - 1)] = unit.byte;
      node.ringBegins[index & (ringSize_ - 1)] = unit.begin;
      // Matches in this history were the ancestor's to find.
      if (node.emitted - index > longest_) continue;
      for (std::size_t p = 0; p < patterns_.size(); ++p) {
        node.states[p] = patterns_[p].next(node.states[p], unit.byte);
      }
    }
    node.matching = std::any_of(node.states.begin(), node.states.end(),
                                [](std::uint32_t state) { return state != 0; });
    node.awake = true;
    node.sinceDecoded = 0;
  }

  void emit(int id, const Unit& unit, bool decoded, std::size_t shrink) {
    Node& node = nodes_[id];
    if (decoded) {
      if (!node.awake) wake(id, shrink);
      node.sinceDecoded = 0;
    }
    const std::size_t index = node.emitted++;
    if (node.awake) {
      if (id != 0) {
        node.ringBytes[index & (ringSize_ - 1)] = unit.byte;
        node.ringBegins[index & (ringSize_ - 1)] = unit.begin;
      }
      if (node.matching || startsPattern_[unit.byte]) {
        node.matching = false;
        for (std::size_t p = 0; p < patterns_.size(); ++p) {
          const std::uint32_t state = patterns_[p].next(node.states[p], unit.byte);
          node.states[p] = state;
          node.matching = node.matching || state != 0;
          if (state == patterns_[p].size()) report(id, index, state, unit.end);
        }
      }
      if (id != 0 && !decoded && ++node.sinceDecoded >= dormantAfter()) node.awake = false;
    }
    for (const int child : node.children) take(child, unit);
  }

  void take(int id, const Unit& unit) {
    Node& node = nodes_[id];
    ++node.received;
    if (node.heldCount == 0 &&
        unit.byte != static_cast<unsigned char>(escapeStart(node.escaping))) {
      emit(id, unit, false, 0);
      return;
    }
    if (node.heldCount++ == 0) ++held_;
    node.held[node.heldCount - 1] = unit;
    node.heldBytes[node.heldCount - 1] = unit.byte;
    drain(id, false);
  }

  // Gives out what node `id` holds, as far as it can be read.
  void drain(int id, bool atEnd) {
    Node& node = nodes_[id];
    while (node.heldCount > 0) {
      const EscapeRead read =
          readEscape(node.escaping, node.heldBytes.data(), node.heldCount, atEnd);
      if (read.kind == EscapeRead::Kind::kNeedMore) return;
      const bool escape = read.kind == EscapeRead::Kind::kEscape;
      const std::size_t length = escape ? read.length : 1;
      const std::size_t shrink = node.shrink();
      const Unit first = node.held[0];
      const std::size_t end = node.held[length - 1].end;
      for (std::size_t i = length; i < node.heldCount; ++i) {
        node.held[i - length] = node.held[i];
        node.heldBytes[i - length] = node.heldBytes[i];
      }
      node.heldCount -= length;
      if (node.heldCount == 0) --held_;
      if (!escape) {
        emit(id, first, false, 0);
        continue;
      }
      for (std::size_t i = 0; i < read.byteCount; ++i) {
        emit(id, Unit{read.bytes[i], first.begin, end}, true, shrink);
      }
    }
  }

  // Units text[from, to), none of which starts an escape, while no node holds any: every node
  // gives them out as they are.
  void readRun(std::size_t from, std::size_t to) {
    const std::size_t count = to - from;
    for (std::size_t id = 0; id < nodes_.size(); ++id) {
      Node& node = nodes_[id];
      node.received += count;
      if (node.awake) {
        matchRun(static_cast<int>(id), from, to);
        if (id != 0) {
          for (std::size_t at = to - std::min(count, ringSize_); at < to; ++at) {
            const std::size_t slot = (node.emitted + at - from) & (ringSize_ - 1);
            node.ringBytes[slot] = static_cast<unsigned char>(text_[at]);
            node.ringBegins[slot] = at;
          }
          node.sinceDecoded += count;
          if (node.sinceDecoded >= dormantAfter()) node.awake = false;
        }
      }
      node.emitted += count;
    }
  }

  void matchRun(int id, std::size_t from, std::size_t to) {
    Node& node = nodes_[id];
    bool& matching = node.matching;
    for (std::size_t at = from; at < to; ++at) {
      if (!matching) {
        // Nothing matched: skip to where a pattern could start.
        while (at < to && !startsPattern_[static_cast<unsigned char>(text_[at])]) ++at;
        if (at == to) break;
      }
      matching = false;
      for (std::size_t p = 0; p < patterns_.size(); ++p) {
        const Pattern& pattern = patterns_[p];
        const std::uint32_t state =
            pattern.next(node.states[p], static_cast<unsigned char>(text_[at]));
        node.states[p] = state;
        matching = matching || state != 0;
        if (state != pattern.size()) continue;
        const std::size_t start = node.emitted + (at - from) + 1 - pattern.size();
        addSpan(start >= node.emitted ? from + (start - node.emitted) : unitAt(id, start).begin,
                at + 1);
      }
    }
  }

  const std::vector<Pattern>& patterns_;
  std::string_view text_;
  std::size_t base_;  // where the root's stream starts in the text
  std::size_t end_;
  std::size_t bound_;  // spans that begin at or after it are not wanted
  std::size_t longest_ = 0;
  std::array<bool, 256> startsPattern_{};  // the bytes a pattern may start with, as written
  std::size_t ringSize_ = 0;
  std::vector<Node> nodes_;
  std::size_t held_ = 0;  // nodes holding the start of an escape
  std::vector<Span> spans_;
  std::vector<Span> beyond_;  // spans that begin at or after the bound
};

}  // namespace

std::vector<Span> findSpans(const std::vector<Pattern>& patterns, std::string_view text,
                            std::size_t begin, std::size_t end, SearchBounds bounds) {
  if (patterns.empty() || begin >= end) return {};
  SpanSearch search(patterns, text, begin, end, bounds.wantedBefore);
  if (search.read() == end) {
    if (!bounds.cutAtEnd) {
      search.finish();
    } else if (const std::size_t from = search.cutFrom(); from < end) {
      search.addSpan(from, end);
    }
  }
  std::vector<Span> spans = search.spans();
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Span> joined;
  for (const Span& span : spans) {
    if (!joined.empty() && span.begin < joined.back().end) {
      joined.back().end = std::max(joined.back().end, span.end);
    } else {
      joined.push_back(span);
    }
  }
  return joined;
}

}  // namespace hn::redact
