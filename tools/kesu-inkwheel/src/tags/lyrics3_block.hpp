// The Lyrics3 block that may stand between the tags at the end of a file and
// its ID3v1 trailer: "LYRICSBEGIN", then Lyrics3v2 fields (a 3-letter id and
// a 5-digit size each), a 6-digit size and "LYRICS200"; or Lyrics3v1 lyrics
// (at most 5,100 bytes) and "LYRICSEND". Every reader of an APEv2 tag before
// a trailer steps over it here, so that the tag is found where it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "result.hpp"
#include "text.hpp"

namespace kesu::tags {

inline constexpr std::string_view LYRICS3_BEGIN = "LYRICSBEGIN";
inline constexpr std::string_view LYRICS3_V2_END = "LYRICS200";
inline constexpr std::string_view LYRICS3_V1_END = "LYRICSEND";
inline constexpr std::uint64_t LYRICS3_V2_SIZE_DIGITS = 6;
inline constexpr std::uint64_t LYRICS3_V1_MAX_LYRICS = 5100;

// The read-only reasons of a block marker whose block does not check out.
inline constexpr char WARN_LYRICS3_V2_SIZE[] =
    "The Lyrics3v2 block before the ID3v1 trailer does not begin where its size says; the tags "
    "are read only";
inline constexpr char WARN_LYRICS3_V1_START[] =
    "The Lyrics3 block before the ID3v1 trailer has no LYRICSBEGIN within 5,100 bytes of lyrics; "
    "the tags are read only";

// A block that checks out: from its "LYRICSBEGIN" to the trailer.
struct Lyrics3Block {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  // Lyrics3v2: its own size names its start. Lyrics3v1 has none: its start
  // is the last "LYRICSBEGIN" before its end, which its lyrics may not hold.
  bool sized = true;
};

// What stands before a trailer: a block, nothing, or the end marker of a
// block that does not check out (`damage`, one of the WARN_LYRICS3_* texts).
struct Lyrics3Scan {
  std::optional<Lyrics3Block> block;
  std::string_view damage;
};

// Reads exactly `length` bytes at `offset` of the file.
using TailReader =
    std::function<platform::Result<platform::Bytes>(std::uint64_t offset, std::uint64_t length)>;

// The Lyrics3 block that ends at `trailer_offset`, the first byte of an ID3v1
// trailer. "LYRICS200" before it: the block begins the 6-digit size before
// that (plus the 15 bytes of size and marker) and must begin with
// "LYRICSBEGIN" there. "LYRICSEND": the last "LYRICSBEGIN" within the 5,100
// bytes of lyrics before it, with no 0xFF byte and no "LYRICSEND" between.
// At most 5,120 bytes are read. Messages: the reader's.
platform::Result<Lyrics3Scan> scan_lyrics3_block(std::uint64_t trailer_offset,
                                                 const TailReader& read);

}  // namespace kesu::tags
