// WinHTTP decodes gzip replies itself, or no gzip offer is made: the client never decodes here.
#include "http/gzip.h"

namespace hn {

struct GzipDecoder::State {};

GzipDecoder::GzipDecoder() = default;

GzipDecoder::~GzipDecoder() = default;

Status<> GzipDecoder::feed(std::string_view, ReplyBody&) {
  return Error{"gzip: no decoder on this platform"};
}

Status<> GzipDecoder::finish() const {
  return Ok;
}

}  // namespace hn
