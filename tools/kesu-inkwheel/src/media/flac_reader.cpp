#include "media/flac_reader.hpp"

#include <utility>

#include "media/vorbis_comment_writer.hpp"

namespace kesu::media {

namespace {

constexpr std::size_t MAGIC = 4;
constexpr std::size_t BLOCK_HEADER = 4;
constexpr std::uint8_t LAST_BLOCK = 0x80;
constexpr std::uint8_t BLOCK_TYPE = 0x7F;
constexpr std::uint8_t VORBIS_COMMENT = 4;
constexpr std::uint8_t PICTURE = 6;
// As many blocks as the writer's walk takes.
constexpr std::size_t MAX_FLAC_BLOCKS = 65536;

}  // namespace

Result<VorbisCommentList> read_flac_comments(SeekableReader& reader, const ProbedFile& probed) {
  VorbisCommentList list;
  PictureBudget budget;
  std::uint64_t at = probed.start + MAGIC;
  for (std::size_t n = 0;; ++n) {
    if (n == MAX_FLAC_BLOCKS) return platform::fail(MSG_FLAC_TOO_MANY_BLOCKS);
    KESU_ASSIGN_OR_RETURN(std::uint64_t pos, reader.seek(SeekFrom::from_start(at)));
    (void)pos;
    KESU_ASSIGN_OR_RETURN(platform::Bytes header, read_up_to(reader, BLOCK_HEADER));
    if (header.size() < BLOCK_HEADER) return platform::fail(MSG_TRUNCATED_FLAC_METADATA);
    const std::uint8_t type = header[0] & BLOCK_TYPE;
    const std::uint32_t length = read_u24_be(header.data() + 1);
    at += BLOCK_HEADER;
    if (type == VORBIS_COMMENT && list.has_comment_block) {
      ++list.unedited_comment_blocks;
    } else if (type == VORBIS_COMMENT || type == PICTURE) {
      KESU_ASSIGN_OR_RETURN(platform::Bytes body, read_block_at(reader, at, length));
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
    if ((header[0] & LAST_BLOCK) != 0) break;
  }
  return list;
}

}  // namespace kesu::media
