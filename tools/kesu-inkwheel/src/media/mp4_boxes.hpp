// The native walk over an MP4 box tree: checks the structure, insists on one
// item list of at most 16 MiB and notes item-list data an edit could not carry
// over unchanged. Only box headers and 4- or 8-byte child headers are read,
// a page of the stream at a time.
#pragma once
#include <array>
#include <cstdint>

#include "media/caller_stream.hpp"
#include "media/package_input.hpp"
#include "media/stream_reader.hpp"
#include "result.hpp"

namespace kesu::media {

inline constexpr std::uint32_t MAX_MP4_BOX_HEADERS = 65536;
inline constexpr std::uint64_t MAX_MP4_ILST_BYTES = 16 * 1024 * 1024;
inline constexpr char MSG_MP4_BOX_BOUNDS[] = "MP4 box bounds exceeded or truncated header";
inline constexpr char MSG_MP4_BOX_OUTSIDE[] = "MP4 box extends outside its parent";
inline constexpr char MSG_MP4_ONE_ILST[] = "MP4 requires one ilst of at most 16 MiB";
inline constexpr char MSG_MP4_TRUNCATED_META[] = "Truncated MP4 metadata container";
inline constexpr char MSG_MP4_TRUNCATED_DATA[] = "Truncated MP4 data header";
inline constexpr char MSG_MP4_TRUNCATED_FREEFORM[] = "Truncated MP4 freeform header";

using Mp4BoxType = std::array<std::uint8_t, 4>;

// One box header: where its payload starts, its type and where it ends.
struct Mp4BoxHeader {
  std::uint64_t payload_start = 0;
  Mp4BoxType type{};
  std::uint64_t box_end = 0;
};

// Shared by every level of one walk.
struct Mp4WalkState {
  std::uint32_t box_counter = 0;
  bool item_list_seen = false;
  bool unmodeled_child_data = false;
};

// The bytes of version and flags before the children of a "meta" box whose
// payload begins with `head` (its first 8 bytes, fewer when it is shorter)
// and holds `payload` bytes: 4, or 0 for the QuickTime form, whose payload
// begins with a child box (a size that fits and a four-character type).
std::size_t meta_version_bytes(std::span<const std::uint8_t> head, std::uint64_t payload);

// Reads the header at `box_start` (size 0 runs to `parent_end`, size 1 takes a
// 64-bit size) and counts it. The bytes come from `window`, which reads the
// stream a page at a time: a run of small boxes costs a read a page, not one
// a box, and each header fails as an exact read of its bytes would. Messages:
// MSG_MP4_BOX_BOUNDS (over 65,536 headers, or under 8 bytes left),
// MSG_MP4_BOX_OUTSIDE, and the stream's texts.
Result<Mp4BoxHeader> read_mp4_box_header(PageWindow& window, std::uint64_t box_start,
                                         std::uint64_t parent_end, std::uint32_t& box_counter);

// Walks the boxes in [start, end): "moov", "udta" and "meta" are entered from
// levels 0-2, "ilst" is checked at every level, everything else is skipped.
// Sets state.unmodeled_child_data for versioned or localized "data", flagged
// "meta"/"mean"/"name" and unknown item children. Headers and child headers
// come from one window of the stream (see read_mp4_box_header); the stream is
// left wherever its last read ended. Messages: the header ones,
// MSG_MP4_ONE_ILST and the three truncation texts.
Result<void> walk_mp4_boxes(const CallerStream& stream, std::uint64_t start, std::uint64_t end,
                            int level, Mp4WalkState& state);

}  // namespace kesu::media
