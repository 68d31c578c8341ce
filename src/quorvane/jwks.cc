#include "quorvane/jwks.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "json/reader.h"
#include "json/writer.h"

namespace hn {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void writeIfNotEmpty(json::Writer& out, std::string_view key, const std::string& value) {
  if (!value.empty()) out.key(key).string(value);
}

// The bytes of standard Base64 text, padding optional; nothing for any other character.
std::optional<std::string> unbase64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t value = kAlphabet.find(c);
    if (value == std::string_view::npos) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((group >> bits) & 0xFF);
    }
  }
  return out;
}

const std::string* member(const json::Value& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

}  // namespace

std::string keySetJson(const PublicKeyJwkS& key) {
  json::Writer out;
  out.beginObject().key("keys").beginArray().beginObject();
  writeIfNotEmpty(out, "crv", key.Crv);
  writeIfNotEmpty(out, "kty", key.Kty);
  writeIfNotEmpty(out, "x", key.X);
  writeIfNotEmpty(out, "y", key.Y);
  out.endObject().endArray().endObject();
  return out.take();
}

std::string base64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group <<= 8;
      if (k < count) group |= static_cast<unsigned char>(bytes[i + k]);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= count ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

KeyTrust trustedKey(std::string_view jwksJsonData, const PublicKeyJwkS& key) {
  const std::optional<std::string> document = unbase64(jwksJsonData);
  if (!document) return KeyTrust::kUnreadable;
  const auto keySet = json::parse(*document);
  if (!keySet || !keySet->is_object()) return KeyTrust::kUnreadable;
  const auto keys = keySet->find("keys");
  if (keys == keySet->end() || !keys->is_array()) return KeyTrust::kUnreadable;
  for (const json::Value& listed : *keys) {
    if (!listed.is_object()) continue;
    const std::string* crv = member(listed, "crv");
    const std::string* x = member(listed, "x");
    const std::string* y = member(listed, "y");
    if (crv && x && y && *crv == key.Crv && *x == key.X && *y == key.Y) return KeyTrust::kSameKey;
  }
  return KeyTrust::kOtherKey;
}

}  // namespace hn
