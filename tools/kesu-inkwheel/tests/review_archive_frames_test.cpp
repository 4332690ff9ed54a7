/*
 * Checks the byte layout of single ID3v2 frames, of PRIV frames that wrap an original frame, and
 * of whole tags, against expected bytes worked out by hand. Frames from the tag builder go through
 * archive_original_frame, and its output or a hand-made PRIV body goes into
 * restore_archived_frame, which gives back the wrapped frame or nothing. The version byte inside
 * the archive ties both directions together, since a frame only returns to the version it was
 * taken from.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "review/archive_frames.hpp"
#include "tag_builder.hpp"

namespace kesu::review {
namespace {

using tags::Id3Frame;
using tags::testing::bytes_of;
using tags::testing::cat;
using tags::testing::frame;

// Owner name, its zero terminator and a four-byte magic make 32 + 1 + 4 = 37 bytes. The version
// byte and the raw frame follow directly.
const Bytes PREFIX = bytes_of("org.kesu.tonequarry.id3.original\0KTQ1");

// Wraps a hand-made body in a version-2.4 PRIV frame, so a case can hold archive bodies that
// archive_original_frame would not write.
Id3Frame priv(const Bytes& body, std::array<std::uint8_t, 2> flags = {0, 0}) {
  return Id3Frame::from_raw(frame("PRIV", body, 4, flags));
}

TEST(ReviewArchiveFrames, SerializedSizeBytes) {
  struct Case {
    std::size_t body;
    std::uint8_t version;
    Bytes size;
  };
  // Version 2.4 stores sizes with seven bits per byte, version 2.3 with eight. So 128 is 0,0,1,0
  // in one and 0,0,0,0x80 in the other, and 0x4081 = 16384 + 128 + 1 sets one bit in each of three
  // bytes in version 2.4. Up to 127 both forms agree.
  const Case cases[] = {
      {127, 4, {0, 0, 0, 0x7F}},       {128, 4, {0, 0, 1, 0}}, {127, 3, {0, 0, 0, 0x7F}},
      {128, 3, {0, 0, 0, 0x80}},       {0, 4, {0, 0, 0, 0}},   {0x4081, 4, {0, 1, 1, 1}},
      {0x4081, 3, {0, 0, 0x40, 0x81}},
  };
  for (const Case& c : cases) {
    const Bytes body(c.body, 'x');
    const Bytes out = serialize_id3_frame("TIT2", body, 0x0201, c.version);
    ASSERT_EQ(out.size(), 10 + c.body);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), bytes_of("TIT2"));
    EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), c.size) << c.body << " v" << int(c.version);
    EXPECT_EQ(out[8], 0x01);  // low byte first
    EXPECT_EQ(out[9], 0x02);
  }
}

TEST(ReviewArchiveFrames, ArchiveOfVersion3TitleForVersion4) {
  const Bytes original = frame("TIT2", bytes_of("\0Song"), 3);
  ASSERT_EQ(original.size(), 15u);
  const Id3Frame source = Id3Frame::from_raw(original);
  const Bytes archive = archive_original_frame(source, 3, 4);
  // The body is 37 prefix bytes, one version byte and the 15-byte frame, 53 in all; the ten-byte
  // PRIV header makes 63.
  EXPECT_EQ(archive, cat({bytes_of("PRIV"), Bytes{0, 0, 0, 53, 0, 0}, PREFIX, Bytes{3}, original}));
  EXPECT_EQ(archive.size(), 63u);

  // An archive stays as it is, body and version byte, whatever is asked.
  const Id3Frame kept = Id3Frame::from_raw(archive);
  EXPECT_TRUE(is_original_frame_archive(kept));
  const Bytes again = archive_original_frame(kept, 4, 3);
  EXPECT_EQ(again, cat({bytes_of("PRIV"), Bytes{0, 0, 0, 53, 0, 0}, PREFIX, Bytes{3}, original}));
}

TEST(ReviewArchiveFrames, RestorationTable) {
  const Bytes tit2 = frame("TIT2", bytes_of("\0Song"), 3);
  const Bytes tpe1 = frame("TPE1", bytes_of("\0Band"), 3);
  struct Case {
    const char* label;
    Bytes body;
    std::uint8_t target;
    std::array<std::uint8_t, 2> flags = {0, 0};
    std::optional<Bytes> restored;  // the restored frame's raw bytes
  };
  // Restoring needs the exact prefix, a version byte equal to the target, no flags on the archive
  // or the inner core frame, and one complete frame with nothing but zeros after it.
  const Case cases[] = {
      {"same version", cat({PREFIX, Bytes{3}, tit2}), 3, {0, 0}, tit2},
      {"other version", cat({PREFIX, Bytes{3}, tit2}), 4, {0, 0}, std::nullopt},
      {"frame then zero padding", cat({PREFIX, Bytes{3}, tit2, Bytes(4, 0)}), 3, {0, 0}, tit2},
      {"prefix only", PREFIX, 3, {0, 0}, std::nullopt},
      {"prefix and version only", cat({PREFIX, Bytes{3}}), 3, {0, 0}, std::nullopt},
      {"two frames", cat({PREFIX, Bytes{3}, tit2, tpe1}), 3, {0, 0}, std::nullopt},
      {"frame then non-zero bytes",
       cat({PREFIX, Bytes{3}, tit2, Bytes{0, 7}}),
       3,
       {0, 0},
       std::nullopt},
      {"flagged archive", cat({PREFIX, Bytes{3}, tit2}), 3, {0, 0x40}, std::nullopt},
      {"other owner",
       cat({bytes_of("org.kesu.tonequarry.id3.source\0KTQ1"), Bytes{3}, tit2}),
       3,
       {0, 0},
       std::nullopt},
      {"wrong magic",
       cat({bytes_of("org.kesu.tonequarry.id3.original\0KTQ2"), Bytes{3}, tit2}),
       3,
       {0, 0},
       std::nullopt},
      {"truncated frame",
       cat({PREFIX, Bytes{3}, Bytes(tit2.begin(), tit2.end() - 1)}),
       3,
       {0, 0},
       std::nullopt},
      {"flagged core frame inside",
       cat({PREFIX, Bytes{3}, frame("TIT2", bytes_of("\0S"), 3, {0, 0x80})}),
       3,
       {0, 0},
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto restored = restore_archived_frame(priv(c.body, c.flags), c.target);
    ASSERT_EQ(restored.has_value(), c.restored.has_value()) << c.label;
    if (!restored) continue;
    const ByteSpan raw = restored->raw();
    EXPECT_EQ(Bytes(raw.begin(), raw.end()), *c.restored) << c.label;
    EXPECT_EQ(restored->id(), "TIT2") << c.label;
  }
}

TEST(ReviewArchiveFrames, ArchiveRestoresByteForByte) {
  // A flagged version-2.4 frame with odd content comes back exactly as it stood.
  const Bytes original = frame("APIC", bytes_of("\0image/png\0\3\0\x89PNG"), 4, {0x40, 0x00});
  const Bytes archive = archive_original_frame(Id3Frame::from_raw(original), 4, 3);
  // The archive was built for version 2.3, so its ten-byte header is cut off and the body gets a
  // version-2.4 one. The version byte in the body is still 4 and matches the target.
  const auto restored = restore_archived_frame(
      Id3Frame::from_raw(frame("PRIV", Bytes(archive.begin() + 10, archive.end()), 4)), 4);
  ASSERT_TRUE(restored.has_value());
  const ByteSpan raw = restored->raw();
  EXPECT_EQ(Bytes(raw.begin(), raw.end()), original);
}

TEST(ReviewArchiveFrames, TagAssembly) {
  auto empty = build_id3_tag_bytes(3, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, cat({bytes_of("ID3"), Bytes{3, 0, 0, 0, 0, 0, 0}}));

  const Bytes frames = frame("TIT2", bytes_of("\0Song"), 4);
  auto one = build_id3_tag_bytes(4, frames);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, cat({bytes_of("ID3"), Bytes{4, 0, 0, 0, 0, 0, 15}, frames}));

  // The limit counts the frames without the ten-byte tag header. 16 MiB is 8 × 2^21, hence the
  // seven-bit size bytes 8,0,0,0; one byte more is refused.
  const Bytes full(MAX_CONVERTED_TAG_BYTES, 0);
  auto largest = build_id3_tag_bytes(4, full);
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest->size(), MAX_CONVERTED_TAG_BYTES + 10);
  EXPECT_EQ(Bytes(largest->begin() + 6, largest->begin() + 10), (Bytes{0x08, 0, 0, 0}));

  const Bytes over(MAX_CONVERTED_TAG_BYTES + 1, 0);
  auto refused = build_id3_tag_bytes(4, over);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Converted ID3 tag exceeds 16 MiB");
}

TEST(ReviewArchiveFrames, SourceArchiveBody) {
  // A whole-tag archive has its own owner name and no version byte, as the tag's header already
  // carries its version.
  const Bytes tag = cat({bytes_of("ID3"), Bytes{2, 0, 0, 0, 0, 0, 0}});
  EXPECT_EQ(build_source_archive_body(tag),
            cat({bytes_of("org.kesu.tonequarry.id3.source"), Bytes{0}, bytes_of("KTQ1"), tag}));
}

}  // namespace
}  // namespace kesu::review
