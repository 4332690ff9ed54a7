// The DSF report and editor entry: the inspection (or older-tag review) of the
// trailing ID3v2 tag with the container's facts and read-only state, and the
// edit that rewrites the tag and the header's size fields in place.
#pragma once

#include <optional>

#include "containers/dsf/dsf_layout.hpp"
#include "json.hpp"
#include "media/caller_stream.hpp"
#include "media/media_report.hpp"

namespace kesu::containers {

inline constexpr char WARN_DSF_OLDER_ID3[] =
    "Older/special DSF ID3 is read only; container conversion review remains pending";

inline constexpr char MSG_DSF_LYRICS_EDITS[] = "Lyrics edits must be an array";
inline constexpr char MSG_DSF_VALUE_EDITS[] = "Value edits must be objects";
inline constexpr char MSG_DSF_VALUE_FIELD[] = "Unknown DSF value field";
inline constexpr char MSG_DSF_CHAPTER_EDITS[] = "Chapter edits must be an array";
inline constexpr char MSG_DSF_FIELD_EDIT[] = "Unknown/invalid DSF field edit";
inline constexpr char MSG_DSF_READ_ONLY[] =
    "DSF metadata is read only; unchanged copies preserve exact bytes";
inline constexpr char MSG_DSF_EDITED_SIZE[] = "Edited DSF exceeds 4 GiB";
inline constexpr char MSG_DSF_READBACK[] = "Exact DSF ID3/header readback failed";

// JSON equality of plan values with report values: object member order does
// not matter and a missing member equals null; an integer never equals a
// float.
bool same_dsf_json(const platform::Json& a, const platform::Json& b);

// The report of `layout`: the tag's inspection, or its older-tag review, with
// "format" "Dsf", "tagType" "Id3v2", "sourceReadOnly", "requiresConversion"
// false and "artworkWritable" appended, "audioOffset" swap-removed, the
// layout's warnings (and WARN_DSF_OLDER_ID3) after the inspection's. A read
// only report has empty writable lists and read-only pictures and custom
// items. Message: that of review_legacy_id3_tag when neither parser accepts
// the tag.
platform::Result<media::MediaReport> build_dsf_report(const DsfLayout& layout);

// The DSF entry. Without a plan, the report of parse_dsf. With one, the plan
// is checked member by member (MSG_EDITS_NOT_OBJECT, MSG_DSF_LYRICS_EDITS,
// MSG_DSF_VALUE_EDITS, check_value_list's, MSG_DSF_VALUE_FIELD,
// check_custom_name's, MSG_DSF_CHAPTER_EDITS, MSG_DSF_FIELD_EDIT); a plan
// that changes nothing, or whose rewrite keeps every frame's bytes, writes
// nothing. A change to a read-only file gives MSG_DSF_READ_ONLY. Otherwise
// the new tag (apply_id3_edits) replaces the old one, then the total size and
// metadata pointer at offset 12 are written, both through
// replace_staged_span, and the file is parsed again: MSG_DSF_EDITED_SIZE,
// MSG_DSF_READBACK, and the messages of the services are returned unchanged.
// A failure during the writes may leave the stream partly rewritten.
platform::Result<media::MediaReport> edit_dsf(const media::CallerStream& stream,
                                              const std::optional<media::EditPlan>& plan);

}  // namespace kesu::containers
