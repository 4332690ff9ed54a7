/*
 * Checks the JSON report that inspect_id3_tag builds from an ID3v2 tag: its exact member order,
 * its read-only decisions, its warnings and its size limits. Frame bodies are assembled byte by
 * byte, then reach the inspector by one of two routes: encoded and run through parse_id3v2_tag, or
 * placed straight into an Id3Tag when the parser would refuse them. Whole reports are compared for
 * a few complete tags, while table-driven tests pick out single members for one rule at a time.
 * Expected values are mostly compact JSON text, so quotes, escapes and member order count in the
 * comparisons.
 */
#include "tags/rich.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "json_reader.hpp"
#include "json_writer.hpp"
#include "picture_builder.hpp"
#include "tag_builder.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using platform::parse_json;
using platform::to_compact_json;
using testing::bytes_of;
using testing::cat;
using testing::TagBuilder;

// The order matters: fields_json and multiple_json emit their members in this sequence, and the
// comparison is made on serialized text. ALL_FIELDS repeats the same 22 names in the same order,
// so a new field has to be added to both.
const char* const FIELD_NAMES[] = {"title",    "artist",    "album",       "year",     "track",
                                   "genre",    "comment",   "albumArtist", "composer", "conductor",
                                   "lyricist", "publisher", "copyright",   "language", "disc",
                                   "isrc",     "key",       "bpm",         "grouping", "subtitle",
                                   "catalog",  "barcode"};

// Top-level members of a report in their required order. expect_inspection walks this list by
// index and takes its length as the exact member count, so a member added to the report must be
// inserted here at its own position.
const char* const KEYS[] = {"chaptersVersion",
                            "chapters",
                            "chaptersWritable",
                            "chaptersLimited",
                            "chapterRecordCount",
                            "chapterWarning",
                            "lyricsVersion",
                            "lyrics",
                            "lyricsWritable",
                            "lyricsLimited",
                            "lyricsRecordCount",
                            "customNameStyle",
                            "reservedCustomNames",
                            "multiWritableFields",
                            "customWritable",
                            "customMultiple",
                            "ok",
                            "audioOffset",
                            "fields",
                            "artwork",
                            "multiple",
                            "raw",
                            "custom",
                            "warnings",
                            "writableFields"};

// The twelve fields that may hold a list of values in version 4. Year, track, comment, catalog and
// the other fields left out here are never expected in multiWritableFields, whatever the tag
// holds.
const char* const ALL_CANDIDATES =
    R"(["title","artist","album","genre","albumArtist","composer","conductor","lyricist",)"
    R"("publisher","language","grouping","subtitle"])";
// Expected writableFields in each whole-report test, including those with flagged or unreadable
// frames. The list therefore does not shrink with the state of the tag, unlike
// multiWritableFields.
const char* const ALL_FIELDS =
    R"(["title","artist","album","year","track","genre","comment","albumArtist","composer",)"
    R"("conductor","lyricist","publisher","copyright","language","disc","isrc","key","bpm",)"
    R"("grouping","subtitle","catalog","barcode"])";
const char* const FLAGGED_PICTURE = "Flagged picture preserved without preview";

// Most significant byte first, as ID3 stores its integers: 1000 is 0x3E8 and becomes 0, 0, 3,
// 0xE8.
Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// A text frame body: encoding byte and payload.
Bytes text(std::uint8_t encoding, const Bytes& payload) { return cat({Bytes{encoding}, payload}); }
// Encoding 0, with no terminator added. Embedded zero bytes survive only if the caller gives the
// view an explicit length, since a view made from a bare literal ends at its first zero.
Bytes text(std::string_view latin1) { return text(0, bytes_of(latin1)); }

// A one-byte-encoding TXXX body: description, zero byte, value.
Bytes txxx(std::string_view description, std::string_view value, std::uint8_t encoding = 3) {
  // The single zero byte after the description fits encodings 0 and 3. UTF-16 needs a two-byte
  // terminator, so such bodies are written out by hand in the tests.
  return cat({Bytes{encoding}, bytes_of(description), Bytes{0}, bytes_of(value)});
}

// A one-byte-encoding APIC body.
Bytes apic(std::string_view mime, std::uint8_t type, std::string_view description,
           const Bytes& data, std::uint8_t encoding = 0) {
  // The MIME text ends with one zero byte in every encoding, and the type byte follows it
  // directly. The description's terminator is also one byte here, which rules this helper out for
  // UTF-16 descriptions.
  return cat(
      {Bytes{encoding}, bytes_of(mime), Bytes{0, type}, bytes_of(description), Bytes{0}, data});
}

// Times are in milliseconds. Both byte offsets are set to 0xFFFFFFFF, the ID3 mark for an unused
// offset, which the report shows as null. No subframes follow, so a readable chapter has
// titlePresent false and an empty title.
Bytes chap(std::string_view id, std::uint32_t start, std::uint32_t end) {
  return cat({bytes_of(id), Bytes{0}, be32(start), be32(end), be32(0xFFFFFFFF), be32(0xFFFFFFFF)});
}

// Encoding 3 with the fixed language eng. Only the description gets a terminator; the lyrics run
// to the end of the frame.
Bytes uslt(std::string_view description, std::string_view lyrics) {
  return cat({Bytes{3}, bytes_of("eng"), bytes_of(description), Bytes{0}, bytes_of(lyrics)});
}

// The route through the real parser, which also fills the core fields such as the comment. A fatal
// assertion cannot be used in a function that returns a value, so a parse failure is recorded and
// an empty tag is inspected instead of dereferencing the failed result.
Json inspect(const TagBuilder& builder) {
  auto tag = parse_id3v2_tag(builder.build());
  EXPECT_TRUE(tag.ok()) << tag.error();
  return inspect_id3_tag(tag.ok() ? *tag : Id3Tag{});
}

// A frame list as a tag, without the parser: for frames it refuses (flagged
// core frames, empty bodies). `comment` fills the core comment.
struct RawFrame {
  std::string id;
  Bytes body;
  // Both bytes are zero unless a case sets them. The tests put a bit in either byte, such as
  // {0x40, 0} or {0, 1}, and expect the frame to be protected in both situations.
  std::array<std::uint8_t, 2> flags = {0, 0};
};
Id3Tag tag_of(std::uint8_t version, const std::vector<RawFrame>& frames,
              const char* comment = nullptr) {
  Id3Tag tag;
  tag.version = version;
  // The size grows as a parser would count it: ten bytes for the tag header, then ten plus the
  // body for each frame, with no padding. One frame holding text("a") gives 10 + 10 + 2 = 22.
  tag.size = ID3_HEADER_BYTES;
  for (const RawFrame& f : frames) {
    // The version goes into the encoding because ID3v2.3 and ID3v2.4 write frame sizes
    // differently.
    tag.frames.push_back(Id3Frame::from_raw(testing::frame(f.id, f.body, version, f.flags)));
    tag.size += ID3_HEADER_BYTES + f.body.size();
  }
  // Nothing here derives the core comment from a COMM frame, so a test that wants both has to
  // supply both.
  if (comment != nullptr) tag.fields.set("comment", Json(comment));
  return tag;
}

