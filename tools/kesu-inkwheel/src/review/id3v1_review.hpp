// The review of an ID3v1 trailer: the last 128 bytes of a file that begin
// with "TAG", read as version 1.0 or 1.1 with Latin-1 fields, reported with
// warnings about what only an unchanged trailer would keep. Pure: it reads
// and writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tags/id3v1_genres.hpp"
#include "tags/id3v1_trailer.hpp"
#include "json.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::review {

using platform::Bytes;
using platform::ByteSpan;
using platform::Json;
using platform::JsonObject;
using platform::Result;

using tags::ID3V1_ALBUM_OFFSET;
using tags::ID3V1_ARTIST_OFFSET;
using tags::ID3V1_BYTES;
using tags::ID3V1_COMMENT_OFFSET;
using tags::ID3V1_COMMENT_WIDTH_V10;
using tags::ID3V1_COMMENT_WIDTH_V11;
using tags::ID3V1_GENRE_OFFSET;
using tags::ID3V1_MAGIC;
using tags::ID3V1_TEXT_WIDTH;
using tags::ID3V1_TITLE_OFFSET;
using tags::ID3V1_TRACK_MARKER_OFFSET;
using tags::ID3V1_TRACK_OFFSET;
using tags::ID3V1_YEAR_OFFSET;
using tags::ID3V1_YEAR_WIDTH;
// The genre table and its lookups.
using tags::all_ascii_digits;
using tags::ID3V1_GENRE_COUNT;
using tags::id3v1_genre_name;
using tags::id3v1_genre_names;
using tags::ID3V1_NO_GENRE;
using tags::parse_id3v1_byte_number;
using tags::parse_id3v1_genre;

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
