/*
 * Checks how a list of chapter records in JSON becomes a rewrite of an ID3 tag, that is, a set of
 * frame indexes to drop and a list of new frames to write. Most tests read the records of a sample
 * tag with inspect_chapters, change something and hand the list to apply_chapter_edits, which
 * judges it against the same tag. build_chapter_frame is also tested alone, with and without an
 * old record to compare with. Error texts are compared word for word, and records that break
 * several rules at once pin the order of the checks.
 */
#include "tags/chapter_edits.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base64.hpp"
#include "tags/chapters.hpp"
#include "edit_fixtures.hpp"

namespace kesu::tags {
namespace {

using platform::Json;
using testing::be32;
using testing::bytes_of;
using testing::cat;
using testing::chap;
using testing::ctoc;
using testing::json;
using testing::NO_OFFSET;
using testing::outcome;
using testing::parse;
using testing::TagBuilder;

// The answer to an offset that is new, altered or absent from the record. Only the old value or an
// explicit null gets past it.
const char* const KEEP_OFFSETS =
    "Keep chapter byte offsets or explicitly clear them to use timestamps";
// The answer to a time that moves while the offset beside it stays, since the two would then no
// longer describe the same place.
const char* const INDEXED_TIME =
    "Changing an indexed chapter time requires explicitly clearing its byte offset";
// Also covers members that belong to the other kind, such as startTime on a TOC or ordered on a
// chapter.
const char* const PROPERTIES = "Unknown/protected chapter properties";
const char* const RETAIN = "Original chapter kind and opaque subframes must be retained";
// One text for two causes: the tag's chapters are not writable, or the new list has more than 512
// records.
const char* const NOT_WRITABLE = "Chapter graph is protected or exceeds 512 records";

Bytes sub(std::string_view id, const Bytes& payload, std::uint8_t version) {
  return testing::frame(id, payload, version);
}
// Encoding byte 3 is UTF-8, which ID3v2.4 has and v2.3 has not, so the version 3 cases spell out
// UTF-16 bytes instead.
Bytes utf8_title(std::string_view text, std::uint8_t version) {
  return sub("TIT2", cat({Bytes{3}, bytes_of(text)}), version);
}

// A subframe other than the title. Records carry it as Base64 in extraFrames, and an edit has to
// hand it back unchanged.
const Bytes SUBTITLE = sub("TIT3", Bytes{3, 'x'}, 4);

// Frame 0 a title; 1 chapter c1 (0-1000, no offsets, TIT3 then TIT2 "One");
// 2 chapter c2 (1000-2000, start offset 4096); 3 the top-level TOC of both.
Id3Tag sample_tag() {
  // Records and frames are offset by one, because the song title is frame 0: records 0, 1 and 2
  // come from frames 1, 2 and 3. Tests index records with r[i], while dropped and sourceIndex
  // count frames. TIT3 stands before TIT2 in c1 so that a rebuilt body shows its new order.
  TagBuilder builder(4);
  builder.text("TIT2", 3, bytes_of("Song"))
      .add("CHAP", chap("c1", 0, 1000, NO_OFFSET, NO_OFFSET, cat({SUBTITLE, utf8_title("One", 4)})))
      .add("CHAP", chap("c2", 1000, 2000, be32(4096), NO_OFFSET))
      .add("CTOC", ctoc("toc", 3, {"c1", "c2"}, utf8_title("Contents", 4)));
  return parse(builder);
}

// Returns a copy, because the inspected document is a temporary that ends with this statement.
Json records_of(const Id3Tag& tag) { return *inspect_chapters(tag).get("records"); }

// Starts from the tag's own records, so nothing but the callback's change differs from the tag.
template <class F>
Json edited(const Id3Tag& tag, F change) {
  Json records = records_of(tag);
  change(records.as_array());
  return records;
}

// Without a sourceIndex the record counts as a new chapter. Both offsets are present as null,
// because leaving a key out is an error.
const char* const NEW_CHAPTER =
    R"({"kind":"chapter","elementId":"n","startTime":5,"endTime":9,"startOffset":null,)"
    R"("endOffset":null,"title":"Hi","titlePresent":true,"extraFrames":""})";

// A list equal to the tag's own records yields an empty rewrite, so saving without a change leaves
// every frame as it is.
TEST(ChapterEdits, UnchangedListsChangeNothing) {
  const Id3Tag tag = sample_tag();
  auto same = apply_chapter_edits(tag, records_of(tag));
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_TRUE(same->empty());

  // An echo is accepted also when the chapters are not writable; nothing else is.
  TagBuilder builder(4);
  // The TOC names a child that no frame defines, which makes the whole graph not writable.
  builder.add("CHAP", chap("c1", 0, 1, NO_OFFSET, NO_OFFSET)).add("CTOC", ctoc("toc", 3, {"gone"}));
  const Id3Tag broken = parse(builder);
  ASSERT_EQ(*inspect_chapters(broken).get("writable"), Json(false));
  // The comparison with the old records has to come before the writability check, or a tag like
  // this could not be saved with its chapters untouched.
  auto echo = apply_chapter_edits(broken, records_of(broken));
  ASSERT_TRUE(echo.ok()) << echo.error();
  EXPECT_TRUE(echo->empty());
  // Removing everything is an edit too, and is refused here like the others.
  EXPECT_EQ(outcome(apply_chapter_edits(broken, json("[]"))), NOT_WRITABLE);

  auto none = apply_chapter_edits(Id3Tag{}, json("[]"));
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_TRUE(none->empty());
  // The type is checked even when the tag has no chapters to edit.
  EXPECT_EQ(outcome(apply_chapter_edits(Id3Tag{}, json("{}"))), "__chapters must be an array");
}

// Only frames 1 to 3 go; frame 0, the song title, is not a chapter frame and stays.
TEST(ChapterEdits, EmptyListDropsEveryChapterFrame) {
  auto rewrite = apply_chapter_edits(sample_tag(), json("[]"));
  ASSERT_TRUE(rewrite.ok()) << rewrite.error();
  EXPECT_EQ(rewrite->dropped, (std::set<std::size_t>{1, 2, 3}));
  EXPECT_TRUE(rewrite->frames.empty());
}

// A changed record replaces its whole frame: frame 1 is dropped and one new CHAP written, while c2
// and the TOC stay out of the rewrite. In the new body the title moves ahead of TIT3, whose bytes
// are kept.
TEST(ChapterEdits, ChangedTitleComesFirstOpaqueKept) {
  const Id3Tag tag = sample_tag();
  auto rewrite = apply_chapter_edits(
      tag, edited(tag, [](Json::Array& r) { r[0].as_object().set("title", Json("Uno")); }));
  ASSERT_TRUE(rewrite.ok()) << rewrite.error();
  EXPECT_EQ(rewrite->dropped, (std::set<std::size_t>{1}));
  ASSERT_EQ(rewrite->frames.size(), 1u);
  EXPECT_EQ(rewrite->frames[0],
            (ChapterFrame{"CHAP", chap("c1", 0, 1000, NO_OFFSET, NO_OFFSET,
                                       cat({utf8_title("Uno", 4), SUBTITLE}))}));
}

TEST(ChapterEdits, NewFrameBodies) {
  struct Case {
    std::uint8_t version;
    const char* record;
    ChapterFrame frame;
  } cases[] = {
      {4,
       NEW_CHAPTER,
       {"CHAP", chap("n", 5, 9, NO_OFFSET, NO_OFFSET, sub("TIT2", Bytes{3, 'H', 'i'}, 4))}},
      {3,
       NEW_CHAPTER,
       {"CHAP", chap("n", 5, 9, NO_OFFSET, NO_OFFSET,
                     sub("TIT2", Bytes{1, 0xFF, 0xFE, 'H', 0, 'i', 0}, 3))}},
      // An empty title still has its subframe; none without titlePresent.
      {3,
       R"({"kind":"chapter","elementId":"n","startTime":5,"endTime":5,"startOffset":null,)"
       R"("endOffset":null,"title":"","titlePresent":true,"extraFrames":""})",
       {"CHAP", chap("n", 5, 5, NO_OFFSET, NO_OFFSET, sub("TIT2", Bytes{1, 0xFF, 0xFE}, 3))}},
      {4,
       R"({"kind":"chapter","elementId":"n","startTime":0,"endTime":4294967295,)"
       R"("startOffset":null,"endOffset":null,"title":"","titlePresent":false,"extraFrames":""})",
       {"CHAP", chap("n", 0, 0xFFFFFFFF, NO_OFFSET, NO_OFFSET)}},
      {4,
       R"({"kind":"toc","elementId":"t\u00e9","topLevel":false,"ordered":true,"children":["a","b"],)"
       R"("title":"","titlePresent":false,"extraFrames":"","readOnly":false})",
       {"CTOC", ctoc("t\xE9", 1, {"a", "b"})}},
      {4,
       R"({"kind":"toc","elementId":"t","topLevel":true,"ordered":false,"children":["a"],)"
       R"("title":"C","titlePresent":true,"extraFrames":""})",
       {"CTOC", ctoc("t", 2, {"a"}, sub("TIT2", Bytes{3, 'C'}, 4))}},
  };
  for (const Case& c : cases) {
    auto frame = build_chapter_frame(json(c.record), nullptr, c.version);
    ASSERT_TRUE(frame.ok()) << frame.error() << " " << c.record;
    EXPECT_EQ(*frame, c.frame) << int(c.version) << " " << c.record;
  }

  // Through the list: a new chapter outside every TOC is added.
  const Id3Tag tag = sample_tag();
  auto rewrite =
      apply_chapter_edits(tag, edited(tag, [](Json::Array& r) { r.push_back(json(NEW_CHAPTER)); }));
  ASSERT_TRUE(rewrite.ok()) << rewrite.error();
  // The three old records are still equal to their frames, so adding a chapter rewrites none of
  // them.
  EXPECT_TRUE(rewrite->dropped.empty());
  ASSERT_EQ(rewrite->frames.size(), 1u);
  EXPECT_EQ(rewrite->frames[0].id, "CHAP");
}

// Start and end are judged separately. c2 has a start offset but no end offset, so its end time
// may move from 2000 to 2500, while its start time may move only if startOffset becomes null in
// the same edit.
TEST(ChapterEdits, Offsets) {
  const Id3Tag tag = sample_tag();
  struct Case {
    const char* label;
    void (*change)(Json::Array&);
    const char* message;
  } cases[] = {
      {"new chapter with an offset",
       [](Json::Array& r) {
         // 0 is a real byte offset, not a way to say "none", so a new chapter may not carry it.
         Json record = json(NEW_CHAPTER);
         record.as_object().set("startOffset", Json(0));
         r.push_back(std::move(record));
       },
       KEEP_OFFSETS},
      {"new chapter without the offset key",
       [](Json::Array& r) {
         // An absent key is not read as null; clearing has to be explicit.
         Json record = json(NEW_CHAPTER);
         record.as_object().erase("startOffset");
         r.push_back(std::move(record));
       },
       KEEP_OFFSETS},
      {"offset moved", [](Json::Array& r) { r[1].as_object().set("startOffset", Json(4097)); },
       KEEP_OFFSETS},
      {"offset set", [](Json::Array& r) { r[1].as_object().set("endOffset", Json(9)); },
       KEEP_OFFSETS},
      {"end offset key missing", [](Json::Array& r) { r[1].as_object().erase("endOffset"); },
       KEEP_OFFSETS},
      {"indexed start time changed",
       [](Json::Array& r) { r[1].as_object().set("startTime", Json(1001)); }, INDEXED_TIME},
      {"indexed start time changed, offset cleared",
       [](Json::Array& r) {
         r[1].as_object().set("startTime", Json(1001));
         r[1].as_object().set("startOffset", Json());
       },
       "ok"},
      {"end time of a chapter without end offset",
       [](Json::Array& r) { r[1].as_object().set("endTime", Json(2500)); }, "ok"},
      {"offset kept, title changed",
       [](Json::Array& r) { r[1].as_object().set("title", Json("")); }, "ok"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(outcome(apply_chapter_edits(tag, edited(tag, c.change))), c.message) << c.label;

  // "ok" does not show what gets written, so the next two edits are checked by body: a cleared
  // offset is stored as NO_OFFSET, and an untouched 4096 survives a change of the end time.
  auto cleared = apply_chapter_edits(tag, edited(tag, [](Json::Array& r) {
                                       r[1].as_object().set("startTime", Json(1001));
                                       r[1].as_object().set("startOffset", Json());
                                     }));
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  ASSERT_EQ(cleared->frames.size(), 1u);
  EXPECT_EQ(cleared->frames[0].body, chap("c2", 1001, 2000, NO_OFFSET, NO_OFFSET));

  auto kept = apply_chapter_edits(
      tag, edited(tag, [](Json::Array& r) { r[1].as_object().set("endTime", Json(2500)); }));
  ASSERT_TRUE(kept.ok()) << kept.error();
  ASSERT_EQ(kept->frames.size(), 1u);
  EXPECT_EQ(kept->frames[0].body, chap("c2", 1000, 2500, be32(4096), NO_OFFSET));
}

TEST(ChapterEdits, RecordChecks) {
  const Id3Tag tag = sample_tag();
  // Captures by value, since the returned callback runs long after the arguments of this call are
  // gone.
  auto set = [](std::size_t i, const char* key, Json value) {
    return [=](Json::Array& r) { r[i].as_object().set(key, value); };
  };
  struct Case {
    const char* label;
    // std::function, because the callbacks from set carry captures and cannot become plain
    // function pointers as in Offsets.
    std::function<void(Json::Array&)> change;
    std::string message;
  } cases[] = {
      {"kind changed",
       [](Json::Array& r) {
         // Swaps the timing members for TOC ones, so the record would pass as a TOC by itself and
         // only the comparison with its source frame can refuse it.
         Json& c2 = r[1];
         for (const char* key : {"startTime", "endTime", "startOffset", "endOffset"})
           c2.as_object().erase(key);
         c2.as_object().set("kind", Json("toc"));
         c2.as_object().set("topLevel", Json(false));
         c2.as_object().set("ordered", Json(false));
         c2.as_object().set("children", json(R"(["c1"])"));
       },
       RETAIN},
      {"opaque subframes changed", set(0, "extraFrames", Json("")), RETAIN},
      {"reason", set(0, "reason", Json("")), PROPERTIES},
      {"readOnly true", set(0, "readOnly", Json(true)), PROPERTIES},
      {"TOC member on a chapter", set(0, "ordered", Json(true)), PROPERTIES},
      {"no elementId", [](Json::Array& r) { r[0].as_object().erase("elementId"); },
       "Opaque chapter identities prevent graph editing"},
      {"start -1", set(1, "startTime", Json(-1)), "Chapter startTime must be a uint32"},
      {"start 1.5", set(1, "startTime", Json(1.5)), "Chapter startTime must be a uint32"},
      {"start 2^32", set(1, "startTime", Json(std::uint64_t{1} << 32)),
       "Chapter startTime must be a uint32"},
      {"end text", set(0, "endTime", Json("9")), "Chapter endTime must be a uint32"},
      {"end null", set(0, "endTime", Json()), "Chapter endTime must be a uint32"},
      {"end precedes start", [](Json::Array& r) { r[0].as_object().set("startTime", Json(1001)); },
       "Chapter end precedes its start"},
      {"topLevel missing", [](Json::Array& r) { r[2].as_object().erase("topLevel"); },
       "Chapter topLevel must be boolean"},
      {"ordered number", set(2, "ordered", Json(1)), "Chapter ordered must be boolean"},
      {"title missing", [](Json::Array& r) { r[0].as_object().erase("title"); },
       "Chapter title must be a string"},
      {"title with NUL", set(0, "title", Json(std::string("a\0b", 3))),
       "Chapter title exceeds text bounds"},
      {"title too long", set(0, "title", Json(std::string(65537, 't'))),
       "Chapter title exceeds text bounds"},
      {"title longest", set(0, "title", Json(std::string(65536, 't'))), "ok"},
      {"titlePresent missing", [](Json::Array& r) { r[0].as_object().erase("titlePresent"); },
       "Chapter titlePresent must be boolean"},
      {"named without titlePresent", set(0, "titlePresent", Json(false)),
       "A named chapter needs titlePresent"},
      {"unnamed without titlePresent",
       [](Json::Array& r) {
         // Title and flag cleared together take the title away. The flag alone is refused while
         // "One" is still there, and an empty title with the flag set keeps an empty subframe.
         r[0].as_object().set("titlePresent", Json(false));
         r[0].as_object().set("title", Json(""));
       },
       "ok"},
      {"extraFrames missing", [](Json::Array& r) { r[1].as_object().erase("extraFrames"); },
       RETAIN},
      {"elementId renamed with its TOC",
       [](Json::Array& r) {
         // The TOC has to follow in the same list, or it would name a missing child. The offset
         // 4096 passes, which it would not in a new chapter, so the record is matched by its
         // sourceIndex and not by its ID.
         r[1].as_object().set("elementId", Json("c9"));
         r[2].as_object().set("children", json(R"(["c1","c9"])"));
       },
       "ok"},
      {"repeated source index", set(1, "sourceIndex", Json(1)), "Repeated chapter source index"},
      {"text source index", set(1, "sourceIndex", Json("3")), "Invalid chapter source index"},
      {"float source index", set(1, "sourceIndex", Json(2.0)), "Invalid chapter source index"},
      {"unknown source index", set(1, "sourceIndex", Json(0)), "Unknown chapter source index"},
      {"new with opaque subframes",
       [](Json::Array& r) {
         Json record = json(NEW_CHAPTER);
         record.as_object().set("extraFrames", Json(platform::encode_base64(SUBTITLE)));
         r.push_back(std::move(record));
       },
       "New chapters cannot inject opaque subframes"},
      {"new with bad Base64",
       [](Json::Array& r) {
         // One padding sign short: a single byte encodes as "QQ==". The decoding error comes
         // before the refusal of opaque subframes in new chapters.
         Json record = json(NEW_CHAPTER);
         record.as_object().set("extraFrames", Json("QQ="));
         r.push_back(std::move(record));
       },
       "Invalid opaque chapter subframe encoding"},
      {"new TOC child missing",
       [](Json::Array& r) { r[2].as_object().set("children", json(R"(["c1","c3"])")); },
       "TOC references a missing chapter/TOC"},
  };
  // Every row edits a fresh copy of the records. The source index rows rest on the frame numbers:
  // c1 holds 1, so 1 on c2 is a repeat, and 0 is the song title, no chapter. A float is refused
  // even when it equals the right index, as 2.0 does.
  for (const Case& c : cases)
    EXPECT_EQ(outcome(apply_chapter_edits(tag, edited(tag, c.change))), c.message) << c.label;
}

// Several records break more than one rule, and the message shows which is tested first: a TOC
// with startTime and no elementId fails for the foreign member, so members are checked before the
// ID.
TEST(ChapterEdits, FrameBuilderChecks) {
  const Json old = records_of(sample_tag()).as_array()[1];
  // Ends right after "children":, so a row adds the value and the closing brace.
  const std::string base =
      R"({"kind":"toc","elementId":"t","topLevel":false,"ordered":false,"title":"",)"
      R"("titlePresent":false,"extraFrames":"","children":)";
  struct Case {
    std::string record;
    std::string message;
  } cases[] = {
      {"[]", "Chapter records must be objects"},
      {R"({"elementId":"t"})", "Chapter kind must be a string"},
      {R"({"kind":"Chapter"})", "Unknown chapter kind"},
      {R"({"kind":"toc","startTime":0})", PROPERTIES},
      {R"({"kind":"toc","readOnly":0})", PROPERTIES},
      {R"({"kind":"toc","elementId":1})", "Chapter elementId must be a string"},
      {R"({"kind":"toc","elementId":""})", "Chapter IDs need 1\u2013255 non-NUL bytes"},
      {R"({"kind":"toc","elementId":"\u0100"})", "Chapter IDs must use Latin-1 bytes"},
      {base + "1}", "TOC children must be an array"},
      {base + "[]}", "Each TOC needs 1\u2013255 children"},
      {base + "[1]}", "TOC child must be an ID"},
      {base + R"([""]})", "Chapter IDs need 1\u2013255 non-NUL bytes"},
      {base + R"(["a"]})", "ok"},
  };
  // The last row passes although no "a" exists: the builder sees one record, and missing children
  // are found only by apply_chapter_edits, which has the whole list.
  for (const Case& c : cases)
    EXPECT_EQ(outcome(build_chapter_frame(json(c.record), nullptr, 4)), c.message) << c.record;

  // The children "0" to "255" make 256, one over the limit; the frame stores their count in a
  // single byte.
  std::string many = base + "[";
  for (int i = 0; i < 256; ++i) many += std::string(i ? "," : "") + "\"" + std::to_string(i) + "\"";
  EXPECT_EQ(outcome(build_chapter_frame(json(many + "]}"), nullptr, 4)),
            "Each TOC needs 1\u2013255 children");

  // A kind changed against the old record is refused before the timing.
  EXPECT_EQ(outcome(build_chapter_frame(json(base + R"(["a"]})"), &old, 4)), RETAIN);
}

// 513 records without a sourceIndex, all new, are one too many. The limit applies to the submitted
// list, not to the three chapter frames already in the tag.
TEST(ChapterEdits, RecordLimit) {
  const Id3Tag tag = sample_tag();
  std::string list = "[";
  for (int i = 0; i < 513; ++i)
    list += std::string(i ? "," : "") + R"({"kind":"chapter","elementId":"n)" + std::to_string(i) +
            R"(","startTime":0,"endTime":0,"startOffset":null,"endOffset":null,"title":"",)"
            R"("titlePresent":false,"extraFrames":""})";
  EXPECT_EQ(outcome(apply_chapter_edits(tag, json(list + "]"))), NOT_WRITABLE);
  // 512 pass: the old ones are dropped, 512 new frames written.
  const std::size_t cut = list.rfind(",{");
  // The cut falls on the comma before the last record, which removes n512 and leaves n0 to n511.
  // No record claims frames 1 to 3 any more, so all three are dropped.
  auto full = apply_chapter_edits(tag, json(list.substr(0, cut) + "]"));
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->frames.size(), 512u);
  EXPECT_EQ(full->dropped, (std::set<std::size_t>{1, 2, 3}));
}

}  // namespace
}  // namespace kesu::tags
