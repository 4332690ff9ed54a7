// The package's readers of chunked containers: WAV (RIFF, little-endian
// sizes) with its LIST/INFO chunk and its "id3 " or "ID3 " chunk, and AIFF or
// AIFC (FORM, big-endian sizes) with its text chunks (NAME, AUTH, "(c) ",
// ANNO, COMT) and its "ID3 " chunk. Tags are listed in the order their chunks
// stand; audio chunks are skipped unread.
#pragma once

#include "media/content_probe.hpp"
#include "media/generic_tag.hpp"

namespace kesu::media {

// the ID3v2 parser's, MSG_ARTWORK_BOUNDS.
Result<std::vector<GenericTag>> read_wav_tags(SeekableReader& reader, const ProbedFile& probed);
Result<std::vector<GenericTag>> read_aiff_tags(SeekableReader& reader, const ProbedFile& probed);

}  // namespace kesu::media
