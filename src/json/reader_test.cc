/*
 * Checks the JSON reader mainly by reading each body twice, once from a fully parsed document and
 * once through readInto, and expecting the same record and the same error text from both. Small
 * records whose fields start at telltale values show which fields a reading touched. The first
 * tests cover parsing alone: syntax faults and their positions, number and surrogate limits, long
 * tokens and deep nesting. The later ones cover reading into fields: name lookup, types, ranges,
 * dates, lists and nested objects. Repeated members and faults in a reading function go through
 * readInto directly, because the rules for them belong to replies rather than to parsed documents.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hn::json {
namespace {

// status() returns by value, so the result is held in a local while its text is read. The "<ok>"
// mark lets a test compare success and failure as plain strings.
std::string errorText(const ObjectReader& reader) {
  const Status<> status = reader.status();
  return status.ok() ? "<ok>" : status.error().text;
}

// Gives readInto's outcome the same form as errorText(), which is what lets readBoth compare the
// two routes with one string comparison.
std::string statusText(const Status<>& status) {
  return status.ok() ? "<ok>" : status.error().text;
}

// Reads `body` into a copy of `start` twice: from the whole parsed document, and as replies are
// read (only what `read` asks for is kept, lists are read while they are parsed). Both must give
// the same record and the same error; returns them ("<ok>" for no error).
template <class Record, class F>
std::pair<Record, std::string> readBoth(std::string_view body, F read, const Record& start = {}) {
  // Both records begin as copies of `start`, so a member that is missing or null shows up as the
  // preset value still standing in both.
  Record fromDocument = start;
  std::string documentError;
  // When the document is refused, no reader runs and this record stays equal to `start`. readInto
  // must match that: it runs `read` on a scratch record first and touches the real one only after
  // the parsing has succeeded.
  if (const auto document = parseObject(body)) {
    ObjectReader reader(*document);
    read(reader, fromDocument);
    documentError = errorText(reader);
  } else {
    documentError = document.error().text;
  }
  Record fromReply = start;
  // `read` goes in as an lvalue because it has already run once above and readInto runs it twice
  // more, first to note the members and then to fill the record. It should therefore write only
  // into the record it is handed; anything it wrote elsewhere would also be written during the
  // noting run.
  const std::string replyError = statusText(readInto(body, fromReply, read));
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value. A mismatch is reported together with the body, and the caller still gets the reply
  // route's record and error.
  EXPECT_EQ(replyError, documentError) << body;
  EXPECT_TRUE(fromReply == fromDocument) << body;
  return {std::move(fromReply), replyError};
}

// A record without fields, for tests where only the parsing matters. The defaulted comparison is
// there because readBoth compares its two records with ==.
struct Nothing {
  bool operator==(const Nothing&) const = default;
};

// Asks for no member at all, so an error that comes back is about the syntax or about the kind of
// the top-level value.
std::string readNothing(std::string_view body) {
  return readBoth<Nothing>(body, [](ObjectReader&, Nothing&) {}).second;
}

TEST(ParseTest, RejectsAnythingButOneDocument) {
  // In each body the fault lies on the first line, so one prefix fits them all; the one with a
  // line break already fails at its opening slash. In the last three the number too large for a
  // double comes after the fault, so the message is still a parse error with a position.
  for (const char* body : {"",
                           " ",
                           "{",
                           R"({"a":1)",
                           "{} {}",
                           "[1,]",
                           "nul",
                           "{'a':1}",
                           "{\"a\":1} x",
                           R"({"a":"\x"})",
                           "// c\n{}",
                           "{\"a\":01}",
                           "-",
                           "{\"a\":1.}",
                           "{\"a\":1e}",
                           "{\"a\":\"\t\"}",
                           "{\"a\":\"\\u12\"}",
                           "[1-1e400]",
                           "[1 1e400]",
                           "[\"a\"1e400]"}) {
    const auto result = parse(body);
    ASSERT_FALSE(result.ok()) << body;
    EXPECT_TRUE(result.error().text.starts_with("invalid JSON: parse error at line 1, column "))
        << result.error().text;
    // A reading that keeps nothing must refuse the body with the same words as a full parse, so
    // skipped content is still checked as JSON.
    EXPECT_EQ(readNothing(body), result.error().text);
  }
  EXPECT_TRUE(parse(" \n{\"a\":[1,2.5,null,true,\"x\"]}\n").ok());
  // Where a number beyond the double range is not JSON anyway, the message does not quote it.
  EXPECT_EQ(readNothing("[1e400x]"), "invalid JSON: number overflow");
  // The order inside the list decides the message. In [1-1e400] above, the stray minus comes
  // before the big number and is reported with its position; here 1e400 is met first, and the
  // overflow text stands alone.
  EXPECT_EQ(readNothing("[1e400-1]"), "invalid JSON: number overflow");
}

TEST(ParseTest, MessageKeepsThePositionButNotTheRejectedText) {
  const auto truncated = parse(R"({"jwt":"eyJ-secret-token)");
  ASSERT_FALSE(truncated.ok());
  // The body has 24 characters: 8 up to and including the opening quote of the value, then 16 of
  // the token. Column 25 is thus the end of the input, where the closing quote was still awaited.
  EXPECT_EQ(truncated.error().text,
            "invalid JSON: parse error at line 1, column 25: syntax error while parsing value - "
            "invalid string: missing closing quote");

  const auto badKey = parse("{secret}");
  ASSERT_FALSE(badKey.ok());
  // Column 2 is the s right after the brace. The expected text holds the position and the reason
  // but not the word that was refused.
  EXPECT_EQ(badKey.error().text,
            "invalid JSON: parse error at line 1, column 2: syntax error while parsing object key "
            "- invalid literal; expected string literal");
}

TEST(ParseTest, ParseObjectRequiresAnObjectOrNull) {
  const auto null = parseObject("null");
  ASSERT_TRUE(null.ok());
  // The kind is checked as well as the emptiness, because the null has to come back as an object
  // for callers that look up members in it.
  EXPECT_TRUE(null->is_object() && null->empty());
  ASSERT_TRUE(parseObject(R"({"a":1})").ok());

  // Each body is valid JSON of the wrong kind. The message quotes a finite number, gives "out of
  // range" for one beyond a double, and for the string names the kind without its content.
  const std::map<std::string, std::string> rejected = {
      {"[1]", "json: cannot read array into object"},
      {R"("x")", "json: cannot read string into object"},
      {"7", "json: cannot read number 7 into object"},
      {"1e400", "json: cannot read number out of range into object"},
      {"false", "json: cannot read boolean into object"},
  };
  for (const auto& [body, message] : rejected) {
    const auto result = parseObject(body);
    ASSERT_FALSE(result.ok()) << body;
    EXPECT_EQ(result.error().text, message);
    // Even a reading that asks for nothing must fail here, so the kind of the top level is checked
    // whether or not a member is wanted.
    EXPECT_EQ(readNothing(body), message);
  }
  EXPECT_FALSE(parseObject("").ok());
}

TEST(ParseTest, StrayBytesInStringsReadAsReplacementCharacters) {
  // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte sequence that the letter b does not
  // continue. Each of the two becomes one U+FFFD (EF BF BD) and the b survives. The literal is
  // split because b is a hex digit and would otherwise become part of the \xC3 escape.
  const Result<Value> parsed = parse(
      "{\"name\":\"a\xFF\xC3"
      "b\"}");
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  EXPECT_EQ((*parsed)["name"],
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_FALSE(parse("{\"name\":\"x\"}\xFF").ok());  // outside a string it is still not JSON
  // The length is given so that the NUL is part of the input: 11 characters of object, the NUL,
  // then 8 of trailing text make 20. Built from the pointer alone, the view would end at the NUL
  // and hold a valid document.
  EXPECT_FALSE(parse(std::string_view("{\"jwt\":\"x\"}\0trailing", 20)).ok());
}

// Valid JSON that a double or UTF-8 cannot hold: numbers beyond the double range are kept as
// infinities of their sign, escaped surrogates without their partner as U+FFFD.
TEST(ParseTest, AcceptsNumbersBeyondDoubleRangeAndLoneSurrogates) {
  // A one and 399 zeros is 10^399, written without an exponent, so the overflow has to be noticed
  // from the digits alone.
  const std::string digits400 = "1" + std::string(399, '0');
  // In "d", 400 zeros follow the point, so the 1 stands for 10^-401 and the exponent 710 brings it
  // to 10^309, just too big. "f" and "g" differ in the last digit and fall on either side of the
  // largest double; "h" is the value of "g" and "i" the negative of a value rounding to that
  // largest double, both with the point moved. "j" has a huge exponent but a zero mantissa, so it
  // stays zero.
  const std::string body =
      R"({"a":1e400,"b":-1e400,"c":)" + digits400 + R"(,"d":-0.)" + std::string(400, '0') +
      R"(1e710,"e":1e-400,"f":1.7976931348623157e308,"g":1.7976931348623159e308,)"
      R"("h":0.00017976931348623159e312,"i":-17976931348623158e292,"j":0e999999999999999999,)"
      R"("k":[1e309,2],"s1":"\ud800","s2":"x\udc00y","s3":"\ud800\u0041","s4":"\ud83d\ude00",)"
      R"("s5":"\uDBFF\uDBFF\uDFFF","s6":"\udc00\ud800"})";
  const Result<Value> parsed = parse(body);
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  const Value& value = *parsed;
  const double infinity = std::numeric_limits<double>::infinity();
  EXPECT_EQ(value["a"].get<double>(), infinity);
  EXPECT_EQ(value["b"].get<double>(), -infinity);
  EXPECT_EQ(value["c"].get<double>(), infinity);
  EXPECT_EQ(value["d"].get<double>(), -infinity);
  EXPECT_EQ(value["e"].get<double>(), 0.0);
  EXPECT_EQ(value["f"].get<double>(), std::numeric_limits<double>::max());
  EXPECT_EQ(value["g"].get<double>(), infinity);
  EXPECT_EQ(value["h"].get<double>(), infinity);
  EXPECT_EQ(value["i"].get<double>(), -std::numeric_limits<double>::max());
  EXPECT_EQ(value["j"].get<double>(), 0.0);
  EXPECT_EQ(value["k"][0].get<double>(), infinity);
  // The element after the infinity is still read as itself, so replacing a number must not disturb
  // its neighbours.
  EXPECT_EQ(value["k"][1], 2);
  EXPECT_EQ(value["s1"], "\xEF\xBF\xBD");
  EXPECT_EQ(value["s2"], "x\xEF\xBF\xBDy");
  EXPECT_EQ(value["s3"],
            "\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(value["s4"], "\xF0\x9F\x98\x80");
  EXPECT_EQ(value["s5"], "\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
  // Both halves are present but in the wrong order, low before high, so they form no pair and each
  // is replaced.
  EXPECT_EQ(value["s6"], "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Long strings and numbers are taken from the body rather than from the parser, which would hold
// two growing copies of each; they must read exactly as the parser reads them.
TEST(ParseTest, TokensTakenFromTheBodyReadAsTheParserReadsThem) {
  const std::string longText = std::string(3000, 'x');
  // Over 2000 characters long and yet an ordinary value: 2000 zeros and then 123 make 123e-2003,
  // and the exponent 1990 lifts that to 123e-13. Judging the size by the exponent or by the digits
  // alone would go wrong here.
  const std::string longNumber = "-0." + std::string(2000, '0') + "123e1990";
  const std::vector<std::string> bodies = {
      R"({"a":"q\"\\\/\b\f\n\r\t\u0041\u00e9\u20ac\ud83d\ude00 )"
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
      R"(","":"","k\u0041y":[1,-0,0,0.5,-1.25e-3,1E+2,123456789012345678901,)"
      R"(99999999999999999999,18446744073709551615,-9223372036854775808,-0.0,1e-320,)"
      R"(4.9e-324,2.5e-324,1e-400,1.7976931348623157e308,0e5,-0.000]})",
      R"({")" + longText + R"(\u0000":")" + longText + R"(\n\u00e9","n":)" + longNumber + "}",
      R"([")" + longText + R"(\ud83d\ude00",)" + std::string(300, '9') + "." +
          std::string(1200, '5') + "]",
  };
  for (const std::string& body : bodies) {
    const Value expected = Value::parse(body);
    // Each body is read with 1 and with detail::kLongToken as the last argument. Both must give
    // what Value::parse gives, so the choice of this argument may not change the result.
    for (const std::size_t longToken : {std::size_t{1}, detail::kLongToken}) {
      Value read;
      const Status<> parsed = detail::parseWhole(body, read, longToken);
      ASSERT_TRUE(parsed.ok()) << parsed.error().text;
      // The dumped text is compared because it tells an integer from a floating-point number and
      // -0.0 from 0.0, which number equality would let pass.
      EXPECT_EQ(read.dump(), expected.dump()) << longToken;
    }
  }
  // A long string that is not JSON is refused as the parser refuses it.
  const std::string start = R"({"a":")" + longText;
  for (const std::string& bad :
       {start + "\t\"}", start + R"(\q"})", start + R"(\u12"})", start + "\\\xFF\"}", start}) {
    const auto result = parse(bad);
    // The prefix is 6 characters and 3000 x's, so cutting at 3000 is within range for each body
    // and leaves the last few x's and the faulty tail in the output.
    ASSERT_FALSE(result.ok()) << bad.substr(3000);
    EXPECT_EQ(readNothing(bad), result.error().text);
    Value unused;
    EXPECT_EQ(statusText(detail::parseWhole(bad, unused, 1)), result.error().text);
  }
  // Positions in messages are counted in the reply, whatever was given to the parser instead.
  const std::string shortened = R"({"a":")" + longText + "\"," + std::string(2000, ' ') +
                                "\n  \"b\":1e400,\"c\":" + std::string(1500, '1') + ",\"d\":x}";
  // Column 1522 is the x. On the second line, two spaces, "b":1e400, and "c": take 16 columns, the
  // 1500 ones end at 1516, and ,"d": ends at 1521. Had the replaced number or the long run of ones
  // been counted at another length, the column would be off.
  EXPECT_TRUE(
      readNothing(shortened).starts_with("invalid JSON: parse error at line 2, column 1522:"))
      << readNothing(shortened);
  // The stray byte is column 7 and counts as one, which puts the x at column 10. Counting the
  // three bytes of the U+FFFD that takes its place would give 12.
  EXPECT_TRUE(readNothing("{\"a\":\"\xFF\",x}")
                  .starts_with("invalid JSON: parse error at line 1, column 10:"));
}

// Replies may nest arbitrarily deep; neither parsing nor freeing the value may exhaust the stack.
TEST(ParseTest, SurvivesDeepNesting) {
  constexpr std::size_t kDepth = 100'000;
  const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_TRUE(parse(arrays).ok());
  std::string objects;
  // Each level has a member named "a", but the reading below asks for it at the top level only, so
  // the others have to be passed over without being taken for the wanted one.
  for (std::size_t i = 0; i < kDepth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kDepth, '}');
  struct Deep {
    std::string a = "keep";
    std::vector<std::string> b;
    bool operator==(const Deep&) const = default;
  };
  // The outermost "a" holds an object where a string is wanted, so the reading ends with a type
  // error. The point is that both routes get as far as reporting it.
  const auto [record, error] =
      readBoth<Deep>(objects, [](ObjectReader& reader, Deep& deep) { reader.text("a", deep.a); });
  EXPECT_EQ(error, R"(json: member "a": cannot read object into string)");
  // Here the deep part sits under a member nobody asks for, which exercises skipping it rather
  // than keeping it.
  EXPECT_EQ(readNothing(R"({"x":)" + arrays + "}"), "<ok>");
  // With the closing brackets missing, the parser reaches the end of the input at full depth and
  // must return an error from there.
  EXPECT_FALSE(parse(std::string(kDepth, '[')).ok());
}

// The starting values occur in none of the replies read into it, so "unset" or -1 afterwards means
// that the field was not written.
struct SignIn {
  std::string jwt = "unset";
  std::string tokenType = "unset";
  std::int64_t duration = -1;
  bool operator==(const SignIn&) const = default;
};

// The members are asked for in the order jwt, duration, token_type, whatever order the reply has.
// Tests rely on this: a bad duration leaves jwt filled and tokenType untouched.
std::pair<SignIn, std::string> readSignIn(std::string_view body) {
  return readBoth<SignIn>(body, [](ObjectReader& reader, SignIn& record) {
    reader.text("jwt", record.jwt);
    reader.integer("duration", record.duration);
    reader.text("token_type", record.tokenType);
  });
}

// A name of "none" marks a rule read from a null element, from an object without a name, or from
// an element that failed before its name was stored.
struct Rule {
  std::string name = "none";
  std::vector<std::string> values;
  bool operator==(const Rule&) const = default;
};

struct AccessInfo {
  bool called = false;
  std::vector<Rule> rules;
  // Goes through the overload of objects() for optional lists, which assigns only when the member
  // was a list; a missing or null member therefore leaves it absent, and an empty list makes it
  // present.
  std::optional<std::vector<Rule>> maybeRules;
  bool operator==(const AccessInfo&) const = default;
};

// Depends on nothing but its arguments, as objects() requires of a function for list elements, and
// can also be called directly on the reader of a nested object.
void readRule(ObjectReader& reader, Rule& rule) {
  reader.text("name", rule.name);
  reader.texts("values", rule.values);
}

TEST(ObjectReaderTest, FindsMembersByExactThenCaseInsensitiveName) {
  struct Case {
    const char* body;
    const char* jwt;
  };
  // Only letter case may differ: a trailing space or added underscores make another name, so those
  // members are ignored and the field keeps its preset.
  for (const Case& c : {
           Case{R"({"jwt":"exact"})", "exact"},
           Case{R"({"JWT":"upper"})", "upper"},
           Case{R"({"jWt":"mixed","other":1})", "mixed"},
           Case{R"({"jwt ":"x","j_w_t":"y"})", "unset"},
           Case{R"({})", "unset"},
           Case{R"({"jwt":null})", "unset"},
           Case{"null", "unset"},
       }) {
    const auto [record, error] = readSignIn(c.body);
    EXPECT_EQ(error, "<ok>") << c.body;
    EXPECT_EQ(record.jwt, c.jwt) << c.body;
  }
}

// A reply that sends a member more than once, under one name or names that differ in case, is
// read as a Go program reads it: each occurrence in turn into the field its name finds.
TEST(ObjectReaderTest, RepeatedMembersAreReadInTurnSoTheLastWins) {
  struct Record {
    std::string jwt = "unset";           // a plain field
    std::optional<std::int64_t> number;  // a field that may be absent
    std::string upper = "unset";         // asked for as "JWT", after "jwt"
    Rule plain;                          // a nested record always there
    std::optional<Rule> maybe;           // a nested record that may be absent
    std::optional<std::vector<std::string>> list;
    std::vector<Rule> rules;
    bool operator==(const Record&) const = default;
  };
  const auto read = [](ObjectReader& reader, Record& record) {
    reader.text("jwt", record.jwt);
    reader.integer("n", record.number);
    reader.object(
        "p", [&](ObjectReader& nested) { readRule(nested, record.plain); }, Nested::kPlain);
    // emplace() makes a new Rule when object() calls this function, and it is called at most once
    // per reading. Two "m" objects in a reply therefore end in a single Rule, and if the last one
    // is null nothing is created.
    reader.object("m", [&](ObjectReader& nested) { readRule(nested, record.maybe.emplace()); });
    reader.texts("l", record.list);
    reader.objects("r", record.rules, readRule);
  };
  // Asks for "JWT" after "jwt", so that two fields compete for names differing in case. Without
  // this second field, a member sent as "JWT" goes to `jwt`.
  const auto readWithUpper = [&](ObjectReader& reader, Record& record) {
    read(reader, record);
    reader.text("JWT", record.upper);
  };
  // The fields that differ from those of a new record, e.g. "jwt=b n=2 p=a[v] l=[b,c]".
  const auto shown = [](const Record& record) {
    const auto join = [](const std::vector<std::string>& texts) {
      std::string joined;
      for (const std::string& text : texts) joined += (joined.empty() ? "" : ",") + text;
      return "[" + joined + "]";
    };
    // Writes a rule as its name followed by its values in brackets, such as a[v]. In the expected
    // texts "none" is thus the default name of a rule whose object sent no name.
    const auto rule = [&](const Rule& r) { return r.name + join(r.values); };
    std::vector<std::string> fields;
    if (record.jwt != "unset") fields.push_back("jwt=" + record.jwt);
    if (record.number) fields.push_back("n=" + std::to_string(*record.number));
    if (record.upper != "unset") fields.push_back("JWT=" + record.upper);
    if (!(record.plain == Rule{})) fields.push_back("p=" + rule(record.plain));
    if (record.maybe) fields.push_back("m=" + rule(*record.maybe));
    if (record.list) fields.push_back("l=" + join(*record.list));
    std::vector<std::string> rules;
    for (const Rule& r : record.rules) rules.push_back(rule(r));
    if (!rules.empty()) fields.push_back("r=" + join(rules));
    std::string text;
    for (const std::string& field : fields) text += (text.empty() ? "" : " ") + field;
    return text;
  };
  struct Case {
    const char* body;
    const char* expected;  // as shown()
    const char* error = "<ok>";
    bool withUpper = false;
  };
  // An exact name has no precedence over a later spelling when only one field can take both. With
  // JWT, jwt and Jwt sent in that order, all three go to `jwt` and the last gives "title".
  const Case cases[] = {
      {R"({"jwt":"a","JWT":"b"})", "jwt=b"},
      {R"({"jwt":"first","jwt":"second"})", "jwt=second"},
      {R"({"JWT":"upper","jwt":"exact","Jwt":"title"})", "jwt=title"},
      {R"({"Jwt":"a","jwt":"b","JWT":"c","jwt":"d","jWT":"e"})", "jwt=e"},
      // null leaves a plain field as the occurrence before left it, and clears one that may be
      // absent.
      {R"({"jwt":"a","jwt":null})", "jwt=a"},
      {R"({"jwt":"first","JWT":"x","jwt":null})", "jwt=x"},
      {R"({"jwt":null,"JWT":"late"})", "jwt=late"},
      {R"({"n":1,"N":null})", ""},
      {R"({"n":null,"n":2})", "n=2"},
      {R"({"l":["a"],"L":["b","c"]})", "l=[b,c]"},
      {R"({"l":["a"],"l":null})", ""},
      {R"({"r":[{"name":"a"}],"R":[{"name":"b"}]})", "r=[b[]]"},
      // A nested object sent twice is read into one record; after a null, a record that may be
      // absent starts afresh.
      {R"({"p":{"name":"a"},"P":{"values":["v"]}})", "p=a[v]"},
      {R"({"p":{"name":"a"},"p":null,"p":{"values":["v"]}})", "p=a[v]"},
      {R"({"m":{"name":"a"},"m":{"name":"b"}})", "m=b[]"},
      {R"({"m":{"name":"a"},"m":null})", ""},
      {R"({"m":{"name":"a"},"m":null,"m":{"values":["v"]}})", "m=none[v]"},
      // An occurrence of the wrong type fails the reading wherever it stands.
      {R"({"jwt":1,"jwt":"a"})", "", R"(json: member "jwt": cannot read number 1 into string)"},
      {R"({"n":"1","n":2})", "", R"(json: member "n": cannot read string into int64)"},
      {R"({"n":5e0,"N":2})", "", R"(json: member "n": cannot read number 5.0 into int64)"},
      {R"({"l":[1],"l":["a"]})", "", R"(json: member "l[0]": cannot read number 1 into string)"},
      {R"({"r":[{"name":1}],"r":[]})", "",
       R"(json: member "r[0].name": cannot read number 1 into string)"},
      {R"({"m":[],"m":{"name":"a"}})", "", R"(json: member "m": cannot read array into object)"},
      {R"({"p":{"name":2},"p":{"name":"b"}})", "",
       R"(json: member "p.name": cannot read number 2 into string)"},
      // A name goes to the field asked for by that exact name, or else to the first one asked
      // for by a name that equals it without regard to case.
      {R"({"Jwt":"a"})", "jwt=a", "<ok>", true},
      {R"({"JWT":"A","jwt":"a"})", "jwt=a JWT=A", "<ok>", true},
      {R"({"jwT":"x","JWT":"y","JwT":"z"})", "jwt=z JWT=y", "<ok>", true},
  };
  for (const Case& c : cases) {
    Record record;
    // Only readInto runs here, not readBoth, since reading occurrences in turn is a rule for
    // replies and not for an already parsed document.
    const Status<> status =
        c.withUpper ? readInto(c.body, record, readWithUpper) : readInto(c.body, record, read);
    EXPECT_EQ(statusText(status), c.error) << c.body;
    // After a failure the record may be partly filled, so its contents are compared only on
    // success; the expected text in the failing rows is not looked at.
    if (status.ok()) {
      EXPECT_EQ(shown(record), c.expected) << c.body;
    }
  }
}

TEST(ObjectReaderTest, OptionalFieldsStayAbsentUnlessAValueIsPresent) {
  struct Optionals {
    std::optional<std::string> a, b, missing;
    std::optional<std::int64_t> n, nullNumber;
    std::optional<bool> f;
    std::optional<std::vector<std::string>> l;
    std::optional<std::map<std::string, std::string>> m;
    bool operator==(const Optionals&) const = default;
  };
  const auto [read, error] = readBoth<Optionals>(
      R"({"a":"","b":null,"n":0,"f":false,"l":[],"m":{}})", [](ObjectReader& reader, Optionals& o) {
        reader.text("a", o.a);
        reader.text("b", o.b);
        reader.text("missing", o.missing);
        reader.integer("n", o.n);
        // "b" is asked for a second time, now as an integer. Its null fits either type, so both
        // fields stay absent and the reading goes on.
        reader.integer("b", o.nullNumber);
        reader.boolean("f", o.f);
        reader.texts("l", o.l);
        reader.textMap("m", o.m);
      });
  ASSERT_EQ(error, "<ok>");
  EXPECT_EQ(read.a, "");
  EXPECT_FALSE(read.b.has_value());
  EXPECT_FALSE(read.missing.has_value());
  // Zero, like false and the empty list and map below, is a value that was sent; it must make the
  // field present and not be mistaken for an absent one.
  EXPECT_EQ(read.n, 0);
  EXPECT_FALSE(read.nullNumber.has_value());
  EXPECT_EQ(read.f, false);
  EXPECT_EQ(read.l, std::vector<std::string>());
  EXPECT_EQ(read.m, (std::map<std::string, std::string>()));
}

TEST(ObjectReaderTest, WrongTypeNamesMemberAndBothTypes) {
  struct Case {
    std::string body;
    const char* message;
  };
  // Messages name the member as the reading asked for it, so the reply's "JWT" is reported as
  // "jwt". The integer of 400 nines has no fraction or exponent, yet it is reported as out of
  // range because it does not fit a double.
  for (const Case& c : {
           Case{R"({"duration":"5"})", R"(json: member "duration": cannot read string into int64)"},
           Case{R"({"duration":true})",
                R"(json: member "duration": cannot read boolean into int64)"},
           Case{R"({"duration":1e400})",
                R"(json: member "duration": cannot read number out of range into int64)"},
           Case{R"({"duration":-)" + std::string(400, '9') + "}",
                R"(json: member "duration": cannot read number out of range into int64)"},
           Case{R"({"jwt":5})", R"(json: member "jwt": cannot read number 5 into string)"},
           Case{R"({"jwt":1E999})",
                R"(json: member "jwt": cannot read number out of range into string)"},
           Case{R"({"JWT":["a"]})", R"(json: member "jwt": cannot read array into string)"},
           Case{R"({"token_type":{}})",
                R"(json: member "token_type": cannot read object into string)"},
       }) {
    EXPECT_EQ(readSignIn(c.body).second, c.message) << c.body;
  }
}

// Members no record names may hold any valid JSON, and a named member may follow them.
TEST(ObjectReaderTest, IgnoredMembersMayHoldAnyValidJson) {
  for (const char* odd :
       {R"(1e400)", R"(-1e400)", R"([1e400,{"x":-2E+999}])", R"("\ud800")", R"("\udc00\ud800")",
        R"({"\ud800":"\udfff"})", R"("\ud800\u0041")", R"([{"deep":[[["\udbff"]]]}])",
        R"(123456789012345678901234567890)", R"(1e-400)", R"("\u0000")"}) {
    // The odd value appears twice, ahead of the first named member and between the two named ones,
    // so skipping it must leave the parser ready for whatever follows.
    const std::string body =
        std::string(R"({"before":)") + odd + R"(,"jwt":"t","x":)" + odd + R"(,"duration":7})";
    const auto [record, error] = readSignIn(body);
    EXPECT_EQ(error, "<ok>") << body;
    EXPECT_EQ(record.jwt, "t") << body;
    EXPECT_EQ(record.duration, 7) << body;
  }
  // In a named text member a lone surrogate reads as U+FFFD, as a stray byte does.
  EXPECT_EQ(readSignIn(R"({"jwt":"a\ud800b\udc00"})").first.jwt,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
}

TEST(ObjectReaderTest, KeepsFirstFailureAndFieldsReadBeforeIt) {
  // jwt is read before the failure and stays. 1.5 is refused without changing duration, and
  // token_type, though valid in the reply, is not read because the failure is already kept.
  const auto [record, error] = readSignIn(R"({"jwt":"t","duration":1.5,"token_type":"bearer"})");
  EXPECT_EQ(error, R"(json: member "duration": cannot read number 1.5 into int64)");
  EXPECT_EQ(record.jwt, "t");
  EXPECT_EQ(record.duration, -1);
  EXPECT_EQ(record.tokenType, "unset");
}

TEST(ObjectReaderTest, IntegersMustBeWholeAndInRange) {
  // An empty optional means that the number must be refused for that width; it is then also what
  // the field holds, since a failed read leaves it absent.
  struct Case {
    const char* number;
    std::optional<std::int64_t> as64;
    std::optional<std::int32_t> as32;
  };
  struct Numbers {
    std::optional<std::int64_t> as64;
    std::optional<std::int32_t> as32;
    bool operator==(const Numbers&) const = default;
  };
  // Written as a subtraction because 9223372036854775808 does not fit in std::int64_t, so the
  // minimum cannot be written as a negated literal of that type.
  constexpr std::int64_t kMin64 = -9223372036854775807 - 1;
  // Values on both sides of each limit are covered. 18446744073709551615 fits an unsigned 64-bit
  // integer and must be refused rather than wrap to -1. 1.0 and 1e2 are whole in value but are
  // refused for how they are written.
  for (const Case& c : {
           Case{"0", 0, 0},
           Case{"-0", 0, 0},
           Case{"9223372036854775807", 9223372036854775807, std::nullopt},
           Case{"9223372036854775808", std::nullopt, std::nullopt},
           Case{"18446744073709551615", std::nullopt, std::nullopt},
           Case{"-9223372036854775808", kMin64, std::nullopt},
           Case{"-9223372036854775809", std::nullopt, std::nullopt},
           Case{"2147483647", 2147483647, 2147483647},
           Case{"2147483648", 2147483648, std::nullopt},
           Case{"-2147483648", -2147483648, -2147483648},
           Case{"-2147483649", -2147483649, std::nullopt},
           Case{"1.0", std::nullopt, std::nullopt},
           Case{"1e2", std::nullopt, std::nullopt},
           Case{"1E+2", std::nullopt, std::nullopt},
           Case{"-0.5", std::nullopt, std::nullopt},
           Case{"1e400", std::nullopt, std::nullopt},
       }) {
    const std::string body = std::string(R"({"n":)") + c.number + "}";
    const auto [as64, error64] = readBoth<Numbers>(
        body, [](ObjectReader& reader, Numbers& numbers) { reader.integer("n", numbers.as64); });
    EXPECT_EQ(as64.as64, c.as64) << c.number;
    EXPECT_EQ(error64 == "<ok>", c.as64.has_value()) << c.number;

    // The second width gets its own reading with a fresh record, so a failure for 64 bits cannot
    // hide the result for 32.
    const auto [as32, error32] = readBoth<Numbers>(
        body, [](ObjectReader& reader, Numbers& numbers) { reader.integer("n", numbers.as32); });
    EXPECT_EQ(as32.as32, c.as32) << c.number;
    if (!c.as32) {
      // The number in the middle is left out of the check because it need not be spelled as it was
      // sent: the test of repeated members shows 5e0 reported as 5.0.
      EXPECT_TRUE(error32.starts_with(R"(json: member "n": cannot read number )"));
      EXPECT_TRUE(error32.ends_with(" into int32")) << error32;
    }
  }
}

TEST(ObjectReaderTest, DateTimesMustBeRfc3339) {
  struct Dated {
    std::optional<std::string> at;
    bool operator==(const Dated&) const = default;
  };
  const auto readDate = [](const std::string& text) {
    return readBoth<Dated>(
        R"({"creation_date":")" + text + "\"}",
        [](ObjectReader& reader, Dated& dated) { reader.dateTime("creation_date", dated.at); });
  };
  // The limits that must pass: a leap day in a leap year, second 60, lower-case t and z, a
  // nine-digit fraction, offset -00:00, year 0000 and offset +23:59.
  for (const char* good :
       {"2024-02-29T23:59:60Z", "2024-01-01t00:00:00z", "2023-12-31T23:59:59.123456789+05:30",
        "1999-06-30T12:00:00-00:00", "0000-01-01T00:00:00.0+23:59"}) {
    const auto [dated, error] = readDate(good);
    EXPECT_EQ(error, "<ok>") << good;
    // The text is kept as it was sent, so lower-case letters and the number of fraction digits
    // come back unchanged.
    EXPECT_EQ(dated.at, good);
  }
  // Many of these miss a good form by one step: day 29 in February 2023, hour 24, second 61, a
  // point without digits, an offset without its colon. The others lack a part or add text around
  // the date.
  for (const char* bad : {"2023-02-29T00:00:00Z",
                          "2024-13-01T00:00:00Z",
                          "2024-00-10T00:00:00Z",
                          "2024-04-31T00:00:00Z",
                          "2024-04-00T00:00:00Z",
                          "2024-01-01T24:00:00Z",
                          "2024-01-01T00:60:00Z",
                          "2024-01-01T00:00:61Z",
                          "2024-01-01 00:00:00Z",
                          "2024-01-01T00:00Z",
                          "2024-01-01T00:00:00",
                          "2024-01-01T00:00:00.Z",
                          "2024-01-01T00:00:00+0530",
                          "2024-01-01T00:00:00+24:00",
                          "2024-01-01T00:00:00+05:60",
                          "2024-01-01T00:00:00Zjunk",
                          "2024-1-01T00:00:00Z",
                          "+2024-01-01T00:00:00Z",
                          "2024-01-01",
                          "Mon, 01 Jan 2024 00:00:00 GMT",
                          ""}) {
    const auto [dated, error] = readDate(bad);
    EXPECT_FALSE(dated.at.has_value()) << bad;
    EXPECT_EQ(error, std::string(R"(json: member "creation_date": ")") + bad +
                         "\" is not an RFC 3339 date-time");
  }
}

struct Lists {
  std::vector<std::string> names;
  std::optional<std::vector<std::int64_t>> ids;
  std::optional<std::map<std::string, std::string>> claims;
  bool operator==(const Lists&) const = default;
};

TEST(ObjectReaderTest, ListsAndMapsCheckEveryElement) {
  // One body serves all the readings below. The first asks only for the good members, so the bad
  // ones beside them must not make it fail.
  const std::string body =
      R"({"names":["a",null,"c"],"ids":[1,null,-3],"claims":{"b":"2","a":"1"},)"
      R"("badNames":["a",2],"badIds":[1,"2"],"hugeIds":[1,1e400],"badClaims":{"a":"1","b":[]},)"
      R"("nestedNames":["a",{"b":["c"]}],"listIds":[[1]]})";
  const auto [lists, error] = readBoth<Lists>(body, [](ObjectReader& reader, Lists& read) {
    reader.texts("names", read.names);
    reader.integers("ids", read.ids);
    reader.textMap("claims", read.claims);
  });
  ASSERT_EQ(error, "<ok>");
  // A null inside a list keeps its place and reads as an empty string or, in the next check, as 0,
  // so the positions of later elements do not shift.
  EXPECT_EQ(lists.names, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(lists.ids, (std::vector<std::int64_t>{1, 0, -3}));
  EXPECT_EQ(lists.claims, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));

  struct Case {
    const char* key;
    const char* message;
  };
  for (const Case& c : {
           Case{"badNames", R"(json: member "badNames[1]": cannot read number 2 into string)"},
           Case{"nestedNames", R"(json: member "nestedNames[1]": cannot read object into string)"},
           Case{"badIds", R"(json: member "badIds[1]": cannot read string into int64)"},
           Case{"hugeIds",
                R"(json: member "hugeIds[1]": cannot read number out of range into int64)"},
           Case{"listIds", R"(json: member "listIds[0]": cannot read array into int64)"},
           Case{"badClaims",
                R"(json: member "badClaims": entry "b": cannot read array into string)"},
           Case{"claims", R"(json: member "claims": cannot read object into array of strings)"},
       }) {
    const std::string key = c.key;
    // The member's suffix picks the method, and as `key` is fixed for the row, the noting run and
    // the real run ask for the same thing. "claims" in lower case does not end with "Claims", so
    // it falls to texts(), which is how that row gets an object where an array is wanted.
    const auto [failed, message] = readBoth<Lists>(body, [&](ObjectReader& reader, Lists& read) {
      if (key.ends_with("Ids")) {
        reader.integers(key, read.ids);
      } else if (key.ends_with("Claims")) {
        reader.textMap(key, read.claims);
      } else {
        reader.texts(key, read.names);
      }
    });
    EXPECT_EQ(message, c.message);
    // Unlike objects(), these methods store nothing from a list or map that failed: for "badNames"
    // the good first element "a" does not reach the field.
    EXPECT_TRUE(failed == Lists{}) << c.key;
  }
}

TEST(ObjectReaderTest, NestedObjectsReportTheirPath) {
  const std::string body =
      R"({"access_info":{"rules":[{"name":"a"},null,{"name":7},{"name":"d"}],"extra":{"x":1}},)"
      R"("list":["not an object"],"skipped":[{"a":1},null],"plain":{}})";
  const auto [info, error] = readBoth<AccessInfo>(body, [](ObjectReader& reader, AccessInfo& read) {
    // object() returns true once it has called the function, even though the reading inside it
    // fails; `called` is therefore true next to an error.
    read.called = reader.object("access_info", [&](ObjectReader& nested) {
      // Asked for before "rules" although the reply sends it after. The order of asking decides
      // which failure is kept first, not which members can be found.
      nested.anyObject("extra");
      nested.objects("rules", read.rules, readRule);
    });
  });
  EXPECT_TRUE(info.called);
  // The elements up to and including the one that failed.
  EXPECT_EQ(info.rules, (std::vector<Rule>{{"a", {}}, {"none", {}}, {"none", {}}}));
  // The path joins the outer member, the list with its index, and the inner member. Index 2 counts
  // the null element before it, and the fourth element is not read.
  EXPECT_EQ(error, R"(json: member "access_info.rules[2].name": cannot read number 7 into string)");

  const auto [skipped, skippedError] =
      readBoth<AccessInfo>(body, [](ObjectReader& reader, AccessInfo& read) {
        reader.anyObjects("skipped");
        reader.anyObject("plain");
        reader.anyObject("missing");
        // Shows that the function is not called for a missing member. During the noting run
        // object() does return true, but that goes into the scratch record, so the real one ends
        // with false.
        read.called = reader.object("missing", [](ObjectReader&) {});
        reader.objects("list", read.maybeRules, readRule);
      });
  EXPECT_FALSE(skipped.called);
  // The element that failed is part of the result, as a Rule with its default values, and the
  // optional list is present because the member was a list.
  EXPECT_EQ(skipped.maybeRules, std::vector<Rule>{Rule{}});
  EXPECT_EQ(skippedError, R"(json: member "list[0]": cannot read string into object)");

  EXPECT_EQ(readBoth<AccessInfo>(
                body, [](ObjectReader& reader, AccessInfo&) { reader.anyObjects("plain"); })
                .second,
            R"(json: member "plain": cannot read object into array of objects)");
}

// The reply reader keeps only what is asked for and reads lists as they are parsed; whatever
// the shape of a reply that sends each member once, it must come to what the whole-document
// reader reads.
TEST(ObjectReaderTest, ListsReadWhileParsedMatchTheDocumentReader) {
  // "rules" is asked for first, so when it fails "maybe" must stay absent, even in the bodies
  // where its elements are valid or were sent earlier.
  const auto readInfo = [](ObjectReader& reader, AccessInfo& read) {
    reader.objects("rules", read.rules, readRule);
    reader.objects("maybe", read.maybeRules, readRule);
  };
  for (const char* body : {
           R"({"rules":[{"name":"a","values":["x",null]},{"NAME":"b","Values":[]}]})",
           R"({"rules":[],"maybe":[]})",
           R"({"rules":null,"maybe":null})",
           R"({"rules":[{"values":["a",1]},{"values":"x"}],"maybe":[{"name":"m"}]})",
           R"({"rules":[1,{"name":"b"}]})",
           R"({"rules":[[{"name":"a"}]]})",
           R"({"rules":[null,{"name":true}],"maybe":[{"name":"late"}]})",
           R"({"maybe":[{"name":"m"}],"rules":[{"name":{}}]})",
           R"({"rules":{"name":"a"}})",
           R"({"rules":"text","maybe":[]})",
           R"({"rules":[{"name":"a","values":["\ud800","b"]},{"name":1e400}]})",
           R"({"rules":[{"name":"a"},{"values":[[1,2],{"x":[]}]}]})",
       }) {
    // The returned pair is dropped because the comparisons inside readBoth are the whole test.
    readBoth<AccessInfo>(body, readInfo);
  }
}

// A list may hold far more entries than a caller uses: the ones past `keep` are read and
// checked, and not kept.
TEST(ObjectReaderTest, ListsKeepOnlyTheFirstEntriesButCheckThemAll) {
  // With a limit of 2, the third element is added, read, and removed again as the size reaches 3,
  // so each entry is checked and the first two remain.
  const auto readFirstTwo = [](ObjectReader& reader, AccessInfo& read) {
    reader.objects("rules", read.rules, readRule, 2);
  };
  auto [info, error] = readBoth<AccessInfo>(
      R"({"rules":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":"d"}]})", readFirstTwo);
  EXPECT_EQ(error, "<ok>");
  ASSERT_EQ(info.rules.size(), 2u);
  EXPECT_EQ(info.rules[1].name, "b");

  error = readBoth<AccessInfo>(R"({"rules":[{"name":"a"},{"name":"b"},{"name":"c"},{"name":4}]})",
                               readFirstTwo)
              .second;
  // The index is the element's place in the reply, 3, and not its place among the two entries that
  // were kept.
  EXPECT_EQ(error, R"(json: member "rules[3].name": cannot read number 4 into string)");
}

// A reading function that asks for a member only in some replies, or reads a string or list
// twice, cannot be served by a reply reader that kept only what it saw asked for once.
TEST(ObjectReaderTest, ReplyReaderNamesReadingFunctionFaults) {
  SignIn record;
  // On the empty reply `jwt` is still "unset", so the noting run never gets to "duration". On the
  // real reply it is "t", and the request that follows is for a member that was not noted, which
  // is reported instead of being read as missing.
  const Status<> conditional =
      readInto(R"({"jwt":"t","duration":1})", record, [](ObjectReader& reader, SignIn& read) {
        reader.text("jwt", read.jwt);
        if (read.jwt == "t") reader.integer("duration", read.duration);
      });
  EXPECT_EQ(
      statusText(conditional),
      R"(json: member "duration": read in a way the reading did not ask for on an empty reply)");

  // The first call takes the string out of the kept reply, so nothing is left for the second one.
  // It fails with its own message and does not silently fill the field with an empty text.
  const Status<> twice = readInto(R"({"jwt":"t"})", record, [](ObjectReader& reader, SignIn& read) {
    reader.text("jwt", read.jwt);
    reader.text("jwt", read.tokenType);
  });
  EXPECT_EQ(statusText(twice), R"(json: member "jwt": read twice from one reply)");
}

TEST(ObjectReaderTest, RejectsNonObjectTopLevel) {
  ObjectReader reader(Value::array());
  std::string field = "keep";
  // The failure was already kept when the reader was made from an array, so this call does nothing
  // and the field keeps its text.
  reader.text("a", field);
  EXPECT_FALSE(reader.ok());
  // The message has no member name because the fault is in the top-level value, whose path is
  // empty.
  EXPECT_EQ(errorText(reader), "json: cannot read array into object");
  EXPECT_EQ(field, "keep");
}

}  // namespace
}  // namespace hn::json
