// The DSF reader: the 92-byte header ("DSD ", "fmt " and "data" chunk
// headers), the sample-count and padded-data rule, the metadata pointer and
// the trailing ID3v2 tag it points to. Only reads; the sample data is never
// read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/caller_stream.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::containers {

inline constexpr std::uint64_t DSF_HEADER_BYTES = 92;
// Where the "data" chunk starts; its size counts from here.
inline constexpr std::uint64_t DSF_DATA_CHUNK_OFFSET = 80;
// The total-size field and the metadata pointer, 16 bytes at offset 12.
inline constexpr std::uint64_t DSF_SIZE_FIELDS_OFFSET = 12;
inline constexpr std::uint64_t DSF_MAX_FILE_BYTES = std::uint64_t{1} << 32;
// A tag of 16 MiB plus its 10-byte header.
inline constexpr std::uint64_t DSF_MAX_METADATA_BYTES = 16 * 1024 * 1024 + 10;

inline constexpr char MSG_DSF_SIZE[] = "DSF size exceeds bounds";
inline constexpr char MSG_DSF_CHUNKS[] = "Invalid DSF chunk headers";
inline constexpr char MSG_DSF_AUDIO[] = "Unsupported DSF audio description";
inline constexpr char MSG_DSF_DATA_EXTENT[] = "Invalid DSF Data extent";
inline constexpr char MSG_DSF_SAMPLE_OVERFLOW[] = "DSF sample count overflow";
inline constexpr char MSG_DSF_PADDED_DATA[] = "DSF sample count and padded Data size disagree";
inline constexpr char MSG_DSF_POINTER[] = "Invalid DSF metadata pointer";
inline constexpr char MSG_DSF_METADATA_SIZE[] = "DSF metadata exceeds 16 MiB";
inline constexpr char MSG_DSF_NOT_ID3[] = "DSF metadata pointer does not reference ID3";
inline constexpr char MSG_DSF_TRUNCATED_ID3[] = "Truncated DSF ID3";

inline constexpr char WARN_DSF_SIZE[] =
    "Declared DSF size disagrees with physical file; metadata is read only";
inline constexpr char WARN_DSF_VERSION[] = "Unknown DSF version/reserved data retained read only";
inline constexpr char WARN_DSF_CHANNEL_TYPE[] =
    "Unknown/mismatched DSF channel type retained read only";
inline constexpr char WARN_DSF_UNMODELED[] =
    "Unmodeled DSF bytes outside Data/ID3 retained read only";
inline constexpr char WARN_DSF_TRAILING[] =
    "Additional/unmodeled DSF trailing metadata retained read only";

// What parse_dsf found. `metadata_offset` is the pointer, or the end of the
// data chunk (80 + data size) when the pointer is 0; `metadata_bytes` runs
// from the pointer to the end (empty without a pointer); `tag_size` is the
// tag's declared total size (0 without a tag); any warning makes it read only.
struct DsfLayout {
  platform::Bytes metadata_bytes;
  std::vector<std::string> warnings;
  std::uint64_t file_length = 0;
  std::uint64_t metadata_offset = 0;
  std::uint64_t tag_size = 0;
  bool read_only = false;
};

// Reads the DSF file in `stream`. Messages: the MSG_DSF_* above in the order
// the checks run, those of read_dsf_bytes and of read_legacy_id3_tag_size.
platform::Result<DsfLayout> parse_dsf(const media::CallerStream& stream);

// Seeks to `offset` from the start and reads exactly `count` bytes. Messages:
// the caller stream's ("Caller stream operation failed or was cancelled",
// "Invalid read count", "failed to fill whole buffer").
platform::Result<platform::Bytes> read_dsf_bytes(const media::CallerStream& stream,
                                                 std::uint64_t offset, std::uint64_t count);

}  // namespace kesu::containers
