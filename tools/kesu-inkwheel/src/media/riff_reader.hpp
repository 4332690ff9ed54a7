// The package's readers of chunked containers: WAV (RIFF, little-endian
// sizes) with its LIST/INFO chunk and its "id3 " or "ID3 " chunk, and AIFF or
// AIFC (FORM, big-endian sizes) with its text chunks (NAME, AUTH, "(c) ",
// ANNO, COMT) and its "ID3 " chunk. Tags are listed in the order their chunks
// stand; audio chunks are skipped unread.
//
// One chunk walk serves the readers and the ID3v2 writer, so that a chunk the
// writer puts in place is where the next read looks. It reads chunk headers
// through a window of RIFF_WINDOW_BYTES filled by one exact read at a time:
// a file of many small chunks costs one host read per window, not one per
// chunk. Every read lies inside the stream's length, so a host that fails a
// call or delivers less than it holds fails the read (the caller stream's
// message) instead of ending the walk as if the tags were absent.
//
// What the walk accepts as it stands:
// - A container size of 0 or 0xFFFFFFFF, and an audio chunk ("data" in WAV,
//   "SSND" in AIFF) of size 0xFFFFFFFF, or 0 where no chunk follows, as
//   programs writing to a pipe leave them: the chunks, and that audio chunk,
//   run to the end of the stream. So does SoX's size for an unknown length
//   (0x7FFFF000 in WAV, 0x7F000008 in AIFF, rounded down to whole sample
//   frames) when it runs past the end.
// - A container size that claims more than the stream holds, when the
//   chunks end at a chunk boundary: the container ends with the stream.
// - Fewer than 8 bytes after the last chunk inside a container that the
//   stream holds whole: a stray fragment, no chunk.
// - A container size that ends before the stream does, where the walk that
//   reached that size finds a chunk behind it (a chunk id and data the
//   stream holds, or a tag chunk's header) or ends in an empty audio chunk:
//   the chunks run to the end of the stream as for an unset size, and the
//   tags are read only (`chunks_past_size`, chunks_past_size_warning).
//   Other bytes behind the size (zero padding, an ID3v1 trailer) are no
//   chunk; a last chunk that reaches over the size to the stream's end ends
//   the container there, as a pad byte left out of the size does.
// What it calls cut short (`cut_short`, MSG_CHUNK_PAST_END): a chunk whose
// data runs past the end of the stream, and a stream that ends inside a chunk
// header while the container claims more. Of a LIST (WAV) or COMT (AIFF)
// chunk cut short the items that lie wholly before the cut are read.
// What it refuses (MSG_FILL_BUFFER, as a read cut short): a container without
// a whole format chunk ("fmt " in WAV, COMM in AIFF and AIFC) among the
// chunks it walks, the 12 bytes "RIFF....WAVE" alone among them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/content_probe.hpp"
#include "media/generic_tag.hpp"

namespace kesu::media {

// Warns of a WAV or AIFF file cut short and refuses its edits: a chunk
// written into it would land inside the audio.
inline constexpr char MSG_CHUNK_PAST_END[] =
    "A chunk runs past the end of the stream; the tags are read only";
// Warns of an AIFF file whose FORM and SSND sizes a pipe left unset and
// refuses its edits: its COMM chunk's frame count is unset too, and no
// writer here models it. (A WAV gets its true sizes with the new chunk.)
inline constexpr char MSG_AIFF_SIZES_UNSET[] =
    "The AIFF chunk sizes are unset, as a program writing to a pipe leaves them; the tags are "
    "read only";

// Warns of a WAV or AIFF file with chunks past its container size and
// refuses its edits: a tag written inside the size would leave the old one
// behind it, read by some readers and not by others.
inline constexpr char MSG_CHUNKS_PAST_SIZE_BEGIN[] = "Chunks run past the ";
inline constexpr char MSG_CHUNKS_PAST_SIZE_END[] = " bytes; the tags are read only";

// The bytes of one read of the chunk walk.
inline constexpr std::size_t RIFF_WINDOW_BYTES = 64 * 1024;

// One chunk the walk passed: its id, where its 8-byte header stands, the size
// it declares and the first bytes of its data (at most 10: an ID3v2 header, a
// LIST type).
struct RiffChunk {
  std::string id;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  platform::Bytes head;

  std::uint64_t data_offset() const { return offset + 8; }
};

// The chunks of a RIFF or FORM container as the walk finds them.
struct RiffLayout {
  bool little_endian = true;
  std::uint64_t start = 0;   // "RIFF"/"FORM"
  std::uint64_t length = 0;  // of the stream
  std::uint32_t form_size = 0;
  // The container size is 0 or 0xFFFFFFFF: the chunks run to the stream's end.
  bool form_size_unset = false;
  // Where the container's chunks end in the stream: its declared end, or the
  // stream's end when that comes first or the size is unset.
  std::uint64_t end = 0;
  // Past the last chunk walked and its pad byte (beyond `end` where the last
  // chunk reaches over the container size, as when an older tool left the
  // pad byte of the last chunk out of it).
  std::uint64_t walk_end = 0;
  // The walk stopped before `end` at bytes that are no chunk id.
  bool ends_early = false;
  bool cut_short = false;
  // Whole chunks stand past the container size: the walk ran to the
  // stream's end instead (and `end` is the stream's end).
  bool chunks_past_size = false;
  // The audio chunk whose size is unset; it runs to `end` and ends the walk.
  std::optional<RiffChunk> open_audio;
  // The chunks a tag reader looks at, in file order: "ID3 "/"id3 ", and LIST
  // (WAV) or the text chunks (AIFF); last, in a stream cut short, the LIST
  // or COMT chunk it cuts.
  std::vector<RiffChunk> tag_chunks;
};

// Walks the container at `start` (from the probe) of a stream of `length`
// bytes. Messages: stream errors, MSG_FILL_BUFFER (no whole format chunk),
// MSG_WAV_CHUNK_COUNT, MSG_AIFF_CHUNK_COUNT.
Result<RiffLayout> walk_riff_chunks(SeekableReader& reader, std::uint64_t start, FileType type,
                                    std::uint64_t length);

// The warning of a layout with chunks past its container size, naming the
// size: "Chunks run past the RIFF size of 8 bytes; the tags are read only".
std::string chunks_past_size_warning(const RiffLayout& layout);

// Why the tags of the container `layout` describes must not be edited
// (chunks_past_size_warning, MSG_CHUNK_PAST_END, MSG_AIFF_SIZES_UNSET, the
// first that holds), or an empty text.
std::string riff_read_only_reason(const RiffLayout& layout);

// The tags of a WAV or AIFF file. Messages: the walk's, those of the ID3v2
// parser and MSG_ARTWORK_BOUNDS. Sets `read_only`, when given, to why the
// tags must not be edited (riff_read_only_reason), or clears it.
Result<std::vector<GenericTag>> read_wav_tags(SeekableReader& reader, const ProbedFile& probed,
                                              std::string* read_only = nullptr);
Result<std::vector<GenericTag>> read_aiff_tags(SeekableReader& reader, const ProbedFile& probed,
                                               std::string* read_only = nullptr);

}  // namespace kesu::media
