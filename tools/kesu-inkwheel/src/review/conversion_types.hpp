// The vocabulary a version conversion between ID3v2.3 and ID3v2.4 shares: the
// target it writes, the frames it yields and the resolution names a plan may
// give a frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "text.hpp"

namespace kesu::review {

using platform::Bytes;
using platform::ByteSpan;
using platform::Result;

// The ID3 text-encoding bytes a conversion writes. Byte 2 (UTF-16 big-endian
// without a mark) is read but never written.
inline constexpr std::uint8_t ENCODING_LATIN1 = 0;
inline constexpr std::uint8_t ENCODING_UTF16 = 1;
inline constexpr std::uint8_t ENCODING_UTF8 = 3;

// What converted frames are written in: the major version (3 or 4) and the
// text-encoding byte (0, 1, or 3 with version 4 only; the plan checks this).
struct ConversionTarget {
  std::uint8_t version = 4;
  std::uint8_t encoding = ENCODING_UTF8;
};

// One frame a conversion yields: its four-character ID and its body without
// header. The caller writes the header in the target version, flags zero.
struct ConvertedFrame {
  std::string id;
  Bytes body;

  bool operator==(const ConvertedFrame&) const = default;
};

// The resolution names a conversion acts on. Any other name, "auto" (no entry
// in the plan) included, allows no loss and no reinterpretation.
inline constexpr std::string_view RESOLUTION_AUTO = "auto";
inline constexpr std::string_view RESOLUTION_FIRST = "first";
inline constexpr std::string_view RESOLUTION_SPLIT = "split";
inline constexpr std::string_view RESOLUTION_REDUCE = "reduce";
inline constexpr std::string_view RESOLUTION_LITERAL = "literal";

}  // namespace kesu::review
