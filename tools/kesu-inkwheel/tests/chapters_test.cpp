/*
 * Checks how the chapter (CHAP) and table of contents (CTOC) frames of an ID3v2 tag become JSON
 * records, working from hand-built bytes and comparing exact JSON or exact error messages. Small
 * builders stack up from the bottom: subframes go into frame bodies, and bodies into a raw frame
 * or a TagBuilder tag. The tests then enter at three depths: the ID and subframe parsers on bare
 * bytes, parse_chapter_frame on one frame, and inspect_chapters on a whole parsed tag. They share
 * no mutable state and can run in any order.
 */
#include "tags/chapters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base64.hpp"
#include "json_writer.hpp"
#include "tag_builder.hpp"

namespace kesu::tags {
namespace {

using platform::encode_base64;
using platform::Json;
using platform::to_compact_json;
using testing::bytes_of;
using testing::cat;
using testing::TagBuilder;

const char* const ID_LENGTH = "Chapter IDs need 1\u2013255 non-NUL bytes";
// One message stands for three faults: a flag bit outside the low two, a child count of zero, and
// a count byte that is absent.
const char* const TOC_HEADER = "Invalid TOC flags or child count";
// Given when fewer than ten bytes are left and they are not all zero, and also when a 257th
// subframe begins.
const char* const SUBFRAME_COUNT = "Truncated/over-limit chapter subframes";
const char* const EXTENT = "Invalid chapter subframe extent";
const char* const TITLES = "Multiple/flagged chapter titles require explicit resolution";
const char* const TITLE_ENCODING = "Invalid chapter title encoding";
const char* const TITLE_BOUNDS = "Chapter title exceeds text bounds";
// The tag-wide reason when some record could not be read; that record itself carries the specific
// message.
const char* const OPAQUE = "Opaque chapter identities prevent graph editing";

Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

// An element ID and its zero byte.
Bytes id_of(std::string_view id) { return cat({bytes_of(id), Bytes{0}}); }

// A subframe has the layout of a frame.
Bytes sub(std::string_view id, const Bytes& payload, std::uint8_t version,
          std::array<std::uint8_t, 2> flags = {0, 0}) {
  return testing::frame(id, payload, version, flags);
}
Bytes title(std::string_view text, std::uint8_t version, std::uint8_t encoding = 0) {
  return sub("TIT2", cat({Bytes{encoding}, bytes_of(text)}), version);
}

// Gives a frame body without its header: the ID and its zero, 16 fixed bytes, then the subframes.
// chap("c", 5, 6, 0, 0) is 2 + 16 = 18 bytes. Values are not checked here, so a test can ask for
// an end before its start.
Bytes chap(std::string_view id, std::uint32_t start, std::uint32_t end, std::uint32_t start_offset,
           std::uint32_t end_offset, const Bytes& subframes = {}) {
  return cat({id_of(id), be32(start), be32(end), be32(start_offset), be32(end_offset), subframes});
}

// The count byte comes from the list, so it agrees with the IDs after it for up to 255 children. A
// body whose count disagrees has to be joined by hand, as FrameChecks does.
Bytes ctoc(std::string_view id, std::uint8_t flags, const std::vector<std::string>& children,
           const Bytes& subframes = {}) {
  Bytes out = cat({id_of(id), Bytes{flags, std::uint8_t(children.size())}});
  for (const std::string& child : children) out = cat({out, id_of(child)});
  return cat({out, subframes});
}

// Goes through the whole-tag parser first, so sourceIndex values come from real frame positions.
// If that parse fails, the expectation records it and an empty tag is inspected instead, because a
// failed result has no value to dereference.
Json inspect(const TagBuilder& builder) {
  auto tag = parse_id3v2_tag(builder.build());
  EXPECT_TRUE(tag.ok()) << tag.error();
  return inspect_chapters(tag.ok() ? *tag : Id3Tag{});
}

Result<ChapterRecord> parse_frame(std::string_view id, const Bytes& body, std::uint8_t version,
                                  std::array<std::uint8_t, 2> flags = {0, 0}) {
  // A single frame does not know its position in a tag, so the caller supplies it. The tests
  // expect this same 7 back as sourceIndex. The version is used twice and must agree: once to lay
  // out the frame and once to parse it.
  return parse_chapter_frame(Id3Frame::from_raw(testing::frame(id, body, version, flags)), 7,
                             version);
}

// The message of a failed result, or "ok".
template <class T>
std::string outcome(const Result<T>& result) {
  return result.ok() ? "ok" : result.error();
}

TEST(Chapters, NoChapterFrames) {
  // Comparing compact text fixes the order of the keys as well as their values. A tag with just an
  // ordinary title frame must give the same answer as one without frames.
  const char* const empty =
      R"({"records":[],"writable":true,"limited":false,"recordCount":0,"reason":""})";
  EXPECT_EQ(to_compact_json(inspect_chapters(Id3Tag{})), empty);
  EXPECT_EQ(to_compact_json(inspect(TagBuilder(3).text("TIT2", 0, bytes_of("x")))), empty);
}

TEST(Chapters, RecordsOfBothKinds) {
  const Bytes opaque = sub("TXXX", bytes_of("\0a\0b"), 4, {0x40, 0x01});
  // TIT2 and APIC take positions 0 and 1, so the two records must report 2 and 3: sourceIndex
  // counts the other frames of the tag too.
  TagBuilder builder(4);
  builder.text("TIT2", 0, bytes_of("Song"))
      .add("APIC", cat({Bytes{0}, bytes_of("image/png"), Bytes{0, 3, 0}, Bytes{1, 2, 3}}))
      .add("CHAP", chap("ch1", 0, 1000, 0xFFFFFFFF, 0,
                        cat({opaque, title("Intro \xC3\xA9", 4, 3), Bytes(3, 0)})))
      .add("CTOC", ctoc("t\xE9", 0x03, {"ch1"}, title("Contents", 4)));
  // The title subframe is lifted out into its own field. What stood before and after it is joined
  // in file order, here the other subframe and then the three padding bytes.
  const std::string extra = encode_base64(cat({opaque, Bytes(3, 0)}));
  // A start offset of all ones reads as null, while the end offset 0 stays a number. The TOC's ID
  // byte E9 is Latin-1 and comes out as the two-byte UTF-8 é.
  EXPECT_EQ(to_compact_json(inspect(builder)),
            R"({"records":[)"
            R"({"sourceIndex":2,"readOnly":false,"elementId":"ch1","kind":"chapter",)"
            R"("startTime":0,"endTime":1000,"startOffset":null,"endOffset":0,)"
            R"("title":"Intro é","titlePresent":true,"extraFrames":")" +
                extra +
                R"("},)"
                R"({"sourceIndex":3,"readOnly":false,"elementId":"té","kind":"toc",)"
                R"("topLevel":true,"ordered":true,"children":["ch1"],)"
                R"("title":"Contents","titlePresent":true,"extraFrames":""}],)"
                R"("writable":true,"limited":false,"recordCount":2,"reason":""})");
}

