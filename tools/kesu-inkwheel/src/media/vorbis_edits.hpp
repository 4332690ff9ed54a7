// Vorbis comment edits on the native comment list: the generic tag's
// changes copied into the list, the plan's custom items, the list's
// metadata budget, and picture information computed from picture bytes.
#pragma once

#include <array>
#include <cstdint>

#include "json.hpp"
#include "media/generic_tag.hpp"
#include "media/vorbis_comment_codec.hpp"

namespace kesu::media {

inline constexpr char MSG_TOO_MANY_CUSTOM_EDITS[] = "At most 128 custom edits are supported";
inline constexpr char MSG_DUPLICATE_CUSTOM_NAMES[] = "Duplicate custom names";

inline constexpr std::size_t MAX_CUSTOM_EDITS = 128;
inline constexpr std::uint64_t MAX_VORBIS_METADATA_BYTES = 16 * 1024 * 1024;

// The 25 keys whose changes reach the list: the field keys (bpm as Bpm),
// then Year, TrackTotal and DiscTotal.
std::array<GenericItemKey, 25> vorbis_sync_keys();

// For each sync key whose texts differ between `before` and `after`: the
// comments the Vorbis map resolves to the key are removed and one comment a
// text of `after` is appended under the key's Vorbis name. When the pictures
// differ, the list's pictures become those of `after`, each with the
// information of an equal old picture or computed from its bytes, and the
// COVERART comments that gave pictures go with their COVERARTMIME comments.
Result<void> sync_vorbis_comments(VorbisCommentList& list, const GenericTag& before,
                                  const GenericTag& after);

// Applies the plan's "__custom" object. Messages: MSG_TOO_MANY_CUSTOM_EDITS
// (before any change), check_vorbis_custom_name's, MSG_DUPLICATE_CUSTOM_NAMES,
// check_value_list's. A later failure leaves earlier members applied.
Result<void> apply_vorbis_custom_edits(VorbisCommentList& list, const platform::JsonObject& edits);

// 64, the vendor, 4 + name + value a comment, 128 + bytes + description a
// picture (the MIME text does not count).
std::uint64_t vorbis_metadata_budget(const VorbisCommentList& list);

// Width, height, colour depth and palette size of a PNG or JPEG; zeros for
// anything else.
PictureInformation picture_information_of(ByteSpan data);

}  // namespace kesu::media
