/*
 * Unpacks a gzip body held whole in memory, running zlib's inflate in steps of 64 KiB until the
 * member ends, the input runs out or zlib reports damage.
 */
#include <zlib.h>

#include <array>

#include "http/gzip.h"

namespace hn {

Result<std::string> gunzip(std::string_view compressed) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so it also verifies
  // the checksum.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Error{"gzip: cannot start decoding"};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  std::string plain;
  std::array<char, std::size_t{64} * 1024> chunk{};
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&stream, Z_NO_FLUSH);
    plain.append(chunk.data(), chunk.size() - stream.avail_out);
    if (status == Z_BUF_ERROR && stream.avail_in == 0) break;  // input ended mid-stream
  }
  // One member must use up the whole input: bytes left after its end, even a second member, make
  // the result an error.
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
  const std::string reason = stream.msg != nullptr ? stream.msg : "";
  inflateEnd(&stream);
  if (whole) return plain;
  if (status == Z_STREAM_END) return Error{"gzip: unexpected bytes after the compressed body"};
  if (status == Z_OK || status == Z_BUF_ERROR) return Error{"gzip: compressed body cut short"};
  return Error{"gzip: " + (reason.empty() ? std::string("invalid compressed body") : reason)};
}

}  // namespace hn
