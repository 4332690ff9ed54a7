// The host's byte stream: one C callback, its context and a writable flag.
// Every operation here is one callback call or a loop of them; the library
// keeps no position, buffer or cache, so the host's position is the only one.
// Nothing is retried and nothing is rolled back: after a failure the host's
// position is wherever its callback left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "result.hpp"
#include "text.hpp"

namespace kesu::media {

using platform::Result;

extern "C" {
// The host's stream function: (context, operation code, offset, buffer,
// length or seek origin). A negative result means failed or cancelled.
using CallerStreamCallback = std::int64_t (*)(void* context, std::int32_t operation,
                                              std::int64_t offset, std::uint8_t* buffer,
                                              std::uint64_t length_or_whence);
}

// Operation codes of the callback. Read and write pass offset 0, the buffer and
// the byte count; seek passes the target, no buffer and the origin; length and
// flush pass zeros; set length passes the new length as the offset.
enum class CallerStreamOp : std::int32_t {
  Read = 0,
  Write = 1,
  Seek = 2,
  Length = 3,
  SetLength = 4,
  Flush = 5,
};

// Seek origins as the callback receives them (not the C library's order:
// 1 is the end and 2 the current position).
enum class SeekOrigin : std::uint64_t { Start = 0, End = 1, Current = 2 };

// A seek target: an unsigned position from the start, or a signed
// displacement from the end or the current position.
struct SeekFrom {
  SeekOrigin origin = SeekOrigin::Start;
  std::uint64_t start = 0;        // with SeekOrigin::Start
  std::int64_t displacement = 0;  // with SeekOrigin::End and SeekOrigin::Current

