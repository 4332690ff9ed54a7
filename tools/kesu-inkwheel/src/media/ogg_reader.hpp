// The package's Ogg reader for Vorbis, Opus and Speex: walks the pages of the
// first logical stream, checking each page's capture pattern, version, CRC and
// sequence number, and reassembles the comment header packet (the second
// packet), which may span pages.
#pragma once

#include "media/content_probe.hpp"
#include "media/vorbis_comment_codec.hpp"

namespace kesu::media {

inline constexpr char MSG_OGG_CAPTURE[] = "Missing Ogg page capture pattern";
inline constexpr char MSG_OGG_VERSION[] = "Unsupported Ogg stream version";
inline constexpr char MSG_OGG_CRC[] = "Ogg page CRC mismatch";
inline constexpr char MSG_OGG_SEQUENCE[] = "Ogg page out of sequence";
inline constexpr char MSG_OGG_NO_COMMENTS[] = "Ogg stream ends before its comment header";
inline constexpr char MSG_OGG_COMMENT_HEADER[] = "Invalid Ogg comment header";
inline constexpr char MSG_OGG_PAGE_COUNT[] = "Ogg page count exceeds bounds";

// The CRC-32 of Ogg pages (polynomial 0x04C11DB7, no reflection, start 0).
std::uint32_t ogg_crc(ByteSpan bytes);

// ogg_crc of a message whose ogg_crc is `crc`, followed by `zeros` zero bytes,
// in a few dozen steps whatever the count (the CRC is linear in the message).
std::uint32_t ogg_crc_zero_extend(std::uint32_t crc, std::uint64_t zeros);

// The comment list of the Ogg stream `probed` names (Vorbis, Opus or Speex).
// A comment packet is bounded by MAX_METADATA_BYTES, the pages read before it
// end by 65,536 (of any stream). Messages: stream errors,
// the messages above, MSG_METADATA_TOO_LARGE, those of the block parser.
Result<VorbisCommentList> read_ogg_comments(SeekableReader& reader, const ProbedFile& probed);

}  // namespace kesu::media
