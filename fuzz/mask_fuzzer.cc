// What keeps secrets out of outside text.
//
// hn::redact::maskSecrets: on a JSON document it must mask exactly the string values of the
// secret members, as a structure-aware reading of the document finds them, and keep every other
// byte; on any other text it must stay stable and only ever replace bytes.
//
// hn::redact::Secrets: no secret it holds may survive in the redacted text, as written or in any
// form that undoing up to four layers of JSON string escaping and percent-encoding gives (read
// here by a plain decoder of whole strings, independent of the engine's); it only ever replaces
// bytes, keeps UTF-8 whole, and a cut shows what the whole redaction shows, up to where it ends.
//
// The input is the text, optionally preceded by secrets of its own, each ended by \x1f; a fixed
// set of secrets is always held too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/secret_name.h"
#include "base/text.h"
#include "check.h"
#include "json/reader.h"
#include "redact/mask.h"
#include "redact/secrets.h"

namespace {

// The index of the quote that closes the string opened at `open` in a valid JSON text.
std::size_t stringEnd(std::string_view text, std::size_t open) {
  std::size_t at = open + 1;
  while (text[at] != '"') at += text[at] == '\\' ? 2 : 1;
  return at;
}

// The masked form of a valid JSON text, found by following its structure: a string is a member
// name exactly when it stands where an object expects one; the value of a secret member is masked
// when it is a string, and so are the strings of its list value up to the first other element.
std::string expectedMasking(std::string_view text) {
  std::string out;
  std::vector<bool> inObject;
  bool expectName = false;
  bool lastNameSecret = false;
  bool secretValueNext = false;
  std::size_t secretListDepth = 0;  // depth of the list under a secret name still being masked
  const auto inSecretList = [&] {
    return secretListDepth != 0 && secretListDepth == inObject.size();
  };
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == '"') {
      const std::size_t close = stringEnd(text, at);
      const std::string_view literal = text.substr(at, close - at + 1);
      if (expectName) {
        const auto name = hn::json::parse(literal);
        HN_FUZZ_CHECK(name.ok() && name->is_string());
        lastNameSecret = hn::isSecretName(name->get<std::string>());
        expectName = false;
        out.append(literal);
      } else if (secretValueNext || inSecretList()) {
        out.append("\"").append(hn::kSecretMask).append("\"");
      } else {
        out.append(literal);
      }
      secretValueNext = false;
      at = close + 1;
      continue;
    }
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (inSecretList() && !blank && c != ',') secretListDepth = 0;  // any other element ends it
    if (c == '{') {
      inObject.push_back(true);
      expectName = true;
    } else if (c == '[') {
      inObject.push_back(false);
      if (secretValueNext) secretListDepth = inObject.size();
    } else if (c == '}' || c == ']') {
      inObject.pop_back();
      expectName = false;
    } else if (c == ',') {
      expectName = inObject.back();
    }
    if (c == ':') {
      secretValueNext = lastNameSecret;
    } else if (!blank) {
      secretValueNext = false;
    }
    out += c;
    ++at;
  }
  return out;
}

std::string withoutStars(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '*') out += c;
  }
  return out;
}

bool isSubsequence(std::string_view part, std::string_view whole) {
  std::size_t at = 0;
  for (const char c : whole) {
    if (at < part.size() && part[at] == c) ++at;
  }
  return at == part.size();
}

bool isUtf8(std::string_view text) {
  while (!text.empty()) {
    const auto decoded = hn::decodeUtf8(text);
    if (!decoded) return false;
    text.remove_prefix(decoded->length);
  }
  return true;
}

// The value of the four hex digits at text[at], or -1.
long hexQuad(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  long value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int digit = hn::hexDigitValue(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// `text` with every JSON string escape undone, left to right; what is no escape stays.
std::string jsonUnescaped(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] != '\\' || at + 1 == text.size()) {
      out += text[at++];
      continue;
    }
    const char kind = text[at + 1];
    const std::string_view simple = "\"\\/bfnrt";
    if (const std::size_t which = simple.find(kind); which != std::string_view::npos) {
      out += "\"\\/\b\f\n\r\t"[which];
      at += 2;
      continue;
    }
    const long unit = kind == 'u' ? hexQuad(text, at + 2) : -1;
    if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) {
      out += text[at++];
      continue;
    }
    if (unit < 0xD800 || unit > 0xDBFF) {
      hn::appendUtf8(out, static_cast<char32_t>(unit));
      at += 6;
      continue;
    }
    const bool pair = text.substr(at + 6, 2) == "\\u";
    const long low = pair ? hexQuad(text, at + 8) : -1;
    if (low < 0xDC00 || low > 0xDFFF) {
      out += text[at++];
      continue;
    }
    hn::appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                            (static_cast<char32_t>(low) - 0xDC00));
    at += 12;
  }
  return out;
}

