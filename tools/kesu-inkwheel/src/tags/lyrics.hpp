// Lyrics frames of an ID3v2.3 or ID3v2.4 tag, USLT (unsynchronised) and SYLT
// (synchronised), read into LyricsRecord JSON objects and one
// LyricsInspection. Nothing here fails: a frame that cannot be shown or edited
// becomes a protected record whose reason says why. Member orders, values and
// source indexes are part of the edit contract: a record sent back unchanged
// is recognised by JSON equality with the record produced here.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tags/id3v2.hpp"
#include "json.hpp"
#include "result.hpp"

namespace kesu::tags {

// Lyrics frames listed per tag (and the most a writable tag holds).
inline constexpr std::size_t MAX_LYRICS_RECORDS = 64;
// Bounds of a lyrics frame body, inclusive.
inline constexpr std::size_t MIN_USLT_BODY_BYTES = 4;
inline constexpr std::size_t MIN_SYLT_BODY_BYTES = 6;
inline constexpr std::size_t MAX_LYRICS_FRAME_BYTES = 279552;
// Decoded texts, in UTF-8 bytes: a content descriptor, one text (a USLT text
// or one cue text), and all cue texts of one SYLT frame together.
inline constexpr std::size_t MAX_LYRICS_DESCRIPTION_BYTES = 1024;
inline constexpr std::size_t MAX_LYRICS_TEXT_BYTES = 65536;
inline constexpr std::size_t MAX_LYRICS_CUE_TEXT_TOTAL = 65536;
// Cues of one SYLT frame.
inline constexpr std::size_t MAX_LYRICS_CUES = 4096;
// SYLT timestamp formats.
inline constexpr std::uint8_t LYRICS_TIME_MPEG_FRAMES = 1;
inline constexpr std::uint8_t LYRICS_TIME_MILLISECONDS = 2;

// One record per lyrics frame, members in this order:
//   plain (USLT): kind "plain", language, description, sourceIndex, readOnly,
//     text, and reason only when the duplicate rule set readOnly;
//   synchronised (SYLT): kind "synchronized", language, description,
//     sourceIndex, readOnly, timestampFormat, contentType, cues (objects of
//     time then text), and reason only when readOnly is true;
//   protected: sourceIndex, kind, readOnly (true), reason.
using LyricsRecord = platform::Json;

// The inspection object, members in this order: records (the first 64 lyrics
// frames), writable (at most 64 in the tag), limited (more than 64),
// recordCount (all USLT and SYLT frames).
using LyricsInspection = platform::Json;

// What makes two records duplicates: kind, language and description, compared
// byte for byte.
struct LyricsIdentity {
  std::string kind;
  std::string language;
  std::string description;

  friend bool operator==(const LyricsIdentity&, const LyricsIdentity&) = default;
  friend auto operator<=>(const LyricsIdentity&, const LyricsIdentity&) = default;
};

// Inspects every USLT and SYLT frame of `tag` (the first 64 listed, all
// counted), reading frame IDs, bodies and flags and the tag's version. Never
// fails: each problem becomes a protected record or a read-only reason.
LyricsInspection inspect_lyrics(const Id3Tag& tag);

// The identity of a record: its kind, language and description copied out, or
// nothing when `record` is not an object or one of them is missing or not a
// string (so a protected record has none).
std::optional<LyricsIdentity> lyrics_identity(const platform::Json& record);

// Accepts a text of at most `limit` UTF-8 bytes holding no U+0000. Message:
// "Lyrics text must be at most " + limit + " UTF-8 bytes with no NUL".
platform::Result<void> check_lyrics_text(std::string_view text, std::size_t limit);

// Accepts exactly three ASCII letters (case kept; "XXX" stands for unknown).
// Message: "Use a three-letter language code, or XXX for unknown".
platform::Result<void> check_lyric_language(std::string_view text);

// The largest SYLT content type a tag of major version `version` admits: 6 for
// version 3, 8 otherwise.
std::uint8_t max_lyrics_content_type(std::uint8_t version);

}  // namespace kesu::tags
