#include "media/vorbis_comment_writer.hpp"

namespace kesu::media {

using platform::fail;

Result<void> write_vorbis_comment_list(const CallerStream&, FileType, const VorbisCommentList&) {
  return fail(MSG_VORBIS_WRITER_NOT_BUILT);
}

}  // namespace kesu::media
