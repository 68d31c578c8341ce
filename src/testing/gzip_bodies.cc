#include "testing/gzip_bodies.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace hn::testing {
namespace {

// The header of a member without name, comment or time: magic, deflate, no flags.
constexpr std::string_view kHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);

std::uint32_t crc32(std::string_view bytes) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> entries{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
    return entries;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes)
    crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Deflate's bit order: values from their lowest bit, Huffman codes from their highest.
class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1);
  }
  void code(std::uint32_t value, int length) {
    for (int i = length - 1; i >= 0; --i) put((value >> i) & 1);
  }
  std::string finish() {
    if (used_ > 0) out_ += static_cast<char>(current_);
    return std::move(out_);
  }

 private:
  void put(std::uint32_t bit) {
    current_ |= bit << used_;
    if (++used_ == 8) {
      out_ += static_cast<char>(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  std::string out_;
  std::uint32_t current_ = 0;
  int used_ = 0;
};

}  // namespace

std::string gzipMember(std::string_view text) {
  std::string out(kHeader);
  std::string_view rest = text;
  do {
    const std::size_t size = std::min<std::size_t>(rest.size(), 0xFFFF);
    out += static_cast<char>(size == rest.size() ? 1 : 0);  // last block or not; stored
    appendLittleEndian(out, static_cast<std::uint32_t>(size), 2);
    appendLittleEndian(out, static_cast<std::uint32_t>(~size & 0xFFFF), 2);
    out += rest.substr(0, size);
    rest.remove_prefix(size);
  } while (!rest.empty());
  appendLittleEndian(out, crc32(text), 4);
  appendLittleEndian(out, static_cast<std::uint32_t>(text.size()), 4);
  return out;
}

std::string gzipOfZeros(std::size_t size) {
  BitWriter writer;
  writer.bits(1, 1);     // the last block
  writer.bits(1, 2);     // fixed Huffman codes
  writer.code(0x30, 8);  // literal 0
  std::size_t written = 1;
  while (written + 258 <= size) {
    writer.code(0xC5, 8);  // length 258 (symbol 285)
    writer.code(0, 5);     // distance 1
    written += 258;
  }
  while (written < size) {
    writer.code(0x30, 8);
    ++written;
  }
  writer.code(0, 7);  // end of block
  return std::string(kHeader) + writer.finish();
}

}  // namespace hn::testing
