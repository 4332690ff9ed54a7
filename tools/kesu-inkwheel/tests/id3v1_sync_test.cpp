/*
 * Runs one ID3v1 field at a time through synchronise_id3v1_field and compares what comes back with
 * tables of expected bytes, reasons and messages. The sync() helper is the common path: it turns
 * JSON texts into member objects, starts a fresh trailer, makes the call and flattens the result
 * into an Outcome. Two kinds of refusal are kept apart. A reason comes with a successful call
 * whose slot keeps its starting bytes, while an error means that a member had the wrong shape and
 * the call failed.
 */
#include "review/id3v1_sync.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_reader.hpp"
#include "json_writer.hpp"

namespace kesu::review {
namespace {

using Texts = std::vector<std::string>;

// This text and the ones below are compared whole with the reasons returned, so a change of
// wording in the synchroniser has to be made here too.
const std::string MULTIPLE = "Multiple values require First Value or an explicit replacement";
const std::string YEAR = "Only a four-digit year fits; choose Year Only or an explicit replacement";
// The range is written with U+2013, not a hyphen, and the comparison is exact.
const std::string TRACK =
    "Track must be blank or 1\u2013255 in v1.1; choose Number Only or an explicit replacement";
const std::string GENRE =
    "Genre needs one recognized name/code (0\u2013191), or an explicit blank replacement";
const std::string TRAILING =
    "Trailing spaces are ambiguous with padding; supply an explicit replacement without "
    "trailing spaces";
const std::string LATIN1 =
    "Latin-1 cannot represent this text; supply an explicit replacement or blank";
// `width` is the slot's size in bytes: 30 for a title, 28 for a comment in v1.1.
std::string too_long(int width) {
  return "Text exceeds " + std::to_string(width) +
         " bytes; choose Truncate or an explicit "
         "replacement";
}

// When `error` is set, `reasons` and `change` keep their defaults, because sync() returns before
// filling them. Empty `error` and empty `reasons` together mean that the value was accepted.
struct Outcome {
  std::string error;
  Texts reasons;
  Json change;
  Bytes trailer;
};

// Bad JSON in a test row is reported with its text and replaced by an empty object, so the helper
// never dereferences a failed parse. It uses EXPECT because ASSERT needs a function that returns
// void.
JsonObject object_of(const std::string& json) {
  auto value = platform::parse_json(json);
  EXPECT_TRUE(value.ok() && value->is_object()) << json;
  return value.ok() && value->is_object() ? value->as_object() : JsonObject();
}

// Synchronises `field` whose "fields", "overrides" and "resolutions" members
// are the JSON texts given (empty: no such member).
Outcome sync(std::string_view field, const std::string& source, const std::string& override_json,
             const std::string& choices, bool v11 = true) {
  // Pastes the member in as raw JSON: field `title` with `["A","B"]` gives `{"title":["A","B"]}`.
  // The text must therefore carry its own quotes or brackets.
  const auto wrap = [&](const std::string& member) {
    return object_of("{\"" + std::string(field) + "\":" + member + "}");
  };
  const JsonObject fields = source.empty() ? JsonObject() : wrap(source);
  // Only a C++ empty string drops the member. The two-character text `""` is a present override
  // whose value is empty, which is how the tables clear a field.
  const JsonObject overrides = override_json.empty() ? JsonObject() : wrap(override_json);
  const JsonObject resolutions = choices.empty() ? JsonObject() : wrap(choices);
  Outcome out;
  out.trailer = start_id3v1_trailer();
  // Absent overrides and resolutions go in as null pointers, while absent fields go in as an empty
  // object.
  auto result = synchronise_id3v1_field(field, fields, override_json.empty() ? nullptr : &overrides,
                                        choices.empty() ? nullptr : &resolutions, v11, out.trailer);
  if (!result.ok()) {
    out.error = result.error();
    return out;
  }
  out.change = result->change;
  // The issue is checked here and then reduced to its reasons. An issue with an empty reason list
  // would look like an accepted value to the tables, so it is ruled out on the spot.
  if (result->issue) {
    EXPECT_EQ(*result->issue->get("field"), Json(field));
    for (const Json& reason : result->issue->get("reasons")->as_array())
      out.reasons.push_back(reason.as_string());
    EXPECT_FALSE(out.reasons.empty());
  }
  return out;
}

// Does no range check: `offset + width` must stay within the trailer's 128 bytes. The furthest
// slot read here is the genre byte, 127 + 1.
std::string slot(const Bytes& trailer, std::size_t offset, std::size_t width) {
  return std::string(trailer.begin() + offset, trailer.begin() + offset + width);
}

// Fills up to the slot width with zero bytes, so that `A` at width 30 becomes `A` and 29 zeros. A
// longer text would be cut, so expected values must fit their slot.
std::string padded(std::string text, std::size_t width) {
  text.resize(width, '\0');
  return text;
}

TEST(Id3v1Sync, NewTrailer) {
  const Bytes trailer = start_id3v1_trailer();
  ASSERT_EQ(trailer.size(), 128u);
  EXPECT_EQ(slot(trailer, 0, 3), "TAG");
  // Genre starts at 255 and not at zero because zero is a genre code of its own; the genre table
  // below writes it for "0".
  EXPECT_EQ(trailer[127], 255);
  for (std::size_t i = 3; i < 127; ++i) EXPECT_EQ(trailer[i], 0) << i;
}

TEST(Id3v1Sync, TextFields) {
  // Thirty bytes fill a title slot exactly. The rows derive their boundary values from it: one
  // more letter gives 31, `substr(1)` gives 29 and `substr(2)` gives 28.
  const std::string s30(30, 'a');
  const struct {
    const char* label;
    const char* field;
    std::string source, override_json, choices;
    bool v11;
    Texts reasons;
    std::string written;  // the slot when there is no reason
  } cases[] = {
      {"two sources", "title", R"(["A","B"])", "", "", true, {MULTIPLE}, ""},
      {"two sources, first", "title", R"(["A","B"])", "", R"(["first"])", true, {}, "A"},
      {"two sources, override", "title", R"(["A","B"])", R"("C")", "", true, {}, "C"},
      {"empty override clears", "title", R"("A")", R"("")", "", true, {}, ""},
      {"empty list", "title", "[]", "", "", true, {}, ""},
      {"missing member", "title", "", "", "", true, {}, ""},
      {"30 bytes fit", "title", "\"" + s30 + "\"", "", "", true, {}, s30},
      {"31 bytes", "title", "\"" + s30 + "b\"", "", "", true, {too_long(30)}, ""},
      {"31 bytes, truncate", "title", "\"" + s30 + "b\"", "", R"(["truncate"])", true, {}, s30},
      {"comment 29 bytes in 1.1",
       "comment",
       "\"" + s30.substr(1) + "\"",
       "",
       "",
       true,
       {too_long(28)},
       ""},
      {"comment 29 bytes in 1.0",
       "comment",
       "\"" + s30.substr(1) + "\"",
       "",
       "",
       false,
       {},
       s30.substr(1)},
      {"comment 30 bytes in 1.0", "comment", "\"" + s30 + "\"", "", "", false, {}, s30},
      {"comment truncated to 28",
       "comment",
       "\"" + s30 + "\"",
       "",
       R"(["truncate"])",
       true,
       {},
       s30.substr(2)},
      {"above U+00FF, long", "title", "\"" + s30 + "\u20AC\"", "", "", true, {LATIN1}, ""},
      {"above U+00FF, truncate", "artist", "\"\u20AC\"", "", R"(["truncate"])", true, {LATIN1}, ""},
      {"U+00E9 is one byte", "album", "\"caf\u00E9\"", "", "", true, {}, "caf\xE9"},
      {"C1 character is written", "album", "\"a\\u0085\"", "", "", true, {}, "a\x85"},
      {"trailing space", "title", R"("Song ")", "", "", true, {TRAILING}, ""},
      {"trailing space, truncate",
       "title",
       R"("Song ")",
       "",
       R"(["truncate"])",
       true,
       {TRAILING},
       ""},
      {"truncation leaves a space",
       "title",
       "\"" + s30.substr(1) + " tail\"",
       "",
       R"(["truncate"])",
       true,
       {},
       s30.substr(1) + " "},
      {"leading space kept", "title", R"(" Song")", "", "", true, {}, " Song"},
      {"reasons in order",
       "title",
       "[\"" + s30 + "x \",\"B\"]",
       "",
       "",
       true,
       {MULTIPLE, TRAILING, too_long(30)},
       ""},
  };
  for (const auto& c : cases) {
    // The error is checked first, because a failed call leaves the fresh trailer behind and a row
    // that expects an empty slot, such as "missing member", could otherwise pass.
    const Outcome out = sync(c.field, c.source, c.override_json, c.choices, c.v11);
    ASSERT_EQ(out.error, "") << c.label;
    EXPECT_EQ(out.reasons, c.reasons) << c.label;
    const std::string field = c.field;
    const std::size_t offset = field == "title"    ? 3
                               : field == "artist" ? 33
                               : field == "album"  ? 63
                                                   : 97;
    // In v1.1 the comment ends at 97 + 28 = 125, which leaves bytes 125 and 126 for the zero
    // marker and the track number. In v1.0 it runs on through byte 126.
    const std::size_t width = field == "comment" ? (c.v11 ? 28 : 30) : 30;
    // The whole width is compared, so the padding has to be zero as well. Rows with reasons expect
    // an empty text, which shows that a refused value is not written even in part.
    EXPECT_EQ(slot(out.trailer, offset, width), padded(c.written, width)) << c.label;
    // Nothing outside the slot moves.
    Bytes rest = out.trailer;
    // Blanking the slot must give back a fresh trailer. This also catches a text field that
    // changes the track byte or the 255 in the genre byte.
    std::fill(rest.begin() + offset, rest.begin() + offset + width, 0);
    EXPECT_EQ(rest, start_id3v1_trailer()) << c.label;
  }
}

TEST(Id3v1Sync, YearTrackGenre) {
  // Both numbers are 65,536 characters long, the longest source accepted. Their values are 7 and
  // 256, so leading zeros must neither overflow the number nor count against its range.
  const std::string zeros_then_seven = "\"" + std::string(65535, '0') + "7\"";
  const std::string zeros_then_256 = "\"" + std::string(65533, '0') + "256\"";
  const struct {
    const char* label;
    const char* field;
    std::string source, choices;
    bool v11;
    Texts reasons;
    // The length of this text decides how many bytes are compared. An empty string would compare
    // nothing, so rows that expect zeros spell them out with padded().
    std::string written;  // the slot's bytes
  } cases[] = {
      {"year", "year", R"("1999")", "", true, {}, "1999"},
      {"date, Year Only", "year", R"("2024-05-01")", R"(["year"])", true, {}, "2024"},
      {"date", "year", R"("2024-05-01")", "", true, {YEAR}, padded("", 4)},
      {"Year Only needs a dash", "year", R"("20245")", R"(["year"])", true, {YEAR}, padded("", 4)},
      {"Year Only needs digits",
       "year",
       R"("2O24-05")",
       R"(["year"])",
       true,
       {YEAR},
       padded("", 4)},
      {"two digits", "year", R"("24")", "", true, {YEAR}, padded("", 4)},
      {"empty year", "year", R"("")", "", true, {}, padded("", 4)},
      {"two years, first", "year", R"(["1999","2000"])", R"(["first"])", true, {}, "1999"},
      {"two years", "year", R"(["1999","2000"])", "", true, {MULTIPLE}, padded("", 4)},
      {"track", "track", R"("7")", "", true, {}, "\x07"},
      {"3/12, Number Only", "track", R"("3/12")", R"(["track"])", true, {}, "\x03"},
      {"3/12", "track", R"("3/12")", "", true, {TRACK}, padded("", 1)},
      {"leading zero", "track", R"("03")", "", true, {}, "\x03"},
      {"65,536 digits", "track", zeros_then_seven, "", true, {}, "\x07"},
      {"65,536 digits, too big", "track", zeros_then_256, "", true, {TRACK}, padded("", 1)},
      {"3/ with Number Only", "track", R"("3/")", R"(["track"])", true, {TRACK}, padded("", 1)},
      {"3/1a with Number Only", "track", R"("3/1a")", R"(["track"])", true, {TRACK}, padded("", 1)},
      {"255", "track", R"("255")", "", true, {}, "\xFF"},
      {"0", "track", R"("0")", "", true, {TRACK}, padded("", 1)},
      {"256", "track", R"("256")", "", true, {TRACK}, padded("", 1)},
      {"7a", "track", R"("7a")", "", true, {TRACK}, padded("", 1)},
      {"+7", "track", R"("+7")", "", true, {TRACK}, padded("", 1)},
      {"track in 1.0", "track", R"("7")", "", false, {TRACK}, padded("", 1)},
      {"empty track in 1.0", "track", R"("")", "", false, {}, padded("", 1)},
      {"Rock", "genre", R"("Rock")", "", true, {}, "\x11"},
      {"(17)", "genre", "\"(17)\"", "", true, {}, "\x11"},
      {"code 0", "genre", R"("0")", "", true, {}, padded("", 1)},
      {"empty genre", "genre", R"("")", "", true, {}, "\xFF"},
      {"no genre member", "genre", "", "", true, {}, "\xFF"},
      {"Rock with a space", "genre", R"("Rock ")", "", true, {GENRE}, "\xFF"},
      {"two genres", "genre", R"(["Rock","Pop"])", "", true, {MULTIPLE}, "\xFF"},
  };
  for (const auto& c : cases) {
    const Outcome out = sync(c.field, c.source, "", c.choices, c.v11);
    ASSERT_EQ(out.error, "") << c.label;
    EXPECT_EQ(out.reasons, c.reasons) << c.label;
    const std::string field = c.field;
    // Year takes bytes 93 to 96, track is byte 126 and genre is byte 127.
    const std::size_t offset = field == "year" ? 93 : field == "track" ? 126 : 127;
    EXPECT_EQ(slot(out.trailer, offset, c.written.size()), c.written) << c.label;
  }
}

TEST(Id3v1Sync, ChangeRecord) {
  // The override decides what is written, yet the record still lists both sources and both choices
  // as supplied. Comparing compact JSON text also fixes the order of the members.
  const Outcome out = sync("title", R"(["A","B"])", R"("C")", R"(["first","truncate"])");
  EXPECT_EQ(platform::to_compact_json(out.change),
            R"({"field":"title","source":["A","B"],"override":"C",)"
            R"("choices":["first","truncate"]})");
  // A single string is recorded as a list of one. Members that were not supplied show up as `[]`
  // for source and choices and as null for the override, never as missing keys.
  EXPECT_EQ(platform::to_compact_json(sync("track", R"("9")", "", "").change),
            R"({"field":"track","source":["9"],"override":null,"choices":[]})");
  EXPECT_EQ(platform::to_compact_json(sync("genre", "", "", "").change),
            R"({"field":"genre","source":[],"override":null,"choices":[]})");
}

TEST(Id3v1Sync, MalformedMembersFail) {
  const std::string strings_or_lists = "Fields must be strings or lists of at most 64 strings";
  std::string sixty_four = "[";
  for (int i = 0; i < 64; ++i) sixty_four += std::string(i ? "," : "") + "\"v\"";
  // Has to be built before the closing bracket is added to `sixty_four`, since it extends the
  // still open list by one more entry.
  const std::string sixty_five = sixty_four + ",\"v\"]";
  sixty_four += "]";
  // 65,535 letters and one accented letter make 65,536 characters but more bytes than that in
  // UTF-8. The row passes, so the limit counts characters; `over_chars` is one character past it.
  const std::string max_chars = "\"" + std::string(65535, 'a') + "\u00E9\"";
  const std::string over_chars = "\"" + std::string(65536, 'a') + "\u00E9\"";
  // An empty `error` means that the call must succeed. It may still carry reasons, as an
  // unresolved value would, and this test does not look at them.
  const struct {
    const char* label;
    const char* field;
    std::string source, override_json, choices, error;
  } cases[] = {
      {"number", "title", "17", "", "", strings_or_lists},
      {"null", "title", "null", "", "", strings_or_lists},
      {"object", "title", "{}", "", "", strings_or_lists},
      {"number in list", "title", R"(["a",1])", "", "", "Field lists must contain strings"},
      {"64 texts", "title", sixty_four, "", R"(["first"])", ""},
      {"65 texts", "title", sixty_five, "", "", strings_or_lists},
      {"65,536 characters", "comment", max_chars, "", R"(["truncate"])", ""},
      {"65,537 characters", "comment", over_chars, "", "",
       "ID3v1 source values exceed review bounds or contain NUL"},
      {"NUL in source", "title", R"(["a","b\u0000"])", "", "",
       "ID3v1 source values exceed review bounds or contain NUL"},
      {"override number", "title", R"("a")", "5", "", "Overrides must be strings"},
      {"override null", "title", R"("a")", "null", "", "Overrides must be strings"},
      {"override NUL", "title", R"("a")", R"("\u0000")", "", "Invalid override value"},
      {"override too long", "title", R"("a")", over_chars, "", "Invalid override value"},
      {"choices as text", "title", R"("a")", "", R"("first")",
       "Resolution must be an array of choices"},
      {"choice number", "title", R"("a")", "", "[1]", "Resolution choices must be strings"},
      {"duplicate", "title", R"("a")", "", R"(["first","first"])",
       "Unknown or duplicate ID3v1 resolution"},
      {"capital", "title", R"("a")", "", R"(["First"])", "Unknown or duplicate ID3v1 resolution"},
      {"unknown", "title", R"("a")", "", R"(["drop"])", "Unknown or duplicate ID3v1 resolution"},
      {"truncate year", "year", R"("a")", "", R"(["truncate"])",
       "Resolution does not apply to this field"},
      {"truncate track", "track", R"("a")", "", R"(["truncate"])",
       "Resolution does not apply to this field"},
      {"truncate genre", "genre", R"("a")", "", R"(["truncate"])",
       "Resolution does not apply to this field"},
      {"year for title", "title", R"("a")", "", R"(["year"])",
       "Resolution does not apply to this field"},
      {"track for year", "year", R"("a")", "", R"(["track"])",
       "Resolution does not apply to this field"},
      {"first for genre", "genre", R"("a")", "", R"(["first"])", ""},
      {"sources before overrides", "title", "1", "5", "", strings_or_lists},
      {"overrides before choices", "title", R"("a")", "5", R"("x")", "Overrides must be strings"},
  };
  for (const auto& c : cases) {
    // The last two rows hold two bad members each and fix the order of checks: sources, then
    // overrides, then choices. The first fault found supplies the message.
    const Outcome out = sync(c.field, c.source, c.override_json, c.choices);
    EXPECT_EQ(out.error, c.error) << c.label;
  }
}

}  // namespace
}  // namespace kesu::review
