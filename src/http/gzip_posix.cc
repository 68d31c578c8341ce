#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>

#include "http/gzip.h"

namespace hn {
namespace {

constexpr unsigned char kMagic[] = {0x1f, 0x8b};

}  // namespace

struct GzipDecoder::State {
  z_stream stream{};
  bool ready = false;         // inflateInit2 succeeded
  bool inMember = false;      // a member began and has not ended
  bool anyMember = false;     // a member ended already: what follows must be another one
  std::size_t magicSeen = 0;  // bytes of a following member's magic number seen so far
  std::array<char, std::size_t{64} * 1024> chunk{};

  ~State() {
    if (ready) inflateEnd(&stream);
  }
};

GzipDecoder::GzipDecoder() : state_(std::make_unique<State>()) {
  state_->ready = inflateInit2(&state_->stream, 16 + MAX_WBITS) == Z_OK;
}

GzipDecoder::~GzipDecoder() = default;

Status<> GzipDecoder::feed(std::string_view compressed, ReplyBody& out) {
  State& s = *state_;
  if (!s.ready) return Error{"gzip: cannot start decoding"};
  while (!compressed.empty()) {
    if (!s.inMember) {
      // zlib would take anything after a member for the start of a damaged one; only a new
      // member's magic number may follow.
      if (s.anyMember) {
        while (s.magicSeen < 2 && !compressed.empty()) {
          if (static_cast<unsigned char>(compressed.front()) != kMagic[s.magicSeen]) {
            return Error{"gzip: unexpected bytes after the compressed body"};
          }
          ++s.magicSeen;
          compressed.remove_prefix(1);
        }
        if (s.magicSeen < 2) return Ok;
        // The magic was checked here; zlib reads the member from its start.
        if (inflateReset(&s.stream) != Z_OK) return Error{"gzip: cannot start decoding"};
        s.stream.next_in = const_cast<Bytef*>(kMagic);
        s.stream.avail_in = 2;
        s.stream.next_out = reinterpret_cast<Bytef*>(s.chunk.data());
        s.stream.avail_out = static_cast<uInt>(s.chunk.size());
        if (inflate(&s.stream, Z_NO_FLUSH) != Z_OK || s.stream.avail_in != 0) {
          return Error{"gzip: invalid compressed body"};
        }
      }
      s.inMember = true;
      s.magicSeen = 0;
    }
    s.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    s.stream.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), 1u << 30));
    const std::size_t offered = s.stream.avail_in;
    for (;;) {
      s.stream.next_out = reinterpret_cast<Bytef*>(s.chunk.data());
      s.stream.avail_out = static_cast<uInt>(s.chunk.size());
      const int status = inflate(&s.stream, Z_NO_FLUSH);
      const std::size_t produced = s.chunk.size() - s.stream.avail_out;
      if (produced > 0 && !out.append(std::string_view(s.chunk.data(), produced))) {
        return Error{out.error()};
      }
      if (status == Z_STREAM_END) {
        s.inMember = false;
        s.anyMember = true;
        break;
      }
      if (status != Z_OK && status != Z_BUF_ERROR) {
        const char* reason = s.stream.msg;
        return Error{"gzip: " + std::string(reason ? reason : "invalid compressed body")};
      }
      // Room left over means that zlib took all the input it could; a full chunk, that more
      // output may be waiting.
      if (s.stream.avail_out != 0) break;
    }
    compressed.remove_prefix(offered - s.stream.avail_in);
  }
  return Ok;
}

Status<> GzipDecoder::finish() const {
  const State& s = *state_;
  if (s.inMember || (s.anyMember && s.magicSeen > 0))
    return Error{"gzip: compressed body cut short"};
  return Ok;
}

}  // namespace hn
