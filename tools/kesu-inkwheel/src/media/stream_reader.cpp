/*
 * Builds loops and position queries on two virtual calls, read and seek, which a subclass
 * supplies: one here forwards to the caller's stream, another clips reads to a byte budget. The
 * looping reads advance by the count each call delivers, so short reads are normal, and take a
 * delivered 0 as the end. The length queries move the stream's position to find its end and then
 * restore it, so a seek that fails in between can leave it elsewhere.
 */
#include "media/stream_reader.hpp"

#include <algorithm>
#include <cstring>

#include "text.hpp"

namespace kesu::media {

using platform::fail;

namespace {

// With full deliveries the requests run 8, 8, 16, 32 KiB and so on, doubling until the 1 MiB cap.
constexpr std::size_t MIN_READ_TO_END_CHUNK = 8 * 1024;
constexpr std::size_t MAX_READ_TO_END_CHUNK = 1024 * 1024;

}  // namespace

Result<std::size_t> ByteReader::read_vectored(std::span<const std::span<std::uint8_t>> buffers) {
  for (const std::span<std::uint8_t> buffer : buffers) {
    if (!buffer.empty()) return read(buffer);
  }
  return read({});
}

Result<std::size_t> ByteReader::read_to_end(std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  while (true) {
    const std::size_t chunk =
        std::clamp(out.size() - start, MIN_READ_TO_END_CHUNK, MAX_READ_TO_END_CHUNK);
    const std::size_t end = out.size();
    out.resize(end + chunk);
    // The span is taken after the resize, which may have moved the vector's storage.
    Result<std::size_t> delivered = read(std::span(out).subspan(end, chunk));
    if (!delivered.ok()) {
      out.resize(end);
      return std::move(delivered).take_error();
    }
    out.resize(end + *delivered);
    if (*delivered == 0) return out.size() - start;
  }
}

Result<std::size_t> ByteReader::read_to_text(std::string& out) {
  // Collects apart from `out`, so invalid text leaves it untouched. Valid bytes read before a
  // failure are still appended; if the failure cut a character in half, none are, and the read's
  // error is returned.
  std::vector<std::uint8_t> bytes;
  Result<std::size_t> appended = read_to_end(bytes);
  if (!platform::is_valid_utf8(platform::as_text(bytes))) {
    if (!appended.ok()) return appended;
    return fail(MSG_INVALID_UTF8_STREAM);
  }
  out.append(platform::as_text(bytes));
  return appended;
}

Result<void> ByteReader::read_exact(std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    KESU_ASSIGN_OR_RETURN(const std::size_t delivered, read(buffer));
    if (delivered == 0) return fail(MSG_FILL_BUFFER);
    buffer = buffer.subspan(delivered);
  }
  return {};
}

Result<void> ByteReader::read_into_cursor(ReadCursor& cursor) {
  if (cursor.initialized_ < cursor.capacity()) {
    std::memset(cursor.buffer_.data() + cursor.initialized_, 0,
                cursor.capacity() - cursor.initialized_);
    // The whole capacity now counts as initialised, so later calls on this cursor skip the fill.
    cursor.initialized_ = cursor.capacity();
  }
  KESU_ASSIGN_OR_RETURN(const std::size_t delivered, read(cursor.buffer_.subspan(cursor.filled_)));
  cursor.filled_ += delivered;
  return {};
}

Result<void> ByteReader::read_exact_into_cursor(ReadCursor& cursor) {
  while (cursor.filled() < cursor.capacity()) {
    // A cursor read reports no count, so an unchanged fill level is the sign of a read that
    // delivered 0.
    const std::size_t before = cursor.filled();
    KESU_RETURN_IF_ERROR(read_into_cursor(cursor));
    if (cursor.filled() == before) return fail(MSG_FILL_BUFFER);
  }
  return {};
}

Result<void> SeekableReader::rewind() {
  KESU_RETURN_IF_ERROR(seek(SeekFrom::from_start(0)));
  return {};
}

Result<std::uint64_t> SeekableReader::length() {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t old_position, seek(SeekFrom::from_current(0)));
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, seek(SeekFrom::from_end(0)));
  if (old_position != length) KESU_RETURN_IF_ERROR(seek(SeekFrom::from_start(old_position)));
  return length;
}

Result<std::uint64_t> SeekableReader::length_seeking_back() {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t old_position, seek(SeekFrom::from_current(0)));
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, seek(SeekFrom::from_end(0)));
  KESU_RETURN_IF_ERROR(seek(SeekFrom::from_start(old_position)));
  return length;
}

Result<std::uint64_t> SeekableReader::position() { return seek(SeekFrom::from_current(0)); }

Result<void> SeekableReader::seek_relative(std::int64_t displacement) {
  KESU_RETURN_IF_ERROR(seek(SeekFrom::from_current(displacement)));
  return {};
}

Result<std::size_t> CallerStreamReader::read(std::span<std::uint8_t> buffer) {
  return read_caller_stream(stream_, buffer);
}

Result<std::uint64_t> CallerStreamReader::seek(SeekFrom target) {
  return seek_caller_stream(stream_, target);
}

Result<std::size_t> LimitedReader::read(std::span<std::uint8_t> buffer) {
  if (remaining_ == 0) return std::size_t{0};
  const std::size_t wanted =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
  KESU_ASSIGN_OR_RETURN(const std::size_t delivered, inner_.read(buffer.first(wanted)));
  // With 10 bytes left, a buffer of 8 filled whole leaves 2, and the next read asks for at most 2.
  // A failed read takes nothing off.
  remaining_ -= delivered;
  return delivered;
}

}  // namespace kesu::media
