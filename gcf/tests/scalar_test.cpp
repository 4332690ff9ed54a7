/*
 * Pins down how scalars are read from and written to text, mostly through tables of input and
 * exact expected result, error messages included. The read tests turn bare and quoted tokens into
 * typed values; the write tests check the number format and when strings and keys need quotes. A
 * round trip then joins both directions, since a written string must never read back as a number,
 * a boolean or a marker. The last tests cover the cutting of rows and field declarations, where
 * delimiters and braces inside quotes do not count. A new case usually needs only a new table row.
 */
#include "scalar.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kesu::gcf {
namespace {

using Kind = GcfScalar::Kind;

// Follows "out_of_range: integer " and the digits. The read and write tests share it, so both
// directions must refuse a large integer in the same words.
const std::string INT_RANGE_TAIL =
    " is outside the canonical int64 domain [-9223372036854775808, 9223372036854775807]; "
    "model larger values as strings (SPEC 2.3.2)";

// Expected outcome of reading a token: a scalar or a message.
struct ReadCase {
  std::string token;
  // Decides the meaning of "~" and "^": markers inside a row cell, errors outside one. Longer text
  // such as "~x" is a plain string even in a cell.
  bool in_row_cell;
  // Not looked at when message is set, so failing rows leave it as {}.
  GcfScalar expected;
  std::string message;  // non-empty: the read must fail with this
};

TEST(GcfScalarRead, Tokens) {
  // The spelling picks the type: "1e5" is a float although its value is whole, and "-0" is the
  // integer 0. Text that misses the number grammar, such as "1." or "01", falls back to a string
  // instead of failing. Overflow and underflow differ: "1e999" is refused, "1e-400" becomes 0.0.
  // "1.7976931348623158e308" lies just above the largest double but rounds down to it, so it is
  // accepted.
  const ReadCase cases[] = {
      {"", false, GcfScalar::of_string(""), ""},
      {"-", false, GcfScalar::null(), ""},
      {"-abc", false, GcfScalar::of_string("-abc"), ""},
      {"true", false, GcfScalar::of_bool(true), ""},
      {"false", false, GcfScalar::of_bool(false), ""},
      {"TRUE", false, GcfScalar::of_string("TRUE"), ""},
      {"True", false, GcfScalar::of_string("True"), ""},
      {"null", false, GcfScalar::of_string("null"), ""},
      {"~", false, {}, "invalid_missing: ~ outside tabular row cell"},
      {"^", false, {}, "invalid_attachment_marker: ^ outside tabular row cell"},
      {"~", true, GcfScalar::absent(), ""},
      {"^", true, GcfScalar::attachment(), ""},
      {"~x", true, GcfScalar::of_string("~x"), ""},
      {"9223372036854775807", false, GcfScalar::of_integer(INT64_MAX), ""},
      {"-9223372036854775808", false, GcfScalar::of_integer(INT64_MIN), ""},
      {"9223372036854775808",
       false,
       {},
       "out_of_range: integer 9223372036854775808" + INT_RANGE_TAIL},
      {"-9223372036854775809",
       false,
       {},
       "out_of_range: integer -9223372036854775809" + INT_RANGE_TAIL},
      {"-0", false, GcfScalar::of_integer(0), ""},
      {"1e5", false, GcfScalar::of_float(100000), ""},
      {"1E+5", false, GcfScalar::of_float(100000), ""},
      {"-2.5e-3", false, GcfScalar::of_float(-0.0025), ""},
      {"1.", false, GcfScalar::of_string("1."), ""},
      {".5", false, GcfScalar::of_string(".5"), ""},
      {"01", false, GcfScalar::of_string("01"), ""},
      {"+1", false, GcfScalar::of_string("+1"), ""},
      {"Infinity", false, GcfScalar::of_string("Infinity"), ""},
      {" 1", false, GcfScalar::of_string(" 1"), ""},
      {"a b=c", false, GcfScalar::of_string("a b=c"), ""},
      {"\"a\"", false, GcfScalar::of_string("a"), ""},
      {"\"\"", false, GcfScalar::of_string(""), ""},
      // Beyond the double range: refused rather than read as infinity.
      {"1e999",
       false,
       {},
       "out_of_range: float 1e999 is outside the finite double domain "
       "[-1.7976931348623157e+308, 1.7976931348623157e+308]; model larger values as strings"},
      {"-1.5e400",
       true,
       {},
       "out_of_range: float -1.5e400 is outside the finite double domain "
       "[-1.7976931348623157e+308, 1.7976931348623157e+308]; model larger values as strings"},
      {"1.7976931348623158e308", false, GcfScalar::of_float(std::numeric_limits<double>::max()),
       ""},
      {"5e-324", false, GcfScalar::of_float(5e-324), ""},
      {"1e-400", false, GcfScalar::of_float(0.0), ""},
      {"0.00000000000000000000000001e-9999999999999999999999", false, GcfScalar::of_float(0.0), ""},
  };
  for (const auto& c : cases) {
    auto r = parse_gcf_scalar(c.token, c.in_row_cell);
    if (!c.message.empty()) {
      ASSERT_FALSE(r.ok()) << c.token;
      EXPECT_EQ(r.error(), c.message) << c.token;
      continue;
    }
    // The fatal form is needed, because the next line dereferences the result.
    ASSERT_TRUE(r.ok()) << c.token << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.token;
  }
  // Kept out of the table because -0.0 == 0.0 holds for doubles, so comparing values could not
  // show a lost sign. Unlike the token "-0", this one is a float that underflows.
  auto negative_zero = parse_gcf_scalar("-1e-400", false);
  ASSERT_TRUE(negative_zero.ok());
  EXPECT_TRUE(std::signbit(negative_zero->real));
}

TEST(GcfScalarRead, QuotedStrings) {
  struct Case {
    std::string token;
    std::string text;  // expected text when message is empty
    std::string message;
  };
  const Case cases[] = {
      {R"("a\"b\\c\/d")", "a\"b\\c/d", ""},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t", ""},
      {R"("\u00e9\u0041")",
       "\xC3\xA9"
       "A",
       ""},
      {R"("\u0000")", std::string(1, '\0'), ""},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", ""},
      {R"("\uD83D\uDE00x")", "\xF0\x9F\x98\x80x", ""},
      {"\"\x7f\xC2\x85\"", "\x7f\xC2\x85", ""},
      {R"("\ud83d")", "", "invalid_surrogate: isolated high surrogate"},
      {R"("\ude00")", "", "invalid_surrogate: isolated low surrogate"},
      {R"("\ud83dx\u0041")", "", "invalid_surrogate: isolated high surrogate"},
      {R"("\ud83d\u0041")", "", "invalid_surrogate: expected low surrogate"},
      {R"("\ud83d\uzz00")", "", "invalid_surrogate: invalid low surrogate \\uzz00"},
      {R"("\u+041")", "", "invalid_escape: invalid unicode \\u+041"},
      {R"("\u12")", "", "invalid_escape: incomplete unicode"},
      {R"("\u123")", "", "invalid_escape: invalid unicode \\u123\""},
      {"\"\\u12\xC3\xA9\"", "", "invalid_escape: invalid unicode \\u12\xC3\xA9"},
      {R"("\q")", "", "invalid_escape: unknown \\q"},
      {"\"\\\xC3\xA9\"", "", "invalid_escape: unknown \\\xC3\xA9"},
      {"\"a\nb\"", "", "invalid_escape: unescaped control U+000a"},
      {"\"a\x1b\"", "", "invalid_escape: unescaped control U+001b"},
      {R"("a"b)", "", "trailing_characters: after closing quote"},
      {R"("abc)", "", "unterminated_quote"},
      {"\"", "", "unterminated_quote"},
      {R"("a\)", "", "unterminated_quote"},
      {"a\"", "", "unterminated_quote"},
  };
  for (const auto& c : cases) {
    auto r = parse_quoted_string(c.token);
    if (!c.message.empty()) {
      // A fatal check again, since r.error() is only meaningful for a failed result.
      ASSERT_FALSE(r.ok()) << c.token;
      EXPECT_EQ(r.error(), c.message) << c.token;
    } else {
      ASSERT_TRUE(r.ok()) << c.token << ": " << r.error();
      EXPECT_EQ(*r, c.text) << c.token;
    }
  }
}

