/*
 * Pins the exact bytes of the JSON writer. A table of inputs and expected literals drives quote
 * through a parameterized test, and another test feeds quoted text to nlohmann's parser to see
 * that it reads back. The rest compare the whole text of a Writer after a chain of calls, which
 * shows comma placement, key escaping and member order.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>

namespace hn::json {
namespace {

struct EscapeCase {
  const char* name;
  std::string input;
  std::string expected;  // the literal without its quotes
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside
// EscapeCase for a failure to print the case's name.
void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << c.name;
}

class QuoteTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(QuoteTest, WritesExactBytes) {
  EXPECT_EQ(quote(GetParam().input), "\"" + GetParam().expected + "\"");
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Escaping, QuoteTest,
    testing::Values(
        EscapeCase{"Empty", "", ""}, EscapeCase{"QuoteAndBackslash", R"(a"b\c)", R"(a\"b\\c)"},
        EscapeCase{"ShortEscapes", "\b\f\n\r\t", R"(\b\f\n\r\t)"},
        EscapeCase{"OtherControls", "\x01\x1f\x0b"s + "\0"s, R"(\u0001\u001f\u000b\u0000)"},
        EscapeCase{"HtmlCharacters", "<a href=x&y>", R"(\u003ca href=x\u0026y\u003e)"},
        EscapeCase{"SlashAndDelUnchanged", "/\x7f", "/\x7f"},
        EscapeCase{"LineAndParagraphSeparators", "a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
        EscapeCase{"NeighboursOfSeparatorsUnchanged", "\u2027\u202a", "\u2027\u202a"},
        EscapeCase{"PrintableUtf8Unchanged", "é€😀\U0010FFFF", "é€😀\U0010FFFF"},
        EscapeCase{"BadLeadBytes", "a\x80\xbf\xc0\xc1\xf5\xff",
                   R"(a\ufffd\ufffd\ufffd\ufffd\ufffd\ufffd)"},
        EscapeCase{"TruncatedSequenceEachByte", "\xe2\x82z", R"(\ufffd\ufffdz)"},
        EscapeCase{"TruncatedAtEnd", "\xf0\x9f\x98", R"(\ufffd\ufffd\ufffd)"},
        EscapeCase{"BadContinuation", "\xc3(", R"(\ufffd()"},
        EscapeCase{"Overlong", "\xc0\xaf\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd\ufffd\ufffd)"},
        EscapeCase{"OverlongFourByte", "\xf0\x8f\xbf\xbf", R"(\ufffd\ufffd\ufffd\ufffd)"},
        EscapeCase{"Surrogate", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
        EscapeCase{"AboveMaximum", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// Every output must be valid JSON that reads back as the input, with invalid bytes replaced.
TEST(WriterTest, QuotedEveryByteAndValidTextRoundTrip) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string input(1, static_cast<char>(byte));
    // The last argument turns exceptions off: bad JSON yields a discarded value, which then fails
    // the is_string check with the byte's number shown.
    const auto decoded = nlohmann::json::parse(quote(input), nullptr, false);
    ASSERT_TRUE(decoded.is_string()) << byte;
    // A lone byte from 0x80 up is never complete UTF-8, so those 128 inputs read back as U+FFFD.
    EXPECT_EQ(decoded.get<std::string>(), byte < 0x80 ? input : "\uFFFD") << byte;
  }
  // Mixes escaped characters with UTF-8 sequences of one to four bytes.
  const std::string text = "\"\\/<>&\u2028 é😀\x7f\n";
  EXPECT_EQ(nlohmann::json::parse(quote(text)).get<std::string>(), text);
}

TEST(WriterTest, PlacesCommasAcrossNestedValues) {
  Writer writer;
  writer.beginObject()
      .key("a")
      .number(1)
      .key("b")
      .beginArray()
      .string("x")
      .beginObject()
      .endObject()
      .beginArray()
      .endArray()
      .null()
      .boolean(true)
      .boolean(false)
      .endArray()
      .key("c")
      .beginObject()
      .key("d")
      .string("")
      .endObject()
      .key("e")
      .number(std::numeric_limits<std::int64_t>::min())
      .key("f")
      .number(std::numeric_limits<std::int64_t>::max())
      .endObject();
  // Empty containers are followed by commas like other values, and both int64 limits keep all
  // their digits.
  EXPECT_EQ(writer.text(), R"({"a":1,"b":["x",{},[],null,true,false],"c":{"d":""},)"
                           R"("e":-9223372036854775808,"f":9223372036854775807})");
}

TEST(WriterTest, EscapesKeysLikeStrings) {
  Writer writer;
  writer.beginObject().key("a<\"b").string("v").endObject();
  EXPECT_EQ(writer.take(), R"({"a\u003c\"b":"v"})");
}

TEST(WriterTest, ConvenienceWritersKeepListOrderAndSortMapKeys) {
  Writer writer;
  writer.beginObject()
      .key("list")
      .strings({"z", "a", "&"})
      .key("empty")
      .strings({})
      .key("map")
      .stringMap({{"b", "2"}, {"B", "3"}, {"a", "1"}})
      .key("none")
      .stringMap({})
      .endObject();
  // "B" (0x42) sorts before "a" (0x61).
  EXPECT_EQ(writer.text(),
            R"({"list":["z","a","\u0026"],"empty":[],"map":{"B":"3","a":"1","b":"2"},"none":{}})");
}

}  // namespace
}  // namespace hn::json