// Strings come back with their JSON quotes, so an expected text must include them. The marker for
// a missing member is not valid JSON and so cannot be mistaken for a real value.
std::string member(const Json& inspection, const char* key) {
  const Json* value = inspection.get(key);
  return value != nullptr ? to_compact_json(*value) : "(absent)";
}

// The `fields` object: every logical name, the given ones with their values.
std::string fields_json(const std::map<std::string, std::string>& values) {
  // The loop runs over the known names rather than over the given map, so unused fields appear as
  // empty strings. A misspelled key in the map is silently dropped and shows up as a mismatch in
  // the comparison.
  JsonObject out;
  for (const char* name : FIELD_NAMES) {
    auto it = values.find(name);
    out.set(name, Json(it != values.end() ? it->second : ""));
  }
  return to_compact_json(Json(std::move(out)));
}

// The `multiple` object: every logical name, the given ones with their lists.
std::string multiple_json(const std::map<std::string, std::vector<std::string>>& values) {
  // Unused fields get an empty array, which differs from an array holding one empty string: the
  // latter means a frame exists and its value is empty.
  JsonObject out;
  for (const char* name : FIELD_NAMES) {
    Json::Array list;
    if (auto it = values.find(name); it != values.end())
      for (const std::string& value : it->second) list.emplace_back(value);
    out.set(name, Json(std::move(list)));
  }
  return to_compact_json(Json(std::move(out)));
}

// Compares a whole inspection with the expected object, member by member and
// in member order.
void expect_inspection(const Json& actual, const std::string& expected_text) {
  // Parsing and re-serializing the expected text evens out spelling differences such as escapes.
  // Order inside nested objects still matters, because each member is compared as one string.
  auto expected = parse_json(expected_text);
  ASSERT_TRUE(expected.ok()) << expected.error();
  const auto& members = actual.as_object().members();
  // Fatal on purpose, as the loop below indexes KEYS by the member position and a longer report
  // would run past its end. It leaves this helper only; the calling test goes on.
  ASSERT_EQ(members.size(), std::size(KEYS));
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].first, KEYS[i]);
    EXPECT_EQ(to_compact_json(members[i].second), member(*expected, KEYS[i])) << KEYS[i];
  }
  // The loop looks up known keys only, so an extra or misspelled member in the expected text would
  // go unnoticed without this count.
  EXPECT_EQ(expected->as_object().size(), std::size(KEYS));
}

// The expected Base64 form of testing::png_header(2, 2). Its 44 characters stand for 32 bytes,
// which fits the raw record of the Cover picture: 18 bytes before the data plus 32 gives 50.
const char* const PNG_2X2 = "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACQkJCQkJCQkI=";

// One tag mixes readable, flagged and unreadable frames to show that a bad frame costs only its
// own entry. Positions count frames of every kind from 0, so the first APIC is sourceIndex 7, USLT
// is 9, CHAP is 10 and CTOC is 11.
TEST(RichInspection, CompleteVersion4Tag) {
  TagBuilder builder(4);
  builder.text("TIT2", 3, bytes_of("Song"))
      .text("TPE1", 3, bytes_of("A\0B"))
      .add("TCOM", text("Flagged"), {0x40, 0})
      .text("TPE2", 1, Bytes{0xFF, 0xFE, 0x00, 0xD8})  // an unpaired surrogate
      .add("TXXX", txxx("MOOD", std::string_view("calm\0dark", 9)))
      .add("TXXX", txxx("CATALOGNUMBER", "KSU-9"))
      .add("TXXX", Bytes{3})  // no terminator: unreadable
      .add("APIC", apic("image/png", 3, "Cover", testing::png_header(2, 2)))
      .add("APIC", apic("image/png", 3, "", testing::png_header(2, 2)), {0, 0x01})
      .add("USLT", uslt("", "Hello"))
      .add("CHAP", chap("ch1", 0, 1000))
      .add("CTOC", cat({bytes_of("toc"), Bytes{0, 3, 1}, bytes_of("ch1"), Bytes{0}}))
      .add("COMM", cat({Bytes{3}, bytes_of("eng"), Bytes{0}, bytes_of("Nice")}))
      .padding(7);
  // The flagged TCOM takes composer off the list. The albumArtist entry stays although its TPE2
  // text cannot be decoded, so flags block list editing here and a decoding failure does not. The
  // count of 11 covers the name, its two quotes and the comma.
  std::string multi_writable(ALL_CANDIDATES);
  multi_writable.replace(multi_writable.find("\"composer\","), 11, "");
  // The audioOffset of 349 is the whole tag: 10 for the header, 13 frame headers of 10, 202 body
  // bytes and 7 of padding. CATALOGNUMBER appears twice, as the catalog field and as a read-only
  // custom item, while the TXXX without a terminator appears only in raw and turns customWritable
  // off.
  expect_inspection(
      inspect(builder),
      std::string(R"({"chaptersVersion":4,"chapters":[)") +
          R"({"sourceIndex":10,"readOnly":false,"elementId":"ch1","kind":"chapter",)"
          R"("startTime":0,"endTime":1000,"startOffset":null,"endOffset":null,"title":"",)"
          R"("titlePresent":false,"extraFrames":""},)"
          R"({"sourceIndex":11,"readOnly":false,"elementId":"toc","kind":"toc","topLevel":true,)"
          R"("ordered":true,"children":["ch1"],"title":"","titlePresent":false,"extraFrames":""}],)"
          R"("chaptersWritable":true,"chaptersLimited":false,"chapterRecordCount":2,)"
          R"("chapterWarning":"","lyricsVersion":4,"lyrics":[)"
          R"({"kind":"plain","language":"eng","description":"","sourceIndex":9,"readOnly":false,)"
          R"("text":"Hello"}],"lyricsWritable":true,"lyricsLimited":false,"lyricsRecordCount":1,)"
          R"("customNameStyle":"id3","reservedCustomNames":["CATALOGNUMBER","BARCODE"],)"
          R"("multiWritableFields":)" +
          multi_writable +
          R"(,"customWritable":false,"customMultiple":true,"ok":true,"audioOffset":349,)"
          R"("fields":)" +
          fields_json(
              {{"title", "Song"}, {"artist", "A"}, {"comment", "Nice"}, {"catalog", "KSU-9"}}) +
          R"(,"artwork":[{"mime":"image/png","type":3,"description":"Cover","data":")" + PNG_2X2 +
          R"(","sourceIndex":7,"readOnly":false},)"
          R"({"sourceIndex":8,"readOnly":true,"mime":"","type":0,)"
          R"("description":"Unsupported picture frame","data":""}],)"
          R"("multiple":)" +
          multiple_json({{"title", {"Song"}},
                         {"artist", {"A", "B"}},
                         {"comment", {"Nice"}},
                         {"catalog", {"KSU-9"}}}) +
          R"(,"raw":[{"key":"TIT2","bytes":5,"flags":[0,0]},{"key":"TPE1","bytes":4,"flags":[0,0]},)"
          R"({"key":"TCOM","bytes":8,"flags":[64,0]},{"key":"TPE2","bytes":5,"flags":[0,0]},)"
          R"({"key":"TXXX","bytes":15,"flags":[0,0]},{"key":"TXXX","bytes":20,"flags":[0,0]},)"
          R"({"key":"TXXX","bytes":1,"flags":[0,0]},{"key":"APIC","bytes":50,"flags":[0,0]},)"
          R"({"key":"APIC","bytes":45,"flags":[0,1]},{"key":"USLT","bytes":10,"flags":[0,0]},)"
          R"({"key":"CHAP","bytes":20,"flags":[0,0]},{"key":"CTOC","bytes":10,"flags":[0,0]},)"
          R"({"key":"COMM","bytes":9,"flags":[0,0]}],)"
          R"("custom":[{"key":"MOOD","value":"calm\u0000dark","values":["calm","dark"],)"
          R"("readOnly":false},{"key":"CATALOGNUMBER","value":"KSU-9","values":["KSU-9"],)"
          R"("readOnly":true}],)"
          R"("warnings":["artist: 2 values; changing this field replaces them",)"
          R"("TPE2: Invalid UTF-16 ID3 text; preserved","TCOM: flags prevent editing",)"
          R"("Flagged picture preserved without preview"],)"
          R"("writableFields":)" +
          ALL_FIELDS + "}");
}

