#include "media/staged_span.hpp"

#include <algorithm>
#include <memory>
#include <vector>

namespace kesu::media {

using platform::fail;

namespace {

// Writes `bytes` where the stream stands; `changed` is set once the host took
// any of them (or claimed to).
Result<void> write_noting_change(const CallerStream& stream, std::span<const std::uint8_t> bytes,
                                 bool& changed) {
  std::uint64_t taken = 0;
  Result<void> put = write_all_caller_stream(stream, bytes, &taken);
  if (taken > 0 || put.ok() || put.error() == MSG_INVALID_WRITE_COUNT) changed = true;
  return put;
}

// One chunk of the tail: from `from` to `to`, through `buffer`.
Result<void> move_chunk(const CallerStream& stream, std::uint64_t from, std::uint64_t to,
                        std::span<std::uint8_t> buffer, bool& changed) {
  KESU_RETURN_IF_ERROR(seek_caller_stream(stream, SeekFrom::from_start(from)));
  KESU_RETURN_IF_ERROR(read_exact_caller_stream(stream, buffer));
  KESU_RETURN_IF_ERROR(seek_caller_stream(stream, SeekFrom::from_start(to)));
  return write_noting_change(stream, buffer, changed);
}

// Flushes the written bytes, then reads them back from `offset`.
Result<void> flush_and_read_back(const CallerStream& stream, std::uint64_t offset,
                                 std::span<const std::uint8_t> bytes) {
  KESU_RETURN_IF_ERROR(flush_caller_stream(stream));
  KESU_RETURN_IF_ERROR(seek_caller_stream(stream, SeekFrom::from_start(offset)));
  std::vector<std::uint8_t> readback(bytes.size());
  KESU_RETURN_IF_ERROR(read_exact_caller_stream(stream, readback));
  if (!std::ranges::equal(readback, bytes)) return fail(MSG_STAGED_READBACK);
  return {};
}

}  // namespace

Result<void> replace_staged_span(const CallerStream& stream, std::uint64_t offset,
                                 std::uint64_t old_length, std::span<const std::uint8_t> new_bytes,
                                 bool* written) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, caller_stream_length(stream));
  const std::uint64_t new_length = new_bytes.size();
  if (length > MAX_STAGED_STREAM_BYTES || offset > length || old_length > length - offset ||
      new_length > MAX_STAGED_SPAN_BYTES) {
    return fail(MSG_STAGING_BOUNDS);
  }
  const std::uint64_t edited_length = length - old_length + new_length;
  if (edited_length > MAX_STAGED_STREAM_BYTES) return fail(MSG_EDITED_STREAM_TOO_LARGE);

  const std::uint64_t tail_start = offset + old_length;
  const std::uint64_t tail_length = length - tail_start;
  // Only a size change moves the tail; the buffer is never larger than it.
  std::unique_ptr<std::uint8_t[]> shift;
  if (new_length != old_length && tail_length > 0) {
    shift = std::make_unique_for_overwrite<std::uint8_t[]>(
        static_cast<std::size_t>(std::min(tail_length, STAGED_SHIFT_CHUNK_BYTES)));
  }

  // From the first change of the stream until every new byte is in place, a
  // failure leaves neither the old nor the new stream.
  bool changed = false;
  const auto step = [&changed](Result<void> result) {
    return changed ? fail_as_damaged(std::move(result)) : result;
  };
  if (new_length > old_length) {
    if (!stream.writable) return fail(MSG_READ_ONLY_STREAM);
    const std::uint64_t growth = new_length - old_length;
    KESU_RETURN_IF_ERROR(set_caller_stream_len(stream, edited_length));
    changed = true;
    // Back to front, so no chunk overwrites tail bytes not yet moved.
    for (std::uint64_t end = length; end > tail_start;) {
      const std::uint64_t chunk = std::min(end - tail_start, STAGED_SHIFT_CHUNK_BYTES);
      end -= chunk;
      KESU_RETURN_IF_ERROR(
          step(move_chunk(stream, end, end + growth,
                          std::span(shift.get(), static_cast<std::size_t>(chunk)), changed)));
    }
  } else if (new_length < old_length) {
    const std::uint64_t shrink = old_length - new_length;
    for (std::uint64_t start = tail_start; start < length;) {
      const std::uint64_t chunk = std::min(length - start, STAGED_SHIFT_CHUNK_BYTES);
      KESU_RETURN_IF_ERROR(
          step(move_chunk(stream, start, start - shrink,
                          std::span(shift.get(), static_cast<std::size_t>(chunk)), changed)));
      start += chunk;
    }
    KESU_RETURN_IF_ERROR(step(set_caller_stream_len(stream, edited_length)));
    changed = true;
  }

  if (auto at = seek_caller_stream(stream, SeekFrom::from_start(offset)); !at.ok())
    return step(fail(at.error()));
  KESU_RETURN_IF_ERROR(step(write_noting_change(stream, new_bytes, changed)));
  if (written != nullptr) *written = true;
  // Until the readback matches, the host's word is all that says the new
  // bytes are in place: a failed flush or readback leaves that unknown.
  return step(flush_and_read_back(stream, offset, new_bytes));
}

Result<void> fail_as_damaged(Result<void> result) {
  if (result.ok() || result.error().ends_with(MSG_STREAM_DAMAGED_SUFFIX)) return result;
  return fail(result.error() + MSG_STREAM_DAMAGED_SUFFIX);
}

Result<void> replace_span_or_end(const CallerStream& stream, std::uint64_t offset,
                                 std::uint64_t old_length, std::span<const std::uint8_t> new_bytes,
                                 bool* written) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, caller_stream_length(stream));
  if (old_length != new_bytes.size() && offset <= length && old_length == length - offset)
    return replace_stream_end(stream, offset, new_bytes, written);
  return replace_staged_span(stream, offset, old_length, new_bytes, written);
}

Result<void> replace_stream_end(const CallerStream& stream, std::uint64_t offset,
                                std::span<const std::uint8_t> new_end, bool* written) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, caller_stream_length(stream));
  if (length > MAX_STAGED_STREAM_BYTES || offset > length || new_end.size() > MAX_STAGED_SPAN_BYTES)
    return fail(MSG_STAGING_BOUNDS);
  const std::uint64_t edited_length = offset + new_end.size();
  if (edited_length > MAX_STAGED_STREAM_BYTES) return fail(MSG_EDITED_STREAM_TOO_LARGE);
  if (!stream.writable && edited_length != length) return fail(MSG_READ_ONLY_STREAM);
  const auto damaged = [](Result<void> failed) { return fail_as_damaged(std::move(failed)); };
  KESU_RETURN_IF_ERROR(seek_caller_stream(stream, SeekFrom::from_start(offset)));
  std::uint64_t taken = 0;
  if (Result<void> put = write_all_caller_stream(stream, new_end, &taken); !put.ok()) {
    if (taken > 0 || put.error() == MSG_INVALID_WRITE_COUNT) return damaged(std::move(put));
    return put;
  }
  if (written != nullptr) *written = true;
  if (edited_length < length) {
    Result<void> cut = set_caller_stream_len(stream, edited_length);
    if (!cut.ok()) return new_end.empty() ? cut : damaged(std::move(cut));
  }
  // Nothing was taken only when an equal length was given nothing to write.
  Result<void> checked = flush_and_read_back(stream, offset, new_end);
  return new_end.empty() && edited_length == length ? checked : damaged(std::move(checked));
}

}  // namespace kesu::media
