/*
 * Builds ID3v2 lyrics frames byte by byte, has them decoded to JSON records and compares the
 * result with exact text. The builders at the top put together USLT and SYLT bodies without
 * checking them, so a test can make a broken frame as easily as a sound one. A body goes into a
 * TagBuilder, whose output is parsed and passed to inspect_lyrics; the tests then compare either
 * the compact JSON or a short summary of how a record is protected. The last two tests call the
 * text and language checks directly, without a tag.
 */
#include "tags/lyrics.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "json_reader.hpp"
#include "json_writer.hpp"
#include "tag_builder.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using platform::JsonObject;
using platform::parse_json;
using platform::to_compact_json;
using testing::bytes_of;
using testing::cat;
using testing::TagBuilder;

// The number in this message is the limit handed to check_lyrics_text, so descriptor and text
// share one wording. The same message covers both text that is too long and text that holds a NUL.
const char* const DESCRIPTOR_LIMIT = "Lyrics text must be at most 1024 UTF-8 bytes with no NUL";
const char* const TEXT_LIMIT = "Lyrics text must be at most 65536 UTF-8 bytes with no NUL";
const char* const DUPLICATE = "Duplicate language/description records require explicit resolution";

// Encodings 1 and 2 are the UTF-16 ones and end a string with a two-byte zero. Every other value
// gets a single zero, including the invalid encoding 4 used below, so that such a body is still
// complete apart from its encoding byte.
Bytes terminator(std::uint8_t encoding) {
  return (encoding == 1 || encoding == 2) ? Bytes{0, 0} : Bytes{0};
}

// Most significant byte first, the order in which a cue's time is stored: 100 becomes 00 00 00 64.
Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// ASCII text as UTF-16 code units, little- or big-endian, no mark.
Bytes le(std::string_view ascii) {
  Bytes out;
  // The low byte comes first and the high byte is a plain zero, so "ab" becomes 61 00 62 00. That
  // holds for ASCII only.
  for (char c : ascii) out.insert(out.end(), {std::uint8_t(c), 0});
  return out;
}
// High byte first: "x" becomes 00 78.
Bytes be(std::string_view ascii) {
  Bytes out;
  for (char c : ascii) out.insert(out.end(), {0, std::uint8_t(c)});
  return out;
}
// The marks are kept out of le() and be() so that a case can leave the mark out, or give a
// descriptor and its text different byte orders.
const Bytes LE_MARK = {0xFF, 0xFE};
const Bytes BE_MARK = {0xFE, 0xFF};

// The text runs to the end of the body and gets no terminator; only the descriptor has one. For
// example, uslt(0, "eng", {}, bytes_of("x")) gives 00 65 6E 67 00 78. The language is copied as it
// is, so a value of the wrong length would shift everything behind it.
Bytes uslt(std::uint8_t encoding, std::string_view language, const Bytes& descriptor,
           const Bytes& text) {
  return cat({Bytes{encoding}, bytes_of(language), descriptor, terminator(encoding), text});
}

// The text is raw bytes already in the frame's encoding, with a byte order mark if the case wants
// one. The unit of the time depends on the frame's timestamp format byte.
struct Cue {
  Bytes text;
  std::uint32_t time;
};

// Six fixed bytes come first (encoding, three of language, timestamp format, content type), then
// the terminated descriptor, then the cues. With no cues the body ends right after the
// descriptor's terminator, which is a valid, empty lyric.
Bytes sylt(std::uint8_t encoding, std::string_view language, std::uint8_t format,
           std::uint8_t content_type, const Bytes& descriptor, const std::vector<Cue>& cues) {
  Bytes out = cat({Bytes{encoding}, bytes_of(language), Bytes{format, content_type}, descriptor,
                   terminator(encoding)});
  // Each cue is its text, a terminator and then its time, so the time follows the text it belongs
  // to. Cues are written in the order given and not sorted, which lets a case produce times that
  // run backwards.
  for (const Cue& cue : cues) out = cat({out, cue.text, terminator(encoding), be32(cue.time)});
  return out;
}

// A tag that does not parse is recorded as a test failure and replaced by an empty tag, so the
// caller still gets a well-formed inspection and the test can go on.
Json inspect(const TagBuilder& builder) {
  auto tag = parse_id3v2_tag(builder.build());
  EXPECT_TRUE(tag.ok()) << tag.error();
  return inspect_lyrics(tag.ok() ? *tag : Id3Tag{});
}

