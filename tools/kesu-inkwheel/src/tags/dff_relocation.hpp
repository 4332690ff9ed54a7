// Moves the byte offsets that CHAP frames store when an edit of a DSDIFF file
// moves its sound data: every stored offset must point into a sound-data
// payload and shifts by the growth of the edits that end at or before it.
#pragma once

#include <cstdint>
#include <span>

#include "tags/id3v2.hpp"
#include "result.hpp"

namespace kesu::tags {

// One sound-data chunk ("DSD " or "DST ") of the layout before the edit: the
// chunk's file position (of its 4-byte ID) and its payload size. The payload
// begins 12 bytes after `start`.
struct DffPayloadSpan {
  std::uint64_t start = 0;
  std::uint64_t size = 0;
};

// One staged replacement: `old_length` bytes at file position `position`
// replaced by `new_length` bytes.
struct DffSpanChange {
  std::uint64_t position = 0;
  std::uint64_t old_length = 0;
  std::uint64_t new_length = 0;
};

// Rewrites in place the start and end byte offsets of every CHAP frame in
// `tag` (a complete plain ID3v2 tag, header included). An offset F other than
// FF FF FF FF must lie in some payload (start + 12 <= F <= start + 12 + size)
// and moves by the sum of new_length - old_length over the changes with
// position + old_length <= F, computed exactly. All offsets are checked before
// any is written: on a message `tag` is unchanged. Messages: those of
// parse_id3v2_tag, read_chapter_id, parse_chapter_frame (CTOC) and
// parse_chapter_subframes, "Cannot relocate flagged chapter data", "Cannot
// relocate truncated chapter data", "DFF chapter byte offset lies outside
// sound payload" (also any offset when `spans` is empty), "DFF relocated
// offset exceeds bounds" (above 2^32 or below 0), "DFF chapter offset
// overflows" (exactly 2^32), "Relocated chapter offset collides with ignore
// sentinel" (FF FF FF FF).
Result<void> relocate_dff_chapter_offsets(std::span<std::uint8_t> tag,
                                          std::span<const DffPayloadSpan> spans,
                                          std::span<const DffSpanChange> changes);

}  // namespace kesu::tags
