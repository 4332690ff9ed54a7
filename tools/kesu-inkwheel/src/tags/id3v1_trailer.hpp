// The ID3v1 trailer: the layout of the last 128 bytes of a file that begin
// with "TAG" (version 1.0, and 1.1 with its track byte) and the decoding of
// its Latin-1 slots. The review tool and the media package both read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text.hpp"

namespace kesu::tags {

// The trailer layout, offsets from its first byte.
inline constexpr std::size_t ID3V1_BYTES = 128;
inline constexpr std::string_view ID3V1_MAGIC = "TAG";
inline constexpr std::size_t ID3V1_TITLE_OFFSET = 3;
inline constexpr std::size_t ID3V1_ARTIST_OFFSET = 33;
inline constexpr std::size_t ID3V1_ALBUM_OFFSET = 63;
inline constexpr std::size_t ID3V1_TEXT_WIDTH = 30;
inline constexpr std::size_t ID3V1_YEAR_OFFSET = 93;
inline constexpr std::size_t ID3V1_YEAR_WIDTH = 4;
inline constexpr std::size_t ID3V1_COMMENT_OFFSET = 97;
inline constexpr std::size_t ID3V1_COMMENT_WIDTH_V10 = 30;
inline constexpr std::size_t ID3V1_COMMENT_WIDTH_V11 = 28;
// Version 1.1: this byte is zero and the next one, the track, is not.
inline constexpr std::size_t ID3V1_TRACK_MARKER_OFFSET = 125;
inline constexpr std::size_t ID3V1_TRACK_OFFSET = 126;
inline constexpr std::size_t ID3V1_GENRE_OFFSET = 127;

// A decoded trailer: texts end at their slot's first NUL, are decoded as
// Latin-1 and lose trailing spaces; the genre code is as stored.
struct Id3v1Trailer {
  std::string title;
  std::string artist;
  std::string album;
  std::string year;
  std::string comment;
  std::optional<std::uint8_t> track;  // version 1.1 only
  std::uint8_t genre = 255;
};

// Whether `bytes` is a trailer: exactly 128 bytes that begin with "TAG".
bool is_id3v1_trailer(platform::ByteSpan bytes);

// Whether the trailer is version 1.1 (a zero byte before a non-zero track).
bool is_id3v1_v11(platform::ByteSpan trailer);

// The text of one slot: up to its first NUL, Latin-1, trailing spaces dropped.
std::string id3v1_slot_text(platform::ByteSpan slot);

// The trailer's fields, or nothing when `bytes` is no trailer.
std::optional<Id3v1Trailer> decode_id3v1_trailer(platform::ByteSpan bytes);

}  // namespace kesu::tags