TEST(Chapters, FrameChecks) {
  const std::string id_255(255, 'i');
  const std::string id_256(256, 'i');
  struct Case {
    const char* label;
    const char* id;
    Bytes body;
    std::array<std::uint8_t, 2> flags;
    const char* message;  // "ok" when it parses
  };
  // Limits are tried on both sides: 255 ID bytes pass and 256 fail, and 15 timing bytes fail where
  // 16 are needed. The order of checks shows in the row with flags and an empty body, which is
  // reported as flagged and not as lacking an ID. The row from 0x7FFFFFFF to 0x80000000 passes
  // because times are unsigned; as signed numbers the end would be negative and precede the start.
  const Case cases[] = {
      {"chapter", "CHAP", chap("c", 5, 6, 0, 0), {0, 0}, "ok"},
      {"flagged chapter",
       "CHAP",
       chap("c", 5, 6, 0, 0),
       {0, 0x40},
       "Flagged chapter frames remain protected"},
      {"flagged TOC",
       "CTOC",
       ctoc("t", 0, {"c"}),
       {0x20, 0},
       "Flagged chapter frames remain protected"},
      {"flags before the ID", "CHAP", Bytes{}, {1, 0}, "Flagged chapter frames remain protected"},
      {"no zero after the ID", "CHAP", bytes_of("chap"), {0, 0}, "Unterminated chapter ID"},
      {"empty ID", "CHAP", chap("", 0, 0, 0, 0), {0, 0}, ID_LENGTH},
      {"255-byte ID", "CHAP", chap(id_255, 0, 0, 0, 0), {0, 0}, "ok"},
      {"256-byte ID", "CHAP", chap(id_256, 0, 0, 0, 0), {0, 0}, ID_LENGTH},
      {"15 timing bytes",
       "CHAP",
       cat({id_of("c"), Bytes(15, 0)}),
       {0, 0},
       "Truncated chapter timing/offsets"},
      {"equal times", "CHAP", chap("c", 7, 7, 0, 0), {0, 0}, "ok"},
      {"end one below start",
       "CHAP",
       chap("c", 7, 6, 0, 0),
       {0, 0},
       "Chapter end precedes its start"},
      {"times compared unsigned", "CHAP", chap("c", 0x7FFFFFFF, 0x80000000, 0, 0), {0, 0}, "ok"},
      {"TOC flags 04", "CTOC", ctoc("t", 0x04, {"c"}), {0, 0}, TOC_HEADER},
      {"TOC flags 80", "CTOC", ctoc("t", 0x80, {"c"}), {0, 0}, TOC_HEADER},
      {"TOC without children", "CTOC", ctoc("t", 0x03, {}), {0, 0}, TOC_HEADER},
      {"TOC without entry count", "CTOC", cat({id_of("t"), Bytes{0x01}}), {0, 0}, TOC_HEADER},
      {"TOC child empty", "CTOC", ctoc("t", 0, {""}), {0, 0}, ID_LENGTH},
      {"TOC with fewer children than counted",
       "CTOC",
       cat({id_of("t"), Bytes{0, 2}, id_of("a")}),
       {0, 0},
       "Unterminated chapter ID"},
      {"TOC child of 255 bytes", "CTOC", ctoc("t", 0, {id_255}), {0, 0}, "ok"},
      {"subframe fault",
       "CHAP",
       cat({chap("c", 0, 0, 0, 0), bytes_of("tit2")}),
       {0, 0},
       SUBFRAME_COUNT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome(parse_frame(c.id, c.body, 4, c.flags)), c.message) << c.label;
  }
}

