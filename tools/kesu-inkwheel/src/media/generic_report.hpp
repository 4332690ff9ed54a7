// The report of the package path: the 16-member MediaReport of a file the
// package read (every type whose primary tag is ID3v2 or Vorbis comments),
// and its builders over the reported generic tag.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "media/generic_tag.hpp"
#include "media/media_report.hpp"
#include "media/report_writer.hpp"
#include "media/vorbis_comment_codec.hpp"

namespace kesu::media {

// Raw records show at most this many items, each text cut to 1024 characters.
inline constexpr std::size_t MAX_RAW_RECORDS = 512;
inline constexpr std::size_t MAX_RAW_VALUE_CHARS = 1024;
inline constexpr char RAW_NON_TEXT_VALUE[] = "[non-text]";

// All 22 field names with the text of each field's first item ("" when it is
// missing or not text); year falls back to Year; track and disc append "/" and
// the total when both hold text. bpm's key follows the tag's own type.
platform::JsonObject build_field_values(const GenericTag& tag);
// The texts of build_field_values in FIELD_ITEM_KEYS order.
using FieldTexts = std::array<std::string, LOGICAL_FIELD_COUNT>;
FieldTexts collect_field_texts(const GenericTag& tag);

// For each of the 22 fields the texts of the first 64 text items of its
// key, each cut to 4096 characters; empty lists without a tag. bpm's key
// follows `primary`. A list that stays empty takes the keys
// build_field_values falls back to: the tag's own bpm key, then Year for
// year. The texts point into `tag`.
FieldValueLists build_field_value_lists(const GenericTag* tag, TagType primary);

// The field names whose key (bpm by `primary`) has a native name in the map
// of `primary`.
std::vector<std::string_view> collect_mapped_field_names(TagType primary);

// One PictureRecord per picture in order ("sourceIndex" from 0).
platform::Json::Array build_artwork_records(const GenericTag* tag);

// {"key", "value"} per item in order, at most 512: the key is the generic key's
// name, or the native name as the file spells it for an item without one.
platform::Json::Array build_raw_item_records(const GenericTag* tag);
// The same array into a builder.
void write_raw_item_records(platform::JsonValueBuilder& out, const GenericTag* tag);
void write_raw_item_records(platform::JsonTextBuilder& out, const GenericTag* tag);

// The report of `file`; `native` is its comment list when the primary tag type
// is Vorbis comments. Message: MSG_ARTWORK_BOUNDS.
Result<MediaReport> build_generic_report(const PackageFile& file, const VorbisCommentList* native);
// The same members into `out`.
Result<void> write_generic_report(const PackageFile& file, const VorbisCommentList* native,
                                  ReportWriter& out);

}  // namespace kesu::media
