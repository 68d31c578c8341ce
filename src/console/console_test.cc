#include "console/console.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace hn {
namespace {

TEST(ConsoleTest, JoinsTheLiteralAndTheOperandsBySingleSpaces) {
  StringOutput out;
  Console console(out);
  console.println({"got harnwell token, ", {}});
  console.println({"successfully create role ", {"SSO"}});
  console.println({"", {"the error alone"}});
  console.println({"fail to create protection key ", {"k1", "cause"}});
  EXPECT_EQ(out.text(),
            "got harnwell token, \n"
            "successfully create role  SSO\n"
            "the error alone\n"
            "fail to create protection key  k1 cause\n");
}

// An id or an error body from a peer must not retitle the window, clear the screen or forge a
// line of its own.
TEST(ConsoleTest, ShowsControlCharactersInOperandsAsEscapes) {
  StringOutput out;
  Console console(out);
  console.println({"successfully create a gateway connection ",
                   {"\x1b]0;owned\a\x1b[2J\ngot harnwell token, \r\tx\x7f\xc2\x9b\x9b\xc3\xa9"}});
  EXPECT_EQ(out.text(),
            "successfully create a gateway connection  "
            "\\u001b]0;owned\\u0007\\u001b[2J\\u000agot harnwell token, \\u000d\tx\\u007f\\u009b"
            "\\u009b\xc3\xa9\n");
}

TEST(TerminalSafeTest, KeepsPrintableTextAndInvalidBytesOutsideTheControlRanges) {
  EXPECT_EQ(terminalSafe("plain \xF0\x9F\x91\x8D text\t"), "plain \xF0\x9F\x91\x8D text\t");
  EXPECT_EQ(terminalSafe("\xff\xa0"), "\xff\xa0");
  EXPECT_EQ(terminalSafe(std::string("a\0b", 3)), "a\\u0000b");
}

}  // namespace
}  // namespace hn