// The same 32 bits mean different things by field. As an offset, 0xFFFFFFFF is null and 0xFFFFFFFE
// is already a number; as a time, 0xFFFFFFFF is plainly 4294967295.
TEST(Chapters, TimesAndOffsets) {
  struct Case {
    std::uint32_t offset;
    const char* json;
  };
  const Case cases[] = {{0xFFFFFFFF, "null"}, {0, "0"}, {0xFFFFFFFE, "4294967294"}};
  for (const auto& c : cases) {
    auto record = parse_frame("CHAP", chap("c", 0xFFFFFFFF, 0xFFFFFFFF, c.offset, 4096), 3);
    ASSERT_TRUE(record.ok()) << record.error();
    EXPECT_EQ(to_compact_json(*record->get("startOffset")), c.json);
    EXPECT_EQ(*record->get("endOffset"), Json(4096u));
    EXPECT_EQ(*record->get("startTime"), Json(4294967295u));
    EXPECT_EQ(*record->get("sourceIndex"), Json(7u));
  }
}

TEST(Chapters, TocFlagsAndChildren) {
  struct Case {
    std::uint8_t flags;
    bool top_level;
    bool ordered;
  };
  // Bit 0 gives ordered and bit 1 gives topLevel, so 1 is ordered without being top level and 2 is
  // the reverse.
  const Case cases[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, true}};
  for (const auto& c : cases) {
    // The children are in no sorted order, so the result shows that file order is kept.
    auto record = parse_frame("CTOC", ctoc("toc", c.flags, {"b", "\xE9", "a"}), 4);
    ASSERT_TRUE(record.ok()) << record.error();
    EXPECT_EQ(*record->get("topLevel"), Json(c.top_level)) << int(c.flags);
    EXPECT_EQ(*record->get("ordered"), Json(c.ordered)) << int(c.flags);
    EXPECT_EQ(to_compact_json(*record->get("children")), R"(["b","é","a"])");
  }
  auto record = parse_frame("CTOC", ctoc("toc", 3, {"a"}), 4);
  ASSERT_TRUE(record.ok()) << record.error();
  // Without subframes the title is still written, as an empty string. It is titlePresent that
  // tells this TOC from one whose title has no text.
  EXPECT_EQ(to_compact_json(*record),
            R"({"sourceIndex":7,"readOnly":false,"elementId":"toc","kind":"toc","topLevel":true,)"
            R"("ordered":true,"children":["a"],"title":"","titlePresent":false,"extraFrames":""})");
}