// The result refers into the inspection passed in. Callers therefore keep the inspection in a
// named variable for as long as they use the records; a temporary would leave the reference
// dangling.
const Json::Array& records_of(const Json& inspection) {
  return inspection.get("records")->as_array();
}

// The one record of a tag holding just this frame.
Json only_record(std::uint8_t version, std::string_view id, const Bytes& body,
                 std::array<std::uint8_t, 2> flags = {0, 0}) {
  // The record is returned by value because the inspection ends with this function. If the count
  // is wrong, the empty check avoids indexing past the end and a null value is returned.
  const Json inspection = inspect(TagBuilder(version).add(id, body, flags));
  EXPECT_EQ(records_of(inspection).size(), 1u);
  return records_of(inspection).empty() ? Json() : records_of(inspection)[0];
}

// The reason of a record in the protected form (exactly sourceIndex, kind,
// readOnly true, reason), DECODABLE for a writable decoded record; anything
// else names its shape, so that failures stay short.
const char* const DECODABLE = "(decodable)";
// A record that was decoded but is read-only has more than four members and ends up in the last
// line: the MPEG-frame record below would give "(read-only record of 9 members)". Such a record
// therefore cannot pass for a protected one with the same reason.
std::string protection_of(const Json& record) {
  const JsonObject& object = record.as_object();
  const Json* reason = object.find("reason");
  if (*object.find("readOnly") == Json(false) && reason == nullptr) return DECODABLE;
  // Positions are compared as well as names, because the member order is part of the JSON text
  // that the other tests compare.
  if (object.size() == 4 && object.at(0).first == "sourceIndex" && object.at(1).first == "kind" &&
      object.at(2).first == "readOnly" && object.at(2).second == Json(true) &&
      object.at(3).first == "reason")
    return reason->as_string();
  return "(read-only record of " + std::to_string(object.size()) + " members)";
}

// A tag without frames and a tag whose only frame is not a lyrics frame give the same result: the
// summary members are present even when there are no records.
TEST(Lyrics, EmptyTag) {
  EXPECT_EQ(to_compact_json(inspect_lyrics(Id3Tag{})),
            R"({"records":[],"writable":true,"limited":false,"recordCount":0})");
  EXPECT_EQ(to_compact_json(inspect(TagBuilder(3).text("TIT2", 0, bytes_of("x")))),
            R"({"records":[],"writable":true,"limited":false,"recordCount":0})");
}

TEST(Lyrics, RecordShapesAndOrder) {
  TagBuilder builder(4);
  // The title and picture frames take indexes 0 and 1, so the first lyrics record has sourceIndex
  // 2, while recordCount counts the three lyrics frames only. The explicit length of 16 keeps the
  // two NULs at the end of the USLT text in the frame; they are missing from the expected text.
  // The Latin-1 byte E9 has to come out as UTF-8, and the two cues at time 100 keep their order.
  builder.text("TIT2", 0, bytes_of("Song"))
      .add("APIC", cat({Bytes{0}, bytes_of("image/png"), Bytes{0, 3, 0}, Bytes{1, 2, 3}}))
      .add("USLT", uslt(3, "eng", bytes_of("Verse"),
                        bytes_of(std::string_view("Hello\nworld \xC3\xA9\0\0", 16))))
      .add("SYLT", sylt(0, "XXX", 2, 8, bytes_of("Caf\xE9"),
                        {{bytes_of("a"), 100}, {bytes_of("b"), 100}, {bytes_of(""), 200}}))
      .add("SYLT", sylt(3, "Deu", 2, 0, {}, {}));
  EXPECT_EQ(to_compact_json(inspect(builder)),
            R"({"records":[)"
            R"({"kind":"plain","language":"eng","description":"Verse","sourceIndex":2,)"
            R"("readOnly":false,"text":"Hello\nworld é"},)"
            R"({"kind":"synchronized","language":"XXX","description":"Café","sourceIndex":3,)"
            R"("readOnly":false,"timestampFormat":2,"contentType":8,"cues":[)"
            R"({"time":100,"text":"a"},{"time":100,"text":"b"},{"time":200,"text":""}]},)"
            R"({"kind":"synchronized","language":"Deu","description":"","sourceIndex":4,)"
            R"("readOnly":false,"timestampFormat":2,"contentType":0,"cues":[]}],)"
            R"("writable":true,"limited":false,"recordCount":3})");
}

