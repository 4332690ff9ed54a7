// Recognising audio and video files by their first bytes, for files whose
// extension says nothing: an ISO base media file (MP4, M4A, QuickTime) by its
// leading ftyp box, MPEG audio by an ID3v2 header or an early frame header.
// Both tests read only the bytes given, never fail and allocate nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace kesu::core {

// Brands of the MP4 family besides those beginning with "mp4" or "iso".
inline constexpr std::array<std::string_view, 8> MP4_FAMILY_BRANDS = {
    "qt  ", "M4A ", "M4B ", "M4P ", "M4V ", "avc1", "MSNV", "dash"};

// Yes when the bytes begin with a chain of free/skip boxes and then an ftyp
// box whose major brand or one of its compatible brands is of the MP4 family.
// Fewer than 16 bytes are never MP4.
bool looks_like_mp4(std::span<const std::uint8_t> bytes);

// Yes when the bytes begin with an ID3v2 header that reaches beyond them or
// is followed directly by an MPEG audio frame header, or, without an ID3v2
// header, when a frame header starts within the first 1,025 positions.
// Fewer than 4 bytes are never MPEG audio.
bool looks_like_mpeg_audio(std::span<const std::uint8_t> bytes);

}  // namespace kesu::core
