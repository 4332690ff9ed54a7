// The staged span writer: the one way a native container edit reaches the
// host's stream. It puts new bytes in place of one old span, moving the rest of
// the stream when the size changes, then flushes, reads the span back and
// compares it.
#pragma once

#include <cstdint>
#include <span>

#include "media/caller_stream.hpp"
#include "result.hpp"

namespace kesu::media {

// Largest stream length accepted before and after an edit (inclusive).
inline constexpr std::uint64_t MAX_STAGED_STREAM_BYTES = std::uint64_t{4} * 1024 * 1024 * 1024;
// Largest replacement (inclusive).
inline constexpr std::uint64_t MAX_STAGED_SPAN_BYTES = 16 * 1024 * 1024;
// The tail moves in chunks of at most this size through one buffer.
inline constexpr std::uint64_t STAGED_SHIFT_CHUNK_BYTES = 1024 * 1024;

inline constexpr char MSG_STAGING_BOUNDS[] = "Replacement span exceeds staging bounds";
inline constexpr char MSG_EDITED_STREAM_TOO_LARGE[] = "Edited stream exceeds 4 GiB";
inline constexpr char MSG_STAGED_READBACK[] = "Exact staged span readback failed";
// Ends the message of a failure after which the stream may hold neither its
// old nor its new bytes: the host must not keep it.
inline constexpr char MSG_STREAM_DAMAGED_SUFFIX[] = "; the stream is damaged";

// Replaces the `old_length` bytes at `offset` by `new_bytes`. With L the
// stream length (op 3): fails with MSG_STAGING_BOUNDS unless L <= 4 GiB,
// offset <= L, old_length <= L - offset and the replacement is at most 16 MiB,
// and with MSG_EDITED_STREAM_TOO_LARGE when the edited stream would exceed
// 4 GiB. A growth checks the writable flag (MSG_READ_ONLY_STREAM), sets the new
// length, then moves the tail back to front in chunks of at most 1 MiB; a
// shrink moves it front to back, then sets the new length. Then: seek to
// `offset`, write, flush, seek again, read back and compare
// (MSG_STAGED_READBACK). Any stream error ends it with that error's message;
// nothing is rolled back. A failure after the host took any byte (the new
// length set, a moved chunk or part of the new bytes written), the flush and
// the readback included, ends with MSG_STREAM_DAMAGED_SUFFIX: until the
// readback matches, only the host's word says the new bytes are in place. On
// success the host's position is offset + size.
// `written`, when given, is set once the host has taken all the new bytes.
Result<void> replace_staged_span(const CallerStream& stream, std::uint64_t offset,
                                 std::uint64_t old_length, std::span<const std::uint8_t> new_bytes,
                                 bool* written = nullptr);

// Replaces everything from `offset` to the end of the stream by `new_end`, for
// metadata that a reader finds from the end: the bounds of
// replace_staged_span, then one write of the new end (which extends the
// stream), the new length when it shrinks, flush, and the readback of the new
// end. Nothing moves, so a failed write leaves the old end when the host took
// nothing; after the host took any byte or the new length, a failure (the
// flush and the readback included) ends with MSG_STREAM_DAMAGED_SUFFIX.
// `written` as for replace_staged_span.
Result<void> replace_stream_end(const CallerStream& stream, std::uint64_t offset,
                                std::span<const std::uint8_t> new_end, bool* written = nullptr);

// `result` of a step after an edit changed the stream and before it is whole
// again: a failure's message ends with MSG_STREAM_DAMAGED_SUFFIX.
Result<void> fail_as_damaged(Result<void> result);

// Replaces a span as replace_staged_span does, or, when the span ends the
// stream, as replace_stream_end does, so that nothing grows or moves first.
Result<void> replace_span_or_end(const CallerStream& stream, std::uint64_t offset,
                                 std::uint64_t old_length, std::span<const std::uint8_t> new_bytes,
                                 bool* written = nullptr);

}  // namespace kesu::media
