/*
 * Checks how structured text is read and written as JSON or GCF, and that byte limits hold on both
 * sides. Input goes through a raw size check, then UTF-8, then the choice between GCF and JSON,
 * and a decoded GCF value is measured again as compact JSON. Output tests compare the formats by
 * length and feed GCF back through the reader. Exact messages are compared, so a change of wording
 * or of check order fails here.
 */
#include "front_end/structured_io.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json_reader.hpp"
#include "json_writer.hpp"

namespace kesu::tags {
namespace {

using platform::as_bytes;
using platform::Json;

// Folds success and failure into one string, so a table row needs a single expected column; the
// prefix keeps an error apart from a JSON result.
std::string outcome(std::string_view text, std::uint64_t limit) {
  auto r = read_structured_input(as_bytes(text), limit);
  return r.ok() ? platform::to_compact_json(*r) : "error: " + r.error();
}

TEST(StructuredInput, FormatsAndFailures) {
  struct Case {
    std::string text;
    const char* expected;
  };
  // A byte order mark is not skipped, even before GCF, where the text then fails as JSON. Other
  // leading white space is skipped, U+2003 included. Extra header fields such as session=x are
  // refused, but the same text on its own line is an ordinary member.
  const Case cases[] = {
      {R"({"a":[1,-2,1.5]})", R"({"a":[1,-2,1.5]})"},
      {"", "error: EOF while parsing a value at line 1 column 0"},
      {" \n\t ", "error: EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
      {"\xEF\xBB\xBFGCF profile=generic\n", "error: expected value at line 1 column 1"},
      {"{} x", "error: trailing characters at line 1 column 4"},
      {"ab\xFF", "error: invalid utf-8 sequence of 1 bytes from index 2"},
      {"{\"a\":\"\xE2\x82", "error: incomplete utf-8 byte sequence from index 6"},
      {"GCF profile=generic\nb=2\n", R"({"b":2})"},
      {"\n  \xE2\x80\x83\nGCF   profile=generic\r\nb=2\n", R"({"b":2})"},
      // A tab passes the snapshot check; the decoder wants "GCF " and says so.
      {"GCF\tprofile=generic\nb=2\n", "error: missing_header: first line does not begin with GCF"},
      {"GCF profile=generic", "{}"},
      {"GCF profile=graph\n", "error: Expected a complete generic GCF snapshot"},
      {"GCF profile=generic delta=1\n", "error: Expected a complete generic GCF snapshot"},
      {"GCF profile=generic session=x\n", "error: Expected a complete generic GCF snapshot"},
      {"GCF profile=generic\nsession=x\n", R"({"session":"x"})"},
      {"GCFX profile=generic\n", "error: Expected a complete generic GCF snapshot"},
      {"GCF\n", "error: Expected a complete generic GCF snapshot"},
      {"GCF profile=generic x\n", "error: malformed_header_field: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(c.text, STRUCTURED_BYTE_LIMIT), c.expected) << c.text;
  }
}

TEST(StructuredInput, ByteLimits) {
  // Raw bytes: exactly the limit passes, one more fails even when not UTF-8.
  EXPECT_EQ(outcome("[1,2]", 5), "[1,2]");
  // The trailing blank counts: 6 raw bytes against 5, though the value itself would fit.
  EXPECT_EQ(outcome("[1,2] ", 5), "error: Structured input exceeds byte limit");
  EXPECT_EQ(outcome("\xFF\xFF\xFF\xFF\xFF\xFF", 5), "error: Structured input exceeds byte limit");
  // The decoded value of a GCF document counts as compact JSON.
  const std::string doc = "GCF profile=generic\n## xs [3]{a,b}\n1|2\n3|4\n5|6\n";
  const std::string json = R"({"xs":[{"a":1,"b":2},{"a":3,"b":4},{"a":5,"b":6}]})";
  // Keeps the last check meaningful: the document has 47 bytes and its JSON 50, so a limit of 49
  // lets the raw text pass and only the decoded size can fail.
  ASSERT_LT(doc.size(), json.size() - 1);
  EXPECT_EQ(outcome(doc, json.size()), json);
  EXPECT_EQ(outcome(doc, json.size() - 1), "error: Decoded input exceeds byte limit");
}

TEST(StructuredInput, SixtyFourMebibytes) {
  // Two quotes plus the limit less 2 letters make exactly the limit; the blank added below goes
  // one over.
  std::string text = "\"" + std::string(STRUCTURED_BYTE_LIMIT - 2, 'x') + "\"";
  EXPECT_TRUE(read_structured_input(as_bytes(text), STRUCTURED_BYTE_LIMIT).ok());
  text.push_back(' ');
  EXPECT_EQ(read_structured_input(as_bytes(text), STRUCTURED_BYTE_LIMIT).error(),
            "Structured input exceeds byte limit");
}

TEST(StructuredOutput, FormatsAndRoundTrip) {
  const Json value = *platform::parse_json(R"({"title":"Misty Harbour","n":3,"f":1.5})");
  const std::string json = *write_structured_output(value, StructuredFormat::kJson);
  EXPECT_EQ(json, R"({"title":"Misty Harbour","n":3,"f":1.5})");
  const auto gcf = write_structured_output(value, StructuredFormat::kGcf);
  ASSERT_TRUE(gcf.ok()) << gcf.error();
  EXPECT_EQ(gcf->rfind("GCF ", 0), 0u);
  EXPECT_EQ(*read_structured_input(as_bytes(*gcf), STRUCTURED_BYTE_LIMIT), value);
  const std::string chosen = *write_structured_output(value, StructuredFormat::kAuto);
  // A tie goes to JSON, because GCF has to be strictly shorter to be chosen.
  EXPECT_EQ(chosen, gcf->size() < json.size() ? *gcf : json);
  EXPECT_EQ(write_structured_output(value, static_cast<StructuredFormat>(3)).error(),
            "Unknown structured format");
}

TEST(StructuredOutput, AutoPrefersJsonUnlessStrictlyShorter) {
  // Tiny values: the GCF header alone is longer than their JSON.
  for (const char* text : {"{}", "[]", "1", "\"x\"", R"({"a":1})"}) {
    const Json value = *platform::parse_json(text);
    EXPECT_EQ(*write_structured_output(value, StructuredFormat::kAuto), text);
  }
}

TEST(StructuredOutput, OversizedValueFailsInEveryFormat) {
  // The string's content alone equals the limit, so the two JSON quotes already push it over.
  // Automatic choice reports the same error, as neither format fits.
  const Json big(std::string(STRUCTURED_BYTE_LIMIT, 'x'));
  for (auto f : {StructuredFormat::kJson, StructuredFormat::kGcf, StructuredFormat::kAuto})
    EXPECT_EQ(write_structured_output(big, f).error(), "Structured output exceeds byte limit");
}

}  // namespace
}  // namespace kesu::tags
