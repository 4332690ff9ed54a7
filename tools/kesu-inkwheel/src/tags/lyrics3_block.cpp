#include "tags/lyrics3_block.hpp"

#include <algorithm>

namespace kesu::tags {

namespace {

constexpr std::uint64_t MARKER_BYTES = 9;  // "LYRICS200" and "LYRICSEND" alike
constexpr std::uint64_t V2_TAIL_BYTES = LYRICS3_V2_SIZE_DIGITS + MARKER_BYTES;
constexpr std::uint8_t V1_FORBIDDEN_BYTE = 0xFF;

bool holds(platform::ByteSpan bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

platform::Result<Lyrics3Scan> scan_v2(std::uint64_t trailer_offset, platform::ByteSpan tail,
                                      const TailReader& read) {
  const Lyrics3Scan damaged{std::nullopt, WARN_LYRICS3_V2_SIZE};
  std::uint64_t size = 0;
  for (const std::uint8_t digit : tail.first(LYRICS3_V2_SIZE_DIGITS)) {
    if (digit < '0' || digit > '9') return damaged;
    size = size * 10 + (digit - '0');
  }
  const std::uint64_t fields_end = trailer_offset - V2_TAIL_BYTES;
  if (size < LYRICS3_BEGIN.size() || size > fields_end) return damaged;
  const std::uint64_t offset = fields_end - size;
  KESU_ASSIGN_OR_RETURN(const platform::Bytes begin, read(offset, LYRICS3_BEGIN.size()));
  if (platform::as_text(begin) != LYRICS3_BEGIN) return damaged;
  return Lyrics3Scan{Lyrics3Block{offset, size + V2_TAIL_BYTES, true}, {}};
}

platform::Result<Lyrics3Scan> scan_v1(std::uint64_t trailer_offset, const TailReader& read) {
  const Lyrics3Scan damaged{std::nullopt, WARN_LYRICS3_V1_START};
  const std::uint64_t lyrics_end = trailer_offset - MARKER_BYTES;
  const std::uint64_t window = std::min(lyrics_end, LYRICS3_BEGIN.size() + LYRICS3_V1_MAX_LYRICS);
  KESU_ASSIGN_OR_RETURN(const platform::Bytes bytes, read(lyrics_end - window, window));
  // The lyrics may not hold "LYRICSBEGIN", so the last one begins the block.
  const auto found =
      std::find_end(bytes.begin(), bytes.end(), LYRICS3_BEGIN.begin(), LYRICS3_BEGIN.end());
  if (found == bytes.end()) return damaged;
  const platform::ByteSpan lyrics(found + static_cast<long>(LYRICS3_BEGIN.size()), bytes.end());
  if (std::find(lyrics.begin(), lyrics.end(), V1_FORBIDDEN_BYTE) != lyrics.end() ||
      holds(lyrics, LYRICS3_V1_END))
    return damaged;
  const std::uint64_t offset =
      lyrics_end - window + static_cast<std::uint64_t>(found - bytes.begin());
  return Lyrics3Scan{Lyrics3Block{offset, trailer_offset - offset, false}, {}};
}

}  // namespace

platform::Result<Lyrics3Scan> scan_lyrics3_block(std::uint64_t trailer_offset,
                                                 const TailReader& read) {
  // The smallest block, "LYRICSBEGIN" then "LYRICSEND", is 20 bytes; the
  // 15 bytes before the trailer hold a Lyrics3v2 block's size and marker.
  if (trailer_offset < LYRICS3_BEGIN.size() + MARKER_BYTES) return Lyrics3Scan{};
  KESU_ASSIGN_OR_RETURN(const platform::Bytes tail,
                        read(trailer_offset - V2_TAIL_BYTES, V2_TAIL_BYTES));
  const std::string_view marker = platform::as_text(platform::ByteSpan(tail).last(MARKER_BYTES));
  if (marker == LYRICS3_V2_END) return scan_v2(trailer_offset, tail, read);
  if (marker == LYRICS3_V1_END) return scan_v1(trailer_offset, read);
  return Lyrics3Scan{};
}

}  // namespace kesu::tags
