// ID3v2 tags as generic tags: the tag model's parser reads the tag; each frame,
// its format flags undone, becomes items (one per value of a text list; TRCK
// and TPOS split into number and total), a locator (URL frames), a picture
// (APIC) or one binary item. A frame that does not decode is kept as a binary
// item; one whose flags leave no body to read is left out with a warning.
#pragma once

#include "media/generic_tag.hpp"
#include "media/package_input.hpp"
#include "tags/id3v2.hpp"

namespace kesu::media {

// How the package has the tag model parse a tag: it undoes the flags of core
// frames as of any other.
inline constexpr tags::Id3ParseOptions PACKAGE_ID3_PARSE{.keep_flagged_core_frames = true};

// The generic tag of a parsed tag; pictures count against `budget`.
// Message: MSG_ARTWORK_BOUNDS.
Result<GenericTag> id3v2_generic_tag(const tags::Id3Tag& tag, PictureBudget& budget);

// Parses the tag at the start of `bytes` (a leading tag or an ID3 chunk) with
// the tag model's parser and converts it. A tag the parser refuses is read
// after normalising it the way the legacy review does (ID3v2.2, header flags,
// extended headers), with frames of size zero left out: one warning per change,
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