TEST(GcfScalarWrite, Numbers) {
  struct Case {
    Json number;
    std::string text;
  };
  // The plain form covers 0.000001 up to 9007199254740991 (2^53 - 1); 0.0000009 and 2^53 itself
  // switch to an exponent, which carries a plus sign when positive. A float with a whole value
  // loses its point, so 3.0 is written "3", and negative zero loses its sign.
  const Case cases[] = {
      {Json(3.0), "3"},
      {Json(0.000001), "0.000001"},
      {Json(0.0000009), "9e-7"},
      {Json(1e16), "1e+16"},
      {Json(1.5e-7), "1.5e-7"},
      {Json(9007199254740992.0), "9.007199254740992e+15"},
      {Json(9007199254740991.0), "9007199254740991"},
      {Json(-1.25e300), "-1.25e+300"},
      {Json(5e-324), "5e-324"},
      {Json(-0.0), "0"},
      {Json(0.1), "0.1"},
      {Json(-2.5), "-2.5"},
      {Json(1.25e3), "1250"},
      {Json(std::uint64_t{9223372036854775807u}), "9223372036854775807"},
      {Json(std::int64_t{INT64_MIN}), "-9223372036854775808"},
      {Json(0), "0"},
  };
  for (const auto& c : cases) {
    const GcfNumberText t = format_gcf_number(c.number);
    EXPECT_TRUE(t.ok()) << c.text;
    EXPECT_EQ(t.text, c.text);
  }
  // One above the int64 maximum. The refused number still has its digits in text, so a caller must
  // check ok() before using them.
  const GcfNumberText big = format_gcf_number(Json(std::uint64_t{9223372036854775808u}));
  EXPECT_FALSE(big.ok());
  EXPECT_EQ(big.text, "9223372036854775808");
  EXPECT_EQ(*big.refusal, "out_of_range: integer 9223372036854775808" + INT_RANGE_TAIL);
  EXPECT_FALSE(format_gcf_number(Json(std::numeric_limits<double>::infinity())).ok());
}

