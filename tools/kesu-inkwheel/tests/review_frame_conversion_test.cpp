/*
 * Drives convert_frame_version with tables of raw ID3 frames and pins either the exact frames it
 * returns or the exact text of its error. Each row becomes a Case; run builds the frame with
 * make_frame, converts it and compares the outcome, so rows do not depend on one another. The byte
 * helpers spell out input and expected bodies, which keeps encoding bytes, marks and terminators
 * visible in a row. Separate tests cover the ID lists, the slash helpers, the frames copied
 * verbatim and the refusal of frame flags.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "review/frame_conversion.hpp"
#include "tag_builder.hpp"

namespace kesu::review {

// GoogleTest finds this printer by argument-dependent lookup, which does not look into the unnamed
// namespace below, so it has to stay out here. It makes a failed comparison show the frame ID and
// its body in hex.
static void PrintTo(const ConvertedFrame& frame, std::ostream* os) {
  *os << frame.id << ":";
  // Without the cast a uint8_t would be streamed as a character. The stream is set back to decimal
  // after each byte so that numbers GoogleTest prints later are not in hex.
  for (std::uint8_t b : frame.body) *os << " " << std::hex << unsigned(b) << std::dec;
}

namespace {

using tags::Id3Frame;
using tags::testing::bytes_of;
using tags::testing::cat;
using Frames = std::vector<ConvertedFrame>;

// These messages are written out in full, so a change of wording in the converter fails the rows
// that expect it.
const char* const FLAGS = "Frame flags require an explicit archive or discard decision";
// Expected for an ID with no place in the target, such as RVA2 in either direction, and also for
// TDRC when the source is declared as version 3.
const char* const NO_REPRESENTATION = "Frame has no supported representation in the target version";
const char* const MISSING_ENCODING = "Missing encoding";
const char* const TERMINATOR = "Missing text terminator";
// Expected for TPE1 "AC/DC" going from version 3 to 4 under "auto" and also under "first": until
// the slash is settled nobody knows what the first value is. "literal" and "split" settle it.
const char* const AMBIGUOUS_SLASHES =
    "Legacy slash-separated credits are ambiguous; choose literal text or separate entries";
// "split" does not lift this one, because it concerns writing several values, not reading one.
// "first" does, by dropping the later values.
const char* const ORDERED_LIST = "ID3v2.3 cannot represent this ordered value list";
const char* const CUSTOM_ONE = "ID3v2.3 custom text supports only one value";
const char* const MUSICIANS = "Musician credits have no distinct ID3v2.3 frame";
const char* const NOT_NATIVE = "Credit frame is not native to the source version";
const char* const PAIRS = "Involved-person entries must be role/name pairs";
// No resolution in the date table gets past this one; "first" and "reduce" are both tried in vain.
const char* const LEGACY_YEAR = "Legacy year is not a single four-digit year";
const char* const NOT_LATIN1 = "Text is not representable in Latin-1";
// "first" does not lift this, since choosing a value is not consent to shorten it. "reduce" is.
const char* const PRECISION = "ID3v2.3 cannot retain this timestamp's complete precision";
const char* const MULTIPLE_TIMESTAMPS =
    "Multiple recording timestamps require an archive or first-value decision";
const char* const RELEASE_YEAR = "ID3v2.3 retains only the original release year";
// Expected for a bracketed reference that resolves to no genre, here "(abc)" and "(256)".
const char* const AMBIGUOUS_GENRE = "Ambiguous legacy genre reference";
const char* const FREE_FORM = "ID3v2.3 cannot retain multiple free-form genres in this order";

// ASCII text as UTF-16 little-endian code units, without and with the mark.
Bytes le(std::string_view ascii) {
  Bytes out;
  // Each character becomes the low byte with a zero high byte, so "Hi" gives 48 00 69 00. This
  // holds for ASCII only.
  for (char c : ascii) out.insert(out.end(), {std::uint8_t(c), 0});
  return out;
}
// An empty string still yields the two mark bytes, which is how the tables write an empty marked
// description.
Bytes u16(std::string_view ascii) { return cat({{0xFF, 0xFE}, le(ascii)}); }
// ASCII text as UTF-16 big-endian with its mark.
Bytes be16(std::string_view ascii) {
  Bytes out{0xFE, 0xFF};
  // The zero comes first here, so "Hi" gives FE FF 00 48 00 69.
  for (char c : ascii) out.insert(out.end(), {0, std::uint8_t(c)});
  return out;
}
// Ends a Latin-1 or UTF-8 string, and also stands at the start of many bodies as encoding byte 0.
// The braces make a list of one zero byte, not a vector of length zero.
const Bytes Z{0};
// Ends a UTF-16 string, where a terminator is one whole code unit of two bytes.
const Bytes ZZ{0, 0};

// Parses a freshly built raw frame. The builder gets the same 4 for every case; the source version
// is a separate argument of convert_frame_version, so a row with source 3 differs from one with
// source 4 in that argument alone.
Id3Frame make_frame(std::string_view id, const Bytes& body,
                    std::array<std::uint8_t, 2> flags = {0, 0}) {
  return Id3Frame::from_raw(tags::testing::frame(id, body, 4, flags));
}

// Expected result of a single frame. Rows where TDRC turns into two or three frames spell the list
// out instead.
Frames one(std::string id, Bytes body) { return {ConvertedFrame{std::move(id), std::move(body)}}; }

// One table row. Rows are filled by position, so the order of the fields is part of every table
// below, and a new field belongs at the end with a default. A row that expects an error writes
// empty braces for want and puts the text after them.
struct Case {
  std::string label;
  std::string id;
  Bytes body;
  // The ID3v2 version the converter is told the frame comes from; 3 or 4 in these tables.
  std::uint8_t source = 4;
  ConversionTarget target;
  // The decision passed to the converter. Besides "auto" the tables use "first", "literal",
  // "split" and "reduce".
  std::string resolution = "auto";
  // Empty braces in a row mean no value, so an error is expected; they do not mean an empty list
  // of frames.
  std::optional<Frames> want;  // nullopt: `message`
  // Has to be set whenever want has no value, because run then compares it with the error text.
  const char* message = nullptr;
  // The two flag bytes of the frame header. The tables leave them zero, since a set bit is refused
  // before anything else is looked at.
  std::array<std::uint8_t, 2> flags = {0, 0};
};

// The first number is the target version and the second the ID3 encoding byte: 0 for Latin-1, 1
// for UTF-16 with a mark, 3 for UTF-8. Expected bodies with text start with that second number.
const ConversionTarget V3_LATIN1{3, 0};
const ConversionTarget V3_UTF16{3, 1};
const ConversionTarget V4_LATIN1{4, 0};
const ConversionTarget V4_UTF16{4, 1};
// UTF-8 is paired with version 4 alone, because ID3v2.3 defines only encodings 0 and 1.
const ConversionTarget V4_UTF8{4, 3};

// Converts each case and compares the outcome. A case that succeeds when it should fail, or the
// reverse, ends the whole table, since there is then no value or no error to read; a wrong body or
// message is recorded and the next case still runs. The label is the only thing that tells rows
// apart in the output.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const auto got =
        convert_frame_version(make_frame(c.id, c.body, c.flags), c.source, c.target, c.resolution);
    if (c.want) {
      // Must come before the result is dereferenced in the next check, and prints the unexpected
      // error.
      ASSERT_TRUE(got.ok()) << c.label << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.label;
    } else {
      ASSERT_FALSE(got.ok()) << c.label;
      EXPECT_EQ(got.error(), c.message) << c.label;
    }
  }
}

// The ID lists are single strings of four-letter IDs with spaces between them, so the lookup has
// to compare whole words and not just search for text.
TEST(ReviewFrameConversionLists, WordsMatchWholeIdsOnly) {
  EXPECT_TRUE(is_id_in_list(V23_TEXT_FRAME_IDS, "TALB"));
  EXPECT_TRUE(is_id_in_list(V23_TEXT_FRAME_IDS, "TYER"));
  EXPECT_FALSE(is_id_in_list(V23_TEXT_FRAME_IDS, "TDRC"));
  EXPECT_FALSE(is_id_in_list(V23_TEXT_FRAME_IDS, "talb"));
  // A piece of a listed ID, which a plain substring search would accept.
  EXPECT_FALSE(is_id_in_list(V23_TEXT_FRAME_IDS, "TAL"));
  // Spans the end of one ID, the space and the start of another. This catches a search that
  // ignores where words begin.
  EXPECT_FALSE(is_id_in_list(V23_TEXT_FRAME_IDS, "ALB T"));
  // A substring search finds an empty string anywhere, so the empty ID needs its own check.
  EXPECT_FALSE(is_id_in_list(V23_TEXT_FRAME_IDS, ""));
  EXPECT_TRUE(is_id_in_list(V24_TEXT_FRAME_IDS, "TSST"));
  EXPECT_FALSE(is_id_in_list(V24_TEXT_FRAME_IDS, "TYER"));
  EXPECT_FALSE(is_id_in_list("", "TALB"));

  // Counts the separators and adds one, which is right only for a list with single spaces between
  // IDs and none at either end.
  const auto count = [](std::string_view list) {
    return std::count(list.begin(), list.end(), ' ') + 1;
  };
  // The sizes are pinned, so adding or dropping an ID in a list has to be repeated here.
  EXPECT_EQ(count(V23_TEXT_FRAME_IDS), 38);
  EXPECT_EQ(count(V24_TEXT_FRAME_IDS), 45);
  EXPECT_EQ(count(BINARY_FRAME_IDS), 14);
  EXPECT_EQ(count(URL_FRAME_IDS), 8);
}

TEST(ReviewFrameConversionLists, SlashSplitting) {
  using V = std::vector<std::string>;
  // Two slashes in a row enclose an empty value, which is kept so that positions in the list are
  // not lost.
  EXPECT_EQ(split_legacy_slash_values(V{"a//b"}), (V{"a", "", "b"}));
  EXPECT_EQ(split_legacy_slash_values(V{"a/"}), (V{"a", ""}));
  // The pieces of all inputs go into one flat list in order, and spaces are not trimmed: " a / b"
  // gives two, "c" one and "/" two empty ones, five in all.
  EXPECT_EQ(split_legacy_slash_values(V{" a / b", "c", "/"}), (V{" a ", " b", "c", "", ""}));
  // An empty value has no slash to split at and stays one empty value; it does not vanish.
  EXPECT_EQ(split_legacy_slash_values(V{""}), (V{""}));
  EXPECT_TRUE(any_value_has_slash(V{"a", "b/"}));
  EXPECT_FALSE(any_value_has_slash(V{"a", "b"}));
  EXPECT_FALSE(any_value_has_slash(V{}));
}

// PRIV, POPM and WOAR and every other verbatim frame keep their bytes, even
// bytes that would read as text, for every pair of versions and encoding.
TEST(ReviewFrameConversionVerbatim, EveryPairAndEncoding) {
  // Starts like encoding 1 with a little-endian mark and ends with bytes that are not valid UTF-8,
  // so a converter that tried to re-encode the body would alter or reject it.
  const Bytes body = cat({{0x01, 0xFF, 0xFE, 0x00}, bytes_of("x\0y"), {0x80, 0xFF}});
  const std::string ids = std::string(BINARY_FRAME_IDS) + " " + std::string(URL_FRAME_IDS);
  // Four letters and one space make a step of five. The 14 binary IDs take 69 characters, the
  // joining space is number 70, and so the first URL ID starts at offset 70, still on the grid.
  for (std::size_t at = 0; at < ids.size(); at += 5) {
    const std::string id = ids.substr(at, 4);
    // Each source also meets targets of its own version, so the copy is checked without a version
    // change too. With 22 IDs, two sources and five targets that makes 220 conversions.
    for (std::uint8_t source : {3, 4}) {
      for (const ConversionTarget& target : {V3_LATIN1, V3_UTF16, V4_LATIN1, V4_UTF16, V4_UTF8}) {
        const auto got = convert_frame_version(make_frame(id, body), source, target, "auto");
        ASSERT_TRUE(got.ok()) << id << ": " << got.error();
        EXPECT_EQ(*got, one(id, body)) << id;
      }
    }
  }
}

// Five resolutions, three flag pairs and five IDs give 75 cases that must all end in the same
// message.
TEST(ReviewFrameConversionFlags, RefusedWhateverTheResolution) {
  std::vector<Case> cases;
  for (const char* resolution : {"auto", "first", "literal", "split", "reduce"}) {
    // The pairs set a bit in the first byte, in the second, and in both, so a check that looks at
    // one byte alone fails.
    for (const std::array<std::uint8_t, 2>& flags :
         {std::array<std::uint8_t, 2>{0x40, 0}, {0, 0x01}, {0x80, 0x80}}) {
      // The IDs take different routes through the converter. With the body used here TXXX would
      // otherwise fail for its missing terminator and RVA2 for having no place in version 3, so
      // getting the flags message from them shows that flags are checked first.
      for (const char* id : {"PRIV", "TIT2", "TXXX", "APIC", "RVA2"}) {
        cases.push_back({std::string(id) + " " + resolution,
                         id,
                         cat({Z, bytes_of("x")}),
                         4,
                         V3_UTF16,
                         resolution,
                         {},
                         FLAGS,
                         flags});
      }
    }
  }
  run(cases);
}

// Version 3 separates names in person lists such as TPE1 and TCOM with a slash, so going to
// version 4 needs a decision: "split" turns "AC/DC" into AC and DC, "literal" keeps one value.
// TPE2 is not treated as such a list and keeps its slash. On the way to version 3 the values are
// joined, A and B becoming "A/B", but only if none holds a slash itself: "AC/DC" and B would read
// back as three names. Other text frames such as TALB are not joined at all.
TEST(ReviewFrameConversionText, Table) {
  // Values are written with a terminator between them, and one more only when a list of several
  // ends in an empty value: "a" and "" become a 00 00, since a 00 would read back as "a" alone. In
  // UTF-16 only the first value normally gets a mark. A later value that starts with U+FEFF or
  // U+FFFE gets its own mark in front, because a reader would otherwise take that character for
  // the mark. Literals are broken after \xBF and \xBE because a hex escape would swallow the
  // following "b".
  run({
      // Person lists.
      {"v3 TPE1 AC/DC auto",
       "TPE1",
       cat({Z, bytes_of("AC/DC")}),
       3,
       V4_UTF8,
       "auto",
       {},
       AMBIGUOUS_SLASHES},
      {"v3 TPE1 AC/DC first",
       "TPE1",
       cat({Z, bytes_of("AC/DC")}),
       3,
       V4_UTF8,
       "first",
       {},
       AMBIGUOUS_SLASHES},
      {"v3 TPE1 AC/DC split", "TPE1", cat({Z, bytes_of("AC/DC")}), 3, V4_UTF8, "split",
       one("TPE1", cat({{3}, bytes_of("AC\0DC")}))},
      {"v3 TCOM split keeps empty pieces", "TCOM", cat({Z, bytes_of("a//b/")}), 3, V4_UTF16,
       "split", one("TCOM", cat({{1}, u16("a"), ZZ, ZZ, le("b"), ZZ, ZZ}))},
      {"v3 TPE1 AC/DC literal", "TPE1", cat({Z, bytes_of("AC/DC")}), 3, V4_UTF8, "literal",
       one("TPE1", cat({{3}, bytes_of("AC/DC")}))},
      {"v3 TPE2 is no person list", "TPE2", cat({Z, bytes_of("AC/DC")}), 3, V4_UTF8, "auto",
       one("TPE2", cat({{3}, bytes_of("AC/DC")}))},
      {"v3 TPE1 AC/DC to v3 stays", "TPE1", cat({Z, bytes_of("AC/DC")}), 3, V3_LATIN1, "auto",
       one("TPE1", cat({Z, bytes_of("AC/DC")}))},
      {"v4 TPE1 A,B to v3", "TPE1", cat({Z, bytes_of("A\0B")}), 4, V3_UTF16, "auto",
       one("TPE1", cat({{1}, u16("A/B")}))},
      {"v3 TOLY A,B to v3 joins", "TOLY", cat({Z, bytes_of("A\0B")}), 3, V3_LATIN1, "auto",
       one("TOLY", cat({Z, bytes_of("A/B")}))},
      {"v4 TPE1 AC/DC,B to v3",
       "TPE1",
       cat({Z, bytes_of("AC/DC\0B")}),
       4,
       V3_UTF16,
       "auto",
       {},
       ORDERED_LIST},
      {"v4 TPE1 AC/DC,B to v3 first", "TPE1", cat({Z, bytes_of("AC/DC\0B")}), 4, V3_UTF16, "first",
       one("TPE1", cat({{1}, u16("AC/DC")}))},
      // Ordered value lists.
      {"v4 TALB two values to v3",
       "TALB",
       cat({{3}, bytes_of("X\0Y")}),
       4,
       V3_LATIN1,
       "auto",
       {},
       ORDERED_LIST},
      {"v4 TALB two values to v3 split",
       "TALB",
       cat({{3}, bytes_of("X\0Y")}),
       4,
       V3_LATIN1,
       "split",
       {},
       ORDERED_LIST},
      {"v4 TALB two values to v3 first", "TALB", cat({{3}, bytes_of("X\0Y")}), 4, V3_LATIN1,
       "first", one("TALB", cat({Z, bytes_of("X")}))},
      {"v4 TALB two values to v4", "TALB", cat({{3}, bytes_of("X\0Y\0")}), 4, V4_UTF16, "auto",
       one("TALB", cat({{1}, u16("X"), ZZ, le("Y")}))},
      {"v4 TALB to v4 re-encoded", "TALB", cat({{3}, bytes_of("\xC3\xA9")}), 4, V4_LATIN1, "auto",
       one("TALB", {0, 0xE9})},
      {"v3 TIT2 big-endian to v3", "TIT2", cat({{1}, be16("Hi")}), 3, V3_UTF16, "auto",
       one("TIT2", cat({{1}, u16("Hi")}))},
      {"v4 TIT2 no mark",
       "TIT2",
       cat({{1}, le("A")}),
       4,
       V3_UTF16,
       "auto",
       {},
       "UTF-16 ID3 text requires a BOM"},
      {"v4 TIT2 encoding 5",
       "TIT2",
       cat({{5}, bytes_of("A")}),
       4,
       V3_UTF16,
       "auto",
       {},
       "Unsupported ID3 text encoding"},
      {"v4 TIT2 bad UTF-8",
       "TIT2",
       cat({{3}, {0xC3}}),
       4,
       V3_UTF16,
       "auto",
       {},
       "Invalid UTF-8 ID3 text"},
      {"v4 TIT2 euro to Latin-1",
       "TIT2",
       cat({{1}, {0xFF, 0xFE, 0xAC, 0x20}}),
       4,
       V3_LATIN1,
       "auto",
       {},
       NOT_LATIN1},
      {"v4 TIT2 empty body", "TIT2", {}, 4, V3_LATIN1, "auto", {}, MISSING_ENCODING},
      // Lists that a plain join would read back as other values.
      {"v4 TALB later value begins with U+FEFF", "TALB",
       cat({{3},
            bytes_of("a\0\xEF\xBB\xBF"
                     "b")}),
       4, V4_UTF16, "auto",
       one("TALB", cat({{1}, u16("a"), ZZ, {0xFF, 0xFE, 0xFF, 0xFE}, le("b")}))},
      {"v4 TALB later value begins with U+FFFE", "TALB",
       cat({{3},
            bytes_of("a\0\xEF\xBF\xBE"
                     "b")}),
       4, V4_UTF16, "auto",
       one("TALB", cat({{1}, u16("a"), ZZ, {0xFF, 0xFE, 0xFE, 0xFF}, le("b")}))},
      {"v4 TALB later U+FEFF in UTF-8", "TALB",
       cat({{3},
            bytes_of("a\0\xEF\xBB\xBF"
                     "b")}),
       4, V4_UTF8, "auto",
       one("TALB", cat({{3},
                        bytes_of("a\0\xEF\xBB\xBF"
                                 "b")}))},
      {"v4 TIT2 first value begins with U+FEFF", "TIT2",
       cat({{3},
            bytes_of("\xEF\xBB\xBF"
                     "x")}),
       4, V3_UTF16, "auto", one("TIT2", {1, 0xFF, 0xFE, 0xFF, 0xFE, 'x', 0})},
      {"v4 TALB empty last value", "TALB", cat({{1}, u16("a"), ZZ, ZZ}), 4, V4_UTF16, "auto",
       one("TALB", cat({{1}, u16("a"), ZZ, ZZ}))},
      {"v4 TALB empty last value Latin-1", "TALB", cat({{3}, bytes_of("a\0\0")}), 4, V4_LATIN1,
       "auto", one("TALB", cat({Z, bytes_of("a\0\0")}))},
      {"v4 TALB empty last value first", "TALB", cat({{3}, bytes_of("a\0\0")}), 4, V3_LATIN1,
       "first", one("TALB", cat({Z, bytes_of("a")}))},
      {"v4 TALB one empty value", "TALB", cat({{3}, bytes_of("\0")}), 4, V4_LATIN1, "auto",
       one("TALB", {0})},
      {"v4 TIT2 only encoding", "TIT2", {0}, 4, V3_UTF16, "auto", one("TIT2", {1, 0xFF, 0xFE})},
      // IDs without a place in the target.
      {"RVA2 to v3", "RVA2", {0, 1}, 4, V3_UTF16, "auto", {}, NO_REPRESENTATION},
      {"RVA2 to v4", "RVA2", {0, 1}, 3, V4_UTF8, "auto", {}, NO_REPRESENTATION},
      {"CHAP to v3", "CHAP", {0, 1}, 4, V3_UTF16, "auto", {}, NO_REPRESENTATION},
      {"CHAP to v4", "CHAP", {0, 1}, 3, V4_UTF8, "first", {}, NO_REPRESENTATION},
      {"CHAP empty to v4", "CHAP", {}, 4, V4_UTF8, "auto", {}, NO_REPRESENTATION},
      {"v3 TDAT to v4",
       "TDAT",
       cat({Z, bytes_of("0101")}),
       3,
       V4_UTF8,
       "auto",
       {},
       NO_REPRESENTATION},
      {"v3 TSIZ to v4", "TSIZ", cat({Z, bytes_of("1")}), 3, V4_UTF8, "auto", {}, NO_REPRESENTATION},
      {"v4 TSOP to v3",
       "TSOP",
       cat({Z, bytes_of("A")}),
       4,
       V3_UTF16,
       "first",
       {},
       NO_REPRESENTATION},
      {"v3 TDAT to v3", "TDAT", cat({Z, bytes_of("0101")}), 3, V3_UTF16, "auto",
       one("TDAT", cat({{1}, u16("0101")}))},
      {"v4 TSOP to v4", "TSOP", cat({Z, bytes_of("A")}), 4, V4_UTF8, "auto", one("TSOP", {3, 'A'})},
      {"v3 TDRC stays unmapped",
       "TDRC",
       cat({Z, bytes_of("2001")}),
       3,
       V3_UTF16,
       "auto",
       {},
       NO_REPRESENTATION},
  });
}

// From version 3, TYER becomes TDRC and TORY becomes TDOR, but only for exactly four digits: "01"
// and "2001/2002" are refused, and "first" does not rescue a list of two years. With version 3 as
// the target TYER is ordinary text, so "01" passes. In literals such as "2001\0002002" the escape
// is \000, which takes three octal digits and leaves "2002" as the second value.
TEST(ReviewFrameConversionDates, Table) {
  // Towards version 3 a TDRC timestamp is spread over frames: 2004-07-15T21:05 gives TYER 2004,
  // TDAT 1507 with the day before the month, and TIME 2105. Seconds have no place, and a month
  // without a day cannot fill TDAT, so 2004-07 is refused until "reduce" cuts it to TYER 2004.
  // "first" only picks the value: it lets 2004-07-15 through from a list but still refuses
  // 2004-07. "reduce" does both. TDOR keeps just its year, and only "reduce" allows a longer date
  // to be cut.
  run({
      {"v3 TYER 2001", "TYER", cat({Z, bytes_of("2001")}), 3, V4_UTF8, "auto",
       one("TDRC", {3, '2', '0', '0', '1'})},
      {"v3 TYER 01", "TYER", cat({Z, bytes_of("01")}), 3, V4_UTF8, "auto", {}, LEGACY_YEAR},
      {"v3 TYER 2001/2002",
       "TYER",
       cat({Z, bytes_of("2001/2002")}),
       3,
       V4_UTF8,
       "first",
       {},
       LEGACY_YEAR},
      {"v3 TYER two values first",
       "TYER",
       cat({Z, bytes_of("2001\0002002")}),
       3,
       V4_UTF8,
       "first",
       {},
       LEGACY_YEAR},
      {"v3 TORY 1999", "TORY", cat({{1}, u16("1999")}), 3, V4_LATIN1, "auto",
       one("TDOR", cat({Z, bytes_of("1999")}))},
      {"v3 TORY 99", "TORY", cat({Z, bytes_of("99")}), 3, V4_UTF8, "reduce", {}, LEGACY_YEAR},
      {"v3 TYER to v3 is plain text", "TYER", cat({Z, bytes_of("01")}), 3, V3_LATIN1, "auto",
       one("TYER", cat({Z, bytes_of("01")}))},
      {"v4 TDRC full",
       "TDRC",
       cat({{3}, bytes_of("2004-07-15T21:05")}),
       4,
       V3_LATIN1,
       "auto",
       {{{"TYER", cat({Z, bytes_of("2004")})},
         {"TDAT", cat({Z, bytes_of("1507")})},
         {"TIME", cat({Z, bytes_of("2105")})}}}},
      {"v4 TDRC seconds",
       "TDRC",
       cat({{3}, bytes_of("2004-07-15T21:05:30")}),
       4,
       V3_LATIN1,
       "auto",
       {},
       PRECISION},
      {"v4 TDRC seconds reduce",
       "TDRC",
       cat({{3}, bytes_of("2004-07-15T21:05:30")}),
       4,
       V3_UTF16,
       "reduce",
       {{{"TYER", cat({{1}, u16("2004")})},
         {"TDAT", cat({{1}, u16("1507")})},
         {"TIME", cat({{1}, u16("2105")})}}}},
      {"v4 TDRC two values",
       "TDRC",
       cat({{3}, bytes_of("2004\0002005")}),
       4,
       V3_LATIN1,
       "auto",
       {},
       MULTIPLE_TIMESTAMPS},
      {"v4 TDRC two values first",
       "TDRC",
       cat({{3}, bytes_of("2004-07-15\0002005")}),
       4,
       V3_LATIN1,
       "first",
       {{{"TYER", cat({Z, bytes_of("2004")})}, {"TDAT", cat({Z, bytes_of("1507")})}}}},
      {"v4 TDRC two values first keeps precision",
       "TDRC",
       cat({{3}, bytes_of("2004-07\0002005")}),
       4,
       V3_LATIN1,
       "first",
       {},
       PRECISION},
      {"v4 TDRC two values reduce", "TDRC", cat({{3}, bytes_of("2004-07\0002005")}), 4, V3_LATIN1,
       "reduce", one("TYER", cat({Z, bytes_of("2004")}))},
      {"v4 TDRC to v4 unchanged", "TDRC", cat({{3}, bytes_of("2004-07")}), 4, V4_UTF8, "auto",
       one("TDRC", cat({{3}, bytes_of("2004-07")}))},
      {"v4 TDOR 1999", "TDOR", cat({{3}, bytes_of("1999")}), 4, V3_UTF16, "auto",
       one("TORY", cat({{1}, u16("1999")}))},
      {"v4 TDOR full date",
       "TDOR",
       cat({{3}, bytes_of("1999-05-01")}),
       4,
       V3_UTF16,
       "auto",
       {},
       RELEASE_YEAR},
      {"v4 TDOR full date first",
       "TDOR",
       cat({{3}, bytes_of("1999-05-01")}),
       4,
       V3_UTF16,
       "first",
       {},
       RELEASE_YEAR},
      {"v4 TDOR two years first",
       "TDOR",
       cat({{3}, bytes_of("1999\0002000")}),
       4,
       V3_UTF16,
       "first",
       {},
       RELEASE_YEAR},
      {"v4 TDOR full date reduce", "TDOR", cat({{3}, bytes_of("1999-05-01")}), 4, V3_UTF16,
       "reduce", one("TORY", cat({{1}, u16("1999")}))},
  });
}

// Version 3 packs genres into one string: "(17)(RX)Rock" is read as 17, RX and Rock, and a doubled
// bracket stands for a literal one, so "((Punk)" becomes "(Punk)". "literal" skips this reading on
// the way to version 4, which lets "(abc)" through as plain text. Between two version 3 tags the
// references are still resolved as a check, even under "literal", but the text is written as it
// was, so "(017)" keeps its leading zero.
TEST(ReviewFrameConversionGenres, Table) {
  // Towards version 3 the packing is reversed: 17 and Rock give "(17)Rock", and "(Punk)" has its
  // bracket doubled. Only one free-form name fits, at the end, so Rock and Pop are refused.
  // "first" shortens the list before packing, and the kept value is still escaped. From version 4
  // to 4 nothing is resolved, and "(17)" stays a literal value.
  run({
      {"v3 TCON to v4", "TCON", cat({Z, bytes_of("(17)(RX)Rock")}), 3, V4_UTF8, "auto",
       one("TCON", cat({{3}, bytes_of("17\0RX\0Rock")}))},
      {"v3 TCON two values to v4", "TCON", cat({Z, bytes_of("(17)\0((Punk)")}), 3, V4_UTF8, "auto",
       one("TCON", cat({{3}, bytes_of("17\0(Punk)")}))},
      {"v3 TCON to v4 literal", "TCON", cat({Z, bytes_of("(17)Rock")}), 3, V4_UTF8, "literal",
       one("TCON", cat({{3}, bytes_of("(17)Rock")}))},
      {"v3 TCON ambiguous",
       "TCON",
       cat({Z, bytes_of("(abc)")}),
       3,
       V4_UTF8,
       "auto",
       {},
       AMBIGUOUS_GENRE},
      {"v3 TCON ambiguous literal", "TCON", cat({Z, bytes_of("(abc)")}), 3, V4_UTF8, "literal",
       one("TCON", cat({{3}, bytes_of("(abc)")}))},
      {"v3 TCON to v3", "TCON", cat({Z, bytes_of("(017)((Punk)")}), 3, V3_UTF16, "auto",
       one("TCON", cat({{1}, u16("(017)((Punk)")}))},
      {"v3 TCON to v3 literal still resolves",
       "TCON",
       cat({Z, bytes_of("(256)")}),
       3,
       V3_UTF16,
       "literal",
       {},
       AMBIGUOUS_GENRE},
      {"v4 TCON 17,Rock to v3", "TCON", cat({{3}, bytes_of("17\0Rock")}), 4, V3_LATIN1, "auto",
       one("TCON", cat({Z, bytes_of("(17)Rock")}))},
      {"v4 TCON (Punk) to v3", "TCON", cat({{3}, bytes_of("(Punk)")}), 4, V3_LATIN1, "auto",
       one("TCON", cat({Z, bytes_of("((Punk)")}))},
      {"v4 TCON Rock,Pop to v3",
       "TCON",
       cat({{3}, bytes_of("Rock\0Pop")}),
       4,
       V3_LATIN1,
       "auto",
       {},
       FREE_FORM},
      {"v4 TCON Rock,17 to v3 first", "TCON", cat({{3}, bytes_of("Rock\00017")}), 4, V3_LATIN1,
       "first", one("TCON", cat({Z, bytes_of("Rock")}))},
      {"v4 TCON (Punk),Pop to v3 first", "TCON", cat({{3}, bytes_of("(Punk)\0Pop")}), 4, V3_LATIN1,
       "first", one("TCON", cat({Z, bytes_of("((Punk)")}))},
      {"v4 TCON to v4 unresolved", "TCON", cat({{3}, bytes_of("(17)")}), 4, V4_UTF8, "auto",
       one("TCON", cat({{3}, bytes_of("(17)")}))},
  });
}

// A TXXX body holds a description, its terminator and then the values. In UTF-16 output the
// description and the first value each carry a mark, while later values do not unless they start
// with U+FEFF. Dropping the mark from the first value would change the expected bytes of each
// UTF-16 row.
TEST(ReviewFrameConversionCustom, Table) {
  // Values without their own mark take the description's.
  const Bytes two_values = cat({{1}, u16("D"), ZZ, le("a"), ZZ, le("b")});
  // Version 3 takes one value here, and only "first" resolves a longer list; "literal" does not,
  // as there is no slash to interpret. A slash inside a value is kept even from version 3. An
  // empty value is still written, as a bare mark in UTF-16. In the last row one zero byte follows
  // the UTF-16 description; that is half a code unit and does not count as a terminator.
  run({
      {"TXXX two values to v4", "TXXX", two_values, 3, V4_UTF16, "auto",
       one("TXXX", cat({{1}, u16("D"), ZZ, u16("a"), ZZ, le("b")}))},
      {"TXXX two values to v4 UTF-8", "TXXX", two_values, 3, V4_UTF8, "auto",
       one("TXXX", cat({{3}, bytes_of("D\0a\0b")}))},
      {"TXXX two values to v3", "TXXX", two_values, 4, V3_UTF16, "auto", {}, CUSTOM_ONE},
      {"TXXX two values to v3 literal", "TXXX", two_values, 4, V3_UTF16, "literal", {}, CUSTOM_ONE},
      {"TXXX two values to v3 first", "TXXX", two_values, 4, V3_LATIN1, "first",
       one("TXXX", cat({Z, bytes_of("D\0a")}))},
      {"TXXX slash kept", "TXXX", cat({Z, bytes_of("D\0a/b")}), 3, V4_UTF8, "auto",
       one("TXXX", cat({{3}, bytes_of("D\0a/b")}))},
      {"TXXX empty last value", "TXXX", cat({{3}, bytes_of("D\0a\0\0")}), 4, V4_UTF16, "auto",
       one("TXXX", cat({{1}, u16("D"), ZZ, u16("a"), ZZ, ZZ}))},
      {"TXXX later value begins with U+FEFF", "TXXX", cat({{3}, bytes_of("D\0a\0\xEF\xBB\xBF")}), 4,
       V4_UTF16, "auto",
       one("TXXX", cat({{1}, u16("D"), ZZ, u16("a"), ZZ, {0xFF, 0xFE, 0xFF, 0xFE}}))},
      {"TXXX empty value", "TXXX", cat({Z, bytes_of("D\0")}), 4, V3_UTF16, "auto",
       one("TXXX", cat({{1}, u16("D"), ZZ, {0xFF, 0xFE}}))},
      {"TXXX empty", "TXXX", {}, 4, V3_UTF16, "auto", {}, MISSING_ENCODING},
      {"TXXX no terminator", "TXXX", cat({Z, bytes_of("D")}), 4, V3_UTF16, "auto", {}, TERMINATOR},
      {"TXXX odd UTF-16 terminator",
       "TXXX",
       cat({{1}, u16("D"), {0}}),
       4,
       V3_UTF16,
       "auto",
       {},
       TERMINATOR},
  });
}

// Involved people are stored as IPLS in version 3 and as TIPL in version 4, so a version change
// renames the frame and keeps the list of alternating roles and names. Slashes in a role, as in
// "a/b", are not separators here. A frame whose ID does not belong to its declared source version
// is refused before any renaming, for instance TIPL from version 3.
TEST(ReviewFrameConversionCredits, Table) {
  // The number of values has to be even: "r", "X", "s" is refused even under "first", and so is a
  // body with nothing but the encoding byte. "producer" with an empty name is a valid pair and
  // keeps its second terminator, without which the name would be lost. TMCL towards version 3 is
  // refused before the body is read, so an empty body gives the musician message and not the one
  // about a missing encoding.
  run({
      {"v4 TIPL to v3", "TIPL", cat({{3}, bytes_of("producer\0X")}), 4, V3_LATIN1, "auto",
       one("IPLS", cat({Z, bytes_of("producer\0X")}))},
      {"v4 TIPL to v4", "TIPL", cat({{3}, bytes_of("producer\0X")}), 4, V4_UTF16, "auto",
       one("TIPL", cat({{1}, u16("producer"), ZZ, le("X")}))},
      {"v3 IPLS to v4", "IPLS", cat({Z, bytes_of("a/b\0X\0")}), 3, V4_UTF8, "auto",
       one("TIPL", cat({{3}, bytes_of("a/b\0X")}))},
      {"v3 IPLS to v3", "IPLS", cat({Z, bytes_of("r\0X")}), 3, V3_UTF16, "auto",
       one("IPLS", cat({{1}, u16("r"), ZZ, le("X")}))},
      {"v3 IPLS empty last name", "IPLS", cat({Z, bytes_of("producer\0\0")}), 3, V4_UTF8, "auto",
       one("TIPL", cat({{3}, bytes_of("producer\0\0")}))},
      {"v3 IPLS three values",
       "IPLS",
       cat({Z, bytes_of("r\0X\0s")}),
       3,
       V4_UTF8,
       "first",
       {},
       PAIRS},
      {"v3 IPLS only encoding", "IPLS", {0}, 3, V4_UTF8, "auto", {}, PAIRS},
      {"v3 IPLS empty", "IPLS", {}, 3, V4_UTF8, "auto", {}, MISSING_ENCODING},
      {"v4 TMCL to v3",
       "TMCL",
       cat({{3}, bytes_of("guitar\0X")}),
       4,
       V3_UTF16,
       "first",
       {},
       MUSICIANS},
      {"v3 TMCL to v3", "TMCL", {}, 3, V3_UTF16, "auto", {}, MUSICIANS},
      {"v4 TMCL to v4", "TMCL", cat({{3}, bytes_of("guitar\0X")}), 4, V4_UTF8, "auto",
       one("TMCL", cat({{3}, bytes_of("guitar\0X")}))},
      {"v3 TMCL to v4",
       "TMCL",
       cat({{3}, bytes_of("guitar\0X")}),
       3,
       V4_UTF8,
       "auto",
       {},
       NOT_NATIVE},
      {"v3 TIPL to v4", "TIPL", cat({Z, bytes_of("r\0X")}), 3, V4_UTF8, "auto", {}, NOT_NATIVE},
      {"v4 IPLS to v3", "IPLS", cat({Z, bytes_of("r\0X")}), 4, V3_UTF16, "auto", {}, NOT_NATIVE},
  });
}

// These frames mix text with fields that must be copied byte for byte, such as languages, MIME
// types, dates, URLs and binary data. Only the text is re-encoded, and its terminators change
// width with it: one zero byte in Latin-1 and UTF-8, two in UTF-16. The failing rows cut a body
// off at one field after another, so each message names the field the parser had reached.
TEST(ReviewFrameConversionStructured, Table) {
  // Dates have a fixed width of eight characters and no terminator, so the next field starts right
  // after them. Seven characters, as in "2024013", count as truncated.
  const Bytes date = bytes_of("20240131");
  // Starts with zero bytes on purpose: a parser that searched for a terminator here, and did not
  // step over exactly four bytes, would lose its place in the lyrics.
  const Bytes timestamp{0, 0, 0x12, 0x34};
  // UTF-16 text without a mark borrows the byte order of an earlier text in the frame. In GEOB the
  // file name is big-endian, so the description bytes 00 64 read as "d". In SYLT "a" has no mark
  // and takes the descriptor's, while the mark before "b" is dropped in the output. A SYLT body
  // needs six bytes before its descriptor: encoding, three for the language and two more. Five are
  // reported as truncated lyrics, six with nothing after them as a missing terminator.
  run({
      // COMM: the text without mark takes the descriptor's; one with its own keeps it.
      {"COMM UTF-16 to Latin-1", "COMM", cat({{1}, bytes_of("eng"), u16("d"), ZZ, {0xC4, 0}}), 4,
       V3_LATIN1, "auto", one("COMM", cat({Z, bytes_of("eng"), bytes_of("d"), Z, {0xC4}}))},
      {"COMM big-endian text", "COMM", cat({{1}, bytes_of("eng"), u16("d"), ZZ, be16("t")}), 4,
       V4_UTF8, "auto", one("COMM", cat({{3}, bytes_of("eng"), bytes_of("d"), Z, bytes_of("t")}))},
      {"COMM euro to Latin-1",
       "COMM",
       cat({{1}, bytes_of("eng"), u16(""), ZZ, {0xAC, 0x20}}),
       4,
       V3_LATIN1,
       "auto",
       {},
       NOT_LATIN1},
      {"COMM to UTF-16", "COMM", cat({Z, bytes_of("deu"), bytes_of("d\0t\0")}), 3, V4_UTF16, "auto",
       one("COMM", cat({{1}, bytes_of("deu"), u16("d"), ZZ, u16("t")}))},
      {"COMM empty", "COMM", {}, 4, V3_LATIN1, "auto", {}, MISSING_ENCODING},
      {"COMM short language",
       "COMM",
       {0, 'e', 'n'},
       4,
       V3_LATIN1,
       "auto",
       {},
       "Truncated language text"},
      {"COMM no descriptor terminator",
       "COMM",
       cat({Z, bytes_of("engd")}),
       4,
       V3_LATIN1,
       "auto",
       {},
       TERMINATOR},
      {"COMM bad encoding",
       "COMM",
       cat({{4}, bytes_of("engd\0t")}),
       4,
       V3_LATIN1,
       "auto",
       {},
       "Unsupported ID3 text encoding"},
      {"USLT", "USLT", cat({{3}, bytes_of("eng\0la\xC3\xA9")}), 4, V3_UTF16, "auto",
       one("USLT",
           cat({{1}, bytes_of("eng"), u16(""), ZZ, {0xFF, 0xFE, 'l', 0, 'a', 0, 0xE9, 0}}))},
      {"USER", "USER", cat({Z, bytes_of("engterms")}), 3, V4_UTF8, "auto",
       one("USER", cat({{3}, bytes_of("engterms")}))},
      {"USER short", "USER", {0, 'e', 'n'}, 3, V4_UTF8, "auto", {}, "Truncated language text"},
      // APIC: MIME, type and data copied.
      {"APIC UTF-16 to UTF-8", "APIC",
       cat({{1}, bytes_of("image/png\0"), {3}, u16("c"), ZZ, {0x89, 0, 0, 1}}), 4, V4_UTF8, "auto",
       one("APIC", cat({{3}, bytes_of("image/png\0"), {3}, bytes_of("c\0"), {0x89, 0, 0, 1}}))},
      {"APIC to UTF-16 empty description", "APIC", cat({Z, bytes_of("\0"), {0}, Z}), 3, V3_UTF16,
       "auto", one("APIC", cat({{1}, Z, {0}, {0xFF, 0xFE}, ZZ}))},
      {"APIC no picture type",
       "APIC",
       cat({Z, bytes_of("image/png\0")}),
       4,
       V3_UTF16,
       "auto",
       {},
       "Missing picture type"},
      {"APIC no MIME terminator",
       "APIC",
       cat({Z, bytes_of("image/png")}),
       4,
       V3_UTF16,
       "auto",
       {},
       TERMINATOR},
      {"APIC no description terminator",
       "APIC",
       cat({{1}, bytes_of("\0"), {3}, u16("c")}),
       4,
       V3_UTF16,
       "auto",
       {},
       TERMINATOR},
      {"APIC empty", "APIC", {}, 4, V3_UTF16, "auto", {}, MISSING_ENCODING},
      // WXXX: the URL stays as written.
      {"WXXX", "WXXX", cat({{1}, u16("d"), ZZ, bytes_of("http://x/\xE9")}), 4, V3_LATIN1, "auto",
       one("WXXX", cat({Z, bytes_of("d\0http://x/\xE9")}))},
      {"WXXX no terminator", "WXXX", cat({Z, bytes_of("d")}), 4, V3_LATIN1, "auto", {}, TERMINATOR},
      // GEOB: the description without mark takes the file name's.
      {"GEOB", "GEOB", cat({{1}, bytes_of("text/plain\0"), be16("f"), ZZ, {0, 'd'}, ZZ, {1, 2, 0}}),
       3, V4_UTF8, "auto",
       one("GEOB", cat({{3}, bytes_of("text/plain\0"), bytes_of("f\0d\0"), {1, 2, 0}}))},
      {"GEOB no description terminator",
       "GEOB",
       cat({Z, bytes_of("m\0f\0d")}),
       3,
       V4_UTF8,
       "auto",
       {},
       TERMINATOR},
      // SYLT: every text takes the content descriptor's mark.
      {"SYLT", "SYLT",
       cat({{1},
            bytes_of("eng"),
            {2, 1},
            u16("d"),
            ZZ,
            le("a"),
            ZZ,
            timestamp,
            u16("b"),
            ZZ,
            timestamp}),
       4, V3_LATIN1, "auto",
       one("SYLT", cat({Z,
                        bytes_of("eng"),
                        {2, 1},
                        bytes_of("d\0a\0"),
                        timestamp,
                        bytes_of("b\0"),
                        timestamp}))},
      {"SYLT no entries", "SYLT", cat({Z, bytes_of("eng"), {2, 1}, bytes_of("d\0")}), 4, V4_UTF16,
       "auto", one("SYLT", cat({{1}, bytes_of("eng"), {2, 1}, u16("d"), ZZ}))},
      {"SYLT short timestamp",
       "SYLT",
       cat({Z, bytes_of("eng"), {2, 1}, bytes_of("d\0a\0"), {0, 0, 1}}),
       4,
       V4_UTF8,
       "auto",
       {},
       "Truncated lyrics timestamp"},
      {"SYLT header only",
       "SYLT",
       cat({Z, bytes_of("eng"), {2, 1}}),
       4,
       V4_UTF8,
       "auto",
       {},
       TERMINATOR},
      {"SYLT five bytes",
       "SYLT",
       cat({Z, bytes_of("eng"), {2}}),
       4,
       V4_UTF8,
       "auto",
       {},
       "Truncated synchronized lyrics"},
      {"SYLT text without terminator",
       "SYLT",
       cat({Z, bytes_of("eng"), {2, 1}, bytes_of("d\0a")}),
       4,
       V4_UTF8,
       "auto",
       {},
       TERMINATOR},
      // OWNE and COMR: prices, dates, URL and receipt byte copied.
      {"OWNE", "OWNE", cat({{1}, bytes_of("EUR1\0"), date, u16("s")}), 4, V3_LATIN1, "auto",
       one("OWNE", cat({Z, bytes_of("EUR1\0"), date, bytes_of("s")}))},
      {"OWNE short date",
       "OWNE",
       cat({Z, bytes_of("EUR1\0"), bytes_of("2024013")}),
       4,
       V3_LATIN1,
       "auto",
       {},
       "Truncated ownership date"},
      {"OWNE no price terminator",
       "OWNE",
       cat({Z, bytes_of("EUR1")}),
       4,
       V3_LATIN1,
       "auto",
       {},
       TERMINATOR},
      {"COMR", "COMR",
       cat({Z,
            bytes_of("EUR1\0"),
            date,
            bytes_of("http://s\0"),
            {5},
            bytes_of("s\0d\0"),
            bytes_of("image/png\0"),
            {0x89}}),
       3, V4_UTF16, "auto",
       one("COMR", cat({{1},
                        bytes_of("EUR1\0"),
                        date,
                        bytes_of("http://s\0"),
                        {5},
                        u16("s"),
                        ZZ,
                        u16("d"),
                        ZZ,
                        bytes_of("image/png\0"),
                        {0x89}}))},
      {"COMR description takes seller mark", "COMR",
       cat({{1}, bytes_of("1\0"), date, bytes_of("u\0"), {5}, be16("s"), ZZ, {0, 'd'}, ZZ}), 3,
       V4_UTF8, "auto",
       one("COMR", cat({{3}, bytes_of("1\0"), date, bytes_of("u\0"), {5}, bytes_of("s\0d\0")}))},
      {"COMR short date",
       "COMR",
       cat({Z, bytes_of("1\0"), bytes_of("2024")}),
       3,
       V4_UTF8,
       "auto",
       {},
       "Truncated commercial date"},
      {"COMR no receipt type",
       "COMR",
       cat({Z, bytes_of("1\0"), date, bytes_of("u\0")}),
       3,
       V4_UTF8,
       "auto",
       {},
       "Missing receipt type"},
      {"COMR no URL terminator",
       "COMR",
       cat({Z, bytes_of("1\0"), date, bytes_of("u")}),
       3,
       V4_UTF8,
       "auto",
       {},
       TERMINATOR},
      {"COMR no description terminator",
       "COMR",
       cat({Z, bytes_of("1\0"), date, bytes_of("u\0"), {5}, bytes_of("s\0d")}),
       3,
       V4_UTF8,
       "auto",
       {},
       TERMINATOR},
  });
}

}  // namespace
}  // namespace kesu::review
