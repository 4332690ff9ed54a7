// The package's readers of chunked containers: WAV (RIFF, little-endian
// sizes) with its LIST/INFO chunk and its "id3 " or "ID3 " chunk, and AIFF or
// AIFC (FORM, big-endian sizes) with its text chunks (NAME, AUTH, "(c) ",
// ANNO, COMT) and its "ID3 " chunk. Tags are listed in the order their chunks
// stand; audio chunks are skipped unread.
#pragma once

#include "media/content_probe.hpp"
#include "media/generic_tag.hpp"

namespace kesu::media {

// Warns of a WAV or AIFF file cut short and refuses its edits: a chunk
// written into it would land inside the audio.
inline constexpr char MSG_CHUNK_PAST_END[] =
    "A chunk runs past the end of the stream; the tags are read only";

// the ID3v2 parser's, MSG_ARTWORK_BOUNDS. The walk ends at a chunk whose
// data runs past the end of the stream (an interrupted copy), and sets
// `cut_short` when given.
Result<std::vector<GenericTag>> read_wav_tags(SeekableReader& reader, const ProbedFile& probed,
                                              bool* cut_short = nullptr);
Result<std::vector<GenericTag>> read_aiff_tags(SeekableReader& reader, const ProbedFile& probed,
                                               bool* cut_short = nullptr);

}  // namespace kesu::media