// Timestamp format 1 does not stop the decoding: the cues are listed with their raw times, and
// only readOnly and the closing reason mark the record. This differs from the protected form,
// which drops the content.
TEST(Lyrics, MpegFrameTimestampsAreReadOnly) {
  const Json record =
      only_record(4, "SYLT", sylt(0, "eng", 1, 1, {}, {{bytes_of("a"), 0}, {bytes_of("b"), 9}}));
  EXPECT_EQ(to_compact_json(record),
            R"({"kind":"synchronized","language":"eng","description":"","sourceIndex":0,)"
            R"("readOnly":true,"timestampFormat":1,"contentType":1,"cues":[)"
            R"({"time":0,"text":"a"},{"time":9,"text":"b"}],)"
            R"("reason":"MPEG-frame timestamps require explicit time conversion"})");
}

// Where a frame has several faults, the first check to fail gives the reason, so the order of the
// checks is part of what is tested. The cases place flags before length, encoding before language,
// language before the descriptor's terminator, descriptor decoding before the timestamp format,
// and the format before the cues.
TEST(Lyrics, ProtectionReasons) {
  const std::string latin1_513(513, '\xE9');  // 1,026 UTF-8 bytes
  // Each E9 byte becomes two bytes in UTF-8, so 512 of them give exactly 1,024, the largest
  // descriptor allowed. The limit applies to the converted text and not to the bytes in the frame.
  const std::string latin1_512(512, '\xE9');
  // The body is filled with zeros up to the frame limit. Since those zeros are dropped, the text
  // is just "x" and stays far below the text limit, so only the length of the frame is tested. One
  // more byte then makes it fail.
  Bytes longest = uslt(0, "eng", {}, bytes_of("x"));
  longest.resize(MAX_LYRICS_FRAME_BYTES, 0);  // trailing zero characters are dropped
  Bytes too_long = longest;
  too_long.push_back(0);
  // Empty texts and equal times keep the text limit and the sorting check out of the way, so the
  // two lists differ only in being at or one above the cue limit.
  std::vector<Cue> cues_4096(4096, Cue{{}, 7});
  std::vector<Cue> cues_4097(4097, Cue{{}, 7});
  struct Case {
    const char* label;
    std::uint8_t version;
    const char* id;
    Bytes body;
    std::array<std::uint8_t, 2> flags;
    const char* reason;  // nullptr: decodable and writable
  };
  // Limits come in pairs, one case at the limit and one just past it. SYLT cases meant to decode
  // use format 2, because format 1 would make the record read-only. The total for cue texts also
  // counts UTF-8 bytes: 3 bytes of 'a' plus 32,767 bytes of E9 make 3 + 65,534 = 65,537, one too
  // many, although neither cue is over the limit alone.
  const Case cases[] = {
      {"plain", 4, "USLT", uslt(0, "eng", {}, bytes_of("x")), {0, 0}, nullptr},
      {"status flag",
       4,
       "USLT",
       uslt(0, "eng", {}, bytes_of("x")),
       {0x40, 0},
       "Flagged lyrics are preserved without decoding"},
      {"format flag before length",
       3,
       "USLT",
       Bytes{0},
       {0, 0x80},
       "Flagged lyrics are preserved without decoding"},
      {"USLT of 3 bytes",
       4,
       "USLT",
       Bytes{0, 'e', 'n'},
       {0, 0},
       "Truncated or over-limit lyrics frame"},
      {"USLT of 4 bytes", 4, "USLT", Bytes{0, 'e', 'n', 'g'}, {0, 0}, "Missing text terminator"},
      {"SYLT of 5 bytes",
       4,
       "SYLT",
       Bytes{0, 'e', 'n', 'g', 2},
       {0, 0},
       "Truncated or over-limit lyrics frame"},
      {"body of 279,552 bytes", 4, "USLT", longest, {0, 0}, nullptr},
      {"body of 279,553 bytes",
       4,
       "USLT",
       too_long,
       {0, 0},
       "Truncated or over-limit lyrics frame"},
      {"UTF-16BE in v2.3",
       3,
       "USLT",
       uslt(2, "eng", {}, be("x")),
       {0, 0},
       "Lyrics encoding is not valid for this ID3 version"},
      {"UTF-8 in v2.3",
       3,
       "USLT",
       uslt(3, "eng", {}, bytes_of("x")),
       {0, 0},
       "Lyrics encoding is not valid for this ID3 version"},
      {"UTF-16BE in v2.4", 4, "USLT", uslt(2, "eng", be("d"), be("x")), {0, 0}, nullptr},
      {"encoding 4",
       4,
       "USLT",
       uslt(4, "eng", {}, bytes_of("x")),
       {0, 0},
       "Lyrics encoding is not valid for this ID3 version"},
      {"encoding checked before language",
       3,
       "USLT",
       uslt(2, "e1g", {}, {}),
       {0, 0},
       "Lyrics encoding is not valid for this ID3 version"},
      {"language not UTF-8",
       4,
       "USLT",
       uslt(0, "\xFF\xFE\xFD", {}, {}),
       {0, 0},
       "Invalid lyric language"},
      {"language with a digit",
       4,
       "USLT",
       uslt(0, "e1g", {}, {}),
       {0, 0},
       "Use a three-letter language code, or XXX for unknown"},
      {"language UTF-8 but no letters",
       4,
       "USLT",
       uslt(0, "\xC3\xA9x", {}, {}),
       {0, 0},
       "Use a three-letter language code, or XXX for unknown"},
      {"language before terminator",
       4,
       "USLT",
       Bytes{0, 'e', ' ', 'g', 'd'},
       {0, 0},
       "Use a three-letter language code, or XXX for unknown"},
      {"no descriptor terminator",
       4,
       "USLT",
       Bytes{0, 'e', 'n', 'g', 'd'},
       {0, 0},
       "Missing text terminator"},
      {"UTF-16 terminator is an aligned pair",
       3,
       "USLT",
       cat({Bytes{1}, bytes_of("eng"), LE_MARK, Bytes{0x00, 0x01, 0x00}}),
       {0, 0},
       "Missing text terminator"},
      {"UTF-16 descriptor without its own mark",
       3,
       "USLT",
       uslt(1, "eng", le("d"), {}),
       {0, 0},
       "UTF-16 ID3 text requires a BOM"},
      {"empty UTF-16 descriptor, text with a mark",
       3,
       "USLT",
       uslt(1, "eng", {}, cat({LE_MARK, le("x")})),
       {0, 0},
       nullptr},
      {"empty UTF-16 descriptor, text without a mark",
       3,
       "USLT",
       uslt(1, "eng", {}, le("x")),
       {0, 0},
       "UTF-16 ID3 text requires a BOM"},
      {"odd UTF-16 text",
       3,
       "USLT",
       uslt(1, "eng", LE_MARK, cat({LE_MARK, Bytes{'x'}})),
       {0, 0},
       "Odd-length UTF-16 ID3 text"},
      {"invalid UTF-8 text",
       4,
       "USLT",
       uslt(3, "eng", {}, Bytes{0xC3}),
       {0, 0},
       "Invalid UTF-8 ID3 text"},
      {"descriptor of 1,024 bytes",
       4,
       "USLT",
       uslt(0, "eng", bytes_of(latin1_512), {}),
       {0, 0},
       nullptr},
      {"descriptor of 1,026 UTF-8 bytes",
       4,
       "USLT",
       uslt(0, "eng", bytes_of(latin1_513), {}),
       {0, 0},
       DESCRIPTOR_LIMIT},
      {"text of 65,536 bytes", 4, "USLT", uslt(0, "eng", {}, Bytes(65536, 'a')), {0, 0}, nullptr},
      {"text of 65,537 bytes",
       4,
       "USLT",
       uslt(0, "eng", {}, Bytes(65537, 'a')),
       {0, 0},
       TEXT_LIMIT},
      {"NUL inside the text", 4, "USLT", uslt(0, "eng", {}, bytes_of("a\0b")), {0, 0}, TEXT_LIMIT},
      {"timestamp format 0",
       4,
       "SYLT",
       sylt(0, "eng", 0, 1, {}, {}),
       {0, 0},
       "Unknown lyric timestamp format or content type"},
      {"timestamp format 3",
       4,
       "SYLT",
       sylt(0, "eng", 3, 1, {}, {}),
       {0, 0},
       "Unknown lyric timestamp format or content type"},
      {"content type 6 in v2.3", 3, "SYLT", sylt(0, "eng", 2, 6, {}, {}), {0, 0}, nullptr},
      {"content type 7 in v2.3",
       3,
       "SYLT",
       sylt(0, "eng", 2, 7, {}, {}),
       {0, 0},
       "Unknown lyric timestamp format or content type"},
      {"content type 7 in v2.4", 4, "SYLT", sylt(0, "eng", 2, 7, {}, {}), {0, 0}, nullptr},
      {"content type 9 in v2.4",
       4,
       "SYLT",
       sylt(0, "eng", 2, 9, {}, {}),
       {0, 0},
       "Unknown lyric timestamp format or content type"},
      {"descriptor decoded before the format",
       3,
       "SYLT",
       sylt(1, "eng", 3, 1, le("d"), {}),
       {0, 0},
       "UTF-16 ID3 text requires a BOM"},
      {"format checked before the cues",
       4,
       "SYLT",
       cat({sylt(0, "eng", 3, 1, {}, {}), Bytes{'a'}}),
       {0, 0},
       "Unknown lyric timestamp format or content type"},
      {"cue without terminator",
       4,
       "SYLT",
       cat({sylt(0, "eng", 2, 1, {}, {}), Bytes{'a'}}),
       {0, 0},
       "Missing text terminator"},
      {"cue with a 3-byte time",
       4,
       "SYLT",
       cat({sylt(0, "eng", 2, 1, {}, {}), Bytes{'a', 0, 0, 0, 1}}),
       {0, 0},
       "Truncated lyrics timestamp"},
      {"truncated time before the text is decoded",
       4,
       "SYLT",
       cat({sylt(3, "eng", 2, 1, {}, {}), Bytes{0xC3, 0, 0, 0, 1}}),
       {0, 0},
       "Truncated lyrics timestamp"},
      {"cue text not UTF-8",
       4,
       "SYLT",
       sylt(3, "eng", 2, 1, {}, {{Bytes{0xC3}, 0}}),
       {0, 0},
       "Invalid UTF-8 ID3 text"},
      {"4,096 cues", 4, "SYLT", sylt(0, "eng", 2, 1, {}, cues_4096), {0, 0}, nullptr},
      {"4,097 cues",
       4,
       "SYLT",
       sylt(0, "eng", 2, 1, {}, cues_4097),
       {0, 0},
       "Lyrics exceed 4096 cues"},
      {"cue text of 65,537 bytes",
       4,
       "SYLT",
       sylt(0, "eng", 2, 1, {}, {{Bytes(65537, 'a'), 0}}),
       {0, 0},
       TEXT_LIMIT},
      {"cue texts of 65,536 bytes together",
       4,
       "SYLT",
       sylt(0, "eng", 2, 1, {}, {{Bytes(32768, 'a'), 0}, {Bytes(32768, 'b'), 1}}),
       {0, 0},
       nullptr},
      {"cue texts of 65,537 UTF-8 bytes together",
       4,
       "SYLT",
       sylt(0, "eng", 2, 1, {}, {{Bytes(3, 'a'), 0}, {Bytes(32767, 0xE9), 1}}),
       {0, 0},
       "Lyrics exceed 65536 text bytes"},
      {"times 100, 100, 200",
       4,
       "SYLT",
       sylt(0, "eng", 2, 1, {}, {{bytes_of("a"), 100}, {bytes_of("b"), 100}, {{}, 200}}),
       {0, 0},
       nullptr},
      {"times 200, 100",
       4,
       "SYLT",
       sylt(0, "eng", 2, 1, {}, {{bytes_of("a"), 200}, {bytes_of("b"), 100}}),
       {0, 0},
       "Unsorted lyrics timestamps are preserved without editing"},
      {"largest time", 4, "SYLT", sylt(0, "eng", 2, 1, {}, {{{}, 0xFFFFFFFF}}), {0, 0}, nullptr},
  };
  for (const auto& c : cases) {
    const Json record = only_record(c.version, c.id, c.body, c.flags);
    // The kind follows from the frame id alone, so it is expected even for a body that could not
    // be decoded.
    const std::string kind = std::string(c.id) == "SYLT" ? "synchronized" : "plain";
    EXPECT_EQ(*record.get("kind"), Json(kind)) << c.label;
    EXPECT_EQ(protection_of(record), c.reason != nullptr ? c.reason : DECODABLE) << c.label;
  }
}

