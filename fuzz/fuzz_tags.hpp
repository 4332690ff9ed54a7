// Tags built straight from fuzz input, so that flagged frames and empty
// bodies reach the inspections without passing the tag parser: one byte
// whose low bit picks the version (3 or 4), then frames, each a kind byte
// (one of `kinds` by value), a flag byte (bit 7 sets a status flag, bit 6 a
// format flag), a 2-byte big-endian body length (cut to what is left) and the
// body.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>

#include "tags/id3v2.hpp"
#include "tags/rich_values.hpp"

namespace kesu::fuzz {

inline tags::Id3Frame make_frame(std::string_view id, tags::ByteSpan body, std::uint8_t flags,
                                 std::uint8_t version) {
  tags::Bytes raw;
  tags::append_id3_frame(raw, id, body, version);
  raw[8] = (flags & 0x80) ? 0x40 : 0;
  raw[9] = (flags & 0x40) ? 0x01 : 0;
  return tags::Id3Frame::from_raw(std::move(raw));
}

// Needs at least one byte.
inline tags::Id3Tag tag_from_bytes(const std::uint8_t* data, std::size_t size,
                                   std::span<const std::string_view> kinds) {
  tags::Id3Tag tag;
  tag.version = (data[0] & 1) ? 4 : 3;
  std::size_t pos = 1;
  while (size - pos >= 4) {
    const std::string_view id = kinds[data[pos] % kinds.size()];
    const std::uint8_t flags = data[pos + 1];
    const std::size_t length =
        std::min<std::size_t>((std::size_t{data[pos + 2]} << 8) | data[pos + 3], size - pos - 4);
    pos += 4;
    tag.frames.push_back(make_frame(id, tags::ByteSpan(data + pos, length), flags, tag.version));
    pos += length;
  }
  return tag;
}

inline void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace kesu::fuzz
