// TAK streams: the metadata-block walk that finds where the audio ends, the
// strict APEv2 tag behind it (before an optional ID3v1 trailer), and the
// layout members added to the APEv2 report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "containers/ape/ape_report.hpp"
#include "media/ape_items.hpp"
#include "media/caller_stream.hpp"
#include "result.hpp"

namespace kesu::containers {

// Where the tag and the audio of a TAK stream lie, with the tag's items.
struct TakLayout {
  std::vector<ApeItem> items;
  bool readOnly = false;
  // The tag's first byte; without a tag, the end of the audio region.
  std::uint64_t apeOffset = 0;
  std::uint64_t apeSize = 0;
  // Audio start + last-frame position + size; the audio start without a
  // last-frame block.
  std::uint64_t nativeAudioEnd = 0;
  bool nativeAudioEndKnown = false;
  bool secondaryId3v1Present = false;
  // Why the tag must not be written (read_ape_tag_before); empty when it may.
  std::string read_only_reason;
};

inline constexpr char MSG_TAK_INVALID[] = "Invalid TAK stream";
inline constexpr char MSG_TAK_TRUNCATED_BLOCK[] = "Truncated TAK metadata block";
inline constexpr char MSG_TAK_NONEMPTY_END[] = "Nonempty TAK end block";
inline constexpr char MSG_TAK_BOUNDS[] = "TAK metadata bounds exceeded";
inline constexpr char MSG_TAK_CRC[] = "TAK metadata CRC mismatch";
inline constexpr char MSG_TAK_STREAM_INFO[] = "Ambiguous TAK stream information";
inline constexpr char MSG_TAK_LAST_FRAME[] = "Invalid TAK last-frame location";
inline constexpr char MSG_TAK_EMPTY_LAST_FRAME[] = "Empty TAK last frame";
inline constexpr char MSG_TAK_MISSING[] = "Missing TAK stream metadata/audio";
inline constexpr char MSG_TAK_LAST_FRAME_PAST_END[] = "TAK last frame exceeds stream";
inline constexpr char MSG_TAK_BOUNDARY[] = "TAK audio/tag boundary mismatch";

// The OpenPGP CRC-24 (polynomial 0x864CFB, initial value 0xB704CE, MSB first).
std::uint32_t tak_crc24(ByteSpan bytes);

// Exactly `length` bytes at `offset`, as read_stream_span ("TAK metadata
// exceeds 16 MiB" above 16 MiB, before any call).
Result<Bytes> read_tak_span(const media::CallerStream& stream, std::uint64_t offset,
                            std::uint64_t length);

// Walks the stream (length 12 to 4 GiB, "tBaK", at most 65,536 blocks and
// 16 MiB of metadata, CRCs of block types 1-4, 6 and 7, one stream
// information block, at most one last-frame block) and reads the APEv2 tag
// at the end of the audio region, which must start where the audio ends. The
// region ends before an ID3v1 trailer, which is no trailer when a valid
// APEv2 footer ends the stream or the known audio reaches over it, and
// before the Lyrics3 blocks in front of that end (read_ape_tag_before: blocks
// that do not check out make the tags read only, and the tag is then taken
// to start at the known audio end). Reads only. Messages:
// MSG_TAK_*, the APEv2 reader's, the stream's.
Result<TakLayout> locate_tak_ape_tag(const media::CallerStream& stream);

// Sets "format" to "Tak" (in place when present), then "apeOffset",
// "apeSize", "nativeAudioEnd" (null when unknown) and
// "secondaryId3v1Present", appended when absent.
ApeReport add_tak_report_fields(ApeReport report, const TakLayout& layout);

}  // namespace kesu::containers