// The version 3 counterpart, where value lists cannot be written. TYER and TDRC both feed year in
// frame order, so 1999 becomes the field value and 2000 only shows in multiple.
TEST(RichInspection, CompleteVersion3Tag) {
  TagBuilder builder(3);
  builder.text("TIT2", 1, Bytes{0xFF, 0xFE, 'T', 0, 'i', 0, 't', 0})
      .add("TYER", text("1999"))
      .add("TDRC", text("2000"))
      .add("COMM", cat({Bytes{0}, bytes_of("eng"), bytes_of("desc"), Bytes{0}, bytes_of("text")}))
      .add("TXXX", txxx("LIST", std::string_view("a\0b", 3), 0))
      .add("TXXX", txxx("FLAG", "x", 0), {0x80, 0})
      .add("APIC", cat({Bytes{1}, bytes_of("image/gif"), Bytes{0, 0, 0xFF, 0xFE, 'G', 0, 0, 0},
                        bytes_of("GIF89a")}))
      .add("SYLT",
           cat({Bytes{0}, bytes_of("eng"), Bytes{1, 1, 0}, bytes_of("a"), Bytes{0}, be32(0)}))
      .add("TIT3", text(7, bytes_of("x")))
      .add("CHAP", chap("ch1", 1000, 1));
  // Here audioOffset is 10 + 10 × 10 + 107 = 217, with no padding. The flagged TXXX is missing
  // from custom and gives no warning, yet it makes customWritable false. A read-only lyrics record
  // leaves lyricsWritable true, whereas the one opaque chapter turns off chapter editing for the
  // whole tag.
  expect_inspection(
      inspect(builder),
      std::string(R"({"chaptersVersion":3,"chapters":[)") +
          R"({"sourceIndex":9,"kind":"chapter","readOnly":true,)"
          R"("reason":"Chapter end precedes its start"}],)"
          R"("chaptersWritable":false,"chaptersLimited":false,"chapterRecordCount":1,)"
          R"("chapterWarning":"Opaque chapter identities prevent graph editing",)"
          R"("lyricsVersion":3,"lyrics":[)"
          R"({"kind":"synchronized","language":"eng","description":"","sourceIndex":7,)"
          R"("readOnly":true,"timestampFormat":1,"contentType":1,"cues":[{"time":0,"text":"a"}],)"
          R"("reason":"MPEG-frame timestamps require explicit time conversion"}],)"
          R"("lyricsWritable":true,"lyricsLimited":false,"lyricsRecordCount":1,)"
          R"("customNameStyle":"id3","reservedCustomNames":["CATALOGNUMBER","BARCODE"],)"
          R"("multiWritableFields":[],"customWritable":false,"customMultiple":false,"ok":true,)"
          R"("audioOffset":217,"fields":)" +
          fields_json({{"title", "Tit"}, {"year", "1999"}}) +
          R"(,"artwork":[{"mime":"image/gif","type":0,"description":"G","data":"R0lGODlh",)"
          R"("sourceIndex":6,"readOnly":true}],"multiple":)" +
          multiple_json({{"title", {"Tit"}}, {"year", {"1999", "2000"}}}) +
          R"(,"raw":[{"key":"TIT2","bytes":9,"flags":[0,0]},{"key":"TYER","bytes":5,"flags":[0,0]},)"
          R"({"key":"TDRC","bytes":5,"flags":[0,0]},{"key":"COMM","bytes":13,"flags":[0,0]},)"
          R"({"key":"TXXX","bytes":9,"flags":[0,0]},{"key":"TXXX","bytes":7,"flags":[128,0]},)"
          R"({"key":"APIC","bytes":24,"flags":[0,0]},{"key":"SYLT","bytes":13,"flags":[0,0]},)"
          R"({"key":"TIT3","bytes":2,"flags":[0,0]},{"key":"CHAP","bytes":20,"flags":[0,0]}],)"
          R"("custom":[{"key":"LIST","value":"a\u0000b","values":["a","b"],"readOnly":true}],)"
          R"("warnings":["year: 2 values; changing this field replaces them",)"
          R"("COMM: Unavailable comment; preserved","TIT3: Unsupported ID3 text encoding; preserved",)"
          R"("Chapters protected: Opaque chapter identities prevent graph editing",)"
          R"("Lyrics: MPEG-frame timestamps require explicit time conversion; preserved"],)"
          R"("writableFields":)" +
          ALL_FIELDS + "}");
}

