// HTTP/1.1 replies as bytes on a connection: where each head ends, where the body ends, and
// whether the connection can carry another request. The body's length is decided here alone,
// from the final head, by the rules of RFC 9112 section 6; what the head and body mean is the
// reply reader's business.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/failure.h"
#include "http/headers.h"
#include "http/transport.h"

namespace hn {

/// How the body of a final reply is delimited.
struct BodyFraming {
  enum class Kind {
    kNone,     // a reply to HEAD, 204 or 304: no body, whatever the head says
    kLength,   // Content-Length bytes
    kChunked,  // chunks, up to the last one and the trailers
    kToClose,  // everything up to the end of the stream
  };
  Kind kind = Kind::kToClose;
  std::size_t length = 0;  // kLength
  /// Whether the connection may carry another request once the body was read: not after
  /// "Connection: close", an HTTP/1.0 reply, a body that only the close ends, or a chunked body
  /// that also announced a Content-Length.
  bool reusable = false;
};

/// What the head of a final reply says about its body. Refused (kBadFraming): an HTTP/1.0 reply
/// with Transfer-Encoding, a transfer coding other than chunked, chunked applied twice, a
/// Content-Length that is not a number, or Content-Length values that differ.
Result<BodyFraming, WireFailure> decideFraming(const HeaderList& headers, int status, bool http10,
                                               bool headRequest);

/// Adds header line `line` ("Name: value", or a folded continuation) to `headers`.
void addHeaderLine(HeaderList& headers, std::string_view line);

/// "3 of 10 bytes": how much of a body of `length` bytes arrived.
std::string receivedOf(std::size_t received, std::size_t length);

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
/// interim replies, the final head, then its body as decideFraming delimits it. `end` tells
/// what the connection is good for afterwards, also when reading failed.
Status<WireFailure> readReply(ByteSource& source, bool headRequest, ReplySink& sink, ReplyEnd& end);

}  // namespace hn
