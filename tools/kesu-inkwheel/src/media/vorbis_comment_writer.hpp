// The package's Vorbis comment writer: puts a native comment list into a
// FLAC stream (VORBIS_COMMENT and PICTURE blocks) or an Ogg Vorbis, Opus or
// Speex stream (the comment packet), every byte through the caller stream.
#pragma once

#include "media/caller_stream.hpp"
#include "media/item_keys.hpp"
#include "media/vorbis_comment_codec.hpp"

namespace kesu::media {

inline constexpr char MSG_VORBIS_WRITER_NOT_BUILT[] = "Vorbis comment writing is not built yet";

// Writes `list` into `stream` (writable), a file of `type` (Flac, Opus,
// Vorbis or Speex).
Result<void> write_vorbis_comment_list(const CallerStream& stream, FileType type,
                                       const VorbisCommentList& list);

}  // namespace kesu::media
