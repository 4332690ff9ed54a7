/*
 * Turns each stream request into calls of the host's callback and its signed 64-bit answer into a
 * Result. Requests that need just a number back share one helper, while reads and writes call the
 * callback directly because they must also check the returned count against the span they offered.
 * The exact read, the full write and the length by seeking are built from these single steps. The
 * only state is the host's own position, so the order of calls matters: a read or write acts
 * wherever the last operation left it. The MediaStream functions at the end unwrap the borrowed
 * stream and forward.
 */
#include "media/caller_stream.hpp"

namespace kesu::media {

using platform::fail;

namespace {

std::int64_t call(const CallerStream& stream, CallerStreamOp op, std::int64_t offset,
                  std::uint8_t* buffer, std::uint64_t length_or_whence) {
  return stream.callback(stream.context, static_cast<std::int32_t>(op), offset, buffer,
                         length_or_whence);
}

// One call whose non-negative result is an unsigned count or position.
Result<std::uint64_t> call_for_value(const CallerStream& stream, CallerStreamOp op,
                                     std::int64_t offset, std::uint64_t length_or_whence) {
  // The sign is tested before the cast: -1 converted to unsigned would otherwise pass for a
  // position of 2^64 - 1.
  const std::int64_t result = call(stream, op, offset, nullptr, length_or_whence);
  if (result < 0) return fail(MSG_STREAM_FAILED);
  return static_cast<std::uint64_t>(result);
}

Result<std::uint64_t> seek_raw(const CallerStream& stream, std::int64_t offset, SeekOrigin origin) {
  return call_for_value(stream, CallerStreamOp::Seek, offset, static_cast<std::uint64_t>(origin));
}

// With the host at 100 in a 500-byte stream, the seeks answer 100, then 500, then go back to 100,
// and 500 is returned. At position 500 the seek to the end has moved nothing, so the third call is
// made only when `always_seek_back` is set.
Result<std::uint64_t> len_by_seek(const CallerStream& stream, bool always_seek_back) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t old_position, seek_raw(stream, 0, SeekOrigin::Current));
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, seek_raw(stream, 0, SeekOrigin::End));
  if (always_seek_back || old_position != length) {
    // The host reported the old position itself, so it fits the signed offset.
    KESU_RETURN_IF_ERROR(
        seek_raw(stream, static_cast<std::int64_t>(old_position), SeekOrigin::Start));
  }
  return length;
}

}  // namespace

Result<std::uint64_t> caller_stream_length(const CallerStream& stream) {
  return call_for_value(stream, CallerStreamOp::Length, 0, 0);
}

Result<std::uint64_t> seek_caller_stream(const CallerStream& stream, SeekFrom target) {
  if (target.origin == SeekOrigin::Start) {
    // Checked before the cast, since 2^63 would turn into a negative offset.
    if (target.start > MAX_STREAM_OFFSET) return fail(MSG_NUMBER_TOO_LARGE);
    return seek_raw(stream, static_cast<std::int64_t>(target.start), SeekOrigin::Start);
  }
  return seek_raw(stream, target.displacement, target.origin);
}

Result<std::uint64_t> caller_stream_position(const CallerStream& stream) {
  return seek_raw(stream, 0, SeekOrigin::Current);
}

Result<void> rewind_caller_stream(const CallerStream& stream) {
  KESU_RETURN_IF_ERROR(seek_raw(stream, 0, SeekOrigin::Start));
  return {};
}

Result<std::size_t> read_caller_stream(const CallerStream& stream, std::span<std::uint8_t> buffer) {
  const std::int64_t result = call(stream, CallerStreamOp::Read, 0, buffer.data(), buffer.size());
  if (result < 0) return fail(MSG_STREAM_FAILED);
  // Callers advance by this count, so one above the span's size would carry `subspan` past its
  // end.
  if (static_cast<std::uint64_t>(result) > buffer.size()) return fail(MSG_INVALID_READ_COUNT);
  return static_cast<std::size_t>(result);
}

Result<void> read_exact_caller_stream(const CallerStream& stream, std::span<std::uint8_t> buffer) {
  while (!buffer.empty()) {
    KESU_ASSIGN_OR_RETURN(const std::size_t delivered, read_caller_stream(stream, buffer));
    // Short reads are normal: for 10 bytes the host may deliver 4, then 6. A count of 0 leaves the
    // span unchanged, so going on could loop forever.
    if (delivered == 0) return fail(MSG_FILL_BUFFER);
    buffer = buffer.subspan(delivered);
  }
  return {};
}

