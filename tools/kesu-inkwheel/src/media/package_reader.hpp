// The package's file read: the native reader of the probed type with the
// package read options. Pictures are bounded per file (64 pictures, 16 MiB)
// and every block, chunk or tag is bounded before it is loaded.
#pragma once

#include <optional>

#include "media/content_probe.hpp"
#include "media/generic_tag.hpp"
#include "media/vorbis_comment_codec.hpp"

namespace kesu::media {

// A file as read, with the native comment list of a Vorbis-comment file.
struct PackageRead {
  PackageFile file;
  std::optional<VorbisCommentList> vorbis;
};

// Reads the tags of the file `probed` names. A leading ID3v2 tag is read
// with the tag model's parser and listed first (a second tag right after it
// is left unread, with a warning); an MPEG or AAC file then
// gives its APEv2 tag and its ID3v1 trailer. APE, Musepack and WavPack
// files give no tags here (their APEv2 tag has its own editor); an MP4 file
// gives its item list (none when it has no atoms) through read_mp4_tag.
// Messages: those of the native readers, MSG_ARTWORK_BOUNDS.
Result<PackageRead> read_package_file(SeekableReader& reader, const ProbedFile& probed,
                                      const PackageReadOptions& options = MEDIA_READ_OPTIONS);

// Probe and read in one: the reader is rewound first.
Result<PackageRead> probe_and_read_package_file(
    SeekableReader& reader, const PackageReadOptions& options = MEDIA_READ_OPTIONS);

}  // namespace kesu::media
