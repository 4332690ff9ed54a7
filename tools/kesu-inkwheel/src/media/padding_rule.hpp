// The one padding rule of every tag writer: the padding a tag has is kept
// while it stays within 10 KiB + 1% of the data after the tag; more is given
// back down to 1 KiB + 0.1% of that data, and a tag that outgrows its padding
// gets the same 1 KiB + 0.1%.
#pragma once

#include <cstdint>

namespace kesu::media {

// The padding of a new, grown or shrunk tag followed by `data_after` bytes.
constexpr std::uint64_t fresh_padding(std::uint64_t data_after) { return 1024 + data_after / 1000; }

// Whether a tag keeps `padding` bytes in place before `data_after` bytes.
constexpr bool keeps_padding(std::uint64_t padding, std::uint64_t data_after) {
  return padding <= 10 * 1024 + data_after / 100;
}

// Whether an edit that turns `old_padding` bytes of padding into `padding`
// keeps the metadata's size instead of moving the data after it: padding
// used up, padding that was there grown within what the rule keeps, or a new
// padding element within the padding a new tag gets. A writer that keeps its
// size writes the edit in one call, so a failed call leaves the old or the
// new metadata.
constexpr bool fits_padding(std::uint64_t padding, std::uint64_t old_padding,
                            std::uint64_t data_after) {
  if (padding <= old_padding) return true;
  return old_padding > 0 ? keeps_padding(padding, data_after)
                         : padding <= fresh_padding(data_after);
}

}  // namespace kesu::media