TEST(RichInspection, TagsWithoutFrames) {
  // The tail shared by both versions: every field is still named, with an empty value or an empty
  // list, so a reader of the report need not test for missing members.
  const std::string empty_lists =
      R"(,"fields":)" + fields_json({}) + R"(,"artwork":[],"multiple":)" + multiple_json({}) +
      R"(,"raw":[],"custom":[],"warnings":[],"writableFields":)" + ALL_FIELDS + "}";
  // The text stops just before the value of multiWritableFields, because from there on the two
  // versions differ. The version number goes in twice, once for chapters and once for lyrics.
  const auto head = [](int version) {
    return R"({"chaptersVersion":)" + std::to_string(version) +
           R"(,"chapters":[],"chaptersWritable":true,"chaptersLimited":false,)"
           R"("chapterRecordCount":0,"chapterWarning":"","lyricsVersion":)" +
           std::to_string(version) +
           R"(,"lyrics":[],"lyricsWritable":true,"lyricsLimited":false,"lyricsRecordCount":0,)"
           R"("customNameStyle":"id3","reservedCustomNames":["CATALOGNUMBER","BARCODE"],)"
           R"("multiWritableFields":)";
  };
  // No tag at all: version 4, offset 0.
  expect_inspection(inspect_id3_tag(Id3Tag{}),
                    head(4) + ALL_CANDIDATES +
                        R"(,"customWritable":true,"customMultiple":true,"ok":true,)"
                        R"("audioOffset":0)" +
                        empty_lists);
  // Ten header bytes and four of padding give the offset 14. With no frames at all, version 3
  // still allows custom items but offers no field for value lists.
  expect_inspection(inspect(TagBuilder(3).padding(4)),
                    head(3) +
                        R"([],"customWritable":true,"customMultiple":false,"ok":true,)"
                        R"("audioOffset":14)" +
                        empty_lists);
}

// ---- Fields ----

struct CommentCase {
  const char* label;
  std::vector<Bytes> comments;  // COMM bodies, parsed (the core comment included)
  // Placed between quotes as it stands, so it must already be escaped for JSON. That is why the
  // zero byte is written with a doubled backslash in the table.
  const char* comment;
  const char* multiple;
  // The complete list in order, so an unexpected extra warning also fails the case.
  std::vector<std::string> warnings;
};

// Encoding 0 and language eng. An empty description makes the plain comment that the core parser
// picks up; any other description makes one it passes over.
Bytes comm(std::string_view description, std::string_view value) {
  return cat({Bytes{0}, bytes_of("eng"), bytes_of(description), Bytes{0}, bytes_of(value)});
}

// The comment row shows the tag's core comment and does not decode COMM bodies itself. With no
// core comment, every COMM frame adds a warning; once there is one, described or additional COMM
// frames stay silent. Thus One followed by Two reports just One, without the warning about several
// values that other fields give.
TEST(RichInspection, CommentRowTakesTheCoreComment) {
  const std::string unavailable = "COMM: Unavailable comment; preserved";
  const CommentCase cases[] = {
      {"plain comment, trimmed by the core parser",
       {comm("", " Nice ")},
       "Nice",
       R"(["Nice"])",
       {}},
      {"described comment only", {comm("d", "x")}, "", "[]", {unavailable}},
      {"two described comments",
       {comm("d", "x"), comm("e", "y")},
       "",
       "[]",
       {unavailable, unavailable}},
      {"described, then plain", {comm("d", "x"), comm("", "Nice")}, "Nice", R"(["Nice"])", {}},
      {"two plain comments: one value",
       {comm("", "One"), comm("", "Two")},
       "One",
       R"(["One"])",
       {}},
      {"values of a comment are not split",
       {comm("", std::string_view("a\0b", 3))},
       "a\\u0000b",
       R"(["a\u0000b"])",
       {}},
  };
  for (const CommentCase& c : cases) {
    TagBuilder builder(4);
    // These bodies go through the parser because the trimming and the choice of the first plain
    // comment happen there. With tag_of the case would have to state the core comment itself and
    // would prove nothing about it.
    for (const Bytes& body : c.comments) builder.add("COMM", body);
    const Json inspection = inspect(builder);
    EXPECT_EQ(member(*inspection.get("fields"), "comment"), std::string("\"") + c.comment + "\"")
        << c.label;
    EXPECT_EQ(member(*inspection.get("multiple"), "comment"), c.multiple) << c.label;
    Json::Array warnings;
    for (const std::string& w : c.warnings) warnings.emplace_back(w);
    EXPECT_EQ(member(inspection, "warnings"), to_compact_json(Json(std::move(warnings))))
        << c.label;
  }
}

struct FieldCase {
  const char* label;
  Id3Tag tag;
  const char* field;
  // A null pointer marks the long title case, whose expected strings are built in the loop instead
  // of being written in the table.
  const char* value;     // fields[field], as JSON
  const char* multiple;  // multiple[field]
  // The whole warnings array as compact JSON, not just the lines about this field.
  const char* warnings;
};

