/*
 * Walks an MP4 box tree by its headers and judges whether its item list can be edited without
 * loss. Control runs from the container walk to the item list, then to the children of each item,
 * and each step takes its next position from the end of the box just read. One state object runs
 * through all levels: it counts headers, remembers that a list was seen and gathers the unmodeled
 * flag. Broken structure fails the walk, while data that is merely unmodeled just sets the flag
 * and the walk goes on.
 */
#include "media/mp4_boxes.hpp"

#include <algorithm>

namespace kesu::media {
namespace {

using platform::ByteSpan;

// The array of five is four characters and the literal's terminator, which is dropped.
constexpr Mp4BoxType type_of(const char (&code)[5]) {
  return {static_cast<std::uint8_t>(code[0]), static_cast<std::uint8_t>(code[1]),
          static_cast<std::uint8_t>(code[2]), static_cast<std::uint8_t>(code[3])};
}

constexpr Mp4BoxType BOX_MOOV = type_of("moov");
constexpr Mp4BoxType BOX_UDTA = type_of("udta");
constexpr Mp4BoxType BOX_META = type_of("meta");
constexpr Mp4BoxType BOX_ILST = type_of("ilst");
constexpr Mp4BoxType BOX_FREE = type_of("free");
constexpr Mp4BoxType BOX_SKIP = type_of("skip");
constexpr Mp4BoxType BOX_DATA = type_of("data");
constexpr Mp4BoxType BOX_MEAN = type_of("mean");
constexpr Mp4BoxType BOX_NAME = type_of("name");
// For a walk begun at level 0, moov (0), udta (1) and meta (2) are entered, and the list is met at
// level 3.
constexpr int DEEPEST_CONTAINER_LEVEL = 2;

// Holds at most 8 bytes; with more, the leading ones would be shifted out. 00 00 01 02 gives 258.
std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = (value << 8) | byte;
  return value;
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; });
}

Result<void> walk_item(PageWindow& window, const Mp4BoxHeader& item, Mp4WalkState& state) {
  std::uint64_t position = item.payload_start;
  while (position < item.box_end) {
    KESU_ASSIGN_OR_RETURN(const Mp4BoxHeader child,
                          read_mp4_box_header(window, position, item.box_end, state.box_counter));
    const std::uint64_t payload = child.box_end - child.payload_start;
    if (child.type == BOX_DATA) {
      if (payload < 8) return platform::fail(MSG_MP4_TRUNCATED_DATA);
      KESU_ASSIGN_OR_RETURN(const ByteSpan header, window.exact(child.payload_start, 8));
      // Byte 0 and the locale in bytes 4-7 must be zero. The type code in bytes 1-3 is not judged
      // here.
      if (header[0] != 0 || !all_zero(header.subspan(4))) state.unmodeled_child_data = true;
    } else if (child.type == BOX_MEAN || child.type == BOX_NAME) {
      if (payload < 4) return platform::fail(MSG_MP4_TRUNCATED_FREEFORM);
      KESU_ASSIGN_OR_RETURN(const ByteSpan header, window.exact(child.payload_start, 4));
      if (!all_zero(header)) state.unmodeled_child_data = true;
    } else {
      state.unmodeled_child_data = true;
    }
    position = child.box_end;
  }
  return {};
}

Result<void> walk_item_list(PageWindow& window, const Mp4BoxHeader& ilst, std::uint64_t box_start,
                            Mp4WalkState& state) {
  // The size limit counts the box's own header, as it is measured from `box_start`. A second list
  // fails with the same message, wherever in the walk it turns up.
  if (state.item_list_seen || ilst.box_end - box_start > MAX_MP4_ILST_BYTES)
    return platform::fail(MSG_MP4_ONE_ILST);
  state.item_list_seen = true;
  std::uint64_t position = ilst.payload_start;
  while (position < ilst.box_end) {
    KESU_ASSIGN_OR_RETURN(const Mp4BoxHeader item,
                          read_mp4_box_header(window, position, ilst.box_end, state.box_counter));
    // Padding boxes are counted by the header read but not entered, so their content cannot set
    // the flag.
    if (item.type != BOX_FREE && item.type != BOX_SKIP)
      KESU_RETURN_IF_ERROR(walk_item(window, item, state));
    position = item.box_end;
  }
  return {};
}

