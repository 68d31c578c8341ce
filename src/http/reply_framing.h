// HTTP/1.1 replies as bytes on a connection: where each head ends, where the body ends (by
// Content-Length, in chunks, or at the close), and whether the connection can carry another
// request. What the head and body mean is the reply reader's business.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/failure.h"
#include "http/transport.h"

namespace hn {

/// The bytes of one connection as they arrive.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Up to `size` bytes into `buffer`: 0 at the end of the stream; a failure (time limit,
  /// reset) as its cause.
  virtual Result<std::size_t, WireFailure> read(char* buffer, std::size_t size) = 0;
};

/// What reading a reply found out about its connection.
struct ReplyEnd {
  bool anyByte = false;   // a byte of the reply arrived
  bool reusable = false;  // the reply ended where the next one may start, and was not the last
};

/// Reads one reply of a request (a HEAD request when `headRequest`) from `source` into `sink`:
/// interim replies, the final head, then its body. `end` tells what the connection is good for
/// afterwards, also when reading failed.
Status<WireFailure> readReply(ByteSource& source, bool headRequest, ReplySink& sink, ReplyEnd& end);

}  // namespace hn
