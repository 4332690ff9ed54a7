/*
 * Decides from a file's first bytes whether it is MP4-family video or audio, or MPEG audio. The
 * MP4 test walks the boxes until it meets ftyp and compares brands; the audio test either trusts
 * an ID3v2 size to find the first frame or scans for a frame header. The small readers check no
 * bounds, so both public functions settle the length before calling them.
 */
#include "media_header.hpp"

#include <algorithm>

namespace kesu::core {

namespace {

// Frame headers are scanned for at positions 0 to 1,024.
constexpr std::size_t MPEG_SCAN_BYTES = 1028;

std::uint32_t read_be32(std::span<const std::uint8_t> b, std::size_t pos) {
  return (std::uint32_t{b[pos]} << 24) | (std::uint32_t{b[pos + 1]} << 16) |
         (std::uint32_t{b[pos + 2]} << 8) | std::uint32_t{b[pos + 3]};
}

bool has_type(std::span<const std::uint8_t> b, std::size_t pos, std::string_view type) {
  return std::equal(type.begin(), type.end(), b.begin() + static_cast<std::ptrdiff_t>(pos),
                    [](char t, std::uint8_t x) { return static_cast<std::uint8_t>(t) == x; });
}

bool is_mp4_brand(std::span<const std::uint8_t> b, std::size_t pos) {
  if (has_type(b, pos, "mp4") || has_type(b, pos, "iso")) return true;
  return std::any_of(MP4_FAMILY_BRANDS.begin(), MP4_FAMILY_BRANDS.end(),
                     [&](std::string_view brand) { return has_type(b, pos, brand); });
}

// Reads three bytes from i, which the caller must have checked. FF FB 90 passes: sync bits set,
// version 3, layer 1, bitrate index 9, sample rate index 0. The reserved values are refused, which
// keeps chance matches down.
bool is_frame_header(std::span<const std::uint8_t> b, std::size_t i) {
  if (b[i] != 0xFF) return false;
  const std::uint8_t second = b[i + 1];
  if (second < 0xE0 || ((second >> 3) & 3) == 1 || ((second >> 1) & 3) == 0) return false;
  const std::uint8_t bitrate = b[i + 2] >> 4;
  return bitrate != 0 && bitrate != 15 && ((b[i + 2] >> 2) & 3) != 3;
}

}  // namespace

bool looks_like_mp4(std::span<const std::uint8_t> bytes) {
  const std::uint64_t length = bytes.size();
  if (length < 16) return false;
  std::uint64_t pos = 0;
  while (true) {
    const std::uint64_t size = read_be32(bytes, pos);
    if (has_type(bytes, pos + 4, "free") || has_type(bytes, pos + 4, "skip")) {
      // A size below 8 cannot cover the box's own header, and a size of 0 would keep the loop at
      // the same position forever.
      if (size < 8) return false;
      pos += size;
      // Testing pos against length first keeps the unsigned subtraction from wrapping.
      if (pos > length || length - pos < 16) return false;
      continue;
    }
    if (!has_type(bytes, pos + 4, "ftyp")) return false;
    const std::uint64_t end = size == 1 ? length : std::min(pos + size, length);
    if (end < pos + 16) return false;
    if (is_mp4_brand(bytes, pos + 8)) return true;
    // Compatible brands start after the minor version at pos + 12. A 24-byte box at 0 has them at
    // 16 and 20.
    for (std::uint64_t brand = pos + 16; brand + 4 <= end; brand += 4)
      if (is_mp4_brand(bytes, brand)) return true;
    return false;
  }
}

bool looks_like_mpeg_audio(std::span<const std::uint8_t> bytes) {
  const std::size_t length = bytes.size();
  if (length < 4) return false;
  if (length >= 10 && has_type(bytes, 0, "ID3") && bytes[3] != 0xFF && bytes[4] != 0xFF &&
      std::all_of(bytes.begin() + 6, bytes.begin() + 10, [](std::uint8_t b) { return b < 0x80; })) {
    // Each size byte carries seven bits: 00 00 02 01 gives 257, so the tag ends at 267.
    const std::uint64_t tag_end =
        10 + ((std::uint64_t{bytes[6]} << 21) | (std::uint64_t{bytes[7]} << 14) |
              (std::uint64_t{bytes[8]} << 7) | std::uint64_t{bytes[9]});
    if (tag_end >= length) return true;
    if (tag_end + 4 > length) return false;
    return is_frame_header(bytes, tag_end);
  }
  const std::size_t n = std::min(length, MPEG_SCAN_BYTES);
  for (std::size_t i = 0; i + 4 <= n; ++i)
    if (is_frame_header(bytes, i)) return true;
  return false;
}

}  // namespace kesu::core
