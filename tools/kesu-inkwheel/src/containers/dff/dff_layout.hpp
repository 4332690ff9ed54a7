// The DSDIFF reader: a "FRM8" form of type "DSD " read from the caller stream
// into where its chunks lie, the checked audio description, the DST frame
// table, the native DIIN title and artist, the embedded ID3v2 chunk and the
// reasons (warnings) for which its metadata stays read only. It only reads;
// the writers describe their changes as DffSpan values of whole chunks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/caller_stream.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::containers {

using platform::Bytes;
using platform::ByteSpan;
using platform::Result;

// A chunk header is the 4-byte id and the 8-byte big-endian payload size.
inline constexpr std::uint64_t DFF_CHUNK_HEADER_BYTES = 12;
// The bound on a chunk list, inclusive.
inline constexpr std::size_t MAX_DFF_LIST_CHUNKS = 65536;
// The bound on the warnings that go through add_dff_warning, inclusive.
inline constexpr std::size_t MAX_DFF_WARNINGS = 128;
// The bound on any payload that is read, inclusive.
inline constexpr std::uint64_t MAX_DFF_METADATA_BYTES = 16 * 1024 * 1024;
// Stream lengths from 16 bytes to 4 GiB, inclusive.
inline constexpr std::uint64_t MIN_DFF_FILE_BYTES = 16;
inline constexpr std::uint64_t MAX_DFF_FILE_BYTES = std::uint64_t{4} * 1024 * 1024 * 1024;
// Sub-chunks that may follow the Frame Information chunk of a "DST " chunk.
inline constexpr std::uint64_t MAX_DST_SUB_CHUNKS = 2000001;
// Bounds of the audio description and the DST frame information, inclusive.
inline constexpr std::uint32_t MAX_DFF_SAMPLE_RATE = 50000000;
inline constexpr std::uint32_t MAX_DFF_CHANNELS = 64;
inline constexpr std::uint32_t MAX_DST_FRAMES = 1000000;
inline constexpr std::uint32_t DST_FRAME_RATE = 75;
// The longest native text (DITI, DIAR), inclusive.
inline constexpr std::uint32_t MAX_DFF_NATIVE_TEXT_BYTES = 65536;

// Messages of the reader (failures).
inline constexpr char MSG_DFF_FILE_SIZE[] = "DFF file size exceeds bounds";
inline constexpr char MSG_DFF_FORM[] = "Invalid DFF Form";
inline constexpr char MSG_DFF_CHUNK_EXTENT[] = "DFF chunk extent exceeds bounds";
inline constexpr char MSG_DFF_CHUNK_HEADER[] = "Invalid DFF chunk header/extent";
inline constexpr char MSG_DFF_CHUNK_COUNT[] = "DFF chunk count exceeds bounds";
inline constexpr char MSG_DFF_METADATA_SIZE[] = "DFF metadata exceeds 16 MiB";
inline constexpr char MSG_DFF_FORMAT_VERSION[] = "Invalid DFF format version";
inline constexpr char MSG_DFF_SOUND_PROPERTY[] = "Invalid DFF Sound Property";
inline constexpr char MSG_DFF_TRUNCATED_AUDIO[] = "Truncated DFF audio description";
inline constexpr char MSG_DFF_INVALID_AUDIO[] = "Invalid DFF audio description";
inline constexpr char MSG_DFF_SOUND_IDENTITY[] = "DFF sound/compression identity mismatch";
inline constexpr char MSG_DFF_DSD_LENGTH[] = "DFF interleaved DSD length mismatch";
inline constexpr char MSG_DST_FRAME_INFO[] = "DFF DST must start with one Frame Information chunk";
inline constexpr char MSG_DST_COUNT_RATE[] = "Unsupported DFF DST frame count/rate";
inline constexpr char MSG_DST_CHUNK_COUNT[] = "DFF DST chunk count exceeds bounds";
inline constexpr char MSG_DST_FRAME_BOUNDS[] = "DFF DST frame count/size exceeds bounds";
inline constexpr char MSG_DST_DUPLICATE_INFO[] = "Duplicate DFF DST Frame Information";
inline constexpr char MSG_DST_FRAME_COUNT[] = "DFF DST frame count mismatch";
inline constexpr char MSG_DFF_ID3_HEADER[] = "DFF ID3 chunk lacks an ID3 header";
inline constexpr char MSG_DFF_ID3_TRUNCATED[] = "Truncated DFF ID3";
inline constexpr char MSG_DFF_NATIVE_TRUNCATED[] = "Truncated DFF native text";

