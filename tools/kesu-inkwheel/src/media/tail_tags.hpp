// The tags at the end of an MPEG or AAC stream, beside its leading ID3v2 tag:
// an APEv2 tag (with or without its header) that ends at the end of the
// stream or right before an ID3v1 trailer, or right before the Lyrics3 blocks
// in front of either (stepped over, kept byte for byte), and the 128-byte
// ID3v1 trailer (version 1.0 or 1.1, its genre code named from the genre
// table), which is never the end of an APEv2 tag that ends the stream. Both
// are read only; edits go to the leading tag and leave them byte for byte.
#pragma once

#include "media/generic_tag.hpp"
#include "media/stream_reader.hpp"

namespace kesu::media {

// Appends to `file` the APEv2 tag, then the ID3v1 trailer, as they stand at
// the end of the stream; nothing of either when the stream holds none. APEv2
// items take the 22 logical fields' keys (ASCII case ignored), "Track" and
// "Disc" split into number and total, one item a value, cover art as
// pictures. An APEv2 tag that the strict reader refuses is left out with a
// warning on the file. Lyrics3 blocks that do not check out hide the APEv2
// tag: it is not looked for, and the file is read only (lyrics3_warning as
// the reason and a warning) unless `file` holds a leading ID3v2 tag, which
// stays writable (the warning only). A failed read of the stream fails.
// Messages: the stream's, MSG_ARTWORK_BOUNDS.
Result<void> read_tail_tags(SeekableReader& reader, PackageFile& file);

}  // namespace kesu::media