// Each case is one small tag and one field. Warnings name the frame id, or the description for
// TXXX fields, while the line about several values names the logical field. Frames that fail are
// skipped and the search goes on, so a broken TKEY followed by Am still yields Am.
TEST(RichInspection, FieldFramesTable) {
  const std::string long_title(5000, 'x');
  // Some cases turn on small details. A flagged COMM hides the comment even though the tag's core
  // comment is set to x. Parentheses in Bytes(65537, 0) make 65,537 zero bytes, which separate
  // 65,538 values, one above the limit. In the TPE3 body the two adjacent zeros enclose an empty
  // value, giving " a ", "" and "b".
  const FieldCase cases[] = {
      {"a flagged TYER is reported under TDRC",
       tag_of(3, {{"TYER", text("1999"), {0, 0x40}}, {"TDRC", text("2000")}}), "year", R"("2000")",
       R"(["2000"])", R"(["TDRC: flags prevent editing"])"},
      {"TYER and TDRC both count", tag_of(4, {{"TDRC", text("2000")}, {"TYER", text("1999")}}),
       "year", R"("2000")", R"(["2000","1999"])",
       R"(["year: 2 values; changing this field replaces them"])"},
      {"a flagged comment", tag_of(4, {{"COMM", comm("", "x"), {0x20, 0}}}, "x"), "comment",
       R"("")", "[]", R"(["COMM: flags prevent editing"])"},
      {"a flagged catalog item is no custom item either",
       tag_of(4, {{"TXXX", txxx("CATALOGNUMBER", "K"), {0, 2}}}), "catalog", R"("")", "[]",
       R"(["CATALOGNUMBER: flags prevent editing"])"},
      {"catalog values split at U+0000",
       tag_of(4, {{"TXXX", txxx("CATALOGNUMBER", std::string_view("K1\0K2", 5))}}), "catalog",
       R"("K1")", R"(["K1","K2"])", R"(["catalog: 2 values; changing this field replaces them"])"},
      {"a catalog description in lower case fills nothing",
       tag_of(4, {{"TXXX", txxx("catalognumber", "K")}}), "catalog", R"("")", "[]", "[]"},
      {"an empty body", tag_of(4, {{"TIT3", {}}}), "subtitle", R"("")", "[]",
       R"(["TIT3: Empty text; preserved"])"},
      {"broken UTF-16", tag_of(4, {{"TPE2", text(1, {0xFF, 0xFE, 0x00, 0xDC})}}), "albumArtist",
       R"("")", "[]", R"(["TPE2: Invalid UTF-16 ID3 text; preserved"])"},
      {"broken UTF-8", tag_of(4, {{"TPUB", text(3, {'a', 0xFF})}}), "publisher", R"("")", "[]",
       R"(["TPUB: Invalid UTF-8 ID3 text; preserved"])"},
      {"a failed frame does not hide the next",
       tag_of(4, {{"TKEY", text(9, {'x'})}, {"TKEY", text("Am")}}), "key", R"("Am")", R"(["Am"])",
       R"(["TKEY: Unsupported ID3 text encoding; preserved"])"},
      {"more than 65,537 values",
       tag_of(4, {{"TIT1", cat({Bytes{0}, Bytes(65537, 0), bytes_of("x")})}}), "grouping", R"("")",
       "[]", R"(["TIT1: Too many text values; preserved"])"},
      {"values are not trimmed; an empty value counts",
       tag_of(4, {{"TPE3", text(std::string_view(" a \0\0b", 6))}}), "conductor", R"(" a ")",
       R"([" a ","","b"])", R"(["conductor: 3 values; changing this field replaces them"])"},
      {"fields keep whole values, multiple cuts them", tag_of(4, {{"TIT2", text(long_title)}}),
       "title", nullptr, nullptr, "[]"},
  };
  for (const FieldCase& c : cases) {
    const Json inspection = inspect_id3_tag(c.tag);
    if (c.value != nullptr) {
      EXPECT_EQ(member(*inspection.get("fields"), c.field), c.value) << c.label;
      EXPECT_EQ(member(*inspection.get("multiple"), c.field), c.multiple) << c.label;
    } else {
      // The field keeps all 5000 characters while the list entry ends at 4096. The cut is not
      // announced, as the case expects no warnings.
      EXPECT_EQ(inspection.get("fields")->get("title")->as_string(), long_title);
      EXPECT_EQ(member(*inspection.get("multiple"), "title"),
                to_compact_json(Json(Json::Array{Json(std::string(4096, 'x'))})));
    }
    EXPECT_EQ(member(inspection, "warnings"), c.warnings) << c.label;
  }
}

// ---- Multiple values ----

std::string joined_values(std::size_t n, std::string_view value) {
  // Zero bytes go between values only, so n values need n - 1 of them and n = 0 gives an empty
  // string. For n = 3 and a the result is five characters long.
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) out.push_back('\0');
    out += value;
  }
  return out;
}

struct MultiCase {
  const char* label;
  Id3Tag tag;
  // Whether artist is expected in multiWritableFields. It is kept apart from the number shown
  // because the two can disagree.
  bool artist_writable;
  // The count after the display limit of 64, so it can be lower than the number of values stored
  // in the tag.
  std::size_t shown;  // values in multiple.artist
};

// A list may be edited only if the tag's real values fit the limits of 64 values and 4096
// characters each. With 65 values the report shows 64, and judging that shortened list would
// wrongly call it writable. Values from several frames are added up first, so 64 plus 1 is also
// too many.
TEST(RichInspection, MultiWritableIsJudgedBeforeTheDisplayCuts) {
  // One character above the limit, paired with a case of exactly 4096 that is still accepted.
  const std::string long_value(4097, 'v');
  const MultiCase cases[] = {
      {"no artist frame", tag_of(4, {}), true, 0},
      {"64 values", tag_of(4, {{"TPE1", text(joined_values(64, "a"))}}), true, 64},
      {"65 values, 64 shown", tag_of(4, {{"TPE1", text(joined_values(65, "a"))}}), false, 64},
      {"65 values over two frames",
       tag_of(4, {{"TPE1", text(joined_values(64, "a"))}, {"TPE1", text("b")}}), false, 64},
      {"a value of 4096 characters", tag_of(4, {{"TPE1", text(std::string(4096, 'v'))}}), true, 1},
      {"a value of 4097 characters, shown cut", tag_of(4, {{"TPE1", text(long_value)}}), false, 1},
      {"an empty value", tag_of(4, {{"TPE1", text(std::string_view("a\0\0b", 4))}}), false, 3},
      {"a flagged artist frame", tag_of(4, {{"TPE1", text("a"), {0, 0x40}}}), false, 0},
      {"version 3", tag_of(3, {{"TPE1", text("a")}}), false, 1},
  };
  for (const MultiCase& c : cases) {
    const Json inspection = inspect_id3_tag(c.tag);
    // The array is searched for artist alone, so the other candidates in it do not affect the
    // result.
    const auto& writable = inspection.get("multiWritableFields")->as_array();
    const bool listed =
        std::find(writable.begin(), writable.end(), Json("artist")) != writable.end();
    EXPECT_EQ(listed, c.artist_writable) << c.label;
    const auto& shown = inspection.get("multiple")->get("artist")->as_array();
    EXPECT_EQ(shown.size(), c.shown) << c.label;
    for (const Json& value : shown) EXPECT_LE(value.as_string().size(), 4096u) << c.label;
  }
}

