// The reader interface through which the audio-metadata package probes and
// reads a caller stream, and the package's length-limited reader over it.
// Every slot is built on one read primitive (and one seek primitive for a
// seekable reader), so what reaches the host's callback is exactly the
// primitive calls each slot describes: no buffer, no read-ahead, no cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "media/caller_stream.hpp"
#include "result.hpp"

namespace kesu::media {

inline constexpr char MSG_INVALID_UTF8_STREAM[] = "stream did not contain valid UTF-8";

// Caller memory being filled by reads: `filled` <= `initialized` <= capacity.
// Bytes past `initialized` have never been written and are zero-filled once
// before the first read into them.
class ReadCursor {
 public:
  explicit ReadCursor(std::span<std::uint8_t> buffer, std::size_t initialized = 0)
      : buffer_(buffer), initialized_(initialized < buffer.size() ? initialized : buffer.size()) {}

  std::size_t capacity() const { return buffer_.size(); }
  std::size_t filled() const { return filled_; }
  std::size_t initialized() const { return initialized_; }
  std::span<std::uint8_t> filled_bytes() const { return buffer_.first(filled_); }

 private:
  friend class ByteReader;
  std::span<std::uint8_t> buffer_;
  std::size_t filled_ = 0;
  std::size_t initialized_ = 0;
};

// A reader: one read primitive and the slots built on it.
class ByteReader {
 public:
  virtual ~ByteReader() = default;

  // Slot 1: one read into `buffer`, also for an empty buffer. Returns the
  // bytes delivered, 0 at the end. Stream errors as read_caller_stream.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buffer) = 0;

  // Slot 2: reads into the first buffer of non-zero length, as slot 1; when
  // every buffer is empty (or there is none), one read of count 0.
  Result<std::size_t> read_vectored(std::span<const std::span<std::uint8_t>> buffers);

  // Slot 3: vectored reading is not supported (slot 2 fills one buffer).
  static constexpr bool is_read_vectored() { return false; }

  // Slot 4: reads appended to `out` until a read delivers 0. Each read asks for
  // as many bytes as were appended so far, at least 8 KiB and at most 1 MiB.
  // After a failure the bytes already appended stay in `out`. Returns the
  // number of bytes appended.
  Result<std::size_t> read_to_end(std::vector<std::uint8_t>& out);

  // Slot 5: slot 4 into `out`, whose appended bytes must be UTF-8; otherwise
  // they are removed again and the message is MSG_INVALID_UTF8_STREAM (a read
  // failure keeps its own message).
  Result<std::size_t> read_to_text(std::string& out);

  // Slot 6: reads until `buffer` is full; no read for an empty buffer.
  // Messages: those of slot 1, MSG_FILL_BUFFER.
  Result<void> read_exact(std::span<std::uint8_t> buffer);

  // Slot 7: zero-fills the cursor's never-initialised part once, then one read
  // for its whole unfilled part (also when that is empty); the delivered count
  // advances the cursor.
  Result<void> read_into_cursor(ReadCursor& cursor);

  // Slot 8: slot 7 until the cursor is full. Messages: those of slot 1,
  // MSG_FILL_BUFFER (a read delivered 0).
  Result<void> read_exact_into_cursor(ReadCursor& cursor);
};

// A reader that also seeks: one seek primitive and the slots built on it.
class SeekableReader : public ByteReader {
 public:
  // Slot 9: moves to `target`; returns the new position from the start.
  virtual Result<std::uint64_t> seek(SeekFrom target) = 0;

  // Slot 10: seek to 0 from the start.
  Result<void> rewind();
  // Slot 11: seek 0 from the current position, 0 from the end, then back to the
  // old position unless it was the end.
  Result<std::uint64_t> length();
  // The package's own length routine: as slot 11, but always seeking back.
  Result<std::uint64_t> length_seeking_back();
  // Slot 12: seek 0 from the current position.
  Result<std::uint64_t> position();
  // Slot 13: seek by `displacement` from the current position; the position is
  // not returned.
  Result<void> seek_relative(std::int64_t displacement);
};

// The caller stream as a reader: slot 1 is read_caller_stream, slot 9
// seek_caller_stream, so slot 6 matches read_exact_caller_stream and slot 11
// caller_stream_len_by_seek call for call.
class CallerStreamReader final : public SeekableReader {
 public:
  explicit CallerStreamReader(const CallerStream& stream) : stream_(stream) {}
  explicit CallerStreamReader(const CallerStream&&) = delete;

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  Result<std::uint64_t> seek(SeekFrom target) override;

 private:
  const CallerStream& stream_;
};

// At most `limit` bytes of `inner`: each read is clipped to the bytes left;
// with none left a read returns 0 without reaching `inner`. Each delivered
// count is taken off the limit.
class LimitedReader final : public ByteReader {
 public:
  LimitedReader(ByteReader& inner, std::uint64_t limit) : inner_(inner), remaining_(limit) {}

  Result<std::size_t> read(std::span<std::uint8_t> buffer) override;
  std::uint64_t remaining() const { return remaining_; }

 private:
  ByteReader& inner_;
  std::uint64_t remaining_;
};

}  // namespace kesu::media
