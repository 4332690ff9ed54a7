// The package's FLAC reader: the metadata blocks after "fLaC", the first
// VORBIS_COMMENT block as the native comment list and every PICTURE block in
// file order through the package's picture insertion. Other blocks are
// skipped unread. Block headers, and the bodies that fit beside them, come
// from reads that end on the stream's 4 KiB boundaries, so a run of tiny
// blocks costs a read a page, not a read a block.
#pragma once

#include <cstddef>

#include "media/content_probe.hpp"
#include "media/vorbis_comment_codec.hpp"

namespace kesu::media {

// Far more metadata blocks than any encoder writes; the reader's walk and
// the writer's both stop there.
inline constexpr std::size_t MAX_FLAC_BLOCKS = 65536;

inline constexpr char MSG_TRUNCATED_FLAC_METADATA[] = "Truncated FLAC metadata";
inline constexpr char MSG_FLAC_TOO_MANY_BLOCKS[] = "FLAC metadata holds more than 65536 blocks";

// The probe has checked the STREAMINFO header after "fLaC"; a stream that
// ends inside that block, or inside any later block header, fails with
// MSG_TRUNCATED_FLAC_METADATA.
// Messages: stream errors, MSG_TRUNCATED_FLAC_METADATA,
// MSG_FLAC_TOO_MANY_BLOCKS (past 65,536 blocks), those of the comment block
// and picture parsers, MSG_ARTWORK_BOUNDS.
Result<VorbisCommentList> read_flac_comments(SeekableReader& reader, const ProbedFile& probed);

}  // namespace kesu::media
