// A reply body as it arrives: at most a limit is held, and running out of memory is an error
// instead of an abort.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hn {

class ReplyBody {
 public:
  explicit ReplyBody(std::size_t limit) : limit_(limit) {}
  /// Appends `bytes`; false, with error() set, when the body would pass the limit or memory
  /// ran out. The bytes held are then released.
  bool append(std::string_view bytes);
  /// Makes room for a body of `size` bytes, as the peer announced; false, with error() set,
  /// when that passes the limit.
  bool expect(std::size_t size);
  /// Records that memory ran out, for the callers that caught it.
  void outOfMemory();
  /// Why the body was refused; empty while it was not.
  const std::string& error() const { return error_; }
  std::size_t size() const { return text_.size(); }
  std::string_view text() const { return text_; }
  /// The body, moved out.
  std::string take() { return std::move(text_); }

 private:
  bool refuse(std::string_view why);

  std::size_t limit_;
  std::string text_;
  std::string error_;
};

}  // namespace hn
