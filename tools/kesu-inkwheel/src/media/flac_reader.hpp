// The package's FLAC reader: the metadata blocks after "fLaC", the first
// VORBIS_COMMENT block as the native comment list and every PICTURE block in
// file order through the package's picture insertion. Other blocks are
// skipped unread.
#pragma once

#include "media/content_probe.hpp"
#include "media/vorbis_comment_codec.hpp"

namespace kesu::media {

inline constexpr char MSG_TRUNCATED_FLAC_METADATA[] = "Truncated FLAC metadata";

// Messages: stream errors, MSG_TRUNCATED_FLAC_METADATA,
// MSG_FLAC_TOO_MANY_BLOCKS (past 65,536 blocks), those of the comment block
// and picture parsers, MSG_ARTWORK_BOUNDS.
Result<VorbisCommentList> read_flac_comments(SeekableReader& reader, const ProbedFile& probed);

}  // namespace kesu::media