Result<void> walk_boxes(PageWindow& window, std::uint64_t start, std::uint64_t end, int level,
                        Mp4WalkState& state) {
  std::uint64_t position = start;
  while (position < end) {
    KESU_ASSIGN_OR_RETURN(const Mp4BoxHeader box,
                          read_mp4_box_header(window, position, end, state.box_counter));
    const bool container_level = level <= DEEPEST_CONTAINER_LEVEL;
    // Tested before the level limit matters, because the usual list lies one level below the
    // deepest container. Recursion ends there, since no container is entered past level 2.
    if (box.type == BOX_ILST) {
      KESU_RETURN_IF_ERROR(walk_item_list(window, box, position, state));
    } else if (container_level && (box.type == BOX_MOOV || box.type == BOX_UDTA)) {
      KESU_RETURN_IF_ERROR(walk_boxes(window, box.payload_start, box.box_end, level + 1, state));
    } else if (container_level && box.type == BOX_META) {
      const std::uint64_t payload = box.box_end - box.payload_start;
      if (payload < 4) return platform::fail(MSG_MP4_TRUNCATED_META);
      KESU_ASSIGN_OR_RETURN(const ByteSpan head,
                            window.exact(box.payload_start, payload < 8 ? 4 : 8));
      const std::size_t skip = meta_version_bytes(head, payload);
      // With a skip of 0 these four bytes are the first child's size, not flags, and must not be
      // tested.
      if (skip > 0 && !all_zero(head.first(4))) state.unmodeled_child_data = true;
      KESU_RETURN_IF_ERROR(
          walk_boxes(window, box.payload_start + skip, box.box_end, level + 1, state));
    }
    position = box.box_end;
  }
  return {};
}

}  // namespace

// A head of 00 00 00 21 "hdlr" in a payload of 100 bytes reads as a child of 33 bytes, so nothing
// is skipped. A head that starts with four zero bytes gives size 0, which is under 8, so 4 bytes
// are skipped.
std::size_t meta_version_bytes(std::span<const std::uint8_t> head, std::uint64_t payload) {
  constexpr std::size_t FULL_BOX = 4;
  if (head.size() < 8) return FULL_BOX;
  const std::uint64_t size = big_endian(head.first(4));
  const bool type_like = std::ranges::all_of(
      head.subspan(4, 4), [](std::uint8_t b) { return (b >= 0x20 && b <= 0x7E) || b == 0xA9; });
  return size >= 8 && size <= payload && type_like ? 0 : FULL_BOX;
}

Result<Mp4BoxHeader> read_mp4_box_header(PageWindow& window, std::uint64_t box_start,
                                         std::uint64_t parent_end, std::uint32_t& box_counter) {
  ++box_counter;
  // The start is compared with the end before the subtraction, which would otherwise wrap to a
  // huge unsigned value.
  if (box_counter > MAX_MP4_BOX_HEADERS || box_start > parent_end || parent_end - box_start < 8)
    return platform::fail(MSG_MP4_BOX_BOUNDS);
  KESU_ASSIGN_OR_RETURN(const ByteSpan header, window.exact(box_start, 8));
  Mp4BoxHeader out;
  std::copy_n(header.begin() + 4, 4, out.type.begin());
  const std::uint64_t room = parent_end - box_start;
  std::uint64_t size = big_endian(header.first(4));
  std::uint64_t header_length = 8;
  if (size == 0) {
    size = room;
  } else if (size == 1) {
    // Read before the room is checked, as the header's first 8 bytes are: a
    // stream that ends inside the 64-bit size fails the read.
    KESU_ASSIGN_OR_RETURN(const ByteSpan large, window.exact(box_start + 8, 8));
    size = big_endian(large);
    header_length = 16;
  }
  // Comparing with the room left, not with a computed end, keeps a huge 64-bit size from wrapping.
  // The lower bound makes each box end past its start, so the loops that step by `box_end` must
  // advance.
  if (size < header_length || size > room) return platform::fail(MSG_MP4_BOX_OUTSIDE);
  out.payload_start = box_start + header_length;
  out.box_end = box_start + size;
  return out;
}

Result<void> walk_mp4_boxes(const CallerStream& stream, std::uint64_t start, std::uint64_t end,
                            int level, Mp4WalkState& state) {
  CallerStreamReader reader(stream);
  PageWindow window(reader);
  return walk_boxes(window, start, end, level, state);
}

}  // namespace kesu::media
