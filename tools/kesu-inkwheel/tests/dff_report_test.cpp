/*
 * Builds DSDIFF files in memory and compares the JSON report that edit_dff gives for them: the
 * order of its members, the tag values, the raw records, the warnings and what is marked writable.
 * Most of it runs through checked_report(), which passes no plan, so nothing is edited. An ID3 tag
 * is the primary source of the values and native DIIN text fills in when there is none. The last
 * tests pass plans that must be refused before anything is written, and check that a report built
 * straight from a parsed layout equals the one from edit_dff.
 */
#include "containers/dff/dff_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caller_stream_harness.hpp"
#include "dff_builder.hpp"
#include "json_reader.hpp"
#include "picture_builder.hpp"
#include "tags/rich.hpp"
#include "tag_builder.hpp"

namespace kesu::containers {
namespace {

using media::CallerStreamOp;
using media::testing::MemoryStream;
using platform::Json;
using tags::testing::TagBuilder;
using namespace testing;

using Texts = std::vector<std::string>;

// The inspection's members with "nativeDff" in the place of "audioOffset",
// then the container's.
Texts inspection_order() {
  Texts out;
  for (std::string_view key : tags::TAG_INSPECTION_KEYS)
    out.emplace_back(key == "audioOffset" ? "nativeDff" : key);
  for (const char* key :
       {"format", "tagType", "requiresConversion", "sourceReadOnly", "artworkWritable"})
    out.emplace_back(key);
  return out;
}

const Texts INSPECTION_ORDER = inspection_order();

// Keeps the members in the object's own order, since the tests fix the order of the report's
// members as well as their names.
Texts member_keys(const Json& object) {
  Texts out;
  for (const auto& member : object.as_object()) out.push_back(member.first);
  return out;
}

Texts texts(const Json& array) {
  Texts out;
  for (const Json& text : array.as_array()) out.push_back(text.as_string());
  return out;
}

Json json(std::string_view text) {
  auto value = platform::parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Json();
}

Bytes title_tag(std::string_view title) {
  return TagBuilder(4).text("TIT2", 3, tags::testing::bytes_of(title)).build();
}

// Without a plan edit_dff changes nothing and just reports.
Result<media::MediaReport> report_of(const Bytes& bytes) {
  MemoryStream host(bytes, false);
  return edit_dff(host.stream(), std::nullopt);
}

// For files that must be readable: a failure is recorded with its message and an empty object is
// returned.
Json checked_report(const Bytes& bytes) {
  Result<media::MediaReport> report = report_of(bytes);
  EXPECT_TRUE(report.ok()) << report.error();
  return report.ok() ? *report : Json::object();
}

TEST(DffReport, NoId3AndNoNativeText) {
  const Json report = checked_report(dsd_file());
  EXPECT_EQ(member_keys(report), INSPECTION_ORDER);
  EXPECT_EQ(*report.get("format"), Json("Dff"));
  EXPECT_EQ(*report.get("tagType"), Json("DffNative"));
  EXPECT_EQ(*report.get("requiresConversion"), Json(false));
  EXPECT_EQ(*report.get("sourceReadOnly"), Json(false));
  EXPECT_EQ(*report.get("artworkWritable"), Json(true));
  EXPECT_EQ(report.get("audioOffset"), nullptr);
  for (const auto& [name, value] : report.get("fields")->as_object()) EXPECT_EQ(value, Json(""));
  // id3Location says "root" even when hasId3 is false, so the location alone does not tell whether
  // a tag exists.
  EXPECT_EQ(*report.get("nativeDff"),
            json(R"({"fields":{},"present":false,"hasId3":false,"id3Location":"root",)"
                 R"("policies":["sync","preserve","remove"]})"));
  EXPECT_EQ(member_keys(*report.get("nativeDff")),
            (Texts{"fields", "present", "hasId3", "id3Location", "policies"}));
  // The sizes are payload lengths without the 12-byte chunk header; FVER, for example, holds just
  // its 4-byte version.
  EXPECT_EQ(*report.get("raw"), json(R"([{"key":"FVER","bytes":4,"readOnly":true},)"
                                     R"({"key":"PROP","bytes":74,"readOnly":true},)"
                                     R"({"key":"DSD ","bytes":64,"readOnly":true}])"));
  EXPECT_EQ(*report.get("warnings"), Json::array());
}

// An artist chunk with empty text counts as present: it shows in nativeDff and as a raw record
// with one empty value, but "multiple" gets no entry for it. The six raw records are the two
// texts, then FVER, PROP, DSD and DIIN.
TEST(DffReport, NativeTextStandsInForTheMissingTag) {
  const Json report = checked_report(dsd_file({diin({diti("A"), diar("")})}));
  EXPECT_EQ(*report.get("tagType"), Json("DffNative"));
  EXPECT_EQ(*report.get("fields")->get("title"), Json("A"));
  EXPECT_EQ(*report.get("fields")->get("artist"), Json(""));
  EXPECT_EQ(*report.get("multiple")->get("title"), json(R"(["A"])"));
  EXPECT_EQ(*report.get("multiple")->get("artist"), Json::array());
  // With no tag to differ from, native text gives no warning.
  EXPECT_EQ(*report.get("warnings"), Json::array());
  EXPECT_EQ(*report.get("nativeDff")->get("fields"), json(R"({"title":"A","artist":""})"));
  EXPECT_EQ(*report.get("nativeDff")->get("present"), Json(true));
  const Json::Array& raw = report.get("raw")->as_array();
  ASSERT_EQ(raw.size(), 6u);
  EXPECT_EQ(raw[0], json(R"({"key":"DIIN/title","values":["A"],"readOnly":false})"));
  EXPECT_EQ(raw[1], json(R"({"key":"DIIN/artist","values":[""],"readOnly":false})"));
  EXPECT_EQ(*raw[5].get("key"), Json("DIIN"));
}

TEST(DffReport, Id3IsPrimaryAndDifferingNativeTextWarns) {
  const Json report =
      checked_report(dsd_file({diin({diti("A"), diar("Band")}), id3_chunk(title_tag("B"))}));
  EXPECT_EQ(*report.get("tagType"), Json("Id3v2"));
  EXPECT_EQ(*report.get("fields")->get("title"), Json("B"));
  // Differing native text is pointed out but does not lock the file.
  EXPECT_EQ(*report.get("sourceReadOnly"), Json(false));
  // The tag has no artist either, so both native texts differ from it.
  EXPECT_EQ(texts(*report.get("warnings")),
            (Texts{"Native DFF title differs from primary ID3; retained for explicit review",
                   "Native DFF artist differs from primary ID3; retained for explicit review"}));
  EXPECT_EQ(*report.get("nativeDff")->get("hasId3"), Json(true));
  EXPECT_EQ(*report.get("nativeDff")->get("id3Location"), Json("root"));
  // The ID3 chunk gets no chunk record; the tag's own frame record comes first.
  Texts keys;
  for (const Json& record : report.get("raw")->as_array())
    keys.push_back(record.get("key")->as_string());
  // Frames of the tag, then native texts, then chunks in file order. DIIN is listed as a chunk in
  // addition to its two texts.
  EXPECT_EQ(keys, (Texts{"TIT2", "DIIN/title", "DIIN/artist", "FVER", "PROP", "DSD ", "DIIN"}));
}

TEST(DffReport, Id3InsidePropIsLocatedThere) {
  const Json report =
      checked_report(form({fver(), standard_prop("DSD ", 2, {id3_chunk(title_tag("P"))}), dsd()}));
  EXPECT_EQ(*report.get("nativeDff")->get("id3Location"), Json("PROP"));
  EXPECT_EQ(*report.get("fields")->get("title"), Json("P"));
  EXPECT_EQ(*report.get("tagType"), Json("Id3v2"));
}

// A v2.2 tag is readable but locks the file: its title is reported, while the lists of writable
// fields are empty. requiresConversion stays false all the same, so sourceReadOnly is the member
// that tells.
TEST(DffReport, OlderTagIsReviewedReadOnly) {
  // An ID3v2.2 tag with one TT2 frame.
  const Bytes v22 = {'I', 'D', '3', 2, 0, 0, 0, 0, 0, 10, 'T', 'T', '2', 0, 0, 4, 0, 'O', 'l', 'd'};
  const Json report = checked_report(dsd_file({id3_chunk(v22)}));
  Texts expected = INSPECTION_ORDER;
  expected.resize(25);  // up to writableFields
  // An older tag puts members of its own before "format", and requiresConversion and
  // artworkWritable move up among them, so the tail is spelled out here instead of taken from
  // INSPECTION_ORDER.
  for (const char* key : {"sourceVersion", "sourceFlags", "normalizationNotes",
                          "requiresConversion", "artworkWritable", "sourceFrameIds",
                          "frameNormalization", "format", "tagType", "sourceReadOnly"})
    expected.emplace_back(key);
  EXPECT_EQ(member_keys(report), expected);
  EXPECT_EQ(*report.get("requiresConversion"), Json(false));
  EXPECT_EQ(*report.get("sourceReadOnly"), Json(true));
  EXPECT_EQ(*report.get("artworkWritable"), Json(false));
  EXPECT_EQ(*report.get("writableFields"), Json::array());
  EXPECT_EQ(*report.get("multiWritableFields"), Json::array());
  EXPECT_EQ(*report.get("fields")->get("title"), Json("Old"));
  EXPECT_EQ(texts(*report.get("warnings")).back(), WARN_DFF_OLDER_ID3);
}

// The frame claims 99 bytes where 2 are left. The report then fails as a whole; it does not fall
// back to one without the tag.
TEST(DffReport, UnreadableTagFailsWithTheReviewMessage) {
  // Version 3 with a frame whose size passes the tag end.
  const Bytes broken = {'I', 'D', '3', 3, 0, 0, 0,  0, 0, 12, 'T',
                        'I', 'T', '2', 0, 0, 0, 99, 0, 0, 0,  'x'};
  const Result<media::MediaReport> report = report_of(dsd_file({id3_chunk(broken)}));
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "Invalid/truncated legacy frame");
}

TEST(DffReport, CommentWarningOnceWithRecordsForEachComtChunk) {
  const Json report =
      checked_report(dsd_file({chunk("COMT", Bytes{0, 0}), chunk("COMT", Bytes{0, 1, 2})}));
  EXPECT_EQ(texts(*report.get("warnings")), Texts{WARN_DFF_COMMENTS});
  const Json::Array& raw = report.get("raw")->as_array();
  ASSERT_EQ(raw.size(), 5u);
  EXPECT_EQ(raw[3], json(R"({"key":"COMT","bytes":2,"readOnly":true})"));
  EXPECT_EQ(raw[4], json(R"({"key":"COMT","bytes":3,"readOnly":true})"));
}

// Records are added as frames, native texts, then chunks until 512 are reached. 510 frames leave
// room for both texts and no chunk, 511 push out the artist, 509 let in FVER as well, and 600 fill
// the list by themselves.
TEST(DffReport, RawRecordsStopAt512) {
  const struct {
    std::size_t frames;
    Texts tail;  // the last keys of "raw"
  } cases[] = {
      {510, {"PRIV", "DIIN/title", "DIIN/artist"}},
      {511, {"PRIV", "PRIV", "DIIN/title"}},
      {509, {"DIIN/title", "DIIN/artist", "FVER"}},
      {600, {"PRIV", "PRIV", "PRIV"}},
  };
  for (const auto& c : cases) {
    TagBuilder tag(4);
    for (std::size_t i = 0; i < c.frames; ++i) tag.add("PRIV", tags::testing::bytes_of("o\0x"));
    const Json report =
        checked_report(dsd_file({diin({diti("T"), diar("A")}), id3_chunk(tag.build())}));
    const Json::Array& raw = report.get("raw")->as_array();
    ASSERT_EQ(raw.size(), MAX_DFF_RAW_RECORDS) << c.frames;
    Texts tail;
    for (std::size_t i = raw.size() - 3; i < raw.size(); ++i)
      tail.push_back(raw[i].get("key")->as_string());
    EXPECT_EQ(tail, c.tail) << c.frames;
  }
}

TEST(DffReport, LayoutWarningMakesEverythingReadOnlyButCustomRecords) {
  const Bytes png = tags::testing::png_header(16, 16);
  const Bytes tag =
      TagBuilder(4)
          .text("TIT2", 3, tags::testing::bytes_of("Song"))
          .add("APIC", tags::testing::cat({tags::testing::bytes_of("\0image/png\0\x03\0"), png}))
          .add("TXXX", tags::testing::bytes_of("\x03"
                                               "KEY\0value"))
          .build();
  // The same tag goes into two files, one with an extra chunk, so each difference below comes from
  // that chunk and not from the tag.
  const Json writable = checked_report(dsd_file({id3_chunk(tag)}));
  // The one-byte COMT chunk, with 1 as its last argument, draws two warnings: one on padding and
  // one on comments.
  const Json locked = checked_report(dsd_file({chunk("COMT", Bytes{7}, 1), id3_chunk(tag)}));
  EXPECT_EQ(*writable.get("sourceReadOnly"), Json(false));
  EXPECT_EQ(*writable.get("artwork")->as_array()[0].get("readOnly"), Json(false));
  EXPECT_NE(*writable.get("writableFields"), Json::array());

  EXPECT_EQ(*locked.get("sourceReadOnly"), Json(true));
  EXPECT_EQ(*locked.get("artworkWritable"), Json(false));
  EXPECT_EQ(*locked.get("artwork")->as_array()[0].get("readOnly"), Json(true));
  // Custom records keep readOnly false in the locked file, so a caller has to look at
  // customWritable or sourceReadOnly before it edits one.
  EXPECT_EQ(*locked.get("custom"), *writable.get("custom"));
  EXPECT_EQ(*locked.get("custom")->as_array()[0].get("readOnly"), Json(false));
  for (const char* key : {"writableFields", "multiWritableFields"})
    EXPECT_EQ(*locked.get(key), Json::array()) << key;
  for (const char* key : {"customWritable", "lyricsWritable", "chaptersWritable"})
    EXPECT_EQ(*locked.get(key), Json(false)) << key;
  EXPECT_EQ(texts(*locked.get("warnings")), (Texts{WARN_DFF_PADDING, WARN_DFF_COMMENTS}));
  // The native records follow "sourceReadOnly".
  const Json native = checked_report(dsd_file({chunk("COMT", Bytes{7}, 1), diin({diti("T")})}));
  EXPECT_EQ(native.get("raw")->as_array()[0],
            json(R"({"key":"DIIN/title","values":["T"],"readOnly":true})"));
}

// The presence of the chunk decides, not its content: a tag with no frames under the lower-case id
// still counts as Id3v2, and native text alone does not.
TEST(DffReport, TagTypeFollowsTheId3Chunk) {
  const struct {
    Bytes file;
    const char* tag_type;
  } cases[] = {
      {dsd_file(), "DffNative"},
      {dsd_file({diin({diti("T")})}), "DffNative"},
      {dsd_file({id3_chunk(title_tag("T"))}), "Id3v2"},
      {dsd_file({id3_chunk(TagBuilder(4).build(), "id3 ")}), "Id3v2"},
      {form({fver(), standard_prop("DSD ", 2, {id3_chunk(title_tag("T"))}), dsd()}), "Id3v2"},
  };
  for (const auto& c : cases) EXPECT_EQ(*checked_report(c.file).get("tagType"), Json(c.tag_type));
}

// The first two plans are refused for their own form on a readable file; the third is well formed,
// and the file without a PROP chunk is what stops it.
TEST(DffReportEntry, RefusedPlansWriteNothing) {
  const struct {
    Bytes file;
    Json plan;
    std::string error;
  } cases[] = {
      {dsd_file(), json("[1]"), "Edits must be an object"},
      {dsd_file(), json(R"({"title":1})"), "Unknown/invalid DFF field"},
      {form({fver()}), json(R"({"title":"X"})"), "DFF requires one PROP chunk"},
  };
  for (const auto& c : cases) {
    MemoryStream host(c.file, true);
    const Result<media::MediaReport> report = edit_dff(host.stream(), c.plan);
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.error(), c.error);
    // Comparing the bytes alone would not notice a write of identical data or a length set to its
    // present value, so the calls are counted too.
    EXPECT_EQ(host.count_of(CallerStreamOp::Write), 0u);
    EXPECT_EQ(host.count_of(CallerStreamOp::SetLength), 0u);
    EXPECT_TRUE(host.holds(c.file));
  }
}

TEST(DffReportEntry, ReportIsTheSameForTheSameLayout) {
  // The two titles differ, which brings a warning into the report, so the comparison covers
  // warnings as well as values.
  const Bytes file = dsd_file({diin({diti("T")}), id3_chunk(title_tag("S"))});
  MemoryStream host(file, false);
  const Result<DffLayout> layout = parse_dff(host.stream());
  ASSERT_TRUE(layout.ok());
  const Result<media::MediaReport> a = build_dff_report(*layout);
  const Result<media::MediaReport> b = build_dff_report(*layout);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(member_keys(*a), member_keys(*b));
  EXPECT_EQ(*a, *b);
  // This report comes from a stream and a parse of its own, so equality shows that it depends on
  // the bytes and that edit_dff adds nothing to it.
  EXPECT_EQ(*a, checked_report(file));
}

}  // namespace
}  // namespace kesu::containers
