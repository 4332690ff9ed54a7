// The package's content probe: names the file type of a stream from its
// bytes, only when its structure checks out. A leading ID3v2 tag is skipped
// by its header size, and so is a complete ID3v2 tag that directly follows
// it. A container's magic bytes must begin the file, or
// follow a leading tag after at most the junk limit of bytes (an Ogg stream's
// first packet must be Vorbis, Opus or Speex, and "fLaC" must be followed by a
// 34-byte STREAMINFO block, else the file is refused there; so is a chunked
// container it does not read: "RIFX", "RF64", a "RIFF" of another form than
// WAVE, a "FORM" of another than AIFF or AIFC); up to the junk limit of bytes
// may precede the first MPEG/ADTS frame of any file, which must be followed
// by a second valid frame inside the stream.
#pragma once

#include <cstdint>

#include "media/item_keys.hpp"
#include "media/package_options.hpp"
#include "media/stream_reader.hpp"

namespace kesu::media {

inline constexpr char MSG_UNRECOGNISED_FILE_TYPE[] = "Unrecognised audio file type";

// What the probe found: the type and where its first bytes stand.
struct ProbedFile {
  FileType type = FileType::Mpeg;
  // Offset of the magic bytes or of the first frame.
  std::uint64_t start = 0;
  // Bytes of the skipped leading ID3v2 tag, 0 without one.
  std::uint64_t id3v2_size = 0;
  // Bytes of a complete second ID3v2 tag right after the leading one, which
  // some taggers leave behind when they prepend a new tag; skipped unread. 0
  // without one.
  std::uint64_t second_id3v2_size = 0;
};

// Probes from the start of the stream; the reader's position afterwards is
// unspecified. Messages: stream errors, MSG_UNRECOGNISED_FILE_TYPE.
Result<ProbedFile> probe_file_type(SeekableReader& reader,
                                   const PackageReadOptions& options = MEDIA_READ_OPTIONS);

// The size of the MPEG audio frame whose 4-byte header is `header`, or 0 when
// it is no valid Layer I-III header.
std::uint32_t mpeg_frame_size(const std::uint8_t* header);
// The size of the ADTS frame whose 7-byte header is `header`, or 0.
std::uint32_t adts_frame_size(const std::uint8_t* header);

}  // namespace kesu::media
