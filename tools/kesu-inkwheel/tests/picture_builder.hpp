// Minimal PNG and JPEG headers for the picture rules: only what a size reader
// looks at, followed by filler instead of image data.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kesu::tags::testing {

// The first 24 bytes of a PNG (signature, IHDR length and type, width and
// height), then `filler` bytes.
inline std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height,
                                            std::size_t filler = 8) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                   0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  for (std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(v >> shift));
  out.insert(out.end(), filler, 0x42);
  return out;
}

// One JPEG marker segment: FF, marker, big-endian length (payload + 2), payload.
inline std::vector<std::uint8_t> jpeg_segment(std::uint8_t marker,
                                              const std::vector<std::uint8_t>& payload) {
  const std::size_t length = payload.size() + 2;
  std::vector<std::uint8_t> out = {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A frame-header segment (SOF0 by default) declaring `width` x `height`.
inline std::vector<std::uint8_t> jpeg_frame_header(std::uint16_t width, std::uint16_t height,
                                                   std::uint8_t marker = 0xC0) {
  return jpeg_segment(marker, {8, std::uint8_t(height >> 8), std::uint8_t(height),
                               std::uint8_t(width >> 8), std::uint8_t(width), 1, 1, 0x11, 0});
}

// SOI, the given pieces, then a start of scan, filler and EOI.
inline std::vector<std::uint8_t> jpeg(std::initializer_list<std::vector<std::uint8_t>> pieces) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8};
  for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  const auto scan = jpeg_segment(0xDA, {1, 1, 0, 0, 0x3F, 0});
  out.insert(out.end(), scan.begin(), scan.end());
  out.insert(out.end(), {0x12, 0x34, 0x56, 0xFF, 0xD9});
  return out;
}

}  // namespace kesu::tags::testing