// In encoding 1 a text without a mark takes the byte order of the descriptor's mark, and a text
// with its own mark uses that one. In the SYLT frame "ab" is read as little-endian from the
// descriptor, while "cd" brings a big-endian mark. The empty third cue needs no mark.
TEST(Lyrics, Utf16TextsBorrowTheDescriptorMark) {
  TagBuilder builder(3);
  builder
      .add("SYLT", sylt(1, "eng", 2, 1, cat({LE_MARK, le("d")}),
                        {{le("ab"), 1}, {cat({BE_MARK, be("cd")}), 2}, {{}, 3}}))
      .add("USLT", uslt(1, "eng", cat({BE_MARK, be("e")}), be("text")))
      .add("USLT", uslt(1, "fra", cat({BE_MARK}), be("vide")));
  const Json inspection = inspect(builder);
  const auto& records = records_of(inspection);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(to_compact_json(*records[0].get("cues")),
            R"([{"time":1,"text":"ab"},{"time":2,"text":"cd"},{"time":3,"text":""}])");
  EXPECT_EQ(*records[0].get("description"), Json("d"));
  EXPECT_EQ(*records[1].get("text"), Json("text"));
  // A descriptor of just a mark is empty but still lends the mark.
  EXPECT_EQ(*records[2].get("description"), Json(""));
  EXPECT_EQ(*records[2].get("text"), Json("vide"));
}