// Calls the rule directly with a hand-made multiple object, which lets it meet shapes a report
// would not contain, such as a string where a list belongs. The tag supplies the version and the
// flags; the object supplies the values.
TEST(RichInspection, MultiValueRule) {
  const Id3Tag v4 = tag_of(4, {{"TPE2", text("a"), {0, 1}}, {"TYER", text("1999"), {0x40, 0}}});
  const Id3Tag v3 = tag_of(3, {});
  // Does not match the frames in v4 on purpose. It gives albumArtist and year acceptable values,
  // so their refusal must come from something other than the values.
  auto multiple = parse_json(
      R"({"artist":["A","B"],"albumArtist":["a"],"year":["1999"],"genre":[""],"title":"T"})");
  ASSERT_TRUE(multiple.ok());
  struct Case {
    const Id3Tag* tag;
    const char* name;
    bool writable;
  };
  // An absent member is refused, unlike the empty list a report gives for an unused field, which
  // counts as writable in version 4. The name year is not among ALL_CANDIDATES either.
  const Case cases[] = {
      {&v4, "artist", true}, {&v3, "artist", false}, {&v4, "albumArtist", false},  // a flagged TPE2
      {&v4, "year", false},   // TYER carries year too
      {&v4, "genre", false},  // an empty value
      {&v4, "title", false},  // not an array
      {&v4, "album", false},  // absent
      {&v4, "mood", false},   // not a field
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_multi_value_writable(*c.tag, *multiple, c.name), c.writable) << c.name;
}

// ---- Pictures ----

struct PictureCase {
  const char* label;
  Bytes body;
  std::array<std::uint8_t, 2> flags;
  // Each case has a single frame, so sourceIndex is 0 throughout.
  const char* record;   // compact JSON, with $DATA for the PNG's Base64
  const char* warning;  // nullptr for none
};

// Separates three outcomes. A picture that decodes and can be edited has its data and readOnly
// false. One that decodes but cannot be edited, such as an upper-case MIME or empty data, keeps
// its details with readOnly true and no warning. A frame that is flagged or fails to decode
// becomes a fixed placeholder plus one warning.
TEST(RichInspection, PictureFrames) {
  const Bytes png = testing::png_header(2, 2);
  // The cases keep pointers into this string, so it must stay alive and unchanged until the loop
  // has finished.
  const std::string placeholder = R"({"sourceIndex":0,"readOnly":true,"mime":"","type":0,)"
                                  R"("description":"Unsupported picture frame","data":""})";
  // UTF-16 terminators count only on a two-byte boundary. In the misaligned case the description
  // is 0xFF 0xFE, 'a' 0, 0: the two zeros side by side belong to different pairs and the last byte
  // has no partner, so no terminator is found. The type byte 0x11 is reported as decimal 17.
  const PictureCase cases[] = {
      {"Latin-1, described",
       apic("image/png", 3, " Front ", png),
       {0, 0},
       R"({"mime":"image/png","type":3,"description":"Front","data":"$DATA","sourceIndex":0,)"
       R"("readOnly":false})",
       nullptr},
      {"UTF-16: the MIME text still ends at one zero byte",
       cat({Bytes{1}, bytes_of("image/png"), Bytes{0, 0x11, 0xFF, 0xFE, 'C', 0, 0, 0}, png}),
       {0, 0},
       R"({"mime":"image/png","type":17,"description":"C","data":"$DATA","sourceIndex":0,)"
       R"("readOnly":false})",
       nullptr},
      {"UTF-16BE, picture type 0",
       cat({Bytes{2}, bytes_of("image/png"), Bytes{0, 0, 0, 'C', 0, 0}, png}),
       {0, 0},
       R"({"mime":"image/png","type":0,"description":"C","data":"$DATA","sourceIndex":0,)"
       R"("readOnly":false})",
       nullptr},
      {"MIME as stored: case matters",
       apic("IMAGE/PNG", 255, "", png),
       {0, 0},
       R"({"mime":"IMAGE/PNG","type":255,"description":"","data":"$DATA","sourceIndex":0,)"
       R"("readOnly":true})",
       nullptr},
      {"no picture data",
       apic("image/png", 3, "", {}),
       {0, 0},
       R"({"mime":"image/png","type":3,"description":"","data":"","sourceIndex":0,)"
       R"("readOnly":true})",
       nullptr},
      {"flagged", apic("image/png", 3, "", png), {0x40, 0}, placeholder.c_str(), FLAGGED_PICTURE},
      {"empty", {}, {0, 0}, placeholder.c_str(), "Empty picture"},
      {"no MIME terminator",
       cat({Bytes{3}, bytes_of("image/png")}),
       {0, 0},
       placeholder.c_str(),
       "Missing text terminator"},
      {"MIME not UTF-8",
       Bytes{3, 'i', 0xFF, 0, 3, 0},
       {0, 0},
       placeholder.c_str(),
       "Invalid picture MIME"},
      {"no picture type",
       cat({Bytes{3}, bytes_of("image/png"), Bytes{0}}),
       {0, 0},
       placeholder.c_str(),
       "Missing picture type"},
      {"no description terminator",
       cat({Bytes{0}, bytes_of("image/png"), Bytes{0, 3, 'a'}}),
       {0, 0},
       placeholder.c_str(),
       "Missing text terminator"},
      {"UTF-16 terminator must be aligned",
       cat({Bytes{1}, bytes_of("image/png"), Bytes{0, 3, 0xFF, 0xFE, 'a', 0, 0}}),
       {0, 0},
       placeholder.c_str(),
       "Missing text terminator"},
      {"UTF-16 description without a mark",
       cat({Bytes{1}, bytes_of("image/png"), Bytes{0, 3, 'a', 0, 0, 0}, png}),
       {0, 0},
       placeholder.c_str(),
       "UTF-16 ID3 text requires a BOM"},
      {"unknown encoding",
       cat({Bytes{4}, bytes_of("image/png"), Bytes{0, 3, 0}, png}),
       {0, 0},
       placeholder.c_str(),
       "Unsupported ID3 text encoding"},
  };
  const std::string data = PNG_2X2;
  for (const PictureCase& c : cases) {
    const Json inspection = inspect_id3_tag(tag_of(4, {{"APIC", c.body, c.flags}}));
    std::string record = c.record;
    // The 5 is the length of the $DATA marker. Placeholder records do not contain it and pass
    // through unchanged.
    if (const auto at = record.find("$DATA"); at != std::string::npos) record.replace(at, 5, data);
    EXPECT_EQ(member(inspection, "artwork"), "[" + record + "]") << c.label;
    EXPECT_EQ(member(inspection, "warnings"),
              c.warning != nullptr ? std::string(R"([")") + c.warning + R"("])" : "[]")
        << c.label;
  }
}

// A position refers to the full frame list, so the TIT2 in between takes number 1 and the pictures
// get 0, 2 and 3. The flagged picture keeps its place as a placeholder; dropping it would leave a
// client unaware that the frame exists.
TEST(RichInspection, PicturesAreListedInFrameOrderWithTheirPositions) {
  const Json inspection = inspect(TagBuilder(4)
                                      .add("APIC", apic("image/png", 3, "a", {}))
                                      .add("TIT2", text("t"))
                                      .add("APIC", apic("image/png", 3, "b", {}), {0, 1})
                                      .add("APIC", apic("image/jpeg", 4, "c", {})));
  const auto& artwork = inspection.get("artwork")->as_array();
  ASSERT_EQ(artwork.size(), 3u);
  EXPECT_EQ(member(artwork[0], "sourceIndex"), "0");
  EXPECT_EQ(member(artwork[1], "sourceIndex"), "2");
  EXPECT_EQ(member(artwork[1], "description"), R"("Unsupported picture frame")");
  EXPECT_EQ(member(artwork[2], "sourceIndex"), "3");
  EXPECT_EQ(member(artwork[2], "mime"), R"("image/jpeg")");
}

// ---- Custom items ----

struct CustomCase {
  const char* label;
  // Decides whether two values in one item are editable: version 4 allows it, version 3 makes the
  // item read-only.
  std::uint8_t version;
  Bytes body;
  // May point into a string local to the test, as with the two long records, so those strings are
  // declared before the table.
  const char* record;  // compact JSON
};

// An item is read-only if its name is empty, reserved in any letter case or has a blank at the
// edge, or if a value is empty or too long. The stored name is shown unchanged, so " MOOD" keeps
// its blank. In the UTF-16 case the mark 0xFE 0xFF opens the description, and the value 0, 'v' has
// none of its own, so it is read in the same big-endian order.
TEST(RichInspection, CustomRecords) {
  // The two lengths fall on different sides of the limits. 2000 passes 1024 but not 4096, so only
  // the value member is cut and the item stays editable; 5000 passes both, so both are cut and the
  // item is read-only.
  const std::string long_value(2000, 'v');
  const std::string huge_value(5000, 'w');
  const std::string long_record = R"({"key":"LONG","value":")" + std::string(1024, 'v') +
                                  R"(","values":[")" + long_value + R"("],"readOnly":false})";
  const std::string huge_record = R"({"key":"HUGE","value":")" + std::string(1024, 'w') +
                                  R"(","values":[")" + std::string(4096, 'w') +
                                  R"("],"readOnly":true})";
  const CustomCase cases[] = {
      {"one value", 3, txxx("MOOD", "calm"),
       R"({"key":"MOOD","value":"calm","values":["calm"],"readOnly":false})"},
      {"two values in version 3", 3, txxx("MOOD", std::string_view("a\0b", 3)),
       R"({"key":"MOOD","value":"a\u0000b","values":["a","b"],"readOnly":true})"},
      {"two values in version 4", 4, txxx("MOOD", std::string_view("a\0b", 3)),
       R"({"key":"MOOD","value":"a\u0000b","values":["a","b"],"readOnly":false})"},
      {"reserved name in any case", 4, txxx("barcode", "1"),
       R"({"key":"barcode","value":"1","values":["1"],"readOnly":true})"},
      {"name with a leading blank, kept untrimmed", 4, txxx(" MOOD", "x"),
       R"({"key":" MOOD","value":"x","values":["x"],"readOnly":true})"},
      {"empty name", 4, txxx("", "x"), R"({"key":"","value":"x","values":["x"],"readOnly":true})"},
      {"empty value", 4, txxx("MOOD", ""),
       R"({"key":"MOOD","value":"","values":[""],"readOnly":true})"},
      {"value cut to 1024 characters, values kept to 4096", 4, txxx("LONG", long_value),
       long_record.c_str()},
      {"a value over 4096 characters", 4, txxx("HUGE", huge_value), huge_record.c_str()},
      {"UTF-16 values borrow the description's mark", 4,
       cat({Bytes{1, 0xFE, 0xFF, 0, 'K', 0, 0, 0, 'v'}}),
       R"({"key":"K","value":"v","values":["v"],"readOnly":false})"},
  };
  for (const CustomCase& c : cases) {
    const Json inspection = inspect_id3_tag(tag_of(c.version, {{"TXXX", c.body}}));
    EXPECT_EQ(member(inspection, "custom"), std::string("[") + c.record + "]") << c.label;
  }
}

