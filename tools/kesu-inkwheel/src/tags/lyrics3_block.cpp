/*
 * Steps back over the Lyrics3 blocks that close a file's tags, to find where the tags before them
 * end. scan_lyrics3_blocks asks scan_one for the block ending at the current offset, and that
 * block's start becomes the next end. scan_one tells the two formats apart by their last nine
 * bytes and leaves finding the start to scan_v2 or scan_v1. A OneScan with neither block nor
 * damage stops the walk normally, damage throws away the blocks found so far, and a reader's error
 * is passed up.
 */
#include "tags/lyrics3_block.hpp"

#include <algorithm>

namespace kesu::tags {

namespace {

constexpr std::uint64_t MARKER_BYTES = 9;  // "LYRICS200" and "LYRICSEND" alike
constexpr std::uint64_t V2_TAIL_BYTES = LYRICS3_V2_SIZE_DIGITS + MARKER_BYTES;
constexpr std::uint8_t V1_FORBIDDEN_BYTE = 0xFF;

// One block that checks out.
struct Block {
  std::uint64_t offset = 0;
  bool sized = true;
};

// The block that ends at `end`, nothing, or its damage.
struct OneScan {
  std::optional<Block> block;
  std::string_view damage;
};

bool holds(platform::ByteSpan bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

platform::Result<OneScan> scan_v2(std::uint64_t end, platform::ByteSpan tail,
                                  const TailReader& read) {
  const OneScan damaged{std::nullopt, LYRICS3_V2_SIZE};
  std::uint64_t size = 0;
  for (const std::uint8_t digit : tail.first(LYRICS3_V2_SIZE_DIGITS)) {
    if (digit < '0' || digit > '9') return damaged;
    size = size * 10 + (digit - '0');
  }
  // scan_one admits only an `end` of 20 or more, so taking off 15 cannot wrap.
  const std::uint64_t fields_end = end - V2_TAIL_BYTES;
  // The size runs from LYRICSBEGIN up to its own digits: with `end` 1000 and digits 000200,
  // fields_end is 985 and the block starts at 785.
  if (size < LYRICS3_BEGIN.size() || size > fields_end) return damaged;
  const std::uint64_t offset = fields_end - size;
  KESU_ASSIGN_OR_RETURN(const platform::Bytes begin, read(offset, LYRICS3_BEGIN.size()));
  if (platform::as_text(begin) != LYRICS3_BEGIN) return damaged;
  return OneScan{Block{offset, true}, {}};
}

platform::Result<OneScan> scan_v1(std::uint64_t end, const TailReader& read) {
  const std::uint64_t lyrics_end = end - MARKER_BYTES;
  // Near the start of the file the window shrinks to what is there: for `end` 5000 it is 4991
  // bytes read from offset 0, not 5111.
  const std::uint64_t window = std::min(lyrics_end, LYRICS3_BEGIN.size() + LYRICS3_V1_MAX_LYRICS);
  KESU_ASSIGN_OR_RETURN(const platform::Bytes bytes, read(lyrics_end - window, window));
  const auto first =
      std::search(bytes.begin(), bytes.end(), LYRICS3_BEGIN.begin(), LYRICS3_BEGIN.end());
  if (first == bytes.end()) return OneScan{std::nullopt, LYRICS3_V1_START};
  // Lyrics that hold "LYRICSBEGIN" or "LYRICSEND" leave two places for the
  // start, and the tags before the block would end at either.
  const OneScan uncertain{std::nullopt, LYRICS3_V1_UNCERTAIN};
  const auto last =
      std::find_end(bytes.begin(), bytes.end(), LYRICS3_BEGIN.begin(), LYRICS3_BEGIN.end());
  if (last != first) return uncertain;
  const platform::ByteSpan lyrics(first + static_cast<long>(LYRICS3_BEGIN.size()), bytes.end());
  if (std::find(lyrics.begin(), lyrics.end(), V1_FORBIDDEN_BYTE) != lyrics.end() ||
      holds(lyrics, LYRICS3_V1_END))
    return uncertain;
  const std::uint64_t offset =
      lyrics_end - window + static_cast<std::uint64_t>(first - bytes.begin());
  return OneScan{Block{offset, false}, {}};
}

platform::Result<OneScan> scan_one(std::uint64_t end, const TailReader& read) {
  // The smallest block, "LYRICSBEGIN" then "LYRICSEND", is 20 bytes; the
  // 15 bytes before the end hold a Lyrics3v2 block's size and marker.
  if (end < LYRICS3_BEGIN.size() + MARKER_BYTES) return OneScan{};
  KESU_ASSIGN_OR_RETURN(const platform::Bytes tail, read(end - V2_TAIL_BYTES, V2_TAIL_BYTES));
  const std::string_view marker = platform::as_text(platform::ByteSpan(tail).last(MARKER_BYTES));
  if (marker == LYRICS3_V2_END) return scan_v2(end, tail, read);
  if (marker == LYRICS3_V1_END) return scan_v1(end, read);
  return OneScan{};
}

}  // namespace

platform::Result<Lyrics3Scan> scan_lyrics3_blocks(std::uint64_t end, const TailReader& read) {
  Lyrics3Run run{end, 0, 0, true};
  for (;;) {
    KESU_ASSIGN_OR_RETURN(const OneScan one, scan_one(run.offset, read));
    if (!one.damage.empty()) return Lyrics3Scan{std::nullopt, one.damage};
    if (!one.block) break;
    // Checked only once a further block is found, so exactly 64 blocks pass and a 65th is damage.
    if (run.blocks == LYRICS3_MAX_BLOCKS) return Lyrics3Scan{std::nullopt, LYRICS3_TOO_MANY};
    run.size += run.offset - one.block->offset;
    run.offset = one.block->offset;
    // Overwritten on each step, so it ends up describing the block nearest the start of the file.
    run.sized = one.block->sized;
    ++run.blocks;
  }
  if (run.blocks == 0) return Lyrics3Scan{};
  return Lyrics3Scan{run, {}};
}

std::string lyrics3_warning(std::string_view damage, bool read_only) {
  return std::string(damage) + (read_only ? LYRICS3_READ_ONLY : LYRICS3_KEPT_UNREAD);
}

}  // namespace kesu::tags