// Messages of the reader (warnings).
inline constexpr char WARN_DFF_PADDING[] = "Nonzero DFF alignment padding retained read only";
inline constexpr char WARN_DFF_FORM_SIZE[] = "DFF Form/physical size mismatch retained read only";
inline constexpr char WARN_DFF_VERSION_PLACEMENT[] =
    "Nonstandard DFF version placement retained read only";
inline constexpr char WARN_DFF_VERSION[] = "Unknown DFF version retained read only";
inline constexpr char WARN_DFF_PROPERTY_PLACEMENT[] =
    "Nonstandard DFF property placement retained read only";
inline constexpr char WARN_DST_DUPLICATE_INDEX[] = "Duplicate DFF DST indexes retained read only";
inline constexpr char WARN_DST_INDEX_MISMATCH[] =
    "DFF DST index/frame offsets mismatch retained read only";
inline constexpr char WARN_DST_INDEX_UNMODELED[] = "Unmodeled DFF DST index retained read only";
inline constexpr char WARN_DFF_DUPLICATE_NATIVE[] =
    "Duplicate DFF native containers retained read only";
inline constexpr char WARN_DFF_NATIVE_TEXT[] =
    "Nonstandard DFF native ASCII text retained read only";
inline constexpr char WARN_DFF_MULTIPLE_ID3[] =
    "Multiple DFF ID3 tags require explicit source resolution; retained read only";
inline constexpr char WARN_DFF_ID3_TRAILING[] =
    "Unmodeled DFF ID3 trailing bytes retained read only";
inline constexpr char WARN_DST_CRC_ORDER[] =
    "Unmodeled DFF DST CRC ordering/size retained read only";
inline constexpr char WARN_DST_UNKNOWN_CHUNK[] = "Unknown DFF DST local chunk retained read only";
inline constexpr char WARN_DST_CRC_INCOMPLETE[] =
    "Incomplete DFF DST CRC sequence retained read only";

// A chunk id: four bytes as stored.
using DffChunkId = std::array<char, 4>;

// One chunk: where its header starts and its payload size as stored (the
// pad byte not counted).
struct DffChunk {
  std::uint64_t chunk_offset = 0;
  std::uint64_t chunk_size = 0;
  DffChunkId chunk_id{};

  // The id as text, spaces included ("FS  ").
  std::string_view id() const { return {chunk_id.data(), chunk_id.size()}; }

  friend bool operator==(const DffChunk&, const DffChunk&) = default;
};

// One DST frame: where its data begins (the DSTF chunk's offset + 12) and its
// payload size.
struct DstFrame {
  std::uint64_t frame_offset = 0;
  std::uint64_t frame_size = 0;

  friend bool operator==(const DstFrame&, const DstFrame&) = default;
};

// The decoded native texts in the order "title", "artist"; a name is absent
// when its chunk is missing or failed to decode.
using DffNativeText = std::vector<std::pair<std::string, std::string>>;

// What parse_dff found.
struct DffLayout {
  std::vector<DffChunk> top_chunks;  // in file order
  DffChunk prop_chunk;
  std::optional<DffChunk> native_container;  // the DIIN chunk used
  DffNativeText native_text;
  std::optional<DffChunk> dst_index;  // the DSTI chunk used
  std::vector<DstFrame> dst_frames;   // empty for DSD sound data
  std::optional<DffChunk> id3_chunk;  // the ID3 chunk used
  bool id3_in_prop = false;
  Bytes id3_bytes;  // that chunk's whole payload; empty without one
  std::uint64_t file_length = 0;
  std::vector<std::string> warnings;  // in the order found
  bool read_only = false;             // exactly when warnings is not empty
};

