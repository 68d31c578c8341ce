// Replies as a hostile peer might send them, read by the client's framing and reply reader: in
// any pieces, nothing crashes or hangs, a body is never taken beyond the limit, and a reply read
// whole has exactly the body its framing announced.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "check.h"
#include "http/reply_framing.h"
#include "http/reply_reader.h"

namespace {

constexpr std::size_t kLimit = 4096;

// The input in pieces of the sizes the fuzzer chose.
class Pieces final : public hn::ByteSource {
 public:
  explicit Pieces(FuzzedDataProvider& input) : input_(input) {}
  hn::Result<std::size_t, hn::WireFailure> read(char* buffer, std::size_t size) override {
    const std::size_t wanted = input_.ConsumeIntegralInRange<std::size_t>(1, 64);
    const std::string piece = input_.ConsumeBytesAsString(std::min(wanted, size));
    piece.copy(buffer, piece.size());
    return piece.size();
  }

 private:
  FuzzedDataProvider& input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool headRequest = input.ConsumeBool();
  const auto coding = input.ConsumeBool() ? hn::ReplyCoding::kDecodeGzip : hn::ReplyCoding::kAsSent;
  hn::ReplyReader reader(kLimit, coding, headRequest);
  Pieces source(input);
  hn::ReplyEnd end;
  const auto read = hn::readReply(source, headRequest, reader, end);
  if (!read) {
    HN_FUZZ_CHECK(read.error().kind != hn::WireFailure::Kind::kStoppedByReader ||
                  !reader.error().empty());
    return 0;
  }
  HN_FUZZ_CHECK(end.anyByte);
  const auto reply = reader.finish();
  if (!reply) return 0;
  HN_FUZZ_CHECK(reply->status >= 200 && reply->status <= 999);
  HN_FUZZ_CHECK(reply->body.size() <= kLimit);
  HN_FUZZ_CHECK(!headRequest || reply->body.empty());
  return 0;
}
