// The package's maps between generic item keys and native names: ID3v2 frames
// (and TXXX descriptions), Vorbis comment names, RIFF INFO chunk IDs and AIFF
// text chunk IDs. All of them live in one table in key_maps.cpp; the Vorbis
// lists of resolved and written names are fixed and checked by tests.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "media/item_keys.hpp"

namespace kesu::media {

inline constexpr std::size_t VORBIS_RESOLVED_NAME_COUNT = 90;
inline constexpr std::size_t VORBIS_WRITTEN_NAME_COUNT = 78;

// The Vorbis names that carry pictures; never custom names.
inline constexpr std::string_view VORBIS_PICTURE_NAMES[] = {"METADATA_BLOCK_PICTURE", "COVERART",
                                                            "COVERARTMIME"};

// Whether two names are equal when only A-Z and a-z are folded.
bool ascii_names_equal(std::string_view a, std::string_view b);

// The 90 Vorbis names the map resolves, in the map's order.
std::span<const std::string_view> vorbis_resolved_names();
// The 78 Vorbis names the map writes, in item-key order.
std::span<const std::string_view> vorbis_written_names();

// The generic key of a Vorbis comment name (ASCII case ignored), if any.
std::optional<GenericItemKey> vorbis_key_for_name(std::string_view name);

// ID3v2: the key of a frame ID ("TXXX" is resolved by its description, which
// is compared exactly), if any.
std::optional<GenericItemKey> id3v2_key_for_frame(std::string_view frame_id,
                                                  std::string_view txxx_description = {});

// RIFF INFO and AIFF text chunk IDs ("INAM", "NAME", ...), exactly.
std::optional<GenericItemKey> riff_info_key_for_chunk(std::string_view chunk_id);
std::optional<GenericItemKey> aiff_text_key_for_chunk(std::string_view chunk_id);

// The native name the map writes for `key` under `tag_type`; empty when the
// map has none. An ID3v2 TXXX item is written "TXXX:" and its description.
std::string_view native_name_for_key(TagType tag_type, GenericItemKey key);

// Whether the map of `tag_type` has a native name for `key`.
bool has_native_name(TagType tag_type, GenericItemKey key);

}  // namespace kesu::media