TEST(Chapters, ReadChapterId) {
  // Each of the first two IDs takes three bytes with its zero, so the cursor stops at 3 and then
  // 6. The control byte 01 is kept as part of the second ID. The final x has no zero after it.
  const Bytes bytes = cat({id_of("ab"), id_of("\xE9\x01"), Bytes{'x'}});
  ByteCursor cursor{bytes};
  auto first = read_chapter_id(cursor);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(*first, "ab");
  EXPECT_EQ(cursor.pos, 3u);
  auto second = read_chapter_id(cursor);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, "\xC3\xA9\x01");
  EXPECT_EQ(cursor.pos, 6u);
  EXPECT_EQ(outcome(read_chapter_id(cursor)), "Unterminated chapter ID");
  // A failed read leaves the cursor at the start of the ID it could not take.
  EXPECT_EQ(cursor.pos, 6u);

  // A zero right at the cursor is an empty ID and an error, not a separator to skip, although a
  // valid "a" follows.
  const Bytes empty = cat({Bytes{0}, id_of("a")});
  ByteCursor at_empty{empty};
  EXPECT_EQ(outcome(read_chapter_id(at_empty)), ID_LENGTH);
  EXPECT_EQ(at_empty.pos, 0u);
}

TEST(Chapters, Subframes) {
  // Must outlive the table below, whose row for the longest title keeps the pointer from c_str().
  const std::string longest(65536, 't');
  const std::string too_long(65537, 't');
  const Bytes other = sub("TPE1", Bytes{0, 'x'}, 4);
  // The last three members are compared just for rows that parse; in failing rows they are
  // fillers.
  struct Case {
    const char* label;
    // Decides how sizes are read and which title encodings are allowed. Size bytes 00 00 00 80
    // mean 128 in v2.3 but break the syncsafe rule of v2.4. In turn v2.4 writes 128 as 00 00 01
    // 00, which v2.3 reads as 256, past the 128 bytes there. Encodings 2 and 3 are refused in
    // v2.3.
    std::uint8_t version;
    Bytes area;
    const char* message;  // "ok" when it parses
    const char* title;
    // Tells a title without text from no title: a TIT2 of just its encoding byte gives "" and
    // true, an area without TIT2 gives "" and false.
    bool title_present;
    // Untitled subframes with their headers, and trailing zero bytes, byte for byte in file order.
    Bytes opaque;
  };
  // Zero bytes are padding when they run to the end of the area: five zeros pass, 00 00 01 does
  // not. Ten zeros and a 1 leave room for a whole header, so there the ID is at fault. A size must
  // be at least 1 and fit what is left; 3 declared with 2 present fails. Zeros at the end of a
  // title are cut, but one inside it is an error.
  const Case cases[] = {
      {"nothing", 4, {}, "ok", "", false, {}},
      {"only zero bytes", 4, Bytes(5, 0), "ok", "", false, Bytes(5, 0)},
      {"title, other, padding", 4, cat({title("T", 4), other, Bytes(2, 0)}), "ok", "T", true,
       cat({other, Bytes(2, 0)})},
      {"other before the title", 4, cat({other, title("T", 4)}), "ok", "T", true, other},
      {"title of just its encoding byte", 4, sub("TIT2", Bytes{1}, 4), "ok", "", true, {}},
      {"UTF-16 title",
       3,
       sub("TIT2", Bytes{1, 0xFE, 0xFF, 0, 'h', 0, 'i'}, 3),
       "ok",
       "hi",
       true,
       {}},
      {"UTF-16 title without a mark",
       3,
       sub("TIT2", Bytes{1, 'h', 0}, 3),
       "UTF-16 ID3 text requires a BOM",
       "",
       false,
       {}},
      {"UTF-8 title in v2.3", 3, title("T", 3, 3), TITLE_ENCODING, "", false, {}},
      {"UTF-8 title in v2.4", 4, title("T", 4, 3), "ok", "T", true, {}},
      {"UTF-16BE title in v2.3",
       3,
       sub("TIT2", Bytes{2, 0, 'h'}, 3),
       TITLE_ENCODING,
       "",
       false,
       {}},
      {"encoding 4", 4, title("T", 4, 4), TITLE_ENCODING, "", false, {}},
      {"invalid UTF-8 title",
       4,
       sub("TIT2", Bytes{3, 0xFF}, 4),
       "Invalid UTF-8 ID3 text",
       "",
       false,
       {}},
      {"trailing zeros dropped", 4, title(std::string_view("ab\0\0", 4), 4), "ok", "ab", true, {}},
      {"zero inside the title",
       4,
       title(std::string_view("a\0b", 3), 4),
       TITLE_BOUNDS,
       "",
       false,
       {}},
      {"title of 65,536 bytes", 4, title(longest, 4, 3), "ok", longest.c_str(), true, {}},
      {"title of 65,537 bytes", 4, title(too_long, 4, 3), TITLE_BOUNDS, "", false, {}},
      {"two titles", 4, cat({title("a", 4), title("b", 4)}), TITLES, "", false, {}},
      {"flagged title", 4, sub("TIT2", Bytes{0, 'a'}, 4, {0, 0x40}), TITLES, "", false, {}},
      {"nested CHAP",
       4,
       sub("CHAP", Bytes{'a', 0}, 4),
       "Nested chapter frames require explicit structural review",
       "",
       false,
       {}},
      {"nested CTOC after a title",
       4,
       cat({title("a", 4), sub("CTOC", Bytes{1}, 4)}),
       "Nested chapter frames require explicit structural review",
       "",
       false,
       {}},
      {"lower-case ID",
       4,
       sub("tit2", Bytes{0, 'a'}, 4),
       "Invalid chapter subframe ID",
       "",
       false,
       {}},
      {"zero byte, then data", 4, Bytes{0, 0, 1}, SUBFRAME_COUNT, "", false, {}},
      {"zero ID, then data",
       4,
       cat({Bytes(10, 0), Bytes{1}}),
       "Invalid chapter subframe ID",
       "",
       false,
       {}},
      {"nine header bytes",
       4,
       bytes_of(std::string_view("TPE1\0\0\0\1\0", 9)),
       SUBFRAME_COUNT,
       "",
       false,
       {}},
      {"size 0", 4, cat({bytes_of("TPE1"), Bytes(6, 0), Bytes{1}}), EXTENT, "", false, {}},
      {"size past the end",
       4,
       cat({bytes_of("TPE1"), Bytes{0, 0, 0, 3, 0, 0}, Bytes{1, 2}}),
       EXTENT,
       "",
       false,
       {}},
      {"syncsafe size with its top bit set",
       4,
       cat({bytes_of("TPE1"), Bytes{0, 0, 0, 0x80, 0, 0}, Bytes(128, 1)}),
       "Invalid ID3 syncsafe size",
       "",
       false,
       {}},
      {"the same size read plainly in v2.3", 3,
       cat({bytes_of("TPE1"), Bytes{0, 0, 0, 0x80, 0, 0}, Bytes(128, 1)}), "ok", "", false,
       cat({bytes_of("TPE1"), Bytes{0, 0, 0, 0x80, 0, 0}, Bytes(128, 1)})},
      {"a v2.4 size of 128 read plainly", 3, sub("TPE1", Bytes(128, 1), 4), EXTENT, "", false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_chapter_subframes(c.area, c.version);
    // A wrong message ends the test here. A failed result that gets past this line was expected,
    // and is skipped because it has no value to compare.
    ASSERT_EQ(outcome(parsed), c.message) << c.label;
    if (!parsed.ok()) continue;
    EXPECT_EQ(parsed->title, c.title) << c.label;
    EXPECT_EQ(parsed->title_present, c.title_present) << c.label;
    EXPECT_EQ(parsed->opaque, c.opaque) << c.label;
  }
}

TEST(Chapters, SubframeCount) {
  for (const std::uint8_t version : {3, 4}) {
    // The title counts as the first subframe, so the loop from 1 adds 255 more and reaches 256.
    Bytes area = title("T", version);
    for (int i = 1; i < 256; ++i) area = cat({area, sub("TPE1", Bytes{0, 'x'}, version)});
    auto parsed = parse_chapter_subframes(area, version);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // A TPE1 subframe is 10 header bytes and 2 payload bytes. The title is not part of the opaque
    // bytes, which leaves 255 * 12 = 3060.
    EXPECT_EQ(parsed->opaque.size(), 255u * 12u);
    area = cat({area, sub("TPE1", Bytes{0, 'x'}, version)});
    EXPECT_EQ(outcome(parse_chapter_subframes(area, version)), SUBFRAME_COUNT);
    // Padding after the 256th subframe is no subframe.
    area.resize(area.size() - 12);
    // Twelve zeros replace the twelve bytes just cut off, so the area is as long as the one
    // refused above and differs only in content.
    area.resize(area.size() + 12, 0);
    EXPECT_EQ(outcome(parse_chapter_subframes(area, version)), "ok");
  }
}

TEST(Chapters, ProtectedRecords) {
  // Frame 0 is readable, frame 1 is no chapter frame and gets no record, frame 2 has an undefined
  // flag bit, and frame 3 has frame flags set.
  TagBuilder builder(4);
  builder.add("CHAP", chap("a", 0, 1, 0, 0))
      .add("TPE1", Bytes{0, 'x'})
      .add("CTOC", ctoc("t", 0x04, {"a"}))
      .add("CHAP", chap("b", 0, 1, 0, 0), {0, 0x02});
  const Json inspection = inspect(builder);
  // This reference points into inspection, so the result has to live in a named object.
  const auto& records = inspection.get("records")->as_array();
  ASSERT_EQ(records.size(), 3u);
  // A record that could not be read shrinks to position, kind and reason. It keeps its place among
  // the readable ones.
  EXPECT_EQ(to_compact_json(records[1]), R"({"sourceIndex":2,"kind":"toc","readOnly":true,)"
                                         R"("reason":"Invalid TOC flags or child count"})");
  EXPECT_EQ(to_compact_json(records[2]), R"({"sourceIndex":3,"kind":"chapter","readOnly":true,)"
                                         R"("reason":"Flagged chapter frames remain protected"})");
  EXPECT_EQ(*inspection.get("writable"), Json(false));
  EXPECT_EQ(*inspection.get("reason"), Json(OPAQUE));

  // The graph rules' message, whatever it is.
  TagBuilder twice(3);
  // Both frames parse by themselves, so two records appear; the fault lies between them and shows
  // in the tag-wide reason.
  twice.add("CHAP", chap("a", 0, 1, 0, 0)).add("CHAP", chap("a", 2, 3, 0, 0));
  const Json duplicate = inspect(twice);
  EXPECT_EQ(*duplicate.get("writable"), Json(false));
  EXPECT_EQ(*duplicate.get("reason"), Json("Chapter and TOC IDs must be unique"));
  EXPECT_EQ(duplicate.get("records")->as_array().size(), 2u);
}

TEST(Chapters, RecordLimit) {
  // 512 is the last count that is fully listed. At 513, recordCount goes on counting while records
  // stays at 512.
  for (const std::size_t count : {512u, 513u}) {
    TagBuilder builder(4);
    builder.text("TIT2", 0, bytes_of("Song"));
    for (std::size_t i = 0; i < 512; ++i)
      builder.add("CHAP", chap("c" + std::to_string(i), 0, 0, 0, 0));
    // Past the limit a frame is only counted, so even a broken one does not
    // change the reason.
    if (count == 513) builder.add("CTOC", Bytes{0});
    const Json inspection = inspect(builder);
    const auto& records = inspection.get("records")->as_array();
    ASSERT_EQ(records.size(), 512u);
    // The title frame sits at 0, so chapter i is frame i + 1 and record 511 comes from frame 512.
    EXPECT_EQ(*records[511].get("sourceIndex"), Json(512u));
    EXPECT_EQ(*inspection.get("recordCount"), Json(count));
    EXPECT_EQ(*inspection.get("limited"), Json(count > 512));
    EXPECT_EQ(*inspection.get("writable"), Json(count <= 512));
    // Past the limit the tag is not writable and the reason is still empty, so a caller has to
    // look at limited to learn why.
    EXPECT_EQ(*inspection.get("reason"), Json(""));
  }
}

}  // namespace
}  // namespace kesu::tags
