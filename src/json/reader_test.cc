#include "json/reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hn::json {
namespace {

Value parsed(std::string_view body) {
  auto result = parse(body);
  EXPECT_TRUE(result.ok()) << body;
  return result.ok() ? std::move(result).value() : Value();
}

std::string errorText(const ObjectReader& reader) {
  const Status<> status = reader.status();
  return status.ok() ? "<ok>" : status.error().text;
}

TEST(ParseTest, RejectsAnythingButOneDocument) {
  for (const char* body : {"", " ", "{", R"({"a":1)", "{} {}", "[1,]", "nul", "{'a':1}",
                           "{\"a\":1} x", R"({"a":"\ud800"})", "// c\n{}"}) {
    const auto result = parse(body);
    ASSERT_FALSE(result.ok()) << body;
    EXPECT_TRUE(result.error().text.starts_with("invalid JSON: parse error at line 1, column "))
        << result.error().text;
  }
  EXPECT_TRUE(parse(" \n{\"a\":[1,2.5,null,true,\"x\"]}\n").ok());
}

TEST(ParseTest, MessageKeepsThePositionButNotTheRejectedText) {
  const auto truncated = parse(R"({"jwt":"eyJ-secret-token)");
  ASSERT_FALSE(truncated.ok());
  EXPECT_EQ(truncated.error().text,
            "invalid JSON: parse error at line 1, column 25: syntax error while parsing value - "
            "invalid string: missing closing quote");

  const auto badKey = parse("{secret}");
  ASSERT_FALSE(badKey.ok());
  EXPECT_EQ(badKey.error().text,
            "invalid JSON: parse error at line 1, column 2: syntax error while parsing object key "
            "- invalid literal; expected string literal");
}

TEST(ParseTest, ParseObjectRequiresAnObjectOrNull) {
  const auto null = parseObject("null");
  ASSERT_TRUE(null.ok());
  EXPECT_TRUE(null->is_object() && null->empty());
  ASSERT_TRUE(parseObject(R"({"a":1})").ok());

  const std::map<std::string, std::string> rejected = {
      {"[1]", "json: cannot read array into object"},
      {R"("x")", "json: cannot read string into object"},
      {"7", "json: cannot read number 7 into object"},
      {"false", "json: cannot read boolean into object"},
  };
  for (const auto& [body, message] : rejected) {
    const auto result = parseObject(body);
    ASSERT_FALSE(result.ok()) << body;
    EXPECT_EQ(result.error().text, message);
  }
  EXPECT_FALSE(parseObject("").ok());
}

TEST(ParseTest, StrayBytesInStringsReadAsReplacementCharacters) {
  const Result<Value> parsed = parse(
      "{\"name\":\"a\xFF\xC3"
      "b\"}");
  ASSERT_TRUE(parsed.ok()) << parsed.error().text;
  EXPECT_EQ((*parsed)["name"],
            "a\xEF\xBF\xBD\xEF\xBF\xBD"
            "b");
  EXPECT_FALSE(parse("{\"name\":\"x\"}\xFF").ok());  // outside a string it is still not JSON
  EXPECT_FALSE(parse(std::string_view("{\"jwt\":\"x\"}\0trailing", 21)).ok());
}

// Replies may nest arbitrarily deep; neither parsing nor freeing the value may exhaust the stack.
TEST(ParseTest, SurvivesDeepNesting) {
  constexpr std::size_t kDepth = 100'000;
  const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  EXPECT_TRUE(parse(arrays).ok());
  std::string objects;
  for (std::size_t i = 0; i < kDepth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kDepth, '}');
  const auto result = parseObject(objects);
  ASSERT_TRUE(result.ok());
  std::string value = "keep";
  ObjectReader reader(*result);
  reader.text("a", value);
  EXPECT_EQ(errorText(reader), R"(json: member "a": cannot read object into string)");
  EXPECT_FALSE(parse(std::string(kDepth, '[')).ok());
}

struct SignIn {
  std::string jwt = "unset";
  std::string tokenType = "unset";
  std::int64_t duration = -1;
};

std::string readSignIn(std::string_view body, SignIn& record) {
  const Value value = parsed(body);
  ObjectReader reader(value);
  reader.text("jwt", record.jwt);
  reader.integer("duration", record.duration);
  reader.text("token_type", record.tokenType);
  return errorText(reader);
}

TEST(ObjectReaderTest, FindsMembersByExactThenCaseInsensitiveName) {
  struct Case {
    const char* body;
    const char* jwt;
  };
  for (const Case& c : {
           Case{R"({"jwt":"exact"})", "exact"},
           Case{R"({"JWT":"upper"})", "upper"},
           Case{R"({"jWt":"mixed","other":1})", "mixed"},
           Case{R"({"JWT":"upper","jwt":"exact","Jwt":"title"})", "exact"},
           Case{R"({"jwt ":"x","j_w_t":"y"})", "unset"},
           Case{R"({})", "unset"},
           Case{R"({"jwt":null})", "unset"},
           Case{"null", "unset"},
       }) {
    SignIn record;
    EXPECT_EQ(readSignIn(c.body, record), "<ok>") << c.body;
    EXPECT_EQ(record.jwt, c.jwt) << c.body;
  }
}

TEST(ObjectReaderTest, OptionalFieldsStayAbsentUnlessAValueIsPresent) {
  const Value value = parsed(R"({"a":"","b":null,"n":0,"f":false,"l":[],"m":{}})");
  ObjectReader reader(value);
  std::optional<std::string> a, b, missing;
  std::optional<std::int64_t> n, nullNumber;
  std::optional<bool> f;
  std::optional<std::vector<std::string>> l;
  std::optional<std::map<std::string, std::string>> m;
  reader.text("a", a);
  reader.text("b", b);
  reader.text("missing", missing);
  reader.integer("n", n);
  reader.integer("b", nullNumber);
  reader.boolean("f", f);
  reader.texts("l", l);
  reader.textMap("m", m);
  ASSERT_TRUE(reader.ok()) << errorText(reader);
  EXPECT_EQ(a, "");
  EXPECT_FALSE(b.has_value());
  EXPECT_FALSE(missing.has_value());
  EXPECT_EQ(n, 0);
  EXPECT_FALSE(nullNumber.has_value());
  EXPECT_EQ(f, false);
  EXPECT_EQ(l, std::vector<std::string>());
  EXPECT_EQ(m, (std::map<std::string, std::string>()));
}

TEST(ObjectReaderTest, WrongTypeNamesMemberAndBothTypes) {
  struct Case {
    const char* body;
    const char* message;
  };
  for (const Case& c : {
           Case{R"({"duration":"5"})", R"(json: member "duration": cannot read string into int64)"},
           Case{R"({"duration":true})",
                R"(json: member "duration": cannot read boolean into int64)"},
           Case{R"({"jwt":5})", R"(json: member "jwt": cannot read number 5 into string)"},
           Case{R"({"JWT":["a"]})", R"(json: member "jwt": cannot read array into string)"},
           Case{R"({"token_type":{}})",
                R"(json: member "token_type": cannot read object into string)"},
       }) {
    SignIn record;
    EXPECT_EQ(readSignIn(c.body, record), c.message) << c.body;
  }
}

TEST(ObjectReaderTest, KeepsFirstFailureAndFieldsReadBeforeIt) {
  SignIn record;
  EXPECT_EQ(readSignIn(R"({"jwt":"t","duration":1.5,"token_type":"bearer"})", record),
            R"(json: member "duration": cannot read number 1.5 into int64)");
  EXPECT_EQ(record.jwt, "t");
  EXPECT_EQ(record.duration, -1);
  EXPECT_EQ(record.tokenType, "unset");
}

TEST(ObjectReaderTest, IntegersMustBeWholeAndInRange) {
  struct Case {
    const char* number;
    std::optional<std::int64_t> as64;
    std::optional<std::int32_t> as32;
  };
  constexpr std::int64_t kMin64 = -9223372036854775807 - 1;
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
       }) {
    const Value value = parsed(std::string(R"({"n":)") + c.number + "}");
    std::optional<std::int64_t> as64;
    ObjectReader reader64(value);
    reader64.integer("n", as64);
    EXPECT_EQ(as64, c.as64) << c.number;
    EXPECT_EQ(reader64.ok(), c.as64.has_value()) << c.number;

    std::optional<std::int32_t> as32;
    ObjectReader reader32(value);
    reader32.integer("n", as32);
    EXPECT_EQ(as32, c.as32) << c.number;
    if (!c.as32) {
      EXPECT_TRUE(errorText(reader32).starts_with(R"(json: member "n": cannot read number )"));
      EXPECT_TRUE(errorText(reader32).ends_with(" into int32")) << errorText(reader32);
    }
  }
}

