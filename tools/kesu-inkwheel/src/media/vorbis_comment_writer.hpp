// The package's Vorbis comment writer: puts a native comment list into a
// FLAC stream (VORBIS_COMMENT and PICTURE blocks) or an Ogg Vorbis, Opus or
// Speex stream (the comment packet), every byte through the caller stream.
#pragma once

#include "media/caller_stream.hpp"
#include "media/item_keys.hpp"
#include "media/vorbis_comment_codec.hpp"

namespace kesu::media {

inline constexpr char MSG_VORBIS_STREAM_NOT_FOUND[] = "Vorbis-tagged stream not found";
inline constexpr char MSG_FLAC_STREAMINFO_FIRST[] = "FLAC metadata does not begin with STREAMINFO";
inline constexpr char MSG_FLAC_BLOCK_TOO_LARGE[] = "FLAC metadata block exceeds 16 MiB";
inline constexpr char MSG_OGG_HEADER_LAYOUT[] = "Unsupported Ogg header page layout";

// Writes `list` into `stream` (writable), a file of `type` (Flac, Opus,
// Vorbis or Speex) found where the package's probe finds it.
//
// FLAC: the list's comment block (written when the list has one, comments
// or a vendor) and its pictures as PICTURE blocks replace the first comment
// block and every picture block; a second comment block stays as it is; all
// PADDING merges into one last block; every other block keeps its bytes and
// order, STREAMINFO first. When the new blocks fit the space of the old ones
// and their padding, with padding the padding rule keeps, the audio stays in
// place; otherwise it moves and the rule's fresh padding is left.
//
// Ogg: the comment packet (pictures as METADATA_BLOCK_PICTURE comments; Vorbis
// with its framing bit; Opus keeps binary data after the comments) replaces
// the old one. Vorbis and Opus packets without such data are padded with
// zeros by the padding rule, the old packet's length counting as room and
// the stream after the header pages as the data, so most edits keep the
// packet's length and the pages in place. The header packets from the
// comment packet on are paginated again (the Vorbis setup packet byte for
// byte), and when the header page count changes, every later page of the
// stream is renumbered with its CRC mended; a failure between the new header
// pages and the last renumbered page ends with MSG_STREAM_DAMAGED_SUFFIX, as
// does one of the staged span writer between its first change and its last
// new byte. Granule positions and audio stay.
//
// Only bytes that differ are written, through the staged span writer; when
// the new bytes equal the old, nothing is. Messages: stream and staged span
// errors, MSG_NOT_VORBIS_CONTAINER, MSG_VORBIS_STREAM_NOT_FOUND, the FLAC and
// Ogg readers' messages, the messages above, MSG_COMMENT_TOO_LONG,
// MSG_METADATA_TOO_LARGE (Ogg header pages past 4,096).
Result<void> write_vorbis_comment_list(const CallerStream& stream, FileType type,
                                       const VorbisCommentList& list);

}  // namespace kesu::media
