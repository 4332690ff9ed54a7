// The review of an ID3v1 trailer: the last 128 bytes of a file that begin
// with "TAG", read as version 1.0 or 1.1 with Latin-1 fields, reported with
// warnings about what only an unchanged trailer would keep. Pure: it reads
// and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::review {

using platform::Bytes;
using platform::ByteSpan;
using platform::Json;
using platform::JsonObject;
using platform::Result;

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

inline constexpr std::string_view ID3V1_VERSION_10 = "1.0";
inline constexpr std::string_view ID3V1_VERSION_11 = "1.1";

// The review object, members in this order: "ok" (true), "present", "version"
// ("1.0" or "1.1"), "encoding" ("Latin-1"), "bytes" (128), "genreCode",
// "fields" (title, artist, album, year, comment, track, genre), "warnings".
// Without a trailer only "ok", "present" (false), "bytes" (0), "fields" (empty)
// and "warnings" (empty).
using Id3v1Review = Json;

// Reviews the last bytes of a file (at most 128; fewer when the file is
// shorter). A trailer is present only in exactly 128 bytes that begin with
// "TAG". Fields end at their first NUL; trailing spaces are dropped from the
// values. Message: "ID3v1 tail must be at most 128 bytes".
Result<Id3v1Review> review_id3v1_tail(ByteSpan tail);

}  // namespace kesu::review
