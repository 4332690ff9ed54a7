/*
 * Turns the fixed 92-byte front of a DSF file into a DsfLayout, then loads the bytes from the
 * metadata pointer to the end of the file when that pointer is not 0. Inconsistent sizes, counts
 * or offsets fail the parse, while oddities that leave the offsets usable become warnings, and one
 * warning is enough to make the layout read only. The checks run in a fixed order: later
 * arithmetic relies on bounds set by earlier checks, and the order decides which message a file
 * with several faults gets.
 */
#include "containers/dsf/dsf_layout.hpp"

#include <algorithm>
#include <string_view>

#include "tags/legacy.hpp"

namespace kesu::containers {

namespace {

using platform::Bytes;
using platform::Result;

constexpr std::uint64_t BLOCK_BYTES = 4096;
// 4096 bytes of 8 one-bit samples each; parse_dsf uses the same figure for both accepted values of
// `bits`, 1 and 8.
constexpr std::uint64_t SAMPLES_PER_BLOCK = 32768;
constexpr std::uint64_t MAX_SAMPLING_FREQUENCY = 50'000'000;
// Counts from here on would overflow the round-up to whole blocks.
constexpr std::uint64_t SAMPLE_COUNT_LIMIT = ~std::uint64_t{0} - 32766;

// Little-endian read, built from the last byte down to the first: 5C 00 00 00 gives 92. There is
// no bounds check, so `at + width` must lie within `bytes`, and a width above 8 would lose the
// high bytes.
std::uint64_t le(const Bytes& bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i > 0; --i) value = (value << 8) | bytes[at + i - 1];
  return value;
}

// Reads tag.size() bytes from `at` without a bounds check; the caller makes sure they exist.
bool tag_at(const Bytes& bytes, std::size_t at, std::string_view tag) {
  return std::equal(tag.begin(), tag.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// The channel count each channel type requires; 0 matches none.
std::uint64_t channels_of_type(std::uint64_t type) {
  // Indexed by type: 4 and 5 both need four channels, and 7 needs six.
  constexpr std::uint64_t COUNTS[] = {0, 1, 2, 3, 4, 4, 5, 6};
  return type < std::size(COUNTS) ? COUNTS[type] : 0;
}

}  // namespace

Result<Bytes> read_dsf_bytes(const media::CallerStream& stream, std::uint64_t offset,
                             std::uint64_t count) {
  return media::read_caller_stream_at(stream, offset, count);
}

Result<DsfLayout> parse_dsf(const media::CallerStream& stream) {
  KESU_ASSIGN_OR_RETURN(std::uint64_t length, media::caller_stream_length(stream));
  // Must come before the header read, which needs all 92 bytes; a file of exactly 4 GiB still
  // passes.
  if (length < DSF_HEADER_BYTES || length > DSF_MAX_FILE_BYTES) return platform::fail(MSG_DSF_SIZE);
  KESU_ASSIGN_OR_RETURN(Bytes header, read_dsf_bytes(stream, 0, DSF_HEADER_BYTES));

  if (!tag_at(header, 0, "DSD ") || le(header, 4, 8) != 28 || !tag_at(header, 28, "fmt ") ||
      le(header, 32, 8) != 52 || !tag_at(header, 80, "data"))
    return platform::fail(MSG_DSF_CHUNKS);

  const std::uint64_t declared_size = le(header, 12, 8);
  const std::uint64_t pointer = le(header, 20, 8);
  const std::uint64_t version = le(header, 40, 4);
  const std::uint64_t format_id = le(header, 44, 4);
  const std::uint64_t channel_type = le(header, 48, 4);
  const std::uint64_t channels = le(header, 52, 4);
  const std::uint64_t frequency = le(header, 56, 4);
  const std::uint64_t bits = le(header, 60, 4);
  const std::uint64_t samples = le(header, 64, 8);
  const std::uint64_t block_size = le(header, 72, 4);
  const std::uint64_t reserved = le(header, 76, 4);
  const std::uint64_t data_size = le(header, 84, 8);

  if (format_id != 0 || channels < 1 || channels > 6 || (bits != 1 && bits != 8) ||
      block_size != BLOCK_BYTES || frequency < 1 || frequency > MAX_SAMPLING_FREQUENCY ||
      samples == 0)
    return platform::fail(MSG_DSF_AUDIO);
  // Written so that no sum can wrap: length is at most 4 GiB.
  if (data_size < 12 || data_size > length - DSF_DATA_CHUNK_OFFSET)
    return platform::fail(MSG_DSF_DATA_EXTENT);
  if (samples >= SAMPLE_COUNT_LIMIT) return platform::fail(MSG_DSF_SAMPLE_OVERFLOW);
  // Rounds up to whole blocks: 32769 samples need 2 blocks, so two channels need 2 * 2 * 4096 =
  // 16384 bytes and a data_size of 16396, its 12-byte chunk header included.
  const std::uint64_t blocks = (samples + SAMPLES_PER_BLOCK - 1) / SAMPLES_PER_BLOCK;
  // data_size - 12 is below 4 GiB, so a block count above it can never match.
  if (blocks > data_size || data_size - 12 != channels * blocks * BLOCK_BYTES)
    return platform::fail(MSG_DSF_PADDED_DATA);
  const std::uint64_t data_end = DSF_DATA_CHUNK_OFFSET + data_size;
  if (pointer != 0 && (pointer < data_end || length < 10 || pointer > length - 10))
    return platform::fail(MSG_DSF_POINTER);

  DsfLayout layout;
  layout.file_length = length;
  layout.metadata_offset = pointer != 0 ? pointer : data_end;
  if (declared_size != length) layout.warnings.emplace_back(WARN_DSF_SIZE);
  if (version != 1 || reserved != 0) layout.warnings.emplace_back(WARN_DSF_VERSION);
  if (channel_type > 7 || channels_of_type(channel_type) != channels)
    layout.warnings.emplace_back(WARN_DSF_CHANNEL_TYPE);
  if ((pointer == 0 && length != data_end) || (pointer != 0 && pointer != data_end))
    layout.warnings.emplace_back(WARN_DSF_UNMODELED);

  if (pointer != 0) {
    // Checked before the read, so that the pointer cannot cause more than this bound to be loaded.
    if (length - pointer > DSF_MAX_METADATA_BYTES) return platform::fail(MSG_DSF_METADATA_SIZE);
    KESU_ASSIGN_OR_RETURN(layout.metadata_bytes, read_dsf_bytes(stream, pointer, length - pointer));
    const Bytes& bytes = layout.metadata_bytes;
    if (bytes.size() < 3 || !tag_at(bytes, 0, "ID3")) return platform::fail(MSG_DSF_NOT_ID3);
    KESU_ASSIGN_OR_RETURN(std::size_t tag_size, tags::read_legacy_id3_tag_size(bytes));
    if (tag_size > bytes.size()) return platform::fail(MSG_DSF_TRUNCATED_ID3);
    layout.tag_size = tag_size;
    // Zero bytes after the tag pass as padding; a single nonzero byte makes the file read only.
    // The iterator is valid because tag_size was just checked against the size.
    if (std::any_of(bytes.begin() + static_cast<std::ptrdiff_t>(tag_size), bytes.end(),
                    [](std::uint8_t byte) { return byte != 0; }))
      layout.warnings.emplace_back(WARN_DSF_TRAILING);
  }
  // Has to stay after the last check that can add a warning.
  layout.read_only = !layout.warnings.empty();
  return layout;
}

}  // namespace kesu::containers
