// Byte-level scanning for the Unicode White_Space characters. Works on any
// bytes: a sequence that is not one of the White_Space encodings is simply
// not white space, so callers never read past the end of malformed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kesu::gcf {

// Length of the White_Space character that starts at `pos`, or 0.
inline std::size_t white_space_at(std::string_view text, std::size_t pos) {
  const std::size_t left = text.size() - pos;
  const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[pos + k]); };
  const std::uint8_t b0 = b(0);
  if (b0 < 0x80) return (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0D)) ? 1 : 0;
  if (b0 == 0xC2) return left >= 2 && (b(1) == 0x85 || b(1) == 0xA0) ? 2 : 0;
  if (left < 3) return 0;
  if (b0 == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;
  if (b0 == 0xE2) {
    if (b(1) == 0x80) {
      const std::uint8_t c = b(2);
      return (c <= 0x8A && c >= 0x80) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
    }
    return b(1) == 0x81 && b(2) == 0x9F ? 3 : 0;
  }
  if (b0 == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;
  return 0;
}

// Length of the White_Space character that ends just before `end`, or 0.
inline std::size_t white_space_before(std::string_view text, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    if (white_space_at(text.substr(0, end), end - len) == len) return len;
  }
  return 0;
}

inline std::string_view trim_ws_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t n = white_space_at(text, pos);
    if (n == 0) break;
    pos += n;
  }
  return text.substr(pos);
}

inline std::string_view trim_ws_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t n = white_space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(0, end);
}

inline std::string_view trim_ws(std::string_view text) { return trim_ws_end(trim_ws_start(text)); }

// Calls `token(piece)` for each run of non-white-space text, in order.
template <class F>
void for_each_ws_token(std::string_view text, F&& token) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t n;
    while (pos < text.size() && (n = white_space_at(text, pos)) != 0) pos += n;
    const std::size_t start = pos;
    while (pos < text.size() && white_space_at(text, pos) == 0) ++pos;
    if (pos > start) {
      if (!token(text.substr(start, pos - start))) return;
    }
  }
}

}  // namespace kesu::gcf
