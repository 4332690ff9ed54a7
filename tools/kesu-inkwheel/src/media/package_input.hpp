// Reading helpers the package's probe and native readers share over the
// reader interface: bounded reads at an offset, so no reader allocates for a
// size it has not checked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/stream_reader.hpp"
#include "text.hpp"

namespace kesu::media {

// The bound on one metadata block, chunk or tag a reader loads: 16 MiB.
inline constexpr std::uint64_t MAX_METADATA_BYTES = 16 * 1024 * 1024;
// The bound on the pictures of one file: count and bytes together.
inline constexpr std::size_t MAX_INSPECTED_PICTURES = 64;
inline constexpr std::uint64_t MAX_INSPECTED_PICTURE_BYTES = 16 * 1024 * 1024;

inline constexpr char MSG_ARTWORK_BOUNDS[] =
    "Embedded artwork exceeds 64 pictures/16 MiB inspection bounds";
inline constexpr char MSG_METADATA_TOO_LARGE[] = "Metadata block exceeds the 16 MiB limit";

// Up to `count` bytes from the reader's position: fewer only at the end. A
// read that delivers nothing short of `count` is held against the stream's
// length (a seek to the current position, one to the end, one back): before
// the end the host refused it, which is no end of the stream. Messages: stream
// errors, MSG_FILL_BUFFER.
Result<platform::Bytes> read_up_to(SeekableReader& reader, std::size_t count);

// Exactly `count` bytes at `offset`; `count` must be at most `limit`
// (MSG_METADATA_TOO_LARGE otherwise, before any read or allocation).
// Messages: those of the seek and of read_exact.
Result<platform::Bytes> read_block_at(SeekableReader& reader, std::uint64_t offset,
                                      std::uint64_t count,
                                      std::uint64_t limit = MAX_METADATA_BYTES);

// The stream's bytes from one offset as far as the last read reached. Each
// read runs from the bytes wanted to the next 4 KiB boundary of the stream,
// so a walk over many small headers costs a read a page, not a read a
// header, and a walk from the start is served by a host's first page.
class PageWindow {
 public:
  static constexpr std::uint64_t PAGE_BYTES = 4096;

  explicit PageWindow(SeekableReader& reader) : reader_(reader) {}

  // Up to `count` (at most a page) bytes at `at`: fewer only at the stream's
  // end. Seeks and reads unless the window holds them, or the last read
  // found the end before them. Messages: those of the seek and the read.
  Result<platform::ByteSpan> at(std::uint64_t at, std::size_t count);

  // Exactly `count` (at most a page) bytes at `at`: from the window, or a
  // seek and reads toward the next page boundary that stop once they hold
  // `count` bytes, so a read fails only where an exact read of those bytes
  // would (a stream shorter than it claims, a host that delivers less).
  // Messages: those of the seek and the read, MSG_FILL_BUFFER (a read
  // delivered nothing short of `count`).
  Result<platform::ByteSpan> exact(std::uint64_t at, std::size_t count);

  // The `count` bytes at `at` when the window holds them all, else null.
  const std::uint8_t* held(std::uint64_t at, std::uint64_t count) const {
    if (at < start_ || at - start_ > page_.size() || page_.size() - (at - start_) < count)
      return nullptr;
    return page_.data() + (at - start_);
  }

  // The bytes the window holds from `at` on; empty when `at` lies outside.
  platform::ByteSpan from(std::uint64_t at) const {
    if (at < start_ || at - start_ > page_.size()) return {};
    return platform::ByteSpan(page_).subspan(static_cast<std::size_t>(at - start_));
  }

 private:
  SeekableReader& reader_;
  std::uint64_t start_ = 0;
  platform::Bytes page_;
  bool reaches_end_ = false;
};

// Counts pictures and their bytes against the inspection bounds.
class PictureBudget {
 public:
  // Takes one picture of `bytes`; MSG_ARTWORK_BOUNDS once over either bound.
  Result<void> take(std::uint64_t bytes);

 private:
  std::size_t count_ = 0;
  std::uint64_t bytes_ = 0;
};

std::uint32_t read_u32_be(const std::uint8_t* p);
std::uint32_t read_u32_le(const std::uint8_t* p);
std::uint32_t read_u24_be(const std::uint8_t* p);

// Append `v` in the byte order the writers of these formats store.
void append_u32_le(platform::Bytes& out, std::uint32_t v);
void append_u24_be(platform::Bytes& out, std::uint32_t v);

// The WAV and AIFF chunk walks: far more chunks than any writer stores; a
// walk fails at the 65,537th chunk header of the file or of a LIST/INFO chunk.
inline constexpr std::size_t MAX_RIFF_CHUNKS = 65536;
inline constexpr char MSG_WAV_CHUNK_COUNT[] = "WAV chunk count exceeds bounds";
inline constexpr char MSG_AIFF_CHUNK_COUNT[] = "AIFF chunk count exceeds bounds";

// Whether the 4 bytes at `id` are four printable ASCII characters: anything
// else (zero padding, garbage after the audio) is no chunk, and a chunk walk
// ends there.
bool is_riff_chunk_id(const std::uint8_t* id);

}  // namespace kesu::media
