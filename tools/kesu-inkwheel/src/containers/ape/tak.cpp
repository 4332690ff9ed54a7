/*
 * Walks the metadata blocks of a TAK file to learn where the audio starts and, if a last-frame
 * block says so, where it ends, then finds the APEv2 tag behind it. locate_tak_ape_tag checks
 * bounds and checksums block by block, takes off an ID3v1 trailer, leaves the search to
 * read_ape_tag_before and refuses a place that contradicts the audio bounds. The resulting
 * TakLayout gives the editor its write position and add_tak_report_fields its values.
 */
#include "containers/ape/tak.hpp"

#include <cstring>

#include "containers/ape/ape_store.hpp"
#include "media/ape_tag_codec.hpp"

namespace kesu::containers {

namespace {

constexpr std::uint64_t MIN_TAK_LENGTH = 12;
constexpr std::uint64_t MAX_TAK_LENGTH = std::uint64_t{1} << 32;
constexpr std::uint64_t MAX_TAK_METADATA = 16 * 1024 * 1024;
constexpr std::size_t MAX_TAK_BLOCKS = 65536;
constexpr std::uint64_t BLOCK_HEADER_BYTES = 4;
constexpr std::uint64_t ID3V1_BYTES = 128;
constexpr std::size_t CRC_BYTES = 3;
constexpr std::size_t MIN_STREAM_INFO_BYTES = 13;
constexpr std::size_t LAST_FRAME_BYTES = 11;

constexpr std::uint8_t BLOCK_END = 0;
constexpr std::uint8_t BLOCK_STREAM_INFO = 1;
constexpr std::uint8_t BLOCK_LAST_FRAME = 7;

// Blocks of these types end in a 3-byte checksum over the rest of their body. Other types are
// stepped over unchecked.
bool has_crc(std::uint8_t type) { return (type >= 1 && type <= 4) || type == 6 || type == 7; }

// Lowest byte first: 10 27 00 in hex gives 0x2710, or 10000. The caller must make sure that at +
// width lies within the bytes and that width is at most 8.
std::uint64_t le_number(ByteSpan bytes, std::size_t at, std::size_t width) {
  std::uint64_t out = 0;
  for (std::size_t i = 0; i < width; ++i)
    out |= static_cast<std::uint64_t>(bytes[at + i]) << (8 * i);
  return out;
}

// Compares without a length test, so `bytes` must be at least as long as `text`.
bool starts_with(ByteSpan bytes, const char* text) {
  return std::memcmp(bytes.data(), text, std::strlen(text)) == 0;
}

}  // namespace

std::uint32_t tak_crc24(ByteSpan bytes) {
  std::uint32_t crc = 0xB704CE;
  for (std::uint8_t byte : bytes) {
    crc ^= static_cast<std::uint32_t>(byte) << 16;
    for (int bit = 0; bit < 8; ++bit) {
      crc <<= 1;
      // The constant has bit 24 set too, so the xor clears the bit just shifted up and the
      // register fits 24 bits again.
      if ((crc & 0x1000000) != 0) crc ^= 0x1864CFB;
    }
  }
  return crc & 0xFFFFFF;
}

Result<Bytes> read_tak_span(const media::CallerStream& stream, std::uint64_t offset,
                            std::uint64_t length) {
  return read_stream_span(stream, offset, length);
}

Result<TakLayout> locate_tak_ape_tag(const media::CallerStream& stream) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, media::caller_stream_length(stream));
  // The upper bound also keeps the offset sums further down far from 64-bit overflow.
  if (length < MIN_TAK_LENGTH || length > MAX_TAK_LENGTH) return platform::fail(MSG_TAK_INVALID);
  KESU_ASSIGN_OR_RETURN(const Bytes magic, read_tak_span(stream, 0, 4));
  if (!starts_with(magic, "tBaK")) return platform::fail(MSG_TAK_INVALID);

  TakLayout layout;
  std::uint64_t offset = 4;
  std::uint64_t metadata_total = 0;
  std::size_t blocks = 0;
  bool stream_info_seen = false;
  std::uint64_t last_frame_end = 0;
  for (;; ++blocks) {
    if (blocks == MAX_TAK_BLOCKS) return platform::fail(MSG_TAK_MISSING);
    if (offset + BLOCK_HEADER_BYTES > length) return platform::fail(MSG_TAK_TRUNCATED_BLOCK);
    KESU_ASSIGN_OR_RETURN(const Bytes header, read_tak_span(stream, offset, BLOCK_HEADER_BYTES));
    // The type is in the low seven bits; the top bit is ignored.
    const auto type = static_cast<std::uint8_t>(header[0] & 0x7F);
    const std::uint64_t size = le_number(header, 1, 3);
    if (type == BLOCK_END) {
      if (size != 0) return platform::fail(MSG_TAK_NONEMPTY_END);
      break;
    }
    metadata_total += size + BLOCK_HEADER_BYTES;
    // The header test above ensures that the subtraction cannot wrap. Both limits are checked
    // before the body is read, so a false size never leads to a huge read.
    if (size > length - offset - BLOCK_HEADER_BYTES || metadata_total > MAX_TAK_METADATA)
      return platform::fail(MSG_TAK_BOUNDS);
    KESU_ASSIGN_OR_RETURN(const Bytes body,
                          read_tak_span(stream, offset + BLOCK_HEADER_BYTES, size));
    if (has_crc(type)) {
      // The length test must come first, or a body under 3 bytes would make the subtraction wrap.
      if (body.size() < CRC_BYTES || tak_crc24(ByteSpan(body).first(body.size() - CRC_BYTES)) !=
                                         le_number(body, body.size() - CRC_BYTES, CRC_BYTES))
        return platform::fail(MSG_TAK_CRC);
    }
    if (type == BLOCK_STREAM_INFO) {
      // A second stream info block is an error, as is one that is too short.
      if (body.size() < MIN_STREAM_INFO_BYTES || stream_info_seen)
        return platform::fail(MSG_TAK_STREAM_INFO);
      stream_info_seen = true;
    }
    if (type == BLOCK_LAST_FRAME) {
      if (layout.nativeAudioEndKnown || body.size() != LAST_FRAME_BYTES)
        return platform::fail(MSG_TAK_LAST_FRAME);
      // Bytes 0 to 4 hold the last frame's position, 5 to 7 its size and 8 to 10 the checksum.
      // Position 1000000 and size 5000 give an end of 1005000, counted from the start of the
      // audio, which is not known until the walk is over.
      const std::uint64_t frame_size = le_number(body, 5, 3);
      if (frame_size == 0) return platform::fail(MSG_TAK_EMPTY_LAST_FRAME);
      last_frame_end = le_number(body, 0, 5) + frame_size;
      layout.nativeAudioEndKnown = true;
    }
    offset += BLOCK_HEADER_BYTES + size;
  }

  // The loop leaves `offset` at the end block's header, so the audio begins 4 bytes on. After a
  // single 13-byte block, the end block is at 4 + 4 + 13 = 21 and the audio at 25.
  const std::uint64_t audio_start = offset + BLOCK_HEADER_BYTES;
  if (!stream_info_seen || audio_start >= length) return platform::fail(MSG_TAK_MISSING);
  // Without a last-frame block this is only the lowest possible end; nativeAudioEndKnown tells the
  // two cases apart.
  layout.nativeAudioEnd = audio_start;
  if (layout.nativeAudioEndKnown) {
    // 40 + 24 bits past an offset below 4 GiB cannot overflow 64 bits.
    layout.nativeAudioEnd = audio_start + last_frame_end;
    if (layout.nativeAudioEnd > length) return platform::fail(MSG_TAK_LAST_FRAME_PAST_END);
  }

  std::uint64_t region_end = length;
  if (length >= ID3V1_BYTES) {
    KESU_ASSIGN_OR_RETURN(const Bytes tail,
                          read_tak_span(stream, length - ID3V1_BYTES, ID3V1_BYTES));
    // Audio bytes can look like a trailer by chance. In a file of 10000 bytes a trailer would
    // start at 9872, so a known audio end of 9900 rules it out.
    const bool audio_covers_it =
        layout.nativeAudioEndKnown && layout.nativeAudioEnd > length - ID3V1_BYTES;
    if (is_id3v1_trailer_at_end(tail, length) && !audio_covers_it) {
      layout.secondaryId3v1Present = true;
      region_end = length - ID3V1_BYTES;
    }
  }

  KESU_ASSIGN_OR_RETURN(ApeTagPlace place, read_ape_tag_before(stream, region_end));
  ApeTagSpan& span = place.span;
  // Behind damaged Lyrics3 blocks the tag was not looked for; the known
  // audio end is still where a tag begins.
  if (place.hidden && layout.nativeAudioEndKnown) span.offset = layout.nativeAudioEnd;
  // A known audio end must meet the tag's start exactly. Without a tag the offset is where one
  // would go, so stray bytes after the audio are refused too. With no known end, the tag must
  // merely not start before the audio.
  if (span.offset < audio_start ||
      (layout.nativeAudioEndKnown && layout.nativeAudioEnd != span.offset))
    return platform::fail(MSG_TAK_BOUNDARY);
  layout.read_only_reason = std::move(place.read_only_reason);
  layout.items = std::move(span.tag.items);
  layout.readOnly = span.tag.read_only;
  layout.apeOffset = span.offset;
  layout.apeSize = span.size;
  return layout;
}

// Works on its own copy and returns it, and hands back a report that is not an object unchanged.
// An unknown audio end becomes null, so that the lower bound kept in the layout is not taken for a
// real end.
ApeReport add_tak_report_fields(ApeReport report, const TakLayout& layout) {
  if (!report.is_object()) return report;
  platform::JsonObject& object = report.as_object();
  object.set("format", Json(ape_file_type_text(ApeFileType::kTak)));
  object.set("apeOffset", Json(layout.apeOffset));
  object.set("apeSize", Json(layout.apeSize));
  object.set("nativeAudioEnd",
             layout.nativeAudioEndKnown ? Json(layout.nativeAudioEnd) : Json(nullptr));
  object.set("secondaryId3v1Present", Json(layout.secondaryId3v1Present));
  return report;
}

}  // namespace kesu::containers