TEST(ObjectReaderTest, DateTimesMustBeRfc3339) {
  for (const char* good :
       {"2024-02-29T23:59:60Z", "2024-01-01t00:00:00z", "2023-12-31T23:59:59.123456789+05:30",
        "1999-06-30T12:00:00-00:00", "0000-01-01T00:00:00.0+23:59"}) {
    const Value value = {{"creation_date", good}};
    ObjectReader reader(value);
    std::optional<std::string> field;
    reader.dateTime("creation_date", field);
    EXPECT_TRUE(reader.ok()) << good << ": " << errorText(reader);
    EXPECT_EQ(field, good);
  }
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
    const Value value = {{"creation_date", bad}};
    ObjectReader reader(value);
    std::optional<std::string> field;
    reader.dateTime("creation_date", field);
    EXPECT_FALSE(field.has_value()) << bad;
    EXPECT_EQ(errorText(reader), std::string(R"(json: member "creation_date": ")") + bad +
                                     "\" is not an RFC 3339 date-time");
  }
}

TEST(ObjectReaderTest, ListsAndMapsCheckEveryElement) {
  const Value value =
      parsed(R"({"names":["a",null,"c"],"ids":[1,null,-3],"claims":{"b":"2","a":"1"},)"
             R"("badNames":["a",2],"badIds":[1,"2"],"badClaims":{"a":"1","b":[]}})");
  ObjectReader reader(value);
  std::vector<std::string> names;
  std::optional<std::vector<std::int64_t>> ids;
  std::optional<std::map<std::string, std::string>> claims;
  reader.texts("names", names);
  reader.integers("ids", ids);
  reader.textMap("claims", claims);
  ASSERT_TRUE(reader.ok()) << errorText(reader);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "", "c"}));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 0, -3}));
  EXPECT_EQ(claims, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));

  struct Case {
    const char* key;
    const char* message;
  };
  for (const Case& c : {
           Case{"badNames", R"(json: member "badNames[1]": cannot read number 2 into string)"},
           Case{"badIds", R"(json: member "badIds[1]": cannot read string into int64)"},
           Case{"badClaims",
                R"(json: member "badClaims": entry "b": cannot read array into string)"},
           Case{"claims", R"(json: member "claims": cannot read object into array of strings)"},
       }) {
    ObjectReader failing(value);
    std::optional<std::vector<std::string>> textList;
    std::optional<std::vector<std::int64_t>> numberList;
    std::optional<std::map<std::string, std::string>> map;
    if (std::string_view(c.key) == "badIds") {
      failing.integers(c.key, numberList);
    } else if (std::string_view(c.key) == "badClaims") {
      failing.textMap(c.key, map);
    } else {
      failing.texts(c.key, textList);
    }
    EXPECT_EQ(errorText(failing), c.message);
    EXPECT_FALSE(textList || numberList || map) << c.key;
  }
}