TEST(RichInspection, CustomRecordWithManyValues) {
  // One value above the limit of 64. The list is cut to 64 entries, but the joined value member
  // keeps all 65 because it has its own limit of 1024 characters.
  const Json inspection =
      inspect_id3_tag(tag_of(4, {{"TXXX", txxx("LIST", joined_values(65, "abc"))}}));
  const Json& record = inspection.get("custom")->as_array().at(0);
  EXPECT_EQ(record.get("values")->as_array().size(), 64u);
  EXPECT_EQ(member(record, "readOnly"), "true");
  // 65 values of 3 characters and 64 separators: 259 characters, not cut.
  EXPECT_EQ(record.get("value")->as_string().size(), 259u);
}

struct WritableCase {
  const char* label;
  std::vector<RawFrame> frames;
  bool custom_writable;
};

// One flagged or unreadable TXXX is enough to block custom editing for the whole tag, even when
// the others are fine. Frames of other kinds play no part.
TEST(RichInspection, CustomWritable) {
  // 513 readable items followed by an empty one at position 513, beyond the 512 that the report
  // lists. The check must look at all frames; stopping at the listing limit would return true
  // here.
  std::vector<RawFrame> beyond_the_cap;
  for (int i = 0; i < 513; ++i)
    beyond_the_cap.push_back({"TXXX", txxx("K" + std::to_string(i), "v")});
  beyond_the_cap.push_back({"TXXX", {}});
  const WritableCase cases[] = {
      {"no TXXX frames", {{"TIT2", text("t")}}, true},
      {"a readable TXXX", {{"TXXX", txxx("A", "x")}}, true},
      {"a flagged TXXX", {{"TXXX", txxx("A", "x")}, {"TXXX", txxx("B", "x"), {0, 1}}}, false},
      {"a TXXX without terminator", {{"TXXX", Bytes{0, 'A'}}}, false},
      {"an empty TXXX", {{"TXXX", {}}}, false},
      {"an unreadable TXXX past the custom cap", beyond_the_cap, false},
  };
  // The report member and custom_frames_writable are both checked against the same expectation, so
  // the two cannot drift apart.
  for (const WritableCase& c : cases) {
    const Id3Tag tag = tag_of(4, c.frames);
    EXPECT_EQ(member(inspect_id3_tag(tag), "customWritable"), c.custom_writable ? "true" : "false")
        << c.label;
    EXPECT_EQ(custom_frames_writable(tag), c.custom_writable) << c.label;
  }
}

