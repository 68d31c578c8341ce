// Decoding of gzip-compressed reply bodies while they arrive, so that only the plain body is
// held and a body that inflates beyond the limit costs no more than the limit. The client
// decodes them itself so that a body cut short, or missing its checksum, is a read failure
// instead of a quietly shorter reply. On Windows, WinHTTP decodes, and this decoder refuses.
#pragma once

#include <memory>
#include <string_view>

#include "base/result.h"
#include "http/reply_body.h"

namespace hn {

/// One gzip body: one member or several one after another (RFC 1952), nothing after them.
class GzipDecoder {
 public:
  GzipDecoder();
  ~GzipDecoder();
  GzipDecoder(const GzipDecoder&) = delete;
  GzipDecoder& operator=(const GzipDecoder&) = delete;

  /// Decodes the next compressed bytes into `out`; fails when the stream is damaged, when bytes
  /// other than a new member follow a member, or when `out` takes no more.
  Status<> feed(std::string_view compressed, ReplyBody& out);
  /// Fails when the body ended inside a member.
  Status<> finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace hn
