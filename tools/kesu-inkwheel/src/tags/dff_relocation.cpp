/*
 * Shifts the byte offsets stored in CHAP frames to match an edited DSDIFF layout, working directly
 * in the tag's buffer. The first pass walks the parsed frames, validates the chapter ones and
 * collects a Patch for each offset that is present; the second pass writes the patches.
 * `relocated` does the arithmetic for one offset, using Wide so that sums of 64-bit lengths stay
 * exact.
 */
#include "tags/dff_relocation.hpp"

#include <vector>

#include "tags/chapters.hpp"

namespace kesu::tags {

using platform::fail;

namespace {

constexpr char MSG_FLAGGED[] = "Cannot relocate flagged chapter data";
constexpr char MSG_TRUNCATED[] = "Cannot relocate truncated chapter data";
constexpr char MSG_OUTSIDE[] = "DFF chapter byte offset lies outside sound payload";
constexpr char MSG_BOUNDS[] = "DFF relocated offset exceeds bounds";
constexpr char MSG_OVERFLOW[] = "DFF chapter offset overflows";
constexpr char MSG_SENTINEL[] = "Relocated chapter offset collides with ignore sentinel";

// A payload begins after the chunk's 4-byte ID and 8-byte size.
constexpr std::uint64_t CHUNK_HEADER_BYTES = 12;
constexpr std::uint64_t OFFSET_LIMIT = std::uint64_t{1} << 32;

// An unsigned 128-bit count, so that sums of 64-bit lengths never wrap.
struct Wide {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;

  // Unsigned addition wraps, and a sum smaller than the addend shows that it did: adding 1 to a
  // `lo` of 2^64 - 1 leaves 0 and carries 1 into `hi`.
  void add(std::uint64_t v) {
    lo += v;
    if (lo < v) ++hi;
  }
  friend bool operator<(const Wide& a, const Wide& b) {
    return a.hi != b.hi ? a.hi < b.hi : a.lo < b.lo;
  }
  // Borrows from `hi` when `lo` is too small: {1, 0} minus {0, 1} is {0, 2^64 - 1}.
  Wide minus(const Wide& b) const {  // precondition: !(*this < b)
    return {hi - b.hi - (lo < b.lo ? 1 : 0), lo - b.lo};
  }
};

// Both ends are inclusive, so an offset just past the last payload byte counts as inside. For
// start 100 and size 50, offsets 112 to 162 pass while 111 and 163 do not.
bool in_some_payload(std::uint64_t offset, std::span<const DffPayloadSpan> spans) {
  for (const DffPayloadSpan& span : spans) {
    // start + 12 <= offset <= start + 12 + size, without overflow.
    if (span.start > offset || offset - span.start < CHUNK_HEADER_BYTES) continue;
    if (offset - span.start - CHUNK_HEADER_BYTES <= span.size) return true;
  }
  return false;
}

Result<std::uint32_t> relocated(std::uint32_t offset, std::span<const DffPayloadSpan> spans,
                                std::span<const DffSpanChange> changes) {
  if (!in_some_payload(offset, spans)) return fail(MSG_OUTSIDE);
  Wide up;
  up.add(offset);
  Wide down;
  for (const DffSpanChange& change : changes) {
    // A change that ends after the offset (also one holding it) does not
    // move it; an end beyond 2^64 lies after every offset.
    if (change.old_length > offset || change.position > offset - change.old_length) continue;
    // Growth and shrinkage are summed apart, so the order of changes does not matter and no
    // partial result goes negative. Offset 1000 with changes 50 to 80 and 30 to 10 gives up 1090,
    // down 80, moved 1010.
    up.add(change.new_length);
    down.add(change.old_length);
  }
  if (up < down) return fail(MSG_BOUNDS);
  const Wide moved = up.minus(down);
  if (moved.hi != 0 || moved.lo > OFFSET_LIMIT) return fail(MSG_BOUNDS);
  if (moved.lo == OFFSET_LIMIT) return fail(MSG_OVERFLOW);
  // This value fits in 32 bits, but once stored it would read as "no offset".
  if (moved.lo == NO_CHAPTER_OFFSET) return fail(MSG_SENTINEL);
  return static_cast<std::uint32_t>(moved.lo);
}

std::uint32_t read_u32_be(std::span<const std::uint8_t> d) {
  return (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) |
         std::uint32_t{d[3]};
}

struct Patch {
  std::size_t at;
  std::uint32_t value;
};

}  // namespace

Result<void> relocate_dff_chapter_offsets(std::span<std::uint8_t> tag,
                                          std::span<const DffPayloadSpan> spans,
                                          std::span<const DffSpanChange> changes) {
  KESU_ASSIGN_OR_RETURN(const Id3Tag parsed, parse_id3v2_tag(tag));
  // Every new offset is worked out before the first is written, so a refusal
  // leaves the buffer as it was.
  std::vector<Patch> patches;
  std::size_t frame_start = ID3_HEADER_BYTES;
  for (const Id3Frame& frame : parsed.frames) {
    const std::size_t start = frame_start;
    // Frame positions are rebuilt by summing raw sizes, so this must happen before any `continue`,
    // also for frames of other kinds.
    frame_start += frame.raw().size();
    const bool chapter = frame.id() == "CHAP";
    if (!chapter && frame.id() != "CTOC") continue;
    ByteCursor cursor{frame.body()};
    KESU_RETURN_IF_ERROR(read_chapter_id(cursor));
    if (frame.flagged()) return fail(MSG_FLAGGED);
    // A TOC stores no byte offsets and is parsed only to validate it; the index 0 ends up in a
    // discarded record.
    if (!chapter) {
      KESU_RETURN_IF_ERROR(parse_chapter_frame(frame, 0, parsed.version));
      continue;
    }
    const ByteSpan timing = cursor.rest();
    if (timing.size() < CHAPTER_TIMING_BYTES) return fail(MSG_TRUNCATED);
    // Parsed only for its checks. The times are not compared here, so a chapter whose end precedes
    // its start still has its offsets moved.
    KESU_RETURN_IF_ERROR(
        parse_chapter_subframes(timing.subspan(CHAPTER_TIMING_BYTES), parsed.version));
    // cursor.pos counts from the frame body, hence the added frame header. A first frame at 10
    // with ID "ch1" has its timing at 10 + 10 + 4 = 24 and its offsets at 32 and 36, after the two
    // times.
    const std::size_t timing_at = start + ID3_HEADER_BYTES + cursor.pos;
    for (const std::size_t at : {timing_at + 8, timing_at + 12}) {
      const std::uint32_t offset = read_u32_be(tag.subspan(at, 4));
      if (offset == NO_CHAPTER_OFFSET) continue;
      if (spans.empty()) return fail(MSG_OUTSIDE);
      KESU_ASSIGN_OR_RETURN(const std::uint32_t moved, relocated(offset, spans, changes));
      patches.push_back({at, moved});
    }
  }
  for (const Patch& patch : patches) {
    tag[patch.at] = static_cast<std::uint8_t>(patch.value >> 24);
    tag[patch.at + 1] = static_cast<std::uint8_t>(patch.value >> 16);
    tag[patch.at + 2] = static_cast<std::uint8_t>(patch.value >> 8);
    tag[patch.at + 3] = static_cast<std::uint8_t>(patch.value);
  }
  return {};
}

}  // namespace kesu::tags
