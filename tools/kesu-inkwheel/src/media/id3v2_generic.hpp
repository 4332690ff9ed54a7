// ID3v2 tags as generic tags: the tag model's parser reads the tag; each frame
// becomes items (one per value of a text list; TRCK and TPOS split into number
// and total), a locator (URL frames), a picture (APIC) or one binary item.
// A frame that does not decode is kept as a binary item.
#pragma once

#include "tags/id3v2.hpp"
#include "media/generic_tag.hpp"
#include "media/package_input.hpp"

namespace kesu::media {

// The generic tag of a parsed tag; pictures count against `budget`.
// Message: MSG_ARTWORK_BOUNDS.
Result<GenericTag> id3v2_generic_tag(const tags::Id3Tag& tag, PictureBudget& budget);

// Parses the tag at the start of `bytes` (a leading tag or an ID3 chunk) with
// the tag model's parser and converts it. A tag the parser refuses is read
// after normalising it the way the legacy review does (ID3v2.2, header flags,
// frame flags), with frames of size zero left out: one warning per change,
// and the tag read-only ("read_only_reason"). Messages: the parser's (when
// the normalisation fails too), MSG_ARTWORK_BOUNDS.
Result<GenericTag> read_id3v2_generic_tag(ByteSpan bytes, PictureBudget& budget);

inline constexpr std::string_view GENRE_REMIX = "Remix";
inline constexpr std::string_view GENRE_COVER = "Cover";

// The genre names one TCON value stands for: a bare code 0-191 ("13") and
// references ("(13)", "(13)(17)", "(RX)", "(CR)") become their names; a
// refinement after references ("(3)Dance") is the one name; "((" begins a
// text that starts with "("; the bare "RX" and "CR" of ID3v2.4 are Remix and
// Cover; anything else stays as it is.
std::vector<std::string> resolve_genre_references(std::string_view value);

}  // namespace kesu::media
