// Conversion of one frame of a parsed leading tag between ID3v2.3 and ID3v2.4:
// what the frame's bytes mean survives unchanged, or the conversion says why it
// cannot, and only a resolution of the plan lets it lose or reinterpret.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tags/id3v2.hpp"
#include "result.hpp"
#include "review/conversion_types.hpp"

namespace kesu::review {

// Frame-ID lists: four-character IDs separated by single spaces.
// Frames whose bodies hold no text and are copied byte for byte.
inline constexpr std::string_view BINARY_FRAME_IDS =
    "AENC ENCR ETCO GRID MCDI MLLT PCNT POPM POSS PRIV RBUF RVRB SYTC UFID";
// URL frames, copied byte for byte.
inline constexpr std::string_view URL_FRAME_IDS = "WCOM WCOP WOAF WOAR WOAS WORS WPAY WPUB";
// The plain text frames of version 2.3 (38).
inline constexpr std::string_view V23_TEXT_FRAME_IDS =
    "TALB TBPM TCOM TCON TCOP TDAT TDLY TENC TEXT TFLT TIME TIT1 TIT2 TIT3 TKEY TLAN TLEN TMED "
    "TOAL TOFN TOLY TOPE TORY TOWN TPE1 TPE2 TPE3 TPE4 TPOS TPUB TRCK TRDA TRSN TRSO TSIZ TSRC "
    "TSSE TYER";
// The plain text frames of version 2.4 (45).
inline constexpr std::string_view V24_TEXT_FRAME_IDS =
    "TALB TBPM TCOM TCON TCOP TDEN TDLY TDOR TDRC TDRL TDTG TENC TEXT TFLT TIPL TIT1 TIT2 TIT3 "
    "TKEY TLAN TLEN TMCL TMED TMOO TOAL TOFN TOLY TOPE TOWN TPE1 TPE2 TPE3 TPE4 TPOS TPRO TPUB "
    "TRCK TRSN TRSO TSOA TSOP TSOT TSRC TSSE TSST";
// Frames re-encoded field by field.
inline constexpr std::string_view STRUCTURED_FRAME_IDS =
    "APIC COMM USLT USER WXXX GEOB SYLT OWNE COMR";
// Frames that version 2.3 writes as one text with "/" between people.
inline constexpr std::string_view PERSON_LIST_FRAME_IDS = "TCOM TEXT TOLY TOPE TPE1";

// Whether `id` equals one word of `list` exactly (case-sensitive, whole words).
bool is_id_in_list(std::string_view list, std::string_view id);

// Whether some value contains "/".
bool any_value_has_slash(std::span<const std::string> values);

// Every value split at every "/", the pieces in order; empty pieces are kept
// ('a//b' gives 'a', '', 'b') and nothing is trimmed.
std::vector<std::string> split_legacy_slash_values(std::span<const std::string> values);

// The frames that take the place of `frame` (of a tag of major version
// `source_version`, 3 or 4) in a tag of `target`: one frame, or one to three
// (TYER, TDAT, TIME) for a recording timestamp going to version 3. Binary and
// URL frames are copied; every text is decoded and encoded again in the
// target encoding, also when the versions are equal; a list of values is
// written so that it reads back as the same values (a later UTF-16 value that
// begins with U+FEFF or U+FFFE gets its own mark, an empty last value a
// terminator). `resolution` is the plan's name for the frame ("first",
// "split", "literal" and "reduce" act; any other name allows no loss). Each
// message is the reason the frame cannot be converted as asked: "Frame flags
// require an explicit archive or discard decision", "Frame has no supported
// representation in the target version", "Missing encoding", "Truncated
// language text", "Missing picture type", "Truncated synchronized lyrics",
// "Truncated lyrics timestamp", "Truncated ownership date", "Truncated
// commercial date", "Missing receipt type", "ID3v2.3 custom text supports
// only one value", "Musician credits have no distinct ID3v2.3 frame",
// "Credit frame is not native to the source version", "Involved-person
// entries must be role/name pairs", "Legacy slash-separated credits are
// ambiguous; choose literal text or separate entries", "Legacy year is not a
// single four-digit year", "ID3v2.3 cannot represent this ordered value
// list", the date and genre messages, the encoder's and those of the tag
// model's splitter and decoders.
Result<std::vector<ConvertedFrame>> convert_frame_version(const tags::Id3Frame& frame,
                                                          std::uint8_t source_version,
                                                          const ConversionTarget& target,
                                                          std::string_view resolution);

}  // namespace kesu::review
