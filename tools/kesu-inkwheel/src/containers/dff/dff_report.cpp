/*
 * Builds the report of a DFF file from a parsed DffLayout, using the report of the embedded ID3
 * bytes as its base. Native title and artist become the report's own values only when there is no
 * ID3 chunk; otherwise they are listed beside the ID3 values and compared with them. Container
 * warnings and raw chunk records are then appended to the base's lists. The native values must be
 * in place before the comparison, or a file without ID3 could be reported as differing from
 * itself.
 */
#include "containers/dff/dff_report.hpp"

#include <string>
#include <string_view>

#include "containers/container_report.hpp"

namespace kesu::containers {

namespace {

using platform::Json;
using platform::JsonObject;

constexpr char FORMAT[] = "Dff";
constexpr char TAG_TYPE_ID3[] = "Id3v2";
constexpr char TAG_TYPE_NATIVE[] = "DffNative";
constexpr char ID3_LOCATION_PROP[] = "PROP";
constexpr char ID3_LOCATION_ROOT[] = "root";
constexpr char NATIVE_RECORD_PREFIX[] = "DIIN/";
constexpr char WARN_NATIVE_DIFFERS_PREFIX[] = "Native DFF ";
constexpr char WARN_NATIVE_DIFFERS_SUFFIX[] =
    " differs from primary ID3; retained for explicit review";
constexpr std::string_view COMMENTS_ID = "COMT";
// The values that the plan key "__dff" accepts for "native".
constexpr std::string_view NATIVE_POLICIES[] = {"sync", "preserve", "remove"};

// "present" tells whether a text was decoded, not whether a DIIN chunk exists. "id3Location" is
// "root" even without a tag, so it has meaning only when "hasId3" is true.
Json native_dff(const DffLayout& layout) {
  JsonObject fields;
  for (const auto& [name, text] : layout.native_text) fields.set(name, Json(text));
  Json::Array policies;
  for (std::string_view policy : NATIVE_POLICIES) policies.emplace_back(policy);
  JsonObject out;
  out.set("fields", Json(std::move(fields)));
  out.set("present", Json(!layout.native_text.empty()));
  out.set("hasId3", Json(layout.id3_chunk.has_value()));
  out.set("id3Location", Json(layout.id3_in_prop ? ID3_LOCATION_PROP : ID3_LOCATION_ROOT));
  out.set("policies", Json(std::move(policies)));
  return Json(std::move(out));
}

// The array member `key`, set to an empty array when it is missing or holds
// another kind of value.
Json::Array& array_member(JsonObject& report, std::string_view key) {
  Json* member = report.find(key);
  if (member == nullptr || !member->is_array())
    member = &report.set(std::string(key), Json::array());
  return member->as_array();
}

// Without an ID3 chunk the native title and artist are the report's values.
void take_native_fields(JsonObject& report, const DffNativeText& native_text) {
  Json* fields = report.find("fields");
  Json* multiple = report.find("multiple");
  for (const auto& [name, text] : native_text) {
    if (fields != nullptr && fields->is_object()) fields->as_object().set(name, Json(text));
    if (multiple != nullptr && multiple->is_object()) {
      Json::Array values;
      // An empty text becomes an empty list here, while "fields" still receives the empty string.
      if (!text.empty()) values.emplace_back(text);
      multiple->as_object().set(name, Json(std::move(values)));
    }
  }
}

// The texts added here beyond layout.warnings go into the report alone: a COMT chunk or a
// differing native text does not by itself make the file read only.
void append_container_warnings(JsonObject& report, const DffLayout& layout, bool older_tag) {
  Json::Array& list = array_member(report, "warnings");
  for (const std::string& warning : layout.warnings) list.emplace_back(warning);
  if (older_tag) list.emplace_back(WARN_DFF_OLDER_ID3);
  // One warning covers any number of COMT chunks.
  for (const DffChunk& chunk : layout.top_chunks) {
    if (chunk.id() == COMMENTS_ID) {
      list.emplace_back(WARN_DFF_COMMENTS);
      break;
    }
  }
  const Json* fields = report.find("fields");
  for (const auto& [name, text] : layout.native_text) {
    const Json* value = fields != nullptr ? fields->get(name) : nullptr;
    // A value missing from the report counts as different, so a native artist warns when the ID3
    // tag has none.
    if (value == nullptr || *value != Json(text))
      list.emplace_back(std::string(WARN_NATIVE_DIFFERS_PREFIX) + name +
                        WARN_NATIVE_DIFFERS_SUFFIX);
  }
}

// The limit counts records already in "raw", and native texts go first, so they take the remaining
// room before the chunks do. The read_only argument governs the native records only; chunk records
// are fixed as read only.
void append_container_records(JsonObject& report, const DffLayout& layout, bool read_only) {
  Json::Array& records = array_member(report, "raw");
  for (const auto& [name, text] : layout.native_text) {
    if (records.size() >= MAX_DFF_RAW_RECORDS) return;
    JsonObject record;
    record.set("key", Json(NATIVE_RECORD_PREFIX + name));
    record.set("values", Json(Json::Array{Json(text)}));
    record.set("readOnly", Json(read_only));
    records.emplace_back(std::move(record));
  }
  for (const DffChunk& chunk : layout.top_chunks) {
    if (records.size() >= MAX_DFF_RAW_RECORDS) return;
    // ID3 chunks get no container record. DIIN is not skipped, so it is listed by size in addition
    // to its decoded texts.
    if (chunk.id() == "ID3 " || chunk.id() == "id3 ") continue;
    JsonObject record;
    record.set("key", Json(chunk.id()));
    record.set("bytes", Json(chunk.chunk_size));
    record.set("readOnly", Json(true));
    records.emplace_back(std::move(record));
  }
}

}  // namespace

platform::Result<media::MediaReport> build_dff_report(const DffLayout& layout) {
  // Called without a tag too, in which case the bytes are empty; a failure here means no report at
  // all.
  KESU_ASSIGN_OR_RETURN(EmbeddedId3Report base, inspect_embedded_id3(layout.id3_bytes));
  JsonObject& report = base.report.as_object();
  const bool has_id3 = layout.id3_chunk.has_value();
  // An older tag makes the report read only even when the layout itself has no warnings.
  const bool read_only = layout.read_only || base.older_tag;

  if (!has_id3) take_native_fields(report, layout.native_text);
  report.set("format", Json(FORMAT));
  report.set("tagType", Json(has_id3 ? TAG_TYPE_ID3 : TAG_TYPE_NATIVE));
  report.set("requiresConversion", Json(false));
  report.set("sourceReadOnly", Json(read_only));
  report.set("nativeDff", native_dff(layout));
  report.swap_remove("audioOffset");
  append_container_warnings(report, layout, base.older_tag);
  append_container_records(report, layout, read_only);
  report.set("artworkWritable", Json(!read_only));
  if (read_only) mark_report_read_only(report, false);
  // `report` refers into base.report, so the move has to wait until every edit is done. It is
  // spelled out because returning a member of a local would otherwise copy it.
  return std::move(base.report);
}

}  // namespace kesu::containers
