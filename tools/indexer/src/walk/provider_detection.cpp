#include "walk/provider_detection.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "common/file_names.hpp"
#include "json_reader.hpp"
#include "tags/id3v2.hpp"
#include "tags/providers.hpp"
#include "text.hpp"
#include "walk/adapter_report.hpp"

namespace kesu::index {

namespace {

using platform::Json;

constexpr std::int64_t STREAM_FAILED = -1;
constexpr std::uint64_t MAX_STREAM_VALUE =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

constexpr std::int32_t OP_READ = 0;
constexpr std::int32_t OP_SEEK = 2;
constexpr std::int32_t OP_LENGTH = 3;
constexpr std::uint64_t ORIGIN_START = 0;
constexpr std::uint64_t ORIGIN_END = 1;
constexpr std::uint64_t ORIGIN_CURRENT = 2;

constexpr std::size_t FIRST_READ_BYTES = 4096;

constexpr std::size_t RIFF_HEADER_BYTES = 12;
constexpr std::size_t CHUNK_HEADER_BYTES = 8;
// Chunks walked in search of the ID3 chunk; a real WAV has a handful.
constexpr std::size_t MAX_WAV_CHUNKS = 65'536;

std::int64_t as_stream_value(std::uint64_t value) {
  return value > MAX_STREAM_VALUE ? STREAM_FAILED : static_cast<std::int64_t>(value);
}

// base + offset within 0 to the signed 64-bit maximum, or nothing.
std::optional<std::uint64_t> moved(std::uint64_t base, std::int64_t offset) {
  if (base > MAX_STREAM_VALUE) return std::nullopt;
  const auto signed_base = static_cast<std::int64_t>(base);
  if (offset > 0 && signed_base > std::numeric_limits<std::int64_t>::max() - offset)
    return std::nullopt;
  const std::int64_t target = signed_base + offset;  // cannot underflow: base >= 0
  if (target < 0) return std::nullopt;
  return static_cast<std::uint64_t>(target);
}

std::optional<std::uint64_t> file_size(const FileStream& stream) {
  if (stream.size) return stream.size;
  const auto status = stream.file->status();
  if (!status.ok()) return std::nullopt;
  return status->size;
}

// A file's first bytes as read, and whether they reached its end.
struct FileHead {
  std::span<const std::uint8_t> bytes;
  bool whole_file = false;
};

// Fills `out` with the file's bytes at `offset`: what lies inside `head` (the
// file's first bytes as read) from memory, the rest from the file. When
// `head` is the whole file, bytes past it are missing without a read.
bool read_exact_with_head(const platform::ReadOnlyFile& file, const FileHead& head,
                          std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  if (offset < head.bytes.size()) {
    done =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), head.bytes.size() - offset));
    std::memcpy(out.data(), head.bytes.data() + offset, done);
  }
  if (done == out.size()) return true;
  if (head.whole_file) return false;
  return file.read_exact_at(offset + done, out.subspan(done)).ok();
}

// `tag`: the file's bytes from `offset` on, at least the 10 of the tag
// header; `room`: the bytes the tag may take from `offset`; `head`: the
// file's first bytes, which the rest of the tag is taken from where it lies
// inside them.
ProviderVerdict id3_verdict(const platform::ReadOnlyFile& file, std::uint64_t offset,
                            platform::Bytes tag, std::uint64_t room, const FileHead& head) {
  const auto size = tags::read_id3v2_tag_size(std::span(tag).first(tags::ID3_HEADER_BYTES));
  if (!size.ok() || *size < tags::ID3_HEADER_BYTES || *size > room)
    return ProviderVerdict::undecided();
  const std::size_t have = std::min(tag.size(), *size);
  tag.resize(*size);
  if (have < tag.size() &&
      !read_exact_with_head(file, head, offset + have, std::span(tag).subspan(have)))
    return ProviderVerdict::undecided();
  const auto parsed = tags::parse_id3v2_tag(tag);
  if (!parsed.ok() || !tags::has_karaoke_provider_frame(*parsed))
    return ProviderVerdict::undecided();
  auto code = tags::read_karaoke_provider(*parsed);
  return code ? ProviderVerdict::with_code(std::move(*code)) : ProviderVerdict::none();
}

