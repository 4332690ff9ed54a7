/*
 * Builds ID3 tags whose CHAP frames hold byte offsets into a DFF file, lets
 * relocate_dff_chapter_offsets move them and compares the whole tag afterwards. An offset must lie
 * in the payload of a sound chunk as it was before the change; then the growth or shrinkage of
 * each changed span that ends at or before it is added. The table of single offsets goes through
 * moved(), and the tests on whole tags call relocate() directly. A refusal must leave the buffer
 * as it was, whichever chapter caused it.
 */
#include "tags/dff_relocation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tag_builder.hpp"

namespace kesu::tags {
namespace {

using testing::bytes_of;
using testing::cat;
using testing::TagBuilder;

const char* const OUTSIDE = "DFF chapter byte offset lies outside sound payload";
const char* const BOUNDS = "DFF relocated offset exceeds bounds";
const char* const OVERFLOW = "DFF chapter offset overflows";
const char* const SENTINEL = "Relocated chapter offset collides with ignore sentinel";
// An offset of all ones means that the chapter gives no byte offset; it is neither checked nor
// moved.
constexpr std::uint32_t NONE = 0xFFFFFFFF;
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// Chapter times and offsets are plain big-endian in v2.3 and v2.4 tags alike, so the 3 stays fixed
// even for a chapter that goes into a version 4 tag.
Bytes be32(std::uint32_t v) { return testing::size_bytes(v, 3); }

// A CHAP body: the ID with its zero byte, start time 0, end time 1000 ms, the two byte offsets,
// then any subframes.
Bytes chap(std::string_view id, std::uint32_t start_offset, std::uint32_t end_offset,
           const Bytes& subframes = {}) {
  return cat({bytes_of(id), Bytes{0}, be32(0), be32(1000), be32(start_offset), be32(end_offset),
              subframes});
}

// A tag with a text frame ahead of the chapters, so that their positions are
// not the first.
Bytes tag_of(const std::vector<Bytes>& chapters, std::uint8_t version = 3) {
  TagBuilder builder(version);
  builder.text("TIT2", 0, bytes_of("Title"));
  for (const Bytes& body : chapters) builder.add("CHAP", body);
  builder.padding(16);
  return builder.build();
}

std::string relocate(Bytes& tag, std::vector<DffPayloadSpan> spans,
                     std::vector<DffSpanChange> changes) {
  auto done = relocate_dff_chapter_offsets(tag, spans, changes);
  return done.ok() ? "ok" : done.error();
}

// One chapter whose start offset is `offset`; the result is the moved offset
// as a number, or the message. A refusal must leave the tag as it was.
std::string moved(std::uint32_t offset, std::vector<DffPayloadSpan> spans,
                  std::vector<DffSpanChange> changes) {
  Bytes tag = tag_of({chap("c1", offset, NONE)});
  const Bytes before = tag;
  const std::string result = relocate(tag, spans, changes);
  if (result != "ok") {
    EXPECT_EQ(tag, before) << result;
    return result;
  }
  // The start offset field: header, TIT2 frame (16 bytes), CHAP header, ID.
  const std::size_t at = 10 + 16 + 10 + 3 + 8;
  // The 8 steps over the two times, so the field is bytes 47 to 50 of the tag.
  const std::uint32_t value = (std::uint32_t{tag[at]} << 24) | (std::uint32_t{tag[at + 1]} << 16) |
                              (std::uint32_t{tag[at + 2]} << 8) | tag[at + 3];
  EXPECT_EQ(tag, tag_of({chap("c1", value, NONE)})) << "only the offset field changes";
  return std::to_string(value);
}

TEST(DffRelocation, OffsetRules) {
  // A span gives the position of the chunk header and the payload length. The header takes 12
  // bytes, so this one allows 112 to 1112, both ends included.
  const DffPayloadSpan chunk{100, 1000};
  const DffPayloadSpan everything{0, 0xFFFFFFFF};
  struct Case {
    const char* label;
    std::uint32_t offset;
    std::vector<DffPayloadSpan> spans;
    std::vector<DffSpanChange> changes;
    std::string expected;
  };
  // A change is position, old length, new length, and is tested against the offset before any
  // move. In "wrap below zero" the changes end at 40 and 50, so both apply to 50 and the sum is 50
  // - 80; taken one after the other, the second would not apply at 10. In plain 64-bit sums
  // "growth wraps 2^64" would come back to 1000 and look valid, and "span start 2^64 - 12" would
  // put the payload at 0.
  const Case cases[] = {
      {"payload start", 112, {chunk}, {}, "112"},
      {"payload end", 1112, {chunk}, {}, "1112"},
      {"before payload", 111, {chunk}, {}, OUTSIDE},
      {"after payload", 1113, {chunk}, {}, OUTSIDE},
      {"chunk header", 100, {chunk}, {}, OUTSIDE},
      {"second chunk", 2012, {chunk, {2000, 10}}, {}, "2012"},
      {"no sound chunk", 112, {}, {}, OUTSIDE},
      {"change ends at it", 70, {everything}, {{50, 20, 30}}, "80"},
      {"change holds it", 69, {everything}, {{50, 20, 30}}, "69"},
      {"change after it", 40, {everything}, {{50, 20, 30}}, "40"},
      {"insertion at it", 70, {everything}, {{70, 0, 5}}, "75"},
      {"two changes", 500, {everything}, {{10, 10, 40}, {100, 50, 0}}, "480"},
      {"shrink", 150, {everything}, {{10, 100, 0}}, "50"},
      {"shrink to zero", 100, {everything}, {{0, 100, 0}}, "0"},
      {"wrap below zero", 50, {everything}, {{0, 40, 0}, {10, 40, 0}}, BOUNDS},
      {"sentinel", 0xFFFFFFFE, {everything}, {{0, 0, 1}}, SENTINEL},
      {"2^32", 0xFFFFFFFE, {everything}, {{0, 0, 2}}, OVERFLOW},
      {"above 2^32", 0xFFFFFFFE, {everything}, {{0, 0, 3}}, BOUNDS},
      {"down to FFFFFFFE", 0xFFFFFFFE, {everything}, {{0, 1, 1}}, "4294967294"},
      // Sums that wrap in 64 bits are still refused.
      {"growth wraps 2^64", 1000, {everything}, {{0, 0, U64_MAX}, {0, 0, 1}}, BOUNDS},
      {"growth past 2^64 and back",
       1000,
       {everything},
       {{0, 0, U64_MAX}, {0, 0, U64_MAX}, {0, 1, 0}},
       BOUNDS},
      {"end beyond 2^64", 1000, {everything}, {{U64_MAX, 2, 5}}, "1000"},
      {"old length beyond offset", 1000, {everything}, {{0, U64_MAX, 0}}, "1000"},
      {"span end beyond 2^64", 1000, {{U64_MAX - 5, U64_MAX}}, {}, OUTSIDE},
      {"span start 2^64 - 12", 20, {{U64_MAX - 11, 100}}, {}, OUTSIDE},
  };
  for (const Case& c : cases) EXPECT_EQ(moved(c.offset, c.spans, c.changes), c.expected) << c.label;
}

TEST(DffRelocation, PatchesOnlyOffsetFields) {
  const DffPayloadSpan chunk{100, 1000};
  // The span ending at 30 grows by 2, so 112, 600 and 1112 become 114, 602 and 1114. 1112 is
  // accepted because it is the payload end before the growth.
  const std::vector<DffSpanChange> grow{{20, 10, 12}};
  for (std::uint8_t version : {3, 4}) {
    const Bytes title = testing::frame("TIT2", bytes_of("\0Part"), version);
    Bytes tag = tag_of({chap("a", 112, 600, title), chap("b", NONE, 1112)}, version);
    EXPECT_EQ(relocate(tag, {chunk}, grow), "ok");
    EXPECT_EQ(tag, tag_of({chap("a", 114, 602, title), chap("b", NONE, 1114)}, version));
  }
}

TEST(DffRelocation, NoOffsetsNeedNoSoundChunk) {
  Bytes tag = tag_of({chap("a", NONE, NONE)});
  const Bytes before = tag;
  EXPECT_EQ(relocate(tag, {}, {{0, 0, 9}}), "ok");
  EXPECT_EQ(tag, before);
}

TEST(DffRelocation, RefusalsLeaveBufferUnchanged) {
  const DffPayloadSpan chunk{100, 1000};
  // Placed ahead of a faulty frame, this valid chapter would show 204 and 304 if offsets were
  // written before the rest of the tag had been checked.
  const Bytes good = chap("a", 200, 300);
  const std::vector<DffSpanChange> grow{{20, 0, 4}};
  struct Case {
    const char* label;
    Bytes tag;
    std::string expected;
  };
  TagBuilder flagged_toc(3);
  flagged_toc.add("CHAP", good)
      .add("CTOC", cat({bytes_of("toc"), Bytes{0, 3, 1}, bytes_of("a"), Bytes{0}}), {0, 0x40});
  // Refused although the flagged chapter has no offset to move.
  TagBuilder flagged_chap(4);
  flagged_chap.add("CHAP", good).add("CHAP", chap("b", NONE, NONE), {0x20, 0});
  TagBuilder bad_toc(3);
  bad_toc.add("CHAP", good)
      .add("CTOC", cat({bytes_of("toc"), Bytes{0, 0xFF, 1}, bytes_of("a"), Bytes{0}}));
  // 15 bytes follow the ID, one short of the four 32-bit fields.
  TagBuilder truncated(3);
  truncated.add("CHAP", good).add("CHAP", cat({bytes_of("b"), Bytes{0}, Bytes(15, 0)}));
  TagBuilder unterminated(3);
  unterminated.add("CHAP", good).add("CHAP", bytes_of("abc"));
  TagBuilder bad_subframe(3);
  bad_subframe.add("CHAP", good)
      .add("CHAP", chap("b", NONE, NONE, testing::frame("tit2", bytes_of("\0x"), 3)));
  const Case cases[] = {
      {"second chapter outside", tag_of({good, chap("b", 150, 2000)}), OUTSIDE},
      {"end offset outside", tag_of({chap("a", 200, 0xFFFFFFFB)}), OUTSIDE},
      {"flagged TOC", flagged_toc.build(), "Cannot relocate flagged chapter data"},
      {"flagged chapter", flagged_chap.build(), "Cannot relocate flagged chapter data"},
      {"invalid TOC", bad_toc.build(), "Invalid TOC flags or child count"},
      {"truncated", truncated.build(), "Cannot relocate truncated chapter data"},
      {"unterminated ID", unterminated.build(), "Unterminated chapter ID"},
      {"bad subframe", bad_subframe.build(), "Invalid chapter subframe ID"},
      {"not a tag", cat({bytes_of("ID3"), Bytes{2, 0, 0, 0, 0, 0, 0}}), "Unsupported ID3 version"},
  };
  for (const Case& c : cases) {
    Bytes tag = c.tag;
    EXPECT_EQ(relocate(tag, {chunk}, grow), c.expected) << c.label;
    EXPECT_EQ(tag, c.tag) << c.label;
  }

  // A sentinel collision on the end offset after the start offset moved.
  Bytes tag = tag_of({good, chap("b", 500, 0xFFFFFFFB)});
  const Bytes before = tag;
  // 0xFFFFFFFB + 4 gives 0xFFFFFFFF. The wide span lets that offset pass the payload check, which
  // the same value fails in the table above.
  EXPECT_EQ(relocate(tag, {{0, 0xFFFFFFFF}}, grow), SENTINEL);
  EXPECT_EQ(tag, before);
}

}  // namespace
}  // namespace kesu::tags
