// The Lyrics3 blocks that may end the tags of a file, in front of its ID3v1
// trailer or at its end: "LYRICSBEGIN", then Lyrics3v2 fields (a 3-letter id
// and a 5-digit size each), a 6-digit size and "LYRICS200"; or Lyrics3v1
// lyrics (at most 5,100 bytes) and "LYRICSEND". Every reader of an APEv2 tag
// at the end of a file steps over them here, so that the tag is found where
// it ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"
#include "text.hpp"

namespace kesu::tags {

inline constexpr std::string_view LYRICS3_BEGIN = "LYRICSBEGIN";
inline constexpr std::string_view LYRICS3_V2_END = "LYRICS200";
inline constexpr std::string_view LYRICS3_V1_END = "LYRICSEND";
inline constexpr std::uint64_t LYRICS3_V2_SIZE_DIGITS = 6;
inline constexpr std::uint64_t LYRICS3_V1_MAX_LYRICS = 5100;
// Most blocks stepped over one after another.
inline constexpr std::size_t LYRICS3_MAX_BLOCKS = 64;

// Why the blocks do not check out: the start of a block that cannot be found
// hides where the tags before it end.
inline constexpr char LYRICS3_V2_SIZE[] = "A Lyrics3v2 block does not begin where its size says";
inline constexpr char LYRICS3_V1_START[] =
    "A Lyrics3 block has no LYRICSBEGIN within 5,100 bytes of lyrics";
inline constexpr char LYRICS3_V1_UNCERTAIN[] =
    "The start of a Lyrics3 block is not certain: LYRICSBEGIN stands more than once within "
    "5,100 bytes before its LYRICSEND, or its lyrics hold LYRICSEND or a 0xFF byte";
inline constexpr char LYRICS3_TOO_MANY[] = "More than 64 Lyrics3 blocks end the tags";
// What follows the reason in a warning: no tag may be edited, or (a leading
// ID3v2 tag stays writable) the tags before the blocks stay unread and kept.
inline constexpr char LYRICS3_READ_ONLY[] = "; the tags are read only";
inline constexpr char LYRICS3_KEPT_UNREAD[] =
    "; the tags before it are not read and are kept byte for byte";

// The blocks that check out, one after another up to the end given.
struct Lyrics3Run {
  // The first block's "LYRICSBEGIN", and the bytes from there to the end.
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  std::size_t blocks = 0;
  // The first block is a Lyrics3v2 block, whose own size names its start.
  // Lyrics3v1 has none: its start is the one "LYRICSBEGIN" before its end.
  bool sized = true;
};

// What ends the tags: a run of blocks, nothing, or blocks that do not check
// out (`damage`, one of the reasons above).
struct Lyrics3Scan {
  std::optional<Lyrics3Run> run;
  std::string_view damage;
};

// Reads exactly `length` bytes at `offset` of the file.
using TailReader =
    std::function<platform::Result<platform::Bytes>(std::uint64_t offset, std::uint64_t length)>;

// The blocks that end at `end` (the first byte of an ID3v1 trailer, or the
// end of the file), stepped over from the last one back. "LYRICS200" before
// a block's end: it begins the 6-digit size before that (plus the 15 bytes of
// size and marker) and must begin with "LYRICSBEGIN" there. "LYRICSEND": the
// 5,100 bytes of lyrics before it must hold exactly one "LYRICSBEGIN", and no
// 0xFF byte and no "LYRICSEND" after it. At most 5,120 bytes are read a
// block, and at most LYRICS3_MAX_BLOCKS blocks are stepped over. Messages:
// the reader's.
platform::Result<Lyrics3Scan> scan_lyrics3_blocks(std::uint64_t end, const TailReader& read);

// The warning of `damage`: with LYRICS3_READ_ONLY, or LYRICS3_KEPT_UNREAD
// where another tag stays writable (`read_only` false).
std::string lyrics3_warning(std::string_view damage, bool read_only);

}  // namespace kesu::tags
