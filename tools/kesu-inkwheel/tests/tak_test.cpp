/*
 * Checks the reader that finds the APEv2 tag of a TAK stream, the CRC-24 of the metadata blocks,
 * and the report fields made from a layout. Byte vectors put together by the builders go through
 * locate(), which wraps them in an in-memory host and gives back a layout or an error text.
 * Accepting tests compare offsets with the sizes of the joined pieces, while the refusal table
 * spoils a stream in one way per row and expects one exact message. The fault test first counts
 * the host calls of a good run, then repeats the run with a fault at each of them.
 */
#include "containers/ape/tak.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ape_fixtures.hpp"
#include "caller_stream_harness.hpp"
#include "media/ape_tag_codec.hpp"
#include "tak_builder.hpp"

namespace kesu::containers {
namespace {

using media::testing::MemoryStream;
using testing::ape_frame;
using testing::ape_tag_bytes;
using testing::append;
using testing::crc_block;
using testing::end_block;
using testing::id3v1_trailer;
using testing::item_record;
using testing::last_frame_block;
using testing::raw_block;
using testing::stream_info_block;
using testing::tak_stream;
using testing::tak_with_audio;

// Runs the locator on a read-only in-memory host that is gone when this returns. Tests still read
// the items of the layout afterwards, so those must not point into the stream.
Result<TakLayout> locate(const Bytes& bytes) {
  MemoryStream host(bytes, false);
  return locate_tak_ape_tag(host.stream());
}

// The base is taken by value, so callers can join a tail to it and still use their own copy's size
// as the expected offset.
Bytes with(Bytes base, const Bytes& tail) {
  append(base, tail);
  return base;
}

// The second value is the starting register of this CRC: empty input comes back unchanged because
// nothing is XORed in at the end.
TEST(TakCrc, CheckValueOfTheOpenPgpCrc24) {
  EXPECT_EQ(tak_crc24(platform::as_bytes("123456789")), 0x21CF02u);
  EXPECT_EQ(tak_crc24({}), 0xB704CEu);
}

TEST(TakLocator, StreamWithoutTagOrLastFrame) {
  // A stream information block takes 4 header bytes, 10 of content and 3 of CRC, 17 in all. With
  // no last-frame block the audio's end is unknown, and nativeAudioEnd then holds the end of the
  // metadata: 4 + 17 + 4 = 25.
  const Bytes bytes = tak_stream({stream_info_block(), end_block()}, 50);
  auto layout = locate(bytes);
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_TRUE(layout->items.empty());
  EXPECT_EQ(layout->apeOffset, bytes.size());
  EXPECT_EQ(layout->apeSize, 0u);
  EXPECT_FALSE(layout->nativeAudioEndKnown);
  EXPECT_EQ(layout->nativeAudioEnd, 4u + 17 + 4);
  EXPECT_FALSE(layout->secondaryId3v1Present);
}

TEST(TakLocator, TagAfterLastFrameThenId3v1) {
  // The last-frame position counts from the first audio byte: 80 + 20 = 100 puts the native end
  // exactly where the tag begins.
  const Bytes audio = tak_with_audio(100);
  // Bit 0 of the item flags means read-only and bits 1 and 2 hold the value kind, so 2 is binary
  // and 5 is a read-only locator. The explicit length 5 keeps the zero byte inside the cover
  // value. The tag's own flag 1 is what sets readOnly on the layout.
  const Bytes tag = ape_tag_bytes(
      {item_record("Title", "Song"), item_record("Cover Art (Front)", std::string("d\0img", 5), 2),
       item_record("Link", "http://x", 5)},
      true, 1);
  auto layout = locate(with(with(audio, tag), id3v1_trailer()));
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_EQ(layout->apeOffset, audio.size());
  EXPECT_EQ(layout->apeSize, tag.size());
  EXPECT_EQ(layout->nativeAudioEnd, audio.size());
  EXPECT_TRUE(layout->nativeAudioEndKnown);
  EXPECT_TRUE(layout->secondaryId3v1Present);
  EXPECT_TRUE(layout->readOnly);
  ASSERT_EQ(layout->items.size(), 3u);
  EXPECT_EQ(layout->items[0], testing::text_item("Title", "Song"));
  EXPECT_EQ(layout->items[1].value.kind, ApeValueKind::kBinary);
  EXPECT_EQ(layout->items[2], testing::locator_item("Link", "http://x", true));
}

TEST(TakLocator, FooterOnlyTag) {
  const Bytes audio = tak_with_audio(100);
  // Without a header, bit 31 of the footer flags stays clear, and the tag starts at its first
  // item, not 32 bytes before it.
  const Bytes tag = ape_tag_bytes({item_record("Title", "Song")}, false);
  auto layout = locate(with(audio, tag));
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_EQ(layout->apeOffset, audio.size());
  EXPECT_EQ(layout->apeSize, tag.size());
}

TEST(TakLocator, TrailerMarkerInsideKnownAudioIsAudio) {
  // The last frame ends at the stream's end, over bytes that read "TAG".
  Bytes bytes = tak_stream({stream_info_block(), last_frame_block(0, 200), end_block()}, 200);
  // An ID3v1 trailer would start 128 bytes before the end. Here that is audio byte 72 of 200,
  // which the last frame already claims.
  const std::size_t marker = bytes.size() - 128;
  bytes[marker] = 'T';
  bytes[marker + 1] = 'A';
  bytes[marker + 2] = 'G';
  auto layout = locate(bytes);
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_FALSE(layout->secondaryId3v1Present);
  EXPECT_EQ(layout->apeOffset, bytes.size());
}

TEST(TakLocator, SkipsUncheckedBlockTypes) {
  // The bodies of types 5 and 100 carry no CRC, so this passes only if the walk steps over them by
  // length, both before and after the stream information.
  const Bytes bytes = tak_stream(
      {raw_block(5, Bytes{1, 2, 3}), stream_info_block(), raw_block(100, Bytes(7, 9)), end_block()},
      30);
  EXPECT_TRUE(locate(bytes).ok());
}

struct LocatorCase {
  const char* name;
  Bytes bytes;
  const char* message;
};

Bytes big_endian_crc_info() {
  Bytes block = stream_info_block();
  // The CRC fills the last three bytes, low byte first. Swapping the outer two gives the
  // big-endian order and leaves the content as it was.
  std::swap(block[block.size() - 1], block[block.size() - 3]);
  return tak_stream({block, end_block()}, 20);
}

Bytes tag_after(const Bytes& tag) { return with(tak_with_audio(100), tag); }

// The footer comes from the caller, so its size and count need not agree with the 15-byte record
// in front of it.
Bytes tag_with_footer(const Bytes& footer) {
  return with(with(tak_with_audio(100), item_record("Title", "A")), footer);
}

TEST(TakLocator, RefusedStreams) {
  Bytes mismatch_header = ape_tag_bytes({item_record("Title", "A")});
  // Offset 16 follows 8 bytes of magic, 4 of version and 4 of tag size. The footer keeps its count
  // of 1, so the two frames disagree.
  mismatch_header[16] = 2;  // the header's item count
  // The zero byte sits between the end of the last frame and the tag, so the tag no longer starts
  // where the audio ends.
  Bytes stray = tak_with_audio(100);
  stray.push_back(0);
  append(stray, ape_tag_bytes({item_record("Title", "A")}));
  Bytes extra_records;
  append(extra_records, item_record("Title", "A"));
  append(extra_records, item_record("Album", "B"));
  // Two 15-byte records make the tag size 30 + 32 = 62, but the count says 1, which leaves the
  // second record over after the counted items.
  append(extra_records, ape_frame(static_cast<std::uint32_t>(extra_records.size() + 32), 1, 0));

  // Sizes in the names include the CRC: 9 bytes of content make the 12-byte stream information,
  // and 7 or 9 make last frames of 10 or 12 bytes around the accepted 11. The last frame past the
  // end claims 10 + 11 = 21 of 20 audio bytes.
  const std::vector<LocatorCase> cases = {
      {"11 bytes", Bytes{'t', 'B', 'a', 'K', 0, 0, 0, 0, 0, 0, 0}, MSG_TAK_INVALID},
      {"wrong magic", with(Bytes{'f', 'L', 'a', 'C'}, Bytes(40, 0)), MSG_TAK_INVALID},
      {"no stream information", tak_stream({end_block()}, 20), MSG_TAK_MISSING},
      {"no audio", tak_stream({stream_info_block(), end_block()}, 0), MSG_TAK_MISSING},
      {"nonempty end block", tak_stream({stream_info_block(), raw_block(0, Bytes(2, 0))}, 20),
       MSG_TAK_NONEMPTY_END},
      {"truncated header", with(with(Bytes{'t', 'B', 'a', 'K'}, stream_info_block()), Bytes{1, 2}),
       MSG_TAK_TRUNCATED_BLOCK},
      {"body past the end", tak_stream({raw_block(5, Bytes(4, 0)), Bytes{5, 0xFF, 0, 0}}, 20),
       MSG_TAK_BOUNDS},
      {"big-endian CRC", big_endian_crc_info(), MSG_TAK_CRC},
      {"CRC block of 2 bytes", tak_stream({raw_block(2, Bytes{1, 2}), end_block()}, 20),
       MSG_TAK_CRC},
      {"two stream infos", tak_stream({stream_info_block(), stream_info_block(), end_block()}, 20),
       MSG_TAK_STREAM_INFO},
      {"12-byte stream info", tak_stream({stream_info_block(9), end_block()}, 20),
       MSG_TAK_STREAM_INFO},
      {"last frame of 10 bytes",
       tak_stream({stream_info_block(), crc_block(7, Bytes(7, 1)), end_block()}, 20),
       MSG_TAK_LAST_FRAME},
      {"last frame of 12 bytes",
       tak_stream({stream_info_block(), crc_block(7, Bytes(9, 1)), end_block()}, 20),
       MSG_TAK_LAST_FRAME},
      {"two last frames",
       tak_stream(
           {stream_info_block(), last_frame_block(0, 5), last_frame_block(0, 5), end_block()}, 20),
       MSG_TAK_LAST_FRAME},
      {"empty last frame",
       tak_stream({stream_info_block(), last_frame_block(0, 0), end_block()}, 20),
       MSG_TAK_EMPTY_LAST_FRAME},
      {"last frame past the end",
       tak_stream({stream_info_block(), last_frame_block(10, 11), end_block()}, 20),
       MSG_TAK_LAST_FRAME_PAST_END},
      {"stray byte before the tag", stray, MSG_TAK_BOUNDARY},
      {"footer version 1000", tag_with_footer(ape_frame(50, 1, 0, 1000)), MSG_APE_FOOTER},
      {"tag size over 16 MiB", tag_with_footer(ape_frame(16 * 1024 * 1024 + 1, 1, 0)),
       MSG_APE_FOOTER},
      {"tag size below 32", tag_with_footer(ape_frame(31, 1, 0)), MSG_APE_FOOTER},
      {"tag size beyond the start", tag_with_footer(ape_frame(100000, 1, 0)), MSG_APE_FOOTER},
      {"65,537 items", tag_with_footer(ape_frame(50, 65537, 0)), MSG_APE_FOOTER},
      {"flags bit 29", tag_with_footer(ape_frame(50, 1, 0x20000000)), MSG_APE_FOOTER},
      {"reserved bytes", tag_with_footer(ape_frame(50, 1, 0, 2000, 1)), MSG_APE_FOOTER},
      {"header announced, none there",
       tag_after(with(item_record("Title", "A"), ape_frame(50, 1, 0x80000000))),
       MSG_APE_HEADER_MISMATCH},
      {"header count differs", tag_after(mismatch_header), MSG_APE_HEADER_MISMATCH},
      {"truncated item", tag_after(ape_tag_bytes({Bytes{1, 0, 0}}, false)), MSG_APE_TRUNCATED_ITEM},
      {"item flags 8", tag_after(ape_tag_bytes({item_record("Title", "A", 8)})),
       MSG_APE_ITEM_FLAGS},
      {"value kind 3", tag_after(ape_tag_bytes({item_record("Title", "A", 6)})),
       MSG_APE_ITEM_FLAGS},
      {"key without terminator",
       tag_after(ape_tag_bytes({Bytes{0, 0, 0, 0, 0, 0, 0, 0, 'A', 'B'}})), MSG_APE_KEY_TERMINATOR},
      {"no key byte", tag_after(ape_tag_bytes({Bytes{0, 0, 0, 0, 0, 0, 0, 0}})),
       MSG_APE_KEY_TERMINATOR},
      {"one-byte key", tag_after(ape_tag_bytes({item_record("T", "A")})), MSG_APE_KEY_LENGTH},
      {"key not UTF-8", tag_after(ape_tag_bytes({item_record("\xC3(", "A")})), MSG_APE_KEY},
      {"keys differing in case",
       tag_after(ape_tag_bytes({item_record("Title", "A"), item_record("TITLE", "B")})),
       MSG_APE_AMBIGUOUS_ITEM},
      {"value past the area", tag_after(ape_tag_bytes({[] {
         Bytes r = item_record("Title", "A");
         // Byte 0 is the low byte of the value size. The value starts at byte 14 of this 15-byte
         // record, so a size of 9 would end at 23.
         r[0] = 9;
         return r;
       }()})),
       MSG_APE_AMBIGUOUS_ITEM},
      {"text not UTF-8", tag_after(ape_tag_bytes({item_record("Title", "\xFF")})), MSG_APE_UTF8},
      {"locator not UTF-8", tag_after(ape_tag_bytes({item_record("Link", "\xFF", 4)})),
       MSG_APE_LOCATOR},
      {"forbidden key", tag_after(ape_tag_bytes({item_record("oggs", "A")})),
       "key 'oggs' is illegal"},
      {"control character in key", tag_after(ape_tag_bytes({item_record("Ti\ttle", "A")})),
       "item key contains invalid characters"},
      {"count below the records", tag_after(extra_records), MSG_APE_TRAILING_BYTES},
  };
  for (const LocatorCase& c : cases) {
    auto layout = locate(c.bytes);
    ASSERT_FALSE(layout.ok()) << c.name;
    EXPECT_EQ(layout.error(), c.message) << c.name;
  }
}

TEST(TakLocator, LengthBounds) {
  // Sparse 4 GiB streams: the walk reads only the metadata and the tail.
  Bytes head = tak_stream({stream_info_block(), end_block()}, 10);
  // The limit is inclusive: exactly 4 GiB is accepted and one byte more is refused.
  for (const auto& [length, ok] : std::vector<std::pair<std::uint64_t, bool>>{
           {std::uint64_t{1} << 32, true}, {(std::uint64_t{1} << 32) + 1, false}}) {
    MemoryStream host(head, false);
    host.resize(length);
    auto layout = locate_tak_ape_tag(host.stream());
    EXPECT_EQ(layout.ok(), ok) << length;
    if (!ok) {
      EXPECT_EQ(layout.error(), MSG_TAK_INVALID);
    }
  }
}

TEST(TakLocator, StreamFaultsAreErrors) {
  const Bytes bytes =
      with(with(tak_with_audio(100), ape_tag_bytes({item_record("Title", "A")})), id3v1_trailer());
  MemoryStream probe(bytes, false);
  ASSERT_TRUE(locate_tak_ape_tag(probe.stream()).ok());
  // The locator makes the same calls for the same bytes, so each index below this count hits one
  // known call of the good run.
  const std::size_t calls = probe.calls().size();
  using media::testing::FaultKind;
  for (FaultKind kind : {FaultKind::Fail, FaultKind::Cancel, FaultKind::OverCount,
                         FaultKind::Refuse, FaultKind::Short}) {
    for (std::size_t at = 0; at < calls; ++at) {
      MemoryStream host(bytes, false);
      host.inject(media::testing::make_fault(at, kind, 1));
      auto layout = locate_tak_ape_tag(host.stream());
      // A short read is refilled; every other fault must surface.
      if (kind == FaultKind::Short) {
        EXPECT_TRUE(layout.ok()) << at;
      } else if (kind == FaultKind::Fail || kind == FaultKind::Cancel ||
                 host.fired()[0].op == media::CallerStreamOp::Read) {
        // Failing and cancelled calls must surface at whatever operation they hit. Over-counting
        // and refusing are judged only when the fault landed on a read.
        EXPECT_FALSE(layout.ok()) << static_cast<int>(kind) << " at " << at;
      }
    }
  }
}

TEST(TakReportFields, SetsFormatInPlaceAndAppendsLayout) {
  platform::JsonObject object;
  object.set("ok", Json(true));
  object.set("format", Json("Ape"));
  object.set("warnings", Json::array());
  TakLayout layout;
  layout.apeOffset = 120;
  layout.apeSize = 64;
  // The format key already exists, so it keeps its second place and only its value changes; the
  // layout keys follow at the end. While the native end is unknown, it is reported as null and not
  // as 0.
  ApeReport report = add_tak_report_fields(Json(std::move(object)), layout);
  EXPECT_EQ(platform::to_compact_json(report),
            R"({"ok":true,"format":"Tak","warnings":[],"apeOffset":120,"apeSize":64,)"
            R"("nativeAudioEnd":null,"secondaryId3v1Present":false})");
  layout.nativeAudioEndKnown = true;
  layout.nativeAudioEnd = 120;
  layout.secondaryId3v1Present = true;
  // Feeding the finished report back in must overwrite the four layout keys where they stand,
  // without adding them a second time.
  report = add_tak_report_fields(std::move(report), layout);
  EXPECT_EQ(platform::to_compact_json(report),
            R"({"ok":true,"format":"Tak","warnings":[],"apeOffset":120,"apeSize":64,)"
            R"("nativeAudioEnd":120,"secondaryId3v1Present":true})");
}

}  // namespace
}  // namespace kesu::containers