// A change as the writers describe it: `old_length` bytes at `span_start`
// (whole chunks, pad bytes included; 0 inserts) replaced by `span_bytes`
// (zero or more complete chunks from build_dff_chunk).
struct DffSpan {
  Bytes span_bytes;
  std::uint64_t span_start = 0;
  std::uint64_t old_length = 0;
};

// The bytes a chunk takes in the file: header, payload and pad byte.
inline std::uint64_t dff_chunk_extent(std::uint64_t payload_size) {
  return DFF_CHUNK_HEADER_BYTES + payload_size + (payload_size % 2);
}

// Whether `id` names sound data: "DSD " or "DST " (the id with the 0x10 bit
// of its third byte cleared reads "DSD ").
bool is_dff_sound_id(const DffChunkId& id);

// Reads the file. Moves the stream position. Messages: the MSG_DFF_* and
// MSG_DST_* failures above, those of read_legacy_id3_tag_size and the stream's.
Result<DffLayout> parse_dff(const media::CallerStream& stream);

// The chunk bytes: id, payload length (8 bytes big-endian), payload, and one
// zero byte for an odd length. `id` must be four bytes.
Bytes build_dff_chunk(std::string_view id, ByteSpan payload);

// Exactly `count` bytes at `offset`: one seek from the start, then reads
// until they are in. Messages: the stream's.
Result<Bytes> read_dff_bytes(const media::CallerStream& stream, std::uint64_t offset,
                             std::uint64_t count);

// The `size` payload bytes of the chunk at `chunk_offset`; MSG_DFF_METADATA_SIZE
// above 16 MiB before anything is read.
Result<Bytes> read_dff_payload(const media::CallerStream& stream, std::uint64_t chunk_offset,
                               std::uint64_t size);

// The chunk whose header is at `position` in a range ending at `end`: an id of
// printable ASCII not starting with a space, a payload (and its pad byte) that
// fits. A nonzero pad byte is a warning. Messages: MSG_DFF_CHUNK_EXTENT (fewer
// than 12 bytes left), MSG_DFF_CHUNK_HEADER, the stream's.
Result<DffChunk> read_dff_chunk_header(const media::CallerStream& stream, std::uint64_t position,
                                       std::uint64_t end, std::vector<std::string>& warnings);

// The chunks that exactly fill [begin, end), at most 65,536. Messages:
// MSG_DFF_CHUNK_COUNT and those of read_dff_chunk_header.
Result<std::vector<DffChunk>> read_dff_chunk_list(const media::CallerStream& stream,
                                                  std::uint64_t begin, std::uint64_t end,
                                                  std::vector<std::string>& warnings);

// The only chunk of `chunks` with `id`; none or several give "DFF requires one
// <id> chunk" with the four id characters.
Result<DffChunk> require_one_dff_chunk(std::span<const DffChunk> chunks, std::string_view id);

// Appends `text` unless it is already listed or the list holds 128 texts.
void add_dff_warning(std::vector<std::string>& warnings, std::string_view text);

// The frames of the "DST " chunk `sound`: one Frame Information chunk (6
// bytes, 1 to 1,000,000 frames at 75 a second), then DSTF frames with DSTC
// CRCs between them. Messages: the MSG_DST_* failures, those of the chunk
// header reads and the stream's; CRC ordering and unknown chunks warn.
Result<std::vector<DstFrame>> read_dst_frames(const media::CallerStream& stream,
                                              const DffChunk& sound,
                                              std::vector<std::string>& warnings);

// A DITI or DIAR payload: a 4-byte count then exactly that many printable
// ASCII bytes (at most 65,536). Messages: MSG_DFF_NATIVE_TRUNCATED (under 4
// bytes), WARN_DFF_NATIVE_TEXT (any other fault; the reader keeps it as a
// warning).
Result<std::string> decode_dff_native_text(ByteSpan payload);

}  // namespace kesu::containers