// `text` with every %XX escape undone.
std::string percentUnescaped(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '%' && at + 2 < text.size() && hn::hexDigitValue(text[at + 1]) >= 0 &&
        hn::hexDigitValue(text[at + 2]) >= 0) {
      out +=
          static_cast<char>(hn::hexDigitValue(text[at + 1]) * 16 + hn::hexDigitValue(text[at + 2]));
      at += 3;
    } else {
      out += text[at++];
    }
  }
  return out;
}

// The text as a matcher compares it: a form encoder's "+" is a space.
std::string foldedText(std::string text) {
  std::replace(text.begin(), text.end(), '+', ' ');
  return text;
}

// Calls `check` with `text` and every form that up to `levels` decodings of either kind give.
template <class Check>
void everyDecodedForm(const std::string& text, int levels, const Check& check) {
  check(text);
  if (levels == 0) return;
  for (const std::string& decoded : {jsonUnescaped(text), percentUnescaped(text)}) {
    if (decoded != text) everyDecodedForm(decoded, levels - 1, check);
  }
}

void checkRedaction(std::string_view text, const std::vector<std::string>& secrets) {
  hn::redact::Secrets held;
  std::vector<std::string> folded;
  for (const std::string& secret : secrets) {
    if (secret.size() < hn::redact::Secrets::kMinLength) continue;
    HN_FUZZ_CHECK(held.remember(secret).ok());
    folded.push_back(foldedText(secret));
  }
  const std::vector<hn::redact::Span> spans = held.find(text);
  // The adapter for texts with cut notes too.
  const std::vector<std::string> outputs = {hn::redact::masked(text, text.size(), spans),
                                            held.redact(text)};
  for (const std::string& shown : outputs) {
    everyDecodedForm(shown, hn::redact::kLevels, [&](const std::string& form) {
      const std::string formFolded = foldedText(form);
      for (const std::string& secret : folded) {
        HN_FUZZ_CHECK(formFolded.find(secret) == std::string::npos);
      }
    });
    HN_FUZZ_CHECK(isSubsequence(withoutStars(shown), withoutStars(text)));
    if (isUtf8(text)) HN_FUZZ_CHECK(isUtf8(shown));
  }
  // A cut anywhere shows what the whole redaction shows, and never ends inside a mask.
  for (const std::size_t limit : {text.size() / 3, text.size() / 2, text.size() - 1}) {
    if (limit >= text.size()) continue;
    const hn::redact::Redacted cut = held.redactCut(text, limit);
    HN_FUZZ_CHECK(cut.text == hn::redact::masked(text, cut.shownLength, spans));
    HN_FUZZ_CHECK(cut.shownLength + 3 >= limit);
    for (const hn::redact::Span& span : spans) {
      HN_FUZZ_CHECK(!(span.begin < cut.shownLength && cut.shownLength < span.end));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> secrets = {"Tr0ub4dor&3x", "p\"a\\s<s>&\x01/", "p\xC3\xA4ss w%rd",
                                      "S3c/r3t !'()*~", hn::base64("admin:p>?~ab")};
  for (std::size_t end = input.find('\x1f'); end != std::string_view::npos && secrets.size() < 8;
       end = input.find('\x1f')) {
    const std::string_view secret = input.substr(0, std::min<std::size_t>(end, 64));
    // A secret holding the mask's character could be made up of masks and what they left.
    if (secret.find('*') == std::string_view::npos) secrets.emplace_back(secret);
    input.remove_prefix(end + 1);
  }
  const std::string_view body = input;
  const std::string masked = hn::redact::maskSecrets(body);

  // The reader stops at a NUL byte; the structure-aware reading needs the whole text to be JSON.
  if (body.find('\0') == std::string_view::npos && hn::json::parse(body).ok()) {
    HN_FUZZ_CHECK(masked == expectedMasking(body));
    HN_FUZZ_CHECK(hn::json::parse(masked).ok());
  }
  // Masking only replaces: what is left once the mask characters are gone was all in the input,
  // in the same order.
  HN_FUZZ_CHECK(isSubsequence(withoutStars(masked), withoutStars(body)));
  // A masked text has nothing left to mask.
  HN_FUZZ_CHECK(hn::redact::maskSecrets(masked) == masked);

  checkRedaction(body, secrets);
  return 0;
}
