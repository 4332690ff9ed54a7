// The MP4 path's edits: a plan checked against the item list and applied to a
// working copy of its atoms, then saved through the item-list writer, read
// back and compared atom by atom.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/caller_stream.hpp"
#include "media/media_report.hpp"
#include "media/mp4_item_list.hpp"

namespace kesu::media {

inline constexpr char MSG_UNKNOWN_METADATA_FIELD[] = "Unknown metadata field";
inline constexpr char MSG_FIELDS_NOT_STRINGS[] = "Fields must be strings";
inline constexpr char MSG_INVALID_METADATA_FIELD[] = "Invalid metadata field";
inline constexpr char MSG_FIELD_UNSUPPORTED_SUFFIX[] = " has unsupported data; original preserved";
inline constexpr char MSG_MP4_BAD_NUMBER[] = "MP4 numeric values must be 0–65535";
inline constexpr char MSG_MP4_BPM_TOTAL[] = "BPM cannot have a total";
inline constexpr char MSG_MP4_BAD_TOTAL[] = "MP4 totals must be 0–65535";
inline constexpr char MSG_UNKNOWN_MULTI_FIELD[] = "Unknown multiple-value field";
inline constexpr char MSG_MULTI_UNSUPPORTED[] = "Multiple-value field contains unsupported data";
inline constexpr char MSG_TOO_MANY_CUSTOM[] = "At most 128 custom edits are supported";
inline constexpr char MSG_MP4_DUPLICATE_CUSTOM[] = "Duplicate MP4 custom identity";
inline constexpr char MSG_ARTWORK_NOT_ARRAY[] = "Artwork must be an array";
inline constexpr char MSG_TOO_MANY_PICTURES[] = "At most 64 pictures are supported";
inline constexpr char MSG_MP4_PICTURE_FIELDS[] =
    "MP4 pictures have no type or description; use Other and an empty description";
inline constexpr char MSG_MP4_NOT_PRESERVABLE[] =
    "MP4 locale/flags or unmodeled child data require a preserving adapter; original retained";
inline constexpr char MSG_MP4_READBACK[] =
    "MP4 native atom readback mismatch; staged stream must not be published";

// With texts: removes every atom with `ident` and appends one holding a UTF-8
// entry per text, in order. Without: only removes. An edited atom ends last.
void set_mp4_atom_texts(std::vector<Mp4Atom>& atoms, const Mp4AtomIdent& ident,
                        std::span<const std::string> texts);

// The "tmpo", "trkn" or "disk" atom of a bpm, track or disc value: a number
// (optional "+", ASCII digits, 0-65535) and, for track and disc, "/" and a
// total in the same form. Messages: MSG_MP4_BAD_NUMBER, MSG_MP4_BPM_TOTAL,
// MSG_MP4_BAD_TOTAL.
Result<Mp4Atom> parse_mp4_number_edit(std::string_view field, std::string_view value);

// Steps of an edit after the walk and the read: checks `plan` against the
// `source` atoms, applies it and, when the list changed, saves it (refused
// when `unmodeled` is set), reads it back and compares. Returns the report of
// the list read back, or of `source` when nothing changed. Messages: those
// above, the value, name and picture checks', the report's, the writer's and
// the reader's.
Result<MediaReport> apply_mp4_plan(const CallerStream& stream, const std::vector<Mp4Atom>& source,
                                   bool unmodeled, const EditPlan& plan);

}  // namespace kesu::media
