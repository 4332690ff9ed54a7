/*
 * Bounded reads over a SeekableReader, plus the byte-order and picture-count helpers that parsers
 * build on. read_up_to and PageWindow::at accept a short result at the end of the stream, while
 * read_block_at and PageWindow::exact fail on one. PageWindow keeps its last read, so nearby
 * requests need no further seek; the spans it returns point into that buffer and last only until
 * the next call that reads.
 */
#include "media/package_input.hpp"

#include <algorithm>
#include <utility>

namespace kesu::media {

Result<platform::Bytes> read_up_to(SeekableReader& reader, std::size_t count) {
  platform::Bytes out(count);
  std::size_t filled = 0;
  while (filled < count) {
    KESU_ASSIGN_OR_RETURN(std::size_t got,
                          reader.read(std::span<std::uint8_t>(out).subspan(filled)));
    if (got == 0) break;
    filled += got;
  }
  if (filled < count) {
    // The length is asked only here, so a read that fills its buffer costs
    // no call; a host that delivers nothing before its end failed the read.
    KESU_ASSIGN_OR_RETURN(const std::uint64_t at, reader.position());
    KESU_ASSIGN_OR_RETURN(const std::uint64_t end, reader.seek(SeekFrom::from_end(0)));
    // Bytes remain after the position, so the empty read was a failure and not the end. If the
    // position lies beyond the end, it is restored; if equal, the seek to the end has already left
    // it there.
    if (at < end) return platform::fail(MSG_FILL_BUFFER);
    if (at != end) {
      KESU_RETURN_IF_ERROR(reader.seek(SeekFrom::from_start(at)));
    }
  }
  out.resize(filled);
  return out;
}

Result<platform::Bytes> read_block_at(SeekableReader& reader, std::uint64_t offset,
                                      std::uint64_t count, std::uint64_t limit) {
  if (count > limit) return platform::fail(MSG_METADATA_TOO_LARGE);
  KESU_ASSIGN_OR_RETURN(std::uint64_t at, reader.seek(SeekFrom::from_start(offset)));
  (void)at;
  platform::Bytes out(static_cast<std::size_t>(count));
  KESU_RETURN_IF_ERROR(reader.read_exact(out));
  return out;
}

Result<platform::ByteSpan> PageWindow::at(std::uint64_t at, std::size_t count) {
  // Once the end has been found, a request from start_ onward is answered with what is held,
  // however short. Otherwise the read is rounded up: at = 4000 and count = 200 give end = 8192, so
  // 4192 bytes are wanted.
  if (held(at, count) == nullptr && !(reaches_end_ && at >= start_)) {
    const std::uint64_t end = (at + count + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES;
    const auto wanted = static_cast<std::size_t>(end - at);
    KESU_ASSIGN_OR_RETURN(std::uint64_t pos, reader_.seek(SeekFrom::from_start(at)));
    (void)pos;
    KESU_ASSIGN_OR_RETURN(page_, read_up_to(reader_, wanted));
    start_ = at;
    reaches_end_ = page_.size() < wanted;
  }
  const platform::ByteSpan rest = from(at);
  return rest.first(std::min(count, rest.size()));
}

Result<platform::ByteSpan> PageWindow::exact(std::uint64_t at, std::size_t count) {
  if (const std::uint8_t* bytes = held(at, count)) return platform::ByteSpan(bytes, count);
  const std::uint64_t end = (at + count + PAGE_BYTES - 1) / PAGE_BYTES * PAGE_BYTES;
  KESU_ASSIGN_OR_RETURN(std::uint64_t pos, reader_.seek(SeekFrom::from_start(at)));
  (void)pos;
  page_.resize(static_cast<std::size_t>(end - at));
  start_ = at;
  reaches_end_ = false;
  std::size_t filled = 0;
  while (filled < count) {
    auto got = reader_.read(std::span<std::uint8_t>(page_).subspan(filled));
    if (!got.ok() || *got == 0) {
      // The buffer already has its full size, so after a failure held() would hand out bytes that
      // were never read.
      page_.clear();
      return got.ok() ? platform::fail(MSG_FILL_BUFFER) : std::move(got).take_error();
    }
    filled += *got;
  }
  // Trimmed to what arrived, since the loop may stop short of the page boundary once count bytes
  // are there.
  page_.resize(filled);
  return platform::ByteSpan(page_).first(count);
}

Result<void> PictureBudget::take(std::uint64_t bytes) {
  // Counted before the test, so a budget that has gone over stays over. Exactly 64 pictures or 16
  // MiB pass.
  ++count_;
  bytes_ += bytes;
  if (count_ > MAX_INSPECTED_PICTURES || bytes_ > MAX_INSPECTED_PICTURE_BYTES)
    return platform::fail(MSG_ARTWORK_BOUNDS);
  return {};
}

std::uint32_t read_u32_be(const std::uint8_t* p) {
  // Widened before shifting: a plain byte promotes to int, where 0x80 << 24 does not fit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

std::uint32_t read_u32_le(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
         p[0];
}

std::uint32_t read_u24_be(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

void append_u32_le(platform::Bytes& out, std::uint32_t v) {
  out.insert(out.end(),
             {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)});
}

void append_u24_be(platform::Bytes& out, std::uint32_t v) {
  // The top byte is dropped, so v must be below 2^24: 0x01020304 would be stored as 02 03 04.
  out.insert(out.end(), {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

bool is_riff_chunk_id(const std::uint8_t* id) {
  // Space is within the range, so a padded id such as "fmt " passes.
  return std::all_of(id, id + 4, [](std::uint8_t b) { return b >= 0x20 && b <= 0x7E; });
}

}  // namespace kesu::media
