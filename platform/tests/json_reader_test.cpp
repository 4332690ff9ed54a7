/*
 * Pins down how JSON text becomes values: which number kind a literal gets, which message and
 * position a failure reports, how deep nesting may go, and how objects treat order and repeated
 * keys. Accepted input is mostly checked by writing the parsed value back as compact text, so
 * these tests also depend on the writer. Failure positions are part of the expected text, so a
 * change in when the parser notices an error shows up here.
 */
#include "json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json_writer.hpp"

namespace kesu::platform {
namespace {

// Integers stay exact while they fit 64 bits: 18446744073709551615 is the largest unsigned value
// and -9223372036854775808 the lowest negative one, and one step beyond either becomes a float. A
// fraction or exponent makes a float even for a whole number. "-0" is a float because an integer
// would lose the sign, and a value too small for a double becomes zero with its sign kept.
TEST(JsonReader, NumberKinds) {
  struct Case {
    const char* text;
    Json::Kind kind;
    const char* compact;
  };
  const Case cases[] = {
      {"1", Json::Kind::kUnsigned, "1"},
      {"-1", Json::Kind::kNegative, "-1"},
      {"1.0", Json::Kind::kFloat, "1.0"},
      {"-0", Json::Kind::kFloat, "-0.0"},
      {"0", Json::Kind::kUnsigned, "0"},
      {"18446744073709551615", Json::Kind::kUnsigned, "18446744073709551615"},
      {"18446744073709551616", Json::Kind::kFloat, "1.8446744073709552e19"},
      {"-9223372036854775808", Json::Kind::kNegative, "-9223372036854775808"},
      {"-9223372036854775809", Json::Kind::kFloat, "-9.223372036854776e18"},
      {"1e5", Json::Kind::kFloat, "100000.0"},
      {"1E+2", Json::Kind::kFloat, "100.0"},
      {"2.5e-3", Json::Kind::kFloat, "0.0025"},
      {"1e-400", Json::Kind::kFloat, "0.0"},
      {"-1e-400", Json::Kind::kFloat, "-0.0"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->kind(), c.kind) << c.text;
    EXPECT_EQ(to_compact_json(*r), c.compact) << c.text;
  }
}

TEST(JsonReader, Failures) {
  struct Case {
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"1 x", "trailing characters at line 1 column 3"},
      {"[1] [", "trailing characters at line 1 column 5"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[x]", "expected value at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.5e999", "number out of range at line 1 column 8"},
      {std::string("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[\n", "EOF while parsing a list at line 2 column 0"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\xFF\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xE2\x82\"", "invalid unicode code point at line 1 column 2"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"nul!", "expected value at line 1 column 4"},
      {"{\n  \"a\": [1,\n  2,,\n]}", "expected value at line 3 column 5"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.message) << c.text;
  }
}

// Arrays and objects share a limit of 128 open levels, and the error points at the bracket that
// opens level 129.
TEST(JsonReader, NestingLimit) {
  const std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_json(ok).ok());
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  auto r = parse_json(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
  std::string objects;
  // Each opening is 5 bytes, so the brace of level 129 stands at 128 * 5 + 1 = 641.
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  objects += "1" + std::string(129, '}');
  EXPECT_EQ(parse_json(objects).error(), "recursion limit exceeded at line 1 column 641");
}

// The second "a" overwrites the value in place, so 3 appears before "b" rather than after it.
TEST(JsonReader, DuplicateKeyKeepsFirstPositionAndLastValue) {
  auto r = parse_json(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(to_compact_json(*r), R"({"a":3,"b":2})");
}

TEST(JsonReader, EscapesAndSurrogatePairs) {
  // The last two escapes are one surrogate pair that joins into U+1F3A4, four bytes in UTF-8. Hex
  // digits are accepted in either case.
  auto r = parse_json(R"("\"\\\/\b\f\n\r\t\u00e9\u20AC\ud83c\udfa4")");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->as_string(), "\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4");
  // Writing does not restore every escape: the slash and the non-ASCII characters come out as they
  // are.
  EXPECT_EQ(to_compact_json(*r), "\"\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xA4\"");
}

TEST(JsonReader, LargeObjectKeepsOrderAndFindsMembers) {
  std::string text = "{";
  for (int i = 0; i < 20000; ++i) {
    if (i) text += ",";
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  text += "}";
  auto r = parse_json(text);
  ASSERT_TRUE(r.ok());
  const auto& o = r->as_object();
  ASSERT_EQ(o.size(), 20000u);
  EXPECT_EQ(o.at(12345).first, "k12345");
  ASSERT_NE(o.find("k19999"), nullptr);
  EXPECT_EQ(o.find("k19999")->as_unsigned(), 19999u);
  EXPECT_EQ(o.find("k20000"), nullptr);
  // Equal text proves that all 20000 members kept their order as well as their values.
  EXPECT_EQ(to_compact_json(*r), text);
}

}  // namespace
}  // namespace kesu::platform