// Records clash when kind, language and description all match, and the language is compared with
// its case: "ENG" stays writable beside two "eng" records. Both members of a clashing pair become
// read-only, the earlier one too, and their text is still shown.
TEST(Lyrics, Duplicates) {
  TagBuilder builder(4);
  builder.add("USLT", uslt(0, "eng", {}, bytes_of("one")))
      .add("USLT", uslt(0, "ENG", {}, bytes_of("upper")))
      .add("USLT", uslt(0, "eng", {}, bytes_of("two")))
      .add("SYLT", sylt(0, "eng", 1, 1, {}, {}))  // another kind: no clash with the plain ones
      .add("SYLT", sylt(0, "eng", 1, 1, {}, {}))
      .add("USLT", Bytes{0}, {0x40, 0})  // protected records take no part
      .add("USLT", Bytes{0}, {0x40, 0});
  const Json inspection = inspect(builder);
  const auto& records = records_of(inspection);
  ASSERT_EQ(records.size(), 7u);
  // The closing brace is included because the reason is the last member of the record.
  const std::string duplicate = std::string(R"("reason":")") + DUPLICATE + R"("})";
  EXPECT_EQ(to_compact_json(records[0]),
            R"({"kind":"plain","language":"eng","description":"","sourceIndex":0,)"
            R"("readOnly":true,"text":"one",)" +
                duplicate);
  EXPECT_EQ(to_compact_json(records[1]),
            R"({"kind":"plain","language":"ENG","description":"","sourceIndex":1,)"
            R"("readOnly":false,"text":"upper"})");
  EXPECT_EQ(*records[2].get("reason"), Json(DUPLICATE));
  // The duplicate reason takes the MPEG reason's place.
  EXPECT_EQ(to_compact_json(records[4]),
            R"({"kind":"synchronized","language":"eng","description":"","sourceIndex":4,)"
            R"("readOnly":true,"timestampFormat":1,"contentType":1,"cues":[],)" +
                duplicate);
  EXPECT_EQ(*records[3].get("reason"), Json(DUPLICATE));
  EXPECT_EQ(to_compact_json(records[5]),
            R"({"sourceIndex":5,"kind":"plain","readOnly":true,)"
            R"("reason":"Flagged lyrics are preserved without decoding"})");
  // The two records differ only in their index. In {"sourceIndex":5 the digit is at offset 15, so
  // replacing that one character gives the text expected for the second record.
  EXPECT_EQ(to_compact_json(records[6]), to_compact_json(records[5]).replace(15, 1, "6"));
}

TEST(Lyrics, SixtyFourRecordsListed) {
  // One count at the limit and two above it. Above 64 the list is cut, limited becomes true and
  // writable false, while recordCount still gives the full number.
  for (const std::size_t count : {64u, 65u, 70u}) {
    TagBuilder builder(4);
    builder.text("TIT2", 0, bytes_of("Song"));
    builder.add("USLT", uslt(0, "eng", {}, {}), {0, 0x01});  // flagged: still one of the 64
    // Each descriptor is the loop number, so no two records clash as duplicates. The title has
    // index 0 and the flagged frame 1, which puts record i at index i + 1: the last one listed has
    // description "63" and sourceIndex 64.
    for (std::size_t i = 1; i < count; ++i)
      builder.add("SYLT", sylt(0, "eng", 2, 1, bytes_of(std::to_string(i)), {}));
    const Json inspection = inspect(builder);
    const auto& records = records_of(inspection);
    ASSERT_EQ(records.size(), 64u) << count;
    EXPECT_EQ(*records[0].get("readOnly"), Json(true));
    EXPECT_EQ(*records[63].get("sourceIndex"), Json(64u));
    EXPECT_EQ(*records[63].get("description"), Json("63"));
    // With 64 records the tag is writable although its first record is read-only, so this member
    // does not depend on every record being editable.
    EXPECT_EQ(*inspection.get("writable"), Json(count <= 64)) << count;
    EXPECT_EQ(*inspection.get("limited"), Json(count > 64)) << count;
    EXPECT_EQ(*inspection.get("recordCount"), Json(count)) << count;
  }
}

// The identity is made of kind, language and description. It is looked up by member name, so the
// order in the JSON does not matter, but a different case in the language gives a different
// identity.
TEST(Lyrics, Identity) {
  const Json plain = *parse_json(R"({"kind":"plain","language":"eng","description":"d"})");
  const auto identity = lyrics_identity(plain);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(*identity, (LyricsIdentity{"plain", "eng", "d"}));
  EXPECT_NE(*identity, *lyrics_identity(
                           *parse_json(R"({"description":"d","language":"ENG","kind":"plain"})")));
  // There is no identity when the value is not an object, when a member is missing, as in a
  // protected record, or when one is not a string.
  const char* const none[] = {
      R"([])",
      R"("plain")",
      R"({"sourceIndex":0,"kind":"plain","readOnly":true,"reason":"x"})",
      R"({"kind":"plain","language":"eng","description":null})",
      R"({"kind":1,"language":"eng","description":"d"})",
  };
  for (const char* text : none) EXPECT_FALSE(lyrics_identity(*parse_json(text))) << text;
}

// The limit is inclusive and counts bytes. A single NUL fails although it is far below the limit;
// its string needs the explicit length, since the literal alone would give an empty string. Empty
// text passes even with a limit of 0.
TEST(Lyrics, TextCheck) {
  EXPECT_TRUE(check_lyrics_text(std::string(1024, 'a'), 1024).ok());
  EXPECT_EQ(check_lyrics_text(std::string(1025, 'a'), 1024).error(), DESCRIPTOR_LIMIT);
  EXPECT_EQ(check_lyrics_text(std::string("\0", 1), 65536).error(), TEXT_LIMIT);
  EXPECT_EQ(check_lyrics_text("abcdef", 5).error(),
            "Lyrics text must be at most 5 UTF-8 bytes with no NUL");
  EXPECT_TRUE(check_lyrics_text("", 0).ok());
}

// Exactly three ASCII letters in any mix of case are accepted. The last bad value is three bytes
// long, so a check of the length alone would let it through.
TEST(Lyrics, LanguageCheck) {
  for (const char* ok : {"eng", "XXX", "dEu"}) EXPECT_TRUE(check_lyric_language(ok).ok()) << ok;
  for (const char* bad : {"", "en", "engl", "e g", "\xC3\xA9n"})
    EXPECT_EQ(check_lyric_language(bad).error(),
              "Use a three-letter language code, or XXX for unknown")
        << bad;
}

}  // namespace
}  // namespace kesu::tags
