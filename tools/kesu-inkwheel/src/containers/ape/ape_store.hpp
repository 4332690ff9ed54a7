// Reading and storing the APEv2 tag of a file through the caller stream: the
// staged write of a whole tag in place of an old span, and the tag of APE,
// Musepack and WavPack files, which sits at the end of the file or just
// before an ID3v1 trailer.
#pragma once

#include <cstdint>
#include <string>

#include "containers/ape/ape_report.hpp"
#include "media/ape_items.hpp"
#include "media/ape_tag_codec.hpp"
#include "media/caller_stream.hpp"
#include "result.hpp"

namespace kesu::containers {

// The read-only reason of a file without a tag whose first Lyrics3 block has
// no size.
inline constexpr char WARN_LYRICS3_V1_NO_PLACE[] =
    "A new APEv2 tag has no sure place before the Lyrics3 block, which has no size; the tags are "
    "read only";

// Encodes `tag` (no bytes without items) and puts it in place of the
// `old_length` bytes at `offset`: a tag of another size followed by at most
// 1 MiB is written with what follows it through replace_stream_end, anything
// else through replace_staged_span; both read the new bytes back. Messages:
// the encoder's, the staged writers'. After a stream failure the stream may be
// partly written; the message then says when it is damaged.
Result<void> write_ape_tag_staged(const media::CallerStream& stream, const ApeTag& tag,
                                  std::uint64_t offset, std::uint64_t old_length);

// Where a file's APEv2 tag lies and what it holds, with the reason, if any,
// why it must not be written. Without a tag: the empty tag, not read-only,
// where a new one is to go.
struct ApeTagPlace {
  ApeTagSpan span;
  std::string read_only_reason;
  // Damaged Lyrics3 blocks hide where the tag ends: it was not looked for.
  bool hidden = false;
};

// The tag of a file's tags that end at `end` (an ID3v1 trailer or the end of
// the file), read with the strict APEv2 rules. The Lyrics3 blocks that end
// there are stepped over (scan_lyrics3_blocks) and the tag ends where the
// first of them begins. Blocks that do not check out give the empty tag and
// their damage as the reason (lyrics3_warning, read only); so does a first
// Lyrics3v1 block with no tag before it, as a new tag would go where only a
// search put the block's start (WARN_LYRICS3_V1_NO_PLACE). Messages: the
// APEv2 reader's, the stream's.
Result<ApeTagPlace> read_ape_tag_before(const media::CallerStream& stream, std::uint64_t end);

// Where the APEv2 tag of an APE, Musepack or WavPack file lies and what it
// holds: the tag ends at the file's end, or at length - 128 when no valid
// footer ends the file and "TAG" stands there, or where the Lyrics3 blocks
// before that end begin (read_ape_tag_before).
struct ApeFamilyTag {
  ApeTag tag;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  bool id3v1_behind = false;
  std::string read_only_reason;
};

// The tag of an APE, Musepack or WavPack file. The audio is not read.
// Messages: "Not an APE-tagged container" for the TAK kind, the APEv2
// reader's, the stream's.
Result<ApeFamilyTag> read_ape_family_file(const media::CallerStream& stream, ApeFileType kind);

// Stores `tag` in place of the file's APEv2 tag (a new tag goes where the
// old one would end: the end of the file, or before its ID3v1 trailer, and
// before the Lyrics3 blocks there), leaving the audio, the blocks and the
// trailer byte for byte; no items remove the tag. A file whose tag has a
// read-only reason is refused with it. The stored span is read back and
// compared. Messages: as read_ape_family_file and write_ape_tag_staged.
Result<void> save_ape_tag(const ApeTag& tag, const media::CallerStream& stream, ApeFileType kind);

}  // namespace kesu::containers
