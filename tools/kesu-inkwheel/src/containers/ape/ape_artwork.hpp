// APEv2 pictures: binary items under the 21 picture keys, one per picture
// type, whose value is the description, one 0x00 byte, then the image bytes.
// The value holds no MIME type; it is recognised from the image's signature.
// Reads them into PictureRecords and applies a plan's wanted picture list.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "json.hpp"
#include "media/ape_items.hpp"
#include "tags/rich_values.hpp"

namespace kesu::containers {

using platform::Json;
using tags::PictureRecord;

// The bound on the picture values of a tag, in bytes: of the file as read and
// of the pictures an edit leaves.
inline constexpr std::size_t MAX_APE_ARTWORK_BYTES = 16 * 1024 * 1024;
// One picture per type.
inline constexpr std::size_t MAX_APE_PICTURES = APE_COVER_ART_KEYS.size();

// One picture of a tag: a copy of its item as stored and its record.
struct ApeArtworkEntry {
  ApeItem item;
  PictureRecord record;
};

// The record of a binary item under a picture key (sourceIndex 0), or nothing
// for any other item. An unrecognised value is reported whole with empty MIME
// text and description; the record is read-only for an item flagged read-only,
// a description that is not UTF-8, and anything but a PNG or JPEG within the
// picture limits.
std::optional<PictureRecord> build_ape_artwork_report(const ApeItem& item);

// The pictures of `tag` in tag order, "sourceIndex" counting 0, 1, 2, ...
std::vector<ApeArtworkEntry> collect_ape_artwork(const ApeTag& tag);

// Applies a plan's "__artwork" value (the wanted pictures as a whole: records
// from the report, kept when their "sourceIndex" names an equal record, or
// new picture edits) to `tag`. Returns whether the artwork changed; an array
// equal to the current records changes nothing, even on a read-only tag. On
// a failure `tag` is left as it was. Messages, in the order checked: "Artwork
// must be an array", "APE artwork is read-only", "APE permits one picture per
// type (21 types)", then per element "Invalid picture type", "APE permits only
// one picture of each type", those of parse_picture_edit and new_ape_item, and
// "Artwork exceeds 16 MiB".
Result<bool> apply_ape_artwork_edit(ApeTag& tag, const Json& artwork);

}  // namespace kesu::containers
