// The Core Audio Format reader: walks the chunks of a CAF stream, checks the
// container strictly enough that a rewrite of the Information chunk cannot
// harm the audio, and reads the Information chunk's key/value pairs. It only
// seeks and reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/caller_stream.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::containers {

using platform::Bytes;
using platform::ByteSpan;
using platform::Result;

// The four type bytes of a chunk, compared as raw bytes.
using CafChunkType = std::array<std::uint8_t, 4>;

// One chunk as walked: header offset, payload size (an open-ended Audio Data
// size already resolved to the end of the stream) and type.
struct CafChunk {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  CafChunkType type{};
};

// One Information pair without its terminators, bytes exactly as read. The key
// is never empty; the value may be.
struct CafInfoEntry {
  std::string key;
  std::string value;
  friend bool operator==(const CafInfoEntry&, const CafInfoEntry&) = default;
};

// What parse_caf returns.
struct CafLayout {
  std::optional<std::size_t> info_index;  // first Information chunk in `chunks`
  std::vector<CafChunk> chunks;           // every chunk in file order
  std::vector<CafInfoEntry> entries;      // pairs of the first Information chunk
  Bytes trailing;                         // its bytes after the last value's terminator, verbatim
  std::vector<std::string> notes;         // the first members of the report's warnings
  bool read_only = false;
  bool midi_present = false;
};

// Bounds of the reader (inclusive).
inline constexpr std::uint64_t MIN_CAF_FILE_BYTES = 68;
inline constexpr std::uint64_t MAX_CAF_FILE_BYTES = std::uint64_t{4} * 1024 * 1024 * 1024;
inline constexpr std::size_t MAX_CAF_CHUNKS = 65536;
inline constexpr std::uint64_t MAX_CAF_INFO_TOTAL_BYTES = 16 * 1024 * 1024;
inline constexpr std::uint32_t MAX_CAF_INFO_ENTRIES = 65536;
inline constexpr double MAX_CAF_SAMPLE_RATE = 768000.0;
inline constexpr std::uint32_t MAX_CAF_CHANNELS = 64;
inline constexpr std::uint64_t CAF_FILE_HEADER_BYTES = 8;
inline constexpr std::uint64_t CAF_CHUNK_HEADER_BYTES = 12;
inline constexpr std::uint64_t CAF_DESC_BYTES = 32;
inline constexpr std::uint64_t MIN_CAF_DATA_BYTES = 4;
inline constexpr std::uint64_t MIN_CAF_PAKT_BYTES = 24;

inline constexpr CafChunkType CAF_DESC = {'d', 'e', 's', 'c'};
inline constexpr CafChunkType CAF_DATA = {'d', 'a', 't', 'a'};
inline constexpr CafChunkType CAF_PAKT = {'p', 'a', 'k', 't'};
inline constexpr CafChunkType CAF_INFO = {'i', 'n', 'f', 'o'};
inline constexpr CafChunkType CAF_MIDI = {'m', 'i', 'd', 'i'};

// Failures of parse_caf.
inline constexpr char MSG_CAF_LENGTH[] = "CAF file length exceeds bounds";
inline constexpr char MSG_CAF_HEADER[] = "Unsupported CAF header/version";
inline constexpr char MSG_CAF_CHUNK_BOUNDS[] = "CAF chunk count/extent exceeds bounds";
inline constexpr char MSG_CAF_NEGATIVE_EXTENT[] = "Unsupported negative CAF chunk extent";
inline constexpr char MSG_CAF_TRUNCATED_CHUNK[] = "Truncated CAF chunk";
inline constexpr char MSG_CAF_DESC_FIRST[] = "CAF description must be first and 32 bytes";
inline constexpr char MSG_CAF_RATE_CHANNELS[] = "CAF rate/channels exceed supported bounds";
inline constexpr char MSG_CAF_AMBIGUOUS_DESC[] = "Ambiguous CAF description";
inline constexpr char MSG_CAF_ONE_DATA[] = "CAF requires exactly one Audio Data chunk";
inline constexpr char MSG_CAF_PAKT[] = "Invalid/duplicate CAF Packet Table";
inline constexpr char MSG_CAF_PAKT_COUNTS[] = "Invalid CAF Packet Table counts";
inline constexpr char MSG_CAF_INFO_TOTAL[] = "CAF Information exceeds 16 MiB";
inline constexpr char MSG_CAF_INFO_COUNT_TRUNCATED[] = "Truncated CAF Information count";
inline constexpr char MSG_CAF_INFO_BOUNDS[] = "CAF Information exceeds bounds";
inline constexpr char MSG_CAF_EMPTY_KEY[] = "Empty CAF Information key";
inline constexpr char MSG_CAF_NO_DESC[] = "Missing CAF Audio Description";
inline constexpr char MSG_CAF_NO_DATA[] = "Missing CAF Audio Data";
inline constexpr char MSG_CAF_VARIABLE_PACKETS[] = "Variable CAF packets require a Packet Table";
inline constexpr char MSG_CAF_TRUNCATED_STRING[] = "Truncated CAF string";
inline constexpr char MSG_CAF_STRING_TERMINATOR[] = "Missing CAF string terminator";

// Notes that make the metadata read only, and the two that only explain.
inline constexpr char NOTE_CAF_FILE_FLAGS[] = "Unknown CAF file flags; metadata read only";
inline constexpr char NOTE_CAF_MULTIPLE_INFO[] =
    "Multiple CAF Information chunks retained read only";
inline constexpr char NOTE_CAF_BAD_ENTRIES[] =
    "Duplicate/invalid UTF-8 CAF entries retained read only";
inline constexpr char NOTE_CAF_MIDI[] =
    "MIDI takes precedence over CAF key/tempo text; those fields are read only";
inline constexpr char NOTE_CAF_NO_PICTURE[] =
    "CAF has no standard embedded-picture field; other chunks are preserved";

// Reads and checks the whole container: length 68 bytes to 4 GiB, "caff"
// version 1, a 32-byte Audio Description first (rate finite, above 0, at most
// 768,000; 1 to 64 channels), exactly one Audio Data chunk (at least 4 bytes;
// only it may have the open-ended size), at most one Packet Table (needed for
// variable packets), at most 65,536 chunks, Information payloads of at most
// 16 MiB together with at most 65,536 pairs each. File flags, further
// Information chunks, and invalid UTF-8 or repeated keys make it read only,
// each with its note. Moves only the stream position. Messages: the MSG_CAF_*
// texts and the stream's own.
Result<CafLayout> parse_caf(const media::CallerStream& stream);

// Seeks to `offset` from the start and reads exactly `count` bytes. A failed
// seek gives MSG_STREAM_FAILED; a failed read its own stream message.
Result<Bytes> read_caf_bytes(const media::CallerStream& stream, std::uint64_t offset,
                             std::uint64_t count);

// The bytes from `cursor` up to the next zero byte; moves `cursor` past that
// byte. Messages: MSG_CAF_TRUNCATED_STRING (cursor beyond the payload),
// MSG_CAF_STRING_TERMINATOR.
Result<std::string_view> read_caf_cstring(ByteSpan payload, std::size_t& cursor);

}  // namespace kesu::containers
