// The package's readers of chunked containers: WAV (RIFF, little-endian
// sizes) with its LIST/INFO chunk and its "id3 " or "ID3 " chunk, and AIFF or
// AIFC (FORM, big-endian sizes) with its text chunks (NAME, AUTH, "(c) ",
// ANNO, COMT) and its "ID3 " chunk. Tags are listed in the order their chunks
// stand; audio chunks are skipped unread.
#pragma once

#include "media/content_probe.hpp"
#include "media/generic_tag.hpp"

namespace kesu::media {

// Far more chunks than any writer stores: the 65,537th chunk header of the
// file, or of a LIST/INFO chunk, fails the read. A header whose id is not four
// printable ASCII characters ends the file's chunks.
inline constexpr std::size_t MAX_RIFF_CHUNKS = 65536;
inline constexpr char MSG_WAV_CHUNK_COUNT[] = "WAV chunk count exceeds bounds";
inline constexpr char MSG_AIFF_CHUNK_COUNT[] = "AIFF chunk count exceeds bounds";

// Whether the 4 bytes at `id` are four printable ASCII characters; anything
// else (zero padding, garbage after the audio) is no chunk.
bool is_riff_chunk_id(const std::uint8_t* id);

// Messages: stream errors, MSG_WAV_CHUNK_COUNT or MSG_AIFF_CHUNK_COUNT,
// MSG_METADATA_TOO_LARGE, the ID3v2 parser's, MSG_ARTWORK_BOUNDS.
Result<std::vector<GenericTag>> read_wav_tags(SeekableReader& reader, const ProbedFile& probed);
Result<std::vector<GenericTag>> read_aiff_tags(SeekableReader& reader, const ProbedFile& probed);

}  // namespace kesu::media