TEST(GcfScalarWrite, QuotingOfStrings) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Quotes appear where the bare text would be read as something else: "12" as a number, "-" as
  // null, "~" as a marker. "TRUE" and "null" stay bare because the reader takes them as strings.
  // Number look-alikes such as "007" and "+1" are quoted too, though they would read back as
  // strings. A bracket pair followed by a colon needs quotes even with U+3000 between them, but
  // not in "x[3] y:", where a letter intervenes. Inside quotes only what must be escaped is: the
  // slash and non-ASCII text stay as they are.
  const Case cases[] = {
      {"", "\"\""},
      {"-", "\"-\""},
      {"~", "\"~\""},
      {"^", "\"^\""},
      {"true", "\"true\""},
      {"false", "\"false\""},
      {"TRUE", "TRUE"},
      {"null", "null"},
      {"-abc", "-abc"},
      {"~x", "~x"},
      {"12", "\"12\""},
      {"1e3", "\"1e3\""},
      {"+1", "\"+1\""},
      {".5", "\".5\""},
      {"007", "\"007\""},
      {"-.5", "\"-.5\""},
      {"1a", "1a"},
      {"x1", "x1"},
      {" a", "\" a\""},
      {"a ", "\"a \""},
      {"#a", "\"#a\""},
      {".a", "\".a\""},
      {"@a", "\"@a\""},
      {"a,b", "\"a,b\""},
      {"a|b", "\"a|b\""},
      {"a\tb", "\"a\\tb\""},
      {"x[3]: y", "\"x[3]: y\""},
      {"x[3]\xE3\x80\x80:", "\"x[3]\xE3\x80\x80:\""},
      {"x[\n]:", "\"x[\\n]:\""},
      {"x[3] y:", "x[3] y:"},
      {"a b", "a b"},
      {"a=b", "a=b"},
      {"{a}", "{a}"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"^{a}", "\"^{a}\""},
      {"^{", "^{"},
      {"^x", "^x"},
      {"a\xC2\xA0", "\"a\xC2\xA0\""},
      {"\xEF\xBB\xBF"
       "a",
       "\"\xEF\xBB\xBF"
       "a\""},
      {"a\x7f", "a\x7f"},
      {"a\x1b", "\"a\\u001b\""},
      {"a/b\"", "\"a/b\\\"\""},
      {"\b\f\r\\", "\"\\b\\f\\r\\\\\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_gcf_scalar(Json(c.text)), c.written) << c.text;
  }
  // A delimiter forces quotes even where the other rules would not.
  EXPECT_EQ(format_gcf_scalar(Json("a:b"), ':'), "\"a:b\"");
  // Null is written as "-", which is why the string "-" above needs quotes.
  EXPECT_EQ(format_gcf_scalar(Json()), "-");
  EXPECT_EQ(format_gcf_scalar(Json(false)), "false");
  EXPECT_EQ(format_gcf_scalar(Json(2.0), '|'), "2");
}

// A key is bare exactly when it is an identifier. So "true" needs no quotes here, unlike the
// string value, while "9a" does, although the similar value "1a" is written bare.
TEST(GcfScalarWrite, Keys) {
  EXPECT_EQ(format_gcf_key("true"), "true");
  EXPECT_EQ(format_gcf_key("null"), "null");
  EXPECT_EQ(format_gcf_key("_a9"), "_a9");
  EXPECT_EQ(format_gcf_key("a-b"), "\"a-b\"");
  EXPECT_EQ(format_gcf_key(""), "\"\"");
  EXPECT_EQ(format_gcf_key("9a"), "\"9a\"");
}