std::uint32_t little_endian_32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

struct ChunkSpan {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// Chunk headers past the first bytes come from one buffer, filled a window
// at a time: a file of many small chunks costs a read per window.
constexpr std::size_t HEADER_WINDOW_BYTES = 64 * 1024;

class HeaderWindow {
 public:
  HeaderWindow(const platform::ReadOnlyFile& file, const FileHead& head)
      : file_(file), head_(head) {}

  // The 8 bytes at `offset`, or nothing where the file ends before them.
  const std::uint8_t* header_at(std::uint64_t offset) {
    if (offset + CHUNK_HEADER_BYTES <= head_.bytes.size()) return head_.bytes.data() + offset;
    if (head_.whole_file) return nullptr;
    if (offset < start_ || offset - start_ + CHUNK_HEADER_BYTES > filled_) {
      bytes_.resize(HEADER_WINDOW_BYTES);
      // A short read ends a plain file.
      const auto got = file_.read_at(offset, bytes_);
      if (!got.ok()) return nullptr;
      start_ = offset;
      filled_ = *got;
      if (filled_ < CHUNK_HEADER_BYTES) return nullptr;
    }
    return bytes_.data() + (offset - start_);
  }

 private:
  const platform::ReadOnlyFile& file_;
  const FileHead& head_;
  platform::Bytes bytes_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

bool is_chunk_id(const std::uint8_t* header) {
  return std::all_of(header, header + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

bool is_id3_chunk(const std::uint8_t* header) {
  return std::memcmp(header, "id3 ", 4) == 0 || std::memcmp(header, "ID3 ", 4) == 0;
}

// Whether the chunk header at `header`, `room` bytes before the file's end,
// stands behind a RIFF size as the adapter's reader takes it: a chunk id
// with data inside the file, or a tag chunk's id.
bool chunk_stands(const std::uint8_t* header, std::uint64_t room) {
  if (!is_chunk_id(header)) return false;
  return little_endian_32(header + 4) <= room - CHUNK_HEADER_BYTES || is_id3_chunk(header) ||
         std::memcmp(header, "LIST", 4) == 0;
}

// The data of the first "id3 " or "ID3 " chunk of a RIFF WAVE file whose
// first bytes are `head`; chunks are walked by their headers only, to the
// RIFF size, or to the file's end where the adapter's reader walks on: an
// unset size (0, 0xFFFFFFFF), or a chunk (or an empty data chunk's bytes)
// behind the size.
std::optional<ChunkSpan> find_wav_id3_chunk(const platform::ReadOnlyFile& file,
                                            const FileHead& head) {
  const std::span<const std::uint8_t> first = head.bytes;
  if (first.size() < RIFF_HEADER_BYTES || std::memcmp(first.data(), "RIFF", 4) != 0 ||
      std::memcmp(first.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  const auto status = file.status();
  if (!status.ok()) return std::nullopt;
  const std::uint64_t file_end = status->size;
  const std::uint32_t riff_size = little_endian_32(first.data() + 4);
  const bool unset = riff_size == 0 || riff_size == 0xFFFFFFFF;
  std::uint64_t end =
      unset ? file_end : std::min<std::uint64_t>(file_end, CHUNK_HEADER_BYTES + riff_size);
  HeaderWindow window(file, head);
  std::uint64_t at = RIFF_HEADER_BYTES;
  bool empty_data = false;
  for (std::size_t n = 0; n < MAX_WAV_CHUNKS; ++n) {
    if (at + CHUNK_HEADER_BYTES > end) {
      // The walk met the RIFF size before the file's end.
      if (end == file_end || at >= file_end) return std::nullopt;
      const std::uint8_t* header =
          file_end - at >= CHUNK_HEADER_BYTES ? window.header_at(at) : nullptr;
      if (!empty_data && (header == nullptr || !chunk_stands(header, file_end - at)))
        return std::nullopt;
      end = file_end;
      if (at + CHUNK_HEADER_BYTES > end) return std::nullopt;
    }
    const std::uint8_t* header = window.header_at(at);
    if (header == nullptr) return std::nullopt;
    // An id of other bytes than printable ASCII ends the chunks, as in the
    // adapter's reader.
    if (!is_chunk_id(header)) return std::nullopt;
    const std::uint64_t size = little_endian_32(header + 4);
    if (is_id3_chunk(header))
      return ChunkSpan{at + CHUNK_HEADER_BYTES, std::min(size, file_end - at - CHUNK_HEADER_BYTES)};
    empty_data = size == 0 && std::memcmp(header, "data", 4) == 0;
    at += CHUNK_HEADER_BYTES + size + (size & 1);
  }
  return std::nullopt;
}

// The verdict of the tag in a WAV file's ID3 chunk, or nothing without one.
std::optional<ProviderVerdict> wav_chunk_verdict(const platform::ReadOnlyFile& file,
                                                 const FileHead& head) {
  const auto chunk = find_wav_id3_chunk(file, head);
  if (!chunk) return std::nullopt;
  platform::Bytes tag_head(tags::ID3_HEADER_BYTES);
  if (chunk->size < tag_head.size() || !read_exact_with_head(file, head, chunk->offset, tag_head))
    return ProviderVerdict::undecided();
  if (tag_head[0] != 'I' || tag_head[1] != 'D' || tag_head[2] != '3')
    return ProviderVerdict::undecided();
  return id3_verdict(file, chunk->offset, std::move(tag_head), chunk->size, head);
}

bool has_adapter_extension(std::string_view extension) {
  if (!platform::is_valid_utf8(extension)) return false;
  return std::any_of(ADAPTER_EXTENSIONS.begin(), ADAPTER_EXTENSIONS.end(),
                     [&](std::string_view e) { return equals_ascii_ignoring_case(extension, e); });
}

}  // namespace

MediaAdapterEntry builtin_media_adapter() { return &run_media_adapter; }

std::int64_t file_stream_callback(void* context, std::int32_t operation, std::int64_t offset,
                                  std::uint8_t* buffer, std::uint64_t length_or_whence) {
  auto* stream = static_cast<FileStream*>(context);
  if (stream == nullptr || stream->file == nullptr) return STREAM_FAILED;
  switch (operation) {
    case OP_READ: {
      if (length_or_whence == 0) return 0;
      if (buffer == nullptr) return STREAM_FAILED;
      // One read at a time: the protocol lets a read deliver fewer bytes.
      const auto want =
          static_cast<std::size_t>(std::min<std::uint64_t>(length_or_whence, 1u << 30));
      std::size_t done = 0;
      const std::span<const std::uint8_t> head = stream->head;
      if (stream->position < head.size()) {
        done = std::min<std::size_t>(want, head.size() - stream->position);
        std::memcpy(buffer, head.data() + stream->position, done);
      }
      // A head that holds the whole file answers reads past it: the end.
      const bool at_end = stream->head_is_whole_file && stream->position + done >= head.size();
      if (done < want && !at_end) {
        const auto n = stream->file->read_at(stream->position + done,
                                             std::span<std::uint8_t>(buffer + done, want - done));
        if (!n.ok()) return STREAM_FAILED;
        done += *n;
      }
      const auto next = moved(stream->position, static_cast<std::int64_t>(done));
      if (!next) return STREAM_FAILED;
      stream->position = *next;
      return static_cast<std::int64_t>(done);
    }
    case OP_SEEK: {
      std::optional<std::uint64_t> target;
      if (length_or_whence == ORIGIN_START) {
        if (offset < 0) return STREAM_FAILED;
        target = static_cast<std::uint64_t>(offset);
      } else if (length_or_whence == ORIGIN_END) {
        const auto size = file_size(*stream);
        if (!size) return STREAM_FAILED;
        target = moved(*size, offset);
      } else if (length_or_whence == ORIGIN_CURRENT) {
        target = moved(stream->position, offset);
      }
      if (!target) return STREAM_FAILED;
      stream->position = *target;
      return static_cast<std::int64_t>(*target);
    }
    case OP_LENGTH: {
      const auto size = file_size(*stream);
      if (!size) return STREAM_FAILED;
      return as_stream_value(*size);
    }
    default:
      return STREAM_FAILED;
  }
}

void adapter_result_callback(const std::uint8_t* text, std::size_t length, std::uintptr_t,
                             std::uintptr_t, void* result_slot) {
  auto* slot = static_cast<AdapterResultSlot*>(result_slot);
  if (slot == nullptr) return;
  slot->reset();
  if (text == nullptr && length != 0) return;
  auto parsed = platform::parse_json(
      std::string_view(reinterpret_cast<const char*>(text), text == nullptr ? 0 : length));
  if (parsed.ok()) *slot = std::move(parsed).value();
}

void adapter_verdict_callback(const std::uint8_t* text, std::size_t length, std::uintptr_t,
                              std::uintptr_t, void* verdict_slot) {
  auto* slot = static_cast<AdapterVerdictSlot*>(verdict_slot);
  if (slot == nullptr) return;
  if (text == nullptr && length != 0) {
    *slot = ProviderVerdict::undecided();
    return;
  }
  *slot = provider_from_report_text(
      std::string_view(reinterpret_cast<const char*>(text), text == nullptr ? 0 : length));
}

ProviderVerdict detect_track_provider(const std::string& path) {
  return detect_track_provider(path, builtin_media_adapter());
}

ProviderVerdict detect_track_provider(const std::string& path, MediaAdapterEntry adapter) {
  const auto file = platform::ReadOnlyFile::open(path, /*follow_final_link=*/false);
  if (!file.ok()) return ProviderVerdict::undecided();
  // One read usually brings the whole tag of a karaoke file along with the
  // 10-byte header, and often the whole file.
  std::array<std::uint8_t, FIRST_READ_BYTES> buffer;
  const auto got = file->read_at(0, buffer);
  if (!got.ok()) return ProviderVerdict::undecided();
  std::size_t have = *got;
  // A plain file's read comes back short only at its end.
  const bool whole_file = *got < FIRST_READ_BYTES;
  if (have < tags::ID3_HEADER_BYTES) {
    // A short first read: the rest of the header must still be there.
    if (!file->read_exact_at(have, std::span(buffer).subspan(have, tags::ID3_HEADER_BYTES - have))
             .ok())
      return ProviderVerdict::undecided();
    have = tags::ID3_HEADER_BYTES;
  }
  const FileHead head{std::span(buffer).first(have), whole_file && *got >= tags::ID3_HEADER_BYTES};
  if (buffer[0] == 'I' && buffer[1] == 'D' && buffer[2] == '3') {
    // The tag is taken from the first bytes as far as they reach.
    return id3_verdict(*file, 0,
                       platform::Bytes(buffer.begin(), buffer.begin() + tags::ID3_HEADER_BYTES),
                       std::numeric_limits<std::uint64_t>::max(), head);
  }

  const auto extension = file_extension_of(file_name_of(path));
  if (!extension || !has_adapter_extension(*extension)) return ProviderVerdict::undecided();
  if (equals_ascii_ignoring_case(*extension, "wav")) {
    if (auto verdict = wav_chunk_verdict(*file, head)) return std::move(*verdict);
  }
  if (adapter == nullptr) return ProviderVerdict::undecided();
  // The first bytes are in memory already; the file's size is read once,
  // unless they are the whole file and so tell it.
  FileStream stream{&*file, 0, head.bytes, std::nullopt, head.whole_file};
  if (head.whole_file) {
    stream.size = head.bytes.size();
  } else if (const auto status = file->status(); status.ok()) {
    stream.size = status->size;
  }
  AdapterVerdictSlot slot;
  adapter(&file_stream_callback, &stream, nullptr, 0, &adapter_verdict_callback, &slot);
  return slot.value_or(ProviderVerdict::undecided());
}

}  // namespace kesu::index
