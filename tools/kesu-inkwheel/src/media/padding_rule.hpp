// The one padding rule of the tag writers that size their own padding (ID3v2,
// FLAC, Ogg, the MP4 free box): the padding a tag has is kept while it stays
// within 10 KiB + 1% of the data after the tag; more is given back down to
// 1 KiB + 0.1% of that data, and a tag that outgrows its padding gets the
// same 1 KiB + 0.1%. ASF and CAF keep the padding they find as it is.
#pragma once

#include <cstdint>

namespace kesu::media {

// The padding of a new, grown or shrunk tag followed by `data_after` bytes.
constexpr std::uint64_t fresh_padding(std::uint64_t data_after) { return 1024 + data_after / 1000; }

// Whether a tag keeps `padding` bytes in place before `data_after` bytes.
constexpr bool keeps_padding(std::uint64_t padding, std::uint64_t data_after) {
  return padding <= 10 * 1024 + data_after / 100;
}

}  // namespace kesu::media
