// ID3v2 tags as generic tags: the tag model's parser reads the tag; each frame
// becomes items (one per value of a text list; TRCK and TPOS split into number
// and total), a locator (URL frames), a picture (APIC) or one binary item.
// A frame that does not decode is kept as a binary item.
#pragma once

#include "id3v2.hpp"
#include "media/generic_tag.hpp"
#include "media/package_input.hpp"

namespace kesu::media {

// The generic tag of a parsed tag; pictures count against `budget`.
// Message: MSG_ARTWORK_BOUNDS.
Result<GenericTag> id3v2_generic_tag(const tags::Id3Tag& tag, PictureBudget& budget);

// Parses the tag at the start of `bytes` (a leading tag or an ID3 chunk) with
// the tag model's parser and converts it. Messages: the parser's,
// MSG_ARTWORK_BOUNDS.
Result<GenericTag> read_id3v2_generic_tag(ByteSpan bytes, PictureBudget& budget);

}  // namespace kesu::media
