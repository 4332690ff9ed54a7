// What the editors of containers that embed an ID3v2 tag (DSF, DSDIFF) share
// in their reports: the tag's inspection, or the older-tag review when the
// ordinary parser refuses it, and the marks of a read-only report.
#pragma once

#include "json.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::containers {

// The base of a container report and whether the tag needed the older-tag
// review.
struct EmbeddedId3Report {
  platform::Json report;
  bool older_tag = false;
};

// inspect_id3_tag of parse_id3v2_tag(bytes) (empty bytes give the inspection
// of an empty version-4 tag); when the parse fails, review_legacy_id3_tag of
// the same bytes. Message: the review's, when it fails too.
platform::Result<EmbeddedId3Report> inspect_embedded_id3(platform::ByteSpan bytes);

// Makes `report` read only: "writableFields" and "multiWritableFields" empty,
// "customWritable", "lyricsWritable" and "chaptersWritable" false, "readOnly"
// true in every "artwork" element and, with `custom_records_too`, in every
// "custom" element.
void mark_report_read_only(platform::JsonObject& report, bool custom_records_too);

}  // namespace kesu::containers