  static SeekFrom from_start(std::uint64_t position) { return {SeekOrigin::Start, position, 0}; }
  static SeekFrom from_end(std::int64_t displacement) { return {SeekOrigin::End, 0, displacement}; }
  static SeekFrom from_current(std::int64_t displacement) {
    return {SeekOrigin::Current, 0, displacement};
  }
};

// The stream of one adapter request. Borrowed by reference everywhere, never
// kept past the request. `writable` is set exactly when an edit plan is given.
struct CallerStream {
  CallerStreamCallback callback = nullptr;
  void* context = nullptr;
  bool writable = false;
};

// Messages of the stream errors; every path that reports one uses it unchanged.
inline constexpr char MSG_STREAM_FAILED[] = "Caller stream operation failed or was cancelled";
inline constexpr char MSG_INVALID_READ_COUNT[] = "Invalid read count";
inline constexpr char MSG_INVALID_WRITE_COUNT[] = "Invalid write count";
inline constexpr char MSG_READ_ONLY_STREAM[] = "Read-only stream";
inline constexpr char MSG_FILL_BUFFER[] = "failed to fill whole buffer";
inline constexpr char MSG_WRITE_BUFFER[] = "failed to write whole buffer";
inline constexpr char MSG_NUMBER_TOO_LARGE[] = "number too large to fit in target type";

// Seek positions from the start and new lengths must fit the signed offset.
inline constexpr std::uint64_t MAX_STREAM_OFFSET = (std::uint64_t{1} << 63) - 1;

// ---- Direct operations ----

// Total length: op 3 (0, null, 0). Checks no upper bound, does not move the
// position. Message: MSG_STREAM_FAILED.
Result<std::uint64_t> caller_stream_length(const CallerStream& stream);

// Moves the host's position: op 2 (offset, null, origin), once. A position
// from the start above 2^63 - 1 fails with MSG_NUMBER_TOO_LARGE before any
// call; displacements pass unchanged. Returns the new position from the
// start. Messages: MSG_NUMBER_TOO_LARGE, MSG_STREAM_FAILED.
Result<std::uint64_t> seek_caller_stream(const CallerStream& stream, SeekFrom target);

// The host's position: op 2 (0, null, 2). Message: MSG_STREAM_FAILED.
Result<std::uint64_t> caller_stream_position(const CallerStream& stream);

// Back to the start: op 2 (0, null, 0). Message: MSG_STREAM_FAILED.
Result<void> rewind_caller_stream(const CallerStream& stream);

// One op 0 (0, buffer, count), also for a count of 0. Returns the bytes now in
// `buffer`, 0 at the end. Messages: MSG_STREAM_FAILED, MSG_INVALID_READ_COUNT.
Result<std::size_t> read_caller_stream(const CallerStream& stream, std::span<std::uint8_t> buffer);

// Fills `buffer`: op 0 for the bytes still missing, at the first missing byte,
// until full; no call for an empty buffer. Messages: MSG_STREAM_FAILED,
// MSG_INVALID_READ_COUNT, MSG_FILL_BUFFER (the host delivered 0 first).
Result<void> read_exact_caller_stream(const CallerStream& stream, std::span<std::uint8_t> buffer);

// `count` bytes from absolute `offset`: one seek from the start, then an exact
// read. The messages of seek_caller_stream and read_exact_caller_stream.
Result<platform::Bytes> read_caller_stream_at(const CallerStream& stream, std::uint64_t offset,
                                              std::uint64_t count);

// Offers every byte: op 1 for the bytes not yet taken until all are; no call
// for no bytes (also on a read-only stream). Messages: MSG_READ_ONLY_STREAM
// (before any call), MSG_STREAM_FAILED, MSG_INVALID_WRITE_COUNT,
// MSG_WRITE_BUFFER (the host took 0). `taken`, when given, counts the bytes
// the host took, also after a failure.
Result<void> write_all_caller_stream(const CallerStream& stream,
                                     std::span<const std::uint8_t> bytes,
                                     std::uint64_t* taken = nullptr);

// Resizes the stream: op 4 (length, null, 0). Messages, checked in this order:
// MSG_READ_ONLY_STREAM, MSG_NUMBER_TOO_LARGE (2^63 or more), MSG_STREAM_FAILED.
Result<void> set_caller_stream_len(const CallerStream& stream, std::uint64_t length);

// op 5 (0, null, 0); sent only by the staged span writer. Message:
// MSG_STREAM_FAILED.
Result<void> flush_caller_stream(const CallerStream& stream);

// Length by seeking: op 2 (0, null, 2), op 2 (0, null, 1), then op 2 (old
// position, null, 0) unless the old position is the length. A failure of the
// last seek leaves the host at the end. Message: MSG_STREAM_FAILED.
Result<std::uint64_t> caller_stream_len_by_seek(const CallerStream& stream);

// The same, but always seeking back, also from the end: the length routine of
// the audio-metadata package and of a MediaStream. Message: MSG_STREAM_FAILED.
Result<std::uint64_t> caller_stream_len_by_seek_back(const CallerStream& stream);

// ---- MediaStream ----

// The writable stream handed to the audio-metadata package's tag writers for
// one save: the caller stream itself, with no buffer, position or cache of its
// own, and no flush that reaches the host.
class MediaStream {
 public:
  explicit MediaStream(const CallerStream& stream) : stream_(stream) {}
  explicit MediaStream(const CallerStream&&) = delete;
  MediaStream(const MediaStream&) = delete;
  MediaStream& operator=(const MediaStream&) = delete;

  const CallerStream& caller_stream() const { return stream_; }

 private:
  const CallerStream& stream_;
};

// As read_caller_stream.
Result<std::size_t> read_media_stream(MediaStream& stream, std::span<std::uint8_t> buffer);
// As write_all_caller_stream.
Result<void> write_all_media_stream(MediaStream& stream, std::span<const std::uint8_t> bytes);
// As seek_caller_stream.
Result<std::uint64_t> seek_media_stream(MediaStream& stream, SeekFrom target);
// op 2 (0, null, 0).
Result<void> rewind_media_stream(MediaStream& stream);
// op 2 (0, null, 2).
Result<std::uint64_t> media_stream_position(MediaStream& stream);
// op 3 (0, null, 0).
Result<std::uint64_t> media_stream_length(MediaStream& stream);
// As set_caller_stream_len.
Result<void> set_media_stream_len(MediaStream& stream, std::uint64_t length);
// As caller_stream_len_by_seek_back: three seeks, also from the end.
Result<std::uint64_t> media_stream_len_by_seek(MediaStream& stream);

}  // namespace kesu::media
