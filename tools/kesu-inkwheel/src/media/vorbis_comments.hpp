// Vorbis comment custom items, the read and report side: the native comment
// list of FLAC, Ogg Vorbis, Opus and Speex streams, the custom-name rule,
// the report's custom entries, which fields accept several values and the
// names custom items may not use. Names compare ignoring ASCII case only.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "json_builder.hpp"
#include "media/caller_stream.hpp"
#include "media/generic_tag.hpp"
#include "media/report_writer.hpp"
#include "media/vorbis_comment_codec.hpp"

namespace kesu::media {

inline constexpr char MSG_NOT_VORBIS_CONTAINER[] = "Not a Vorbis-tagged container";
inline constexpr char MSG_INVALID_VORBIS_CUSTOM_NAME[] =
    "Invalid/reserved Vorbis custom name; use its dedicated field";

// Entries and values the report lists at most.
inline constexpr std::size_t MAX_CUSTOM_ENTRIES = 512;

// A custom item of the package path: {"key", "value", "values", "readOnly"}.
using VorbisCustomEntry = platform::Json;

// The native comment list of `stream`, read from its start: seek to 0, then
// the package's reader of `type` (FLAC: comment block and picture blocks;
// Ogg: the comment header). Messages: MSG_STREAM_FAILED for the seek,
// MSG_NOT_VORBIS_CONTAINER for another type, the readers' messages.
Result<VorbisCommentList> read_vorbis_comments(const CallerStream& stream, FileType type);

// Accepts a name that passes check_custom_name, whose bytes lie in 0x20-0x7D
// without "=", that the Vorbis map does not resolve, that is no picture name
// and does not begin with "RATING:". Messages: check_custom_name's, then
// MSG_INVALID_VORBIS_CUSTOM_NAME.
Result<void> check_vorbis_custom_name(std::string_view name);

// One entry per distinct name (first spelling kept) that the Vorbis map does
// not resolve and that names no picture, in order of first occurrence, at
// most 512.
std::vector<VorbisCustomEntry> build_custom_entries(std::span<const VorbisComment> comments);
// The same entries as one array into a builder.
void write_custom_entries(platform::JsonValueBuilder& out, std::span<const VorbisComment> comments);
void write_custom_entries(platform::JsonTextBuilder& out, std::span<const VorbisComment> comments);

// Whether `field` accepts several values: only under Vorbis comments, when
// its "multiple" list and (with a tag) the texts of all its items pass
// check_value_list.
bool field_values_multi_writable(TagType primary, const FieldValueLists& multiple,
                                 const GenericTag* tag, std::string_view field);

// The MULTI_VALUE_FIELDS for which field_values_multi_writable holds.
std::vector<std::string_view> filter_vorbis_field_names(TagType primary,
                                                        const FieldValueLists& multiple,
                                                        const GenericTag* tag);

// Every name the Vorbis map resolves: the 78 it writes in item-key order,
// then the 12 it only reads in the map's order; then the 3 picture names.
std::vector<std::string_view> collect_vorbis_reserved_names();

// The texts of the items with `key`, in order; locators and binary skipped.
std::vector<std::string_view> collect_item_texts_for_key(std::span<const GenericItem> items,
                                                         GenericItemKey key);

// The values of every comment whose name equals `name` ignoring ASCII case.
std::vector<std::string_view> collect_vorbis_values_ignoring_case(
    std::span<const VorbisComment> comments, std::string_view name);

// The first `n` texts, each cut to its first 4096 characters.
std::vector<std::string_view> collect_capped_item_texts(std::span<const std::string_view> texts,
                                                        std::size_t n);

}  // namespace kesu::media