// ---- Caps ----

TEST(RichInspection, RawAndCustomRecordsStopAt512) {
  std::vector<RawFrame> frames;
  frames.push_back({"TXXX", Bytes{0, 'x'}});  // unreadable: neither listed nor counted
  for (int i = 0; i < 513; ++i) frames.push_back({"TXXX", txxx("K" + std::to_string(i), "v")});
  const Json inspection = inspect_id3_tag(tag_of(4, frames));
  // The limits are counted separately. The raw list takes the first 512 frames whatever their
  // state, so it starts with the unreadable one and ends at K510. The custom list counts readable
  // items only and therefore reaches K511.
  const auto& raw = inspection.get("raw")->as_array();
  const auto& custom = inspection.get("custom")->as_array();
  ASSERT_EQ(raw.size(), 512u);
  ASSERT_EQ(custom.size(), 512u);
  EXPECT_EQ(member(raw[0], "bytes"), "2");
  EXPECT_EQ(member(custom.front(), "key"), R"("K0")");
  EXPECT_EQ(member(custom.back(), "key"), R"("K511")");
}

// The frames stand in almost the opposite order to the warnings, which proves that the order comes
// from the stages of the inspection: fields in table order, then pictures, chapters and lyrics.
// Within a field, frame warnings precede the line about several values, so the flagged TPE1 comes
// before the count of 2.
TEST(RichInspection, WarningOrder) {
  std::vector<RawFrame> frames = {
      {"USLT", uslt("", "x"), {0, 1}},  // lyrics reason
      {"CHAP", chap("c", 2, 1)},        // chapters protected
      {"APIC", {}},                     // picture warning
      {"TPE1", text(std::string_view("a\0b", 3))},
      {"TPE1", text("c"), {0x40, 0}},
      {"TIT2", text("t"), {0x40, 0}},
  };
  const Json inspection = inspect_id3_tag(tag_of(4, frames));
  EXPECT_EQ(member(inspection, "warnings"),
            R"(["TIT2: flags prevent editing","TPE1: flags prevent editing",)"
            R"("artist: 2 values; changing this field replaces them","Empty picture",)"
            R"("Chapters protected: Opaque chapter identities prevent graph editing",)"
            R"("Lyrics: Flagged lyrics are preserved without decoding; preserved"])");
}

// Goes over both record limits at once: 66 lyrics frames against 64 and 513 chapters against 512.
// The counts still give the full totals, so a client can tell how much is not listed.
TEST(RichInspection, LyricsAndChapterLimits) {
  std::vector<RawFrame> frames;
  for (int i = 0; i < 65; ++i) frames.push_back({"USLT", uslt("d" + std::to_string(i), "x")});
  // Too short to be readable, yet it causes no warning of its own, because frames past the limit
  // are counted without being decoded into a record.
  frames.push_back({"SYLT", Bytes{0}});  // the 66th lyrics frame: counted, not listed
  for (int i = 0; i < 513; ++i) frames.push_back({"CHAP", chap("c" + std::to_string(i), 0, 1)});
  const Json inspection = inspect_id3_tag(tag_of(4, frames));
  EXPECT_EQ(member(inspection, "warnings"),
            R"(["Chapters protected: record limit",)"
            R"("Lyrics inspection limited to 64 records; lyrics editing disabled"])");
  // The record limit is reported through chaptersLimited and the general warnings. chapterWarning
  // stays empty, so it cannot serve as the test for protected chapters.
  EXPECT_EQ(member(inspection, "chapterWarning"), R"("")");
  EXPECT_EQ(member(inspection, "chaptersLimited"), "true");
  EXPECT_EQ(member(inspection, "chapterRecordCount"), "513");
  EXPECT_EQ(inspection.get("chapters")->as_array().size(), 512u);
  EXPECT_EQ(member(inspection, "lyricsWritable"), "false");
  EXPECT_EQ(member(inspection, "lyricsRecordCount"), "66");
  EXPECT_EQ(inspection.get("lyrics")->as_array().size(), 64u);
}

// The field stage alone makes 200 lines here, so the 128 places are used up and the later picture
// warning is lost. Equal lines are neither merged nor counted as one.
TEST(RichInspection, WarningsStopAt128) {
  std::vector<RawFrame> frames;
  for (int i = 0; i < 200; ++i) frames.push_back({"TCOM", text("c"), {0x40, 0}});
  frames.push_back({"APIC", {}});
  const Json inspection = inspect_id3_tag(tag_of(4, frames));
  const auto& warnings = inspection.get("warnings")->as_array();
  ASSERT_EQ(warnings.size(), 128u);
  for (const Json& line : warnings) EXPECT_EQ(line.as_string(), "TCOM: flags prevent editing");

  // Lines of each kind fill the bound in the order they are made.
  frames.clear();
  // 126 lines leave two places for three picture warnings. They go to the first two, at indexes
  // 126 and 127, and the line for the flagged picture is dropped.
  for (int i = 0; i < 126; ++i) frames.push_back({"TCOM", text("c"), {0x40, 0}});
  frames.push_back({"APIC", {}});
  frames.push_back({"APIC", Bytes{3}});
  frames.push_back({"APIC", {}, {0, 1}});
  const Json again = inspect_id3_tag(tag_of(4, frames));
  const auto& cut = again.get("warnings")->as_array();
  ASSERT_EQ(cut.size(), 128u);
  EXPECT_EQ(cut[126].as_string(), "Empty picture");
  EXPECT_EQ(cut[127].as_string(), "Missing text terminator");
}

// Field names must match in case, so Title finds nothing, while reserved custom names match in any
// case but are not trimmed, so a trailing blank makes BARCODE a different name. For barcode the
// table gives a TXXX description instead of a frame id.
TEST(RichInspection, FieldTableLookups) {
  // Fatal, because the next line dereferences the result of the same lookup.
  ASSERT_NE(find_id3_field("year"), nullptr);
  EXPECT_EQ(find_id3_field("year")->second, "TDRC");
  EXPECT_EQ(find_id3_field("barcode")->second, "BARCODE");
  EXPECT_EQ(find_id3_field("Title"), nullptr);
  EXPECT_TRUE(is_multi_value_candidate("subtitle"));
  EXPECT_FALSE(is_multi_value_candidate("year"));
  EXPECT_TRUE(is_reserved_custom_name("CatalogNumber"));
  EXPECT_FALSE(is_reserved_custom_name("BARCODE "));
}

}  // namespace
}  // namespace kesu::tags
