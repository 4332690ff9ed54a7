/*
 * Gives containers that embed an ID3v2 tag a common base report and turns a finished report read
 * only. Inspection tries the ordinary parser first and turns to the older-tag review only after
 * that fails; marking overwrites the edit flags of the given report in place.
 */
#include "containers/container_report.hpp"

#include "tags/id3v2.hpp"
#include "tags/legacy.hpp"
#include "tags/rich.hpp"

namespace kesu::containers {

namespace {

using platform::Json;

void mark_elements_read_only(platform::JsonObject& report, std::string_view member) {
  // A missing or non-array member is left alone, and so are elements that are not objects.
  Json* list = report.find(member);
  if (list == nullptr || !list->is_array()) return;
  for (Json& element : list->as_array())
    if (element.is_object()) element.as_object().set("readOnly", Json(true));
}

}  // namespace

platform::Result<EmbeddedId3Report> inspect_embedded_id3(platform::ByteSpan bytes) {
  if (platform::Result<tags::Id3Tag> tag = tags::parse_id3v2_tag(bytes); tag.ok())
    return EmbeddedId3Report{tags::inspect_id3_tag(*tag), false};
  KESU_ASSIGN_OR_RETURN(tags::LegacyReview review, tags::review_legacy_id3_tag(bytes));
  return EmbeddedId3Report{std::move(review), true};
}

void mark_report_read_only(platform::JsonObject& report, bool custom_records_too) {
  report.set("writableFields", Json::array());
  report.set("multiWritableFields", Json::array());
  report.set("customWritable", Json(false));
  report.set("lyricsWritable", Json(false));
  report.set("chaptersWritable", Json(false));
  mark_elements_read_only(report, "artwork");
  if (custom_records_too) mark_elements_read_only(report, "custom");
}

}  // namespace kesu::containers
