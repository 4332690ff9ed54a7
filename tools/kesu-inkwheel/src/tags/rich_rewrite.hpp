// The editor of the rich ID3 model: an edit plan applied to a parsed ID3v2.3
// or ID3v2.4 tag gives the complete bytes of a new tag. Frames no edit touches
// are copied byte for byte in their order; everything an edit produces is
// written after them, in the order field frames, custom items, pictures,
// chapter frames, lyrics frames. All or nothing: a refusal is one message and
// no bytes.
#pragma once

#include <cstddef>

#include "tags/id3v2.hpp"
#include "json.hpp"
#include "result.hpp"

namespace kesu::tags {

// Plan bounds, inclusive: the bytes of one field text, the members of
// "__custom", the elements of a changed "__artwork" and the data of its new
// pictures together.
inline constexpr std::size_t MAX_FIELD_TEXT_BYTES = 65536;
inline constexpr std::size_t MAX_CUSTOM_EDITS = 128;
inline constexpr std::size_t MAX_PLAN_PICTURES = 64;
inline constexpr std::size_t MAX_NEW_PICTURE_BYTES = 16 * 1024 * 1024;

// The new tag (10-byte header of the tag's version, revision and flags 0, then
// the frame area) for `plan`: logical field names with texts (trimmed; blank
// removes), "__values" (multi-value lists, version 4 only), "__custom" (TXXX
// lists, names matched exactly), "__artwork" (the complete picture list; a
// record equal to its inspected one keeps its frame), "__lyrics",
// "__chapters" and "__chapterRepair". A plan without effect still rebuilds the
// tag without its padding, except that a tag holding CHAP or CTOC frames is
// padded back to its old frame area size. Pure; `tag` is only read.
// Messages, in the order checked: "Unknown metadata field: " + name, "Metadata
// fields must be strings", "Invalid metadata text", "__values must be an
// object", those of check_value_list, field + ": multiple-value editing
// unavailable for this tag", "__custom must be an object", "At most 128 custom
// edits are supported", those of check_custom_name, "Use the dedicated field
// for catalog/barcode", "ID3v2.3 custom fields support one value; explicit
// conversion is required for lists", "Opaque/flagged user text prevents
// custom editing; original preserved", "Flagged " + target + " cannot be
// edited", "Artwork must be an array", "At most 64 pictures are supported",
// those of apply_lyrics_edits, "Chapter repair requires its complete approved
// target", those of apply_chapter_repair or apply_chapter_edits, those of
// split_comment_body and decode_trimmed_id3_text for a COMM frame of an edited
// comment, "Unknown picture source", "Repeated picture source index" (a kept
// picture listed twice), those of parse_picture_edit, "Artwork exceeds 16
// MiB", "Duplicate picture type/description" (a new picture whose type and
// trimmed description match a kept or an earlier new one), "Rewritten tag
// exceeds 16 MiB" (frame area above 16,777,216 bytes), "Rewritten tag exceeds
// 65536 frames" (more than the parser reads back).
Result<Bytes> apply_id3_edits(const Id3Tag& tag, const platform::JsonObject& plan);

}  // namespace kesu::tags
