#include "media/flac_reader.hpp"

#include <utility>

#include "media/package_input.hpp"

namespace kesu::media {

namespace {

constexpr std::size_t MAGIC = 4;
constexpr std::size_t BLOCK_HEADER = 4;
constexpr std::uint8_t LAST_BLOCK = 0x80;
constexpr std::uint8_t BLOCK_TYPE = 0x7F;
constexpr std::uint8_t VORBIS_COMMENT = 4;
constexpr std::uint8_t PICTURE = 6;
constexpr std::uint32_t STREAMINFO_BYTES = 34;

std::uint32_t block_length(const std::uint8_t* header) {
  return (std::uint32_t{header[1]} << 16) | (std::uint32_t{header[2]} << 8) |
         std::uint32_t{header[3]};
}

// Whether the reader skips the block of `header`: neither comment nor
// picture, and not the last.
bool skipped(const std::uint8_t* header) {
  const std::uint8_t type = header[0] & BLOCK_TYPE;
  return (header[0] & LAST_BLOCK) == 0 && type != VORBIS_COMMENT && type != PICTURE;
}

// Walks from `at` past at most `most` skipped blocks whose headers the window
// holds; returns how many, with `at` at the header after them.
std::size_t skip_plain_blocks(const PageWindow& window, std::uint64_t& at, std::size_t most) {
  const ByteSpan bytes = window.from(at);
  const auto fits = [&](std::uint64_t offset) {
    return offset <= bytes.size() && bytes.size() - offset >= BLOCK_HEADER;
  };
  std::uint64_t offset = 0;
  std::size_t passed = 0;
  while (passed < most && fits(offset) && skipped(bytes.data() + offset)) {
    const std::uint32_t length = block_length(bytes.data() + offset);
    offset += BLOCK_HEADER + length;
    ++passed;
    if (length != 0) continue;
    // Behind an empty block the next header is four bytes on, whatever the
    // lengths say: a run of them is walked without waiting for each load.
    while (passed < most && fits(offset) && skipped(bytes.data() + offset) &&
           block_length(bytes.data() + offset) == 0) {
      offset += BLOCK_HEADER;
      ++passed;
    }
  }
  at += offset;
  return passed;
}

}  // namespace

Result<VorbisCommentList> read_flac_comments(SeekableReader& reader, const ProbedFile& probed) {
  VorbisCommentList list;
  PictureBudget budget;
  PageWindow window(reader);
  std::uint64_t at = probed.start + MAGIC;
  for (std::size_t n = 0;; ++n) {
    // Runs of skipped blocks in the page (a hostile file's thousands of
    // empty ones) are walked in one tight loop.
    if (n > 0) n += skip_plain_blocks(window, at, MAX_FLAC_BLOCKS - n);
    if (n == MAX_FLAC_BLOCKS) return platform::fail(MSG_FLAC_TOO_MANY_BLOCKS);
    // Most headers lie in the page read already: no call, no copy.
    const std::uint8_t* header = window.held(at, BLOCK_HEADER);
    if (header == nullptr) {
      KESU_ASSIGN_OR_RETURN(const ByteSpan read, window.at(at, BLOCK_HEADER));
      if (read.size() < BLOCK_HEADER) return platform::fail(MSG_TRUNCATED_FLAC_METADATA);
      header = read.data();
    }
    const std::uint8_t flags = header[0];
    const std::uint8_t type = flags & BLOCK_TYPE;
    const std::uint32_t length = block_length(header);
    at += BLOCK_HEADER;
    // The probe vouched for the STREAMINFO header; its body must be there.
    if (n == 0) {
      KESU_ASSIGN_OR_RETURN(const ByteSpan info, window.at(at, STREAMINFO_BYTES));
      if (info.size() < STREAMINFO_BYTES) return platform::fail(MSG_TRUNCATED_FLAC_METADATA);
    }
    if (type == VORBIS_COMMENT && list.has_comment_block) {
      ++list.unedited_comment_blocks;
    } else if (type == VORBIS_COMMENT || type == PICTURE) {
      platform::Bytes body;
      if (const std::uint8_t* held = window.held(at, length)) {
        body.assign(held, held + length);
      } else {
        KESU_ASSIGN_OR_RETURN(body, read_block_at(reader, at, length));
      }
      if (type == VORBIS_COMMENT) {
        KESU_RETURN_IF_ERROR(parse_vorbis_comment_block(body, list, budget));
      } else {
        KESU_ASSIGN_OR_RETURN(VorbisPicture picture, parse_flac_picture(body));
        body = platform::Bytes();
        KESU_RETURN_IF_ERROR(budget.take(picture.picture.bytes().size()));
        insert_vorbis_picture(list, std::move(picture));
      }
    }
    at += length;
    if ((flags & LAST_BLOCK) != 0) break;
  }
  return list;
}

}  // namespace kesu::media
