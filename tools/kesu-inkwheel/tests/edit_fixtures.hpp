// Shared by the lyrics and chapter edit tests: JSON values from text, chapter
// frame bodies built byte by byte (independently of the code under test),
// tags parsed from a TagBuilder, and failure messages as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tags/id3v2.hpp"
#include "json.hpp"
#include "json_reader.hpp"
#include "tag_builder.hpp"

namespace kesu::tags::testing {

using platform::Json;

inline Json json(std::string_view text) {
  auto value = platform::parse_json(text);
  EXPECT_TRUE(value.ok()) << value.error() << " in " << text;
  return value.ok() ? std::move(*value) : Json();
}

inline Id3Tag parse(const TagBuilder& builder) {
  auto tag = parse_id3v2_tag(builder.build());
  EXPECT_TRUE(tag.ok()) << tag.error();
  return tag.ok() ? std::move(*tag) : Id3Tag{};
}

// The message of a failed result, or "ok".
template <class T>
std::string outcome(const platform::Result<T>& result) {
  return result.ok() ? "ok" : result.error();
}

inline Bytes be32(std::uint32_t v) {
  return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}

inline const Bytes NO_OFFSET = {0xFF, 0xFF, 0xFF, 0xFF};

// An element ID and its zero byte.
inline Bytes id_of(std::string_view id) { return cat({bytes_of(id), Bytes{0}}); }

inline Bytes chap(std::string_view id, std::uint32_t start, std::uint32_t end,
                  const Bytes& start_offset = NO_OFFSET, const Bytes& end_offset = NO_OFFSET,
                  const Bytes& subframes = {}) {
  return cat({id_of(id), be32(start), be32(end), start_offset, end_offset, subframes});
}

inline Bytes ctoc(std::string_view id, std::uint8_t flags, const std::vector<std::string>& children,
                  const Bytes& subframes = {}) {
  Bytes out = cat({id_of(id), Bytes{flags, std::uint8_t(children.size())}});
  for (const std::string& child : children) out = cat({out, id_of(child)});
  return cat({out, subframes});
}

}  // namespace kesu::tags::testing
