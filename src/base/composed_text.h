// Text made of the tool's own words and of bytes that came from outside (reply bodies, ids and
// header values from a peer). Only the outside parts are cleared of secrets when the text is
// shown, so the tool's templates, the URLs it built and the user's option values never are.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hn {

/// Bytes that came from a peer, as they came.
struct OutsideText {
  std::string bytes;
};

/// The tool's own words: a template, a URL the tool built, the value of an option that is not a
/// secret.
struct OwnText {
  std::string bytes;
};

class ComposedText {
 public:
  /// Where an outside part stands in the text.
  struct Range {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const Range&, const Range&) = default;
  };

  ComposedText() = default;
  /// A string literal is the tool's own.
  ComposedText(const char* own) : text_(own) {}  // NOLINT: implicit by design
  /// A string of unknown origin counts as outside text: shown, it is cleared of secrets whole.
  ComposedText(std::string text)  // NOLINT: implicit by design
      : text_(std::move(text)), outside_{{0, text_.size()}} {
    if (text_.empty()) outside_.clear();
  }
  ComposedText(OutsideText text) : ComposedText(std::move(text.bytes)) {}  // NOLINT: implicit
  ComposedText(OwnText text) : text_(std::move(text.bytes)) {}  // NOLINT: implicit by design

  /// Every byte, outside parts as they came: for tests and for reading, never for showing.
  const std::string& str() const { return text_; }
  operator const std::string&() const { return text_; }  // NOLINT: implicit by design
  const std::vector<Range>& outside() const { return outside_; }

  bool empty() const { return text_.empty(); }
  std::size_t size() const { return text_.size(); }
  std::size_t find(std::string_view what, std::size_t from = 0) const {
    return text_.find(what, from);
  }
  bool starts_with(std::string_view what) const { return text_.starts_with(what); }
  bool ends_with(std::string_view what) const { return text_.ends_with(what); }

  ComposedText& operator+=(const ComposedText& more) {
    for (const Range& range : more.outside_)
      addOutside(text_.size() + range.begin, text_.size() + range.end);
    text_ += more.text_;
    return *this;
  }
  ComposedText& operator+=(const char* own) {
    text_ += own;
    return *this;
  }
  /// The tool's own words.
  ComposedText& appendOwn(std::string_view own) {
    text_ += own;
    return *this;
  }
  ComposedText& appendOutside(std::string_view outside) {
    addOutside(text_.size(), text_.size() + outside.size());
    text_ += outside;
    return *this;
  }

  friend ComposedText operator+(ComposedText a, const ComposedText& b) { return a += b; }
  friend ComposedText operator+(const char* a, const ComposedText& b) {
    return ComposedText(a) += b;
  }
  friend ComposedText operator+(ComposedText a, const char* b) { return a += b; }

  friend bool operator==(const ComposedText& a, const ComposedText& b) {
    return a.text_ == b.text_;
  }
  friend bool operator==(const ComposedText& a, std::string_view b) { return a.text_ == b; }
  friend bool operator==(const ComposedText& a, const char* b) { return a.text_ == b; }
  friend bool operator==(const ComposedText& a, const std::string& b) { return a.text_ == b; }
  friend std::ostream& operator<<(std::ostream& out, const ComposedText& text) {
    return out << text.text_;
  }

 private:
  void addOutside(std::size_t begin, std::size_t end) {
    if (begin == end) return;
    if (!outside_.empty() && outside_.back().end == begin) {
      outside_.back().end = end;
    } else {
      outside_.push_back({begin, end});
    }
  }

  std::string text_;
  std::vector<Range> outside_;
};

/// The tool's own words, for composing.
inline ComposedText own(std::string_view text) {
  return OwnText{std::string(text)};
}

/// Bytes from a peer, for composing.
inline ComposedText outside(std::string_view text) {
  return OutsideText{std::string(text)};
}

}  // namespace hn