TEST(GcfScalarWrite, EveryWrittenScalarReadsBack) {
  // Chosen to collide with other readings: the strings "-", "1e3" and "" would come back as null,
  // a number or nothing visible if their quotes were lost.
  const std::vector<Json> values = {
      Json(),    Json(true),  Json(std::int64_t{-7}), Json(0.5),    Json(1e300),        Json(""),
      Json("-"), Json("a b"), Json("x[1]:"),          Json("\x01"), Json("\"quoted\""), Json("1e3"),
  };
  for (const Json& v : values) {
    // Written with the row delimiter and read as a row cell, so both calls assume the same place
    // in the text.
    const std::string text = format_gcf_scalar(v, '|');
    auto back = parse_gcf_scalar(text, true);
    ASSERT_TRUE(back.ok()) << text;
    switch (back->kind) {
      case Kind::kNull:
        EXPECT_TRUE(v.is_null());
        break;
      case Kind::kBool:
        EXPECT_EQ(back->boolean, v.as_bool());
        break;
      // Only -7 arrives here. A whole float such as 2.0 would too, because it is written "2" and
      // reads back as an integer; adding one to the list needs a change in this branch.
      case Kind::kInteger:
        EXPECT_EQ(back->integer, v.as_negative());
        break;
      case Kind::kFloat:
        EXPECT_EQ(back->real, v.as_float());
        break;
      case Kind::kString:
        EXPECT_EQ(back->text, v.as_string()) << text;
        break;
      // Reached if a written value comes back as a cell marker, which none of these may do.
      default:
        ADD_FAILURE() << text;
    }
  }
}

TEST(GcfScalarCut, SplitAndBrace) {
  using Pieces = std::vector<std::string_view>;
  // Pieces keep their quotes and escapes, so each can go on to the scalar reader unchanged.
  EXPECT_EQ(split_unquoted("a,\"b,c\",d", ','), (Pieces{"a", "\"b,c\"", "d"}));
  EXPECT_EQ(split_unquoted("\"x\\\",y\",z", ','), (Pieces{"\"x\\\",y\"", "z"}));
  // Empty text gives one empty piece, not none, and a trailing delimiter likewise adds an empty
  // last piece.
  EXPECT_EQ(split_unquoted("", ','), (Pieces{""}));
  EXPECT_EQ(split_unquoted("a|", '|'), (Pieces{"a", ""}));
  // Outside quotes a backslash has no power: the delimiter after it still splits.
  EXPECT_EQ(split_unquoted(" a \\|b", '|'), (Pieces{" a \\", "b"}));
  // The brace at index 4 is inside quotes, so the answer is 6. In the next case the escaped quote
  // at index 5 does not end the string, which moves the answer to 8.
  EXPECT_EQ(find_closing_brace("{a,\"}\"}"), std::optional<std::size_t>(6));
  EXPECT_EQ(find_closing_brace("{a,\"\\\"}\"}x"), std::optional<std::size_t>(8));
  // The quote never closes, so the brace after it is still quoted text and no closing brace is
  // found.
  EXPECT_EQ(find_closing_brace("{a,\"}"), std::nullopt);
}

TEST(GcfScalarCut, FieldNames) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
    std::string message;
  };
  // Names are trimmed, and a bare one must be an identifier; quoting admits other text, such as "b
  // c" or a brace. "{}" declares no fields, but "{ }" holds one blank name and fails. Duplicates
  // are compared after unquoting, so a and "a" clash. Text after the closing brace is ignored
  // here, while a missing brace at either end puts the whole input in the message.
  const Case cases[] = {
      {"{}", {}, ""},
      {"{a, \"b c\", d}", {"a", "b c", "d"}, ""},
      {"{a}tail", {"a"}, ""},
      {"{\"}\"}", {"}"}, ""},
      {"{a,,b}", {}, "invalid field name: "},
      {"{a,a}", {}, "duplicate_field_name: a"},
      {"{a,\"a\"}", {}, "duplicate_field_name: a"},
      {"{a=1}", {}, "invalid field name: a=1"},
      {"{ }", {}, "invalid field name: "},
      {"{\"a\\q\"}", {}, "invalid_escape: unknown \\q"},
      {"{a", {}, "invalid field declaration: {a"},
      {"a}", {}, "invalid field declaration: a}"},
      {"{", {}, "invalid field declaration: {"},
  };
  for (const auto& c : cases) {
    auto r = parse_field_names(c.text);
    if (!c.message.empty()) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.message) << c.text;
    } else {
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(*r, c.names) << c.text;
    }
  }
}

// Fixed answers that do not depend on RE2, including the trailing newline and the non-ASCII
// letter.
TEST(GcfScalarPatterns, Identifiers) {
  EXPECT_TRUE(is_gcf_identifier("_"));
  EXPECT_TRUE(is_gcf_identifier("aZ_09"));
  EXPECT_FALSE(is_gcf_identifier(""));
  EXPECT_FALSE(is_gcf_identifier("a\n"));
  EXPECT_FALSE(is_gcf_identifier("0a"));
  EXPECT_FALSE(is_gcf_identifier("caf\xC3\xA9"));
}

}  // namespace
}  // namespace kesu::gcf
