// The client's reading of a reply as a transport hands it on: the status line and headers, the
// body's limit and its gzip decoding. Where the body ends is the transport's framing decision;
// this reader only takes the bytes it is given.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/gzip.h"
#include "http/http_client.h"
#include "http/reply_body.h"
#include "http/transport.h"

namespace hn {

/// What the request said about compression, and so what a gzip body means.
enum class ReplyCoding {
  kAsSent,              // the caller made its own Accept-Encoding offer: bodies go on as sent
  kDecodeGzip,          // the client offered gzip and decodes it
  kDecodedByTransport,  // the transport offered gzip and hands on the decoded body
  kNoneOffered,         // no offer could be made: a gzip body cannot be read
};

class ReplyReader final : public ReplySink {
 public:
  /// `limit`: the largest body taken, counted after decoding. `bodiless`: a HEAD request,
  /// whose reply announces a body that never comes.
  ReplyReader(std::size_t limit, ReplyCoding coding, bool bodiless);

  bool headLine(std::string_view line) override;
  bool bodyLength(std::size_t length) override;
  bool bodyBytes(std::string_view bytes) override;

  /// Whether the final reply's head arrived whole.
  bool headComplete() const { return headComplete_; }
  /// The final reply's status once its status line arrived, else 0.
  int status() const { return response_.status; }
  /// Why the reader stopped the exchange; empty while it did not.
  const std::string& error() const { return error_; }
  /// The reply, once the transport delivered all of it; or why it cannot be read.
  Result<HttpResponse, std::string> finish();

 private:
  bool fail(std::string why);
  bool readStatusLine(std::string_view line);
  bool endHead();
  bool hasBody() const;

  ReplyCoding coding_;
  bool bodiless_;
  HttpResponse response_;
  bool atStatusLine_ = true;
  bool interim_ = false;
  bool headComplete_ = false;
  std::size_t received_ = 0;  // body bytes as they came, before decoding
  ReplyBody body_;
  std::unique_ptr<GzipDecoder> gzip_;  // while a compressed body arrives
  std::string error_;
};

}  // namespace hn