Result<platform::Bytes> read_caller_stream_at(const CallerStream& stream, std::uint64_t offset,
                                              std::uint64_t count) {
  KESU_RETURN_IF_ERROR(seek_caller_stream(stream, SeekFrom::from_start(offset)));
  // Sized in full before the read, so a stream that ends early yields an error and never a partly
  // filled result.
  platform::Bytes out(static_cast<std::size_t>(count));
  KESU_RETURN_IF_ERROR(read_exact_caller_stream(stream, out));
  return out;
}

Result<void> write_all_caller_stream(const CallerStream& stream,
                                     std::span<const std::uint8_t> bytes, std::uint64_t* taken) {
  while (!bytes.empty()) {
    if (!stream.writable) return fail(MSG_READ_ONLY_STREAM);
    // The protocol's buffer argument is not const; hosts only read from it here.
    const std::int64_t result = call(stream, CallerStreamOp::Write, 0,
                                     const_cast<std::uint8_t*>(bytes.data()), bytes.size());
    if (result < 0) return fail(MSG_STREAM_FAILED);
    // Both count checks come before `taken` and `bytes` change, so a rejected count is never
    // added.
    if (static_cast<std::uint64_t>(result) > bytes.size()) return fail(MSG_INVALID_WRITE_COUNT);
    if (result == 0) return fail(MSG_WRITE_BUFFER);
    // Added, not assigned: the caller sets the starting value and can total several writes. If the
    // host takes 6 of 10 bytes and then fails, `taken` has grown by 6.
    if (taken != nullptr) *taken += static_cast<std::uint64_t>(result);
    bytes = bytes.subspan(static_cast<std::size_t>(result));
  }
  return {};
}

Result<void> set_caller_stream_len(const CallerStream& stream, std::uint64_t length) {
  if (!stream.writable) return fail(MSG_READ_ONLY_STREAM);
  if (length > MAX_STREAM_OFFSET) return fail(MSG_NUMBER_TOO_LARGE);
  KESU_RETURN_IF_ERROR(
      call_for_value(stream, CallerStreamOp::SetLength, static_cast<std::int64_t>(length), 0));
  return {};
}

Result<void> flush_caller_stream(const CallerStream& stream) {
  KESU_RETURN_IF_ERROR(call_for_value(stream, CallerStreamOp::Flush, 0, 0));
  return {};
}

Result<std::uint64_t> caller_stream_len_by_seek(const CallerStream& stream) {
  return len_by_seek(stream, false);
}

Result<std::uint64_t> caller_stream_len_by_seek_back(const CallerStream& stream) {
  return len_by_seek(stream, true);
}

// ---- MediaStream ----

Result<std::size_t> read_media_stream(MediaStream& stream, std::span<std::uint8_t> buffer) {
  return read_caller_stream(stream.caller_stream(), buffer);
}

// No `taken` is passed on, so after a failure the caller can't learn from here how many bytes the
// host accepted.
Result<void> write_all_media_stream(MediaStream& stream, std::span<const std::uint8_t> bytes) {
  return write_all_caller_stream(stream.caller_stream(), bytes);
}

Result<std::uint64_t> seek_media_stream(MediaStream& stream, SeekFrom target) {
  return seek_caller_stream(stream.caller_stream(), target);
}

Result<void> rewind_media_stream(MediaStream& stream) {
  return rewind_caller_stream(stream.caller_stream());
}

Result<std::uint64_t> media_stream_position(MediaStream& stream) {
  return caller_stream_position(stream.caller_stream());
}

Result<std::uint64_t> media_stream_length(MediaStream& stream) {
  return caller_stream_length(stream.caller_stream());
}

Result<void> set_media_stream_len(MediaStream& stream, std::uint64_t length) {
  return set_caller_stream_len(stream.caller_stream(), length);
}

Result<std::uint64_t> media_stream_len_by_seek(MediaStream& stream) {
  return caller_stream_len_by_seek_back(stream.caller_stream());
}

}  // namespace kesu::media