TEST(ObjectReaderTest, NestedObjectsReportTheirPath) {
  const Value value =
      parsed(R"({"access_info":{"rules":[{"name":"a"},null,{"name":7}],"extra":{"x":1}},)"
             R"("list":["not an object"],"skipped":[{"a":1},null],"plain":{}})");
  std::vector<std::string> names;
  ObjectReader reader(value);
  const bool called = reader.object("access_info", [&](ObjectReader& info) {
    info.anyObject("extra");
    info.objects("rules", [&](ObjectReader& rule) {
      std::string name = "none";
      rule.text("name", name);
      names.push_back(name);
    });
  });
  EXPECT_TRUE(called);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "none", "none"}));
  EXPECT_EQ(errorText(reader),
            R"(json: member "access_info.rules[2].name": cannot read number 7 into string)");

  ObjectReader elements(value);
  elements.anyObjects("skipped");
  elements.anyObject("plain");
  elements.anyObject("missing");
  EXPECT_TRUE(elements.ok()) << errorText(elements);
  EXPECT_FALSE(elements.object("missing", [](ObjectReader&) { ADD_FAILURE(); }));
  elements.objects("list", [](ObjectReader&) {});
  EXPECT_EQ(errorText(elements), R"(json: member "list[0]": cannot read string into object)");

  ObjectReader wrongKind(value);
  wrongKind.anyObjects("plain");
  EXPECT_EQ(errorText(wrongKind),
            R"(json: member "plain": cannot read object into array of objects)");
}

TEST(ObjectReaderTest, RejectsNonObjectTopLevel) {
  ObjectReader reader(Value::array());
  std::string field = "keep";
  reader.text("a", field);
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(errorText(reader), "json: cannot read array into object");
  EXPECT_EQ(field, "keep");
}

}  // namespace
}  // namespace hn::json
