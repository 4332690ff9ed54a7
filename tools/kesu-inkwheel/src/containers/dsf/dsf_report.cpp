/*
 * Builds the report of a parsed DSF file and applies edit plans to its ID3v2 tag. An edit runs
 * from parse to report to a scan of the plan against that report, and only a real change on a
 * writable file goes on to build a new tag. The tag is written first and the header's size fields
 * second, then the file is parsed again and the final report comes from what was read back. The
 * plan scan and the read-only decision both work on the report, so its member names and value
 * shapes must agree with those of the plan.
 */
#include "containers/dsf/dsf_report.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "containers/container_report.hpp"
#include "tags/id3v2.hpp"
#include "media/staged_span.hpp"
#include "tags/rich_rewrite.hpp"
#include "tags/rich_values.hpp"

namespace kesu::containers {

namespace {

using platform::Json;
using platform::JsonObject;
using platform::Result;

constexpr char FORMAT[] = "Dsf";
constexpr char TAG_TYPE[] = "Id3v2";
constexpr std::string_view MULTI_VALUE_FIELDS[] = {
    "title",     "artist",   "album",     "genre",    "albumArtist", "composer",
    "conductor", "lyricist", "publisher", "language", "grouping",    "subtitle"};

// Lives as long as the program, so the lookups below can return a reference to it for a missing
// member.
const Json NULL_JSON;

const Json& member_or_null(const JsonObject& object, std::string_view key) {
  const Json* value = object.find(key);
  return value != nullptr ? *value : NULL_JSON;
}

const Json& report_member(const JsonObject& report, std::string_view key) {
  return member_or_null(report, key);
}

bool is_multi_value_field(std::string_view name) {
  return std::ranges::find(MULTI_VALUE_FIELDS, name) != std::end(MULTI_VALUE_FIELDS);
}

// True when some custom record has this name and equal values. A name the report lacks therefore
// counts as a change, even when its value list is empty.
bool custom_unchanged(const JsonObject& report, const std::string& name, const Json& values) {
  const Json& custom = report_member(report, "custom");
  if (!custom.is_array()) return false;
  return std::ranges::any_of(custom.as_array(), [&](const Json& record) {
    const Json* key = record.get("key");
    const Json* current = record.get("values");
    return key != nullptr && key->is_string() && key->as_string() == name && current != nullptr &&
           same_dsf_json(*current, values);
  });
}

// Validates every member of `plan` and tells whether any changes the report.
Result<bool> scan_dsf_plan(const JsonObject& plan, const JsonObject& report) {
  // Only ever raised, never reset, and the loop does not stop at the first change: later members
  // must still be validated.
  bool changed = false;
  for (const auto& [name, value] : plan.members()) {
    if (name == media::PLAN_LYRICS) {
      if (!value.is_array()) return platform::fail(MSG_DSF_LYRICS_EDITS);
      changed |= !same_dsf_json(value, report_member(report, "lyrics"));
    } else if (name == media::PLAN_VALUES || name == media::PLAN_CUSTOM) {
      if (!value.is_object()) return platform::fail(MSG_DSF_VALUE_EDITS);
      const bool custom = name == media::PLAN_CUSTOM;
      for (const auto& [item, values] : value.as_object().members()) {
        KESU_RETURN_IF_ERROR(tags::check_value_list(values));
        if (custom) {
          KESU_RETURN_IF_ERROR(tags::check_custom_name(item));
          changed |= !custom_unchanged(report, item, values);
        } else {
          if (!is_multi_value_field(item)) return platform::fail(MSG_DSF_VALUE_FIELD);
          const Json& multiple = report_member(report, "multiple");
          const Json* current = multiple.get(item);
          changed |= !same_dsf_json(values, current != nullptr ? *current : NULL_JSON);
        }
      }
    } else if (name == media::PLAN_ARTWORK) {
      changed |= !same_dsf_json(value, report_member(report, "artwork"));
    } else if (name == media::PLAN_CHAPTERS) {
      if (!value.is_array()) return platform::fail(MSG_DSF_CHAPTER_EDITS);
      changed |= !same_dsf_json(value, report_member(report, "chapters"));
    } else if (name == media::PLAN_CHAPTER_REPAIR) {
      // A repair request counts as a change whatever its value, as the report has nothing to
      // compare it with here.
      changed = true;
    } else {
      // The report's "fields" serve as the list of known names: a name not found there is refused,
      // as is a value that is not a string.
      const Json* current = report_member(report, "fields").get(name);
      if (current == nullptr || !value.is_string()) return platform::fail(MSG_DSF_FIELD_EDIT);
      changed |= !same_dsf_json(value, *current);
    }
  }
  return changed;
}

// Appends 8 bytes, lowest first, the order in which parse_dsf reads these fields with `le`.
void put_u64_le(platform::Bytes& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

bool same_dsf_json(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    const JsonObject& x = a.as_object();
    const JsonObject& y = b.as_object();
    for (const auto& [key, value] : x.members())
      if (!same_dsf_json(value, member_or_null(y, key))) return false;
    // The first pass covers the keys of `x`; this one finds keys only `y` has, which are equal
    // only if null. So {"a": 1} equals {"a": 1, "b": null} in both directions.
    for (const auto& [key, value] : y.members())
      if (!x.contains(key) && !same_dsf_json(value, NULL_JSON)) return false;
    return true;
  }
  if (a.is_array() && b.is_array()) {
    const Json::Array& x = a.as_array();
    const Json::Array& y = b.as_array();
    // Array order and length count, unlike object member order.
    return std::ranges::equal(x, y, same_dsf_json);
  }
  return a == b;
}

Result<media::MediaReport> build_dsf_report(const DsfLayout& layout) {
  KESU_ASSIGN_OR_RETURN(EmbeddedId3Report base, inspect_embedded_id3(layout.metadata_bytes));
  JsonObject& report = base.report.as_object();
  // An older tag makes the report read only even when the layout itself has no warning.
  const bool read_only = layout.read_only || base.older_tag;

  report.set("format", Json(FORMAT));
  report.set("tagType", Json(TAG_TYPE));
  report.set("sourceReadOnly", Json(read_only));
  report.set("requiresConversion", Json(false));
  report.set("artworkWritable", Json(!read_only));
  report.swap_remove("audioOffset");
  Json* warnings = report.find("warnings");
  if (warnings == nullptr || !warnings->is_array())
    warnings = &report.set("warnings", Json::array());
  for (const std::string& warning : layout.warnings) warnings->as_array().emplace_back(warning);
  if (base.older_tag) warnings->as_array().emplace_back(WARN_DSF_OLDER_ID3);
  if (read_only) mark_report_read_only(report, true);
  return std::move(base.report);
}

Result<media::MediaReport> edit_dsf(const media::CallerStream& stream,
                                    const std::optional<media::EditPlan>& plan) {
  KESU_ASSIGN_OR_RETURN(DsfLayout layout, parse_dsf(stream));
  KESU_ASSIGN_OR_RETURN(media::MediaReport report, build_dsf_report(layout));
  if (!plan.has_value()) return report;
  KESU_ASSIGN_OR_RETURN(const JsonObject* edits, media::edit_plan_object(*plan));
  const JsonObject& current_report = report.as_object();
  KESU_ASSIGN_OR_RETURN(bool changed, scan_dsf_plan(*edits, current_report));
  if (!changed) return report;
  // Comes after the exit for unchanged plans, so a plan that only repeats the report succeeds on a
  // read-only file. A missing or non-boolean mark is treated as read only.
  const Json* source_read_only = current_report.find("sourceReadOnly");
  if (source_read_only == nullptr || !source_read_only->is_bool() || source_read_only->as_bool())
    return platform::fail(MSG_DSF_READ_ONLY);

  KESU_ASSIGN_OR_RETURN(tags::Id3Tag current, tags::parse_id3v2_tag(layout.metadata_bytes));
  KESU_ASSIGN_OR_RETURN(platform::Bytes new_tag, tags::apply_id3_edits(current, *edits));
  // Parsing the new bytes before any write stops a tag this parser rejects from reaching the file,
  // and gives the frames for the comparison below.
  KESU_ASSIGN_OR_RETURN(tags::Id3Tag rewritten, tags::parse_id3v2_tag(new_tag));
  if (tags::same_record_keys(rewritten.frames, current.frames)) return report;

  // file_length >= metadata_offset + tag_size, so nothing wraps.
  const std::uint64_t new_length = layout.file_length - layout.tag_size + new_tag.size();
  // Bytes after the old tag are kept: a 16576-byte file whose 100-byte tag grows to 150 becomes
  // 16626. Without a tag, tag_size is 0 and the new tag goes at the end of the data chunk.
  if (new_length > DSF_MAX_FILE_BYTES) return platform::fail(MSG_DSF_EDITED_SIZE);

  // From the tag's write until the header names the new length, the file is
  // neither the old one nor the new one.
  const bool resized = new_length != layout.file_length;
  bool written = false;
  Result<void> tag = media::replace_span_or_end(stream, layout.metadata_offset, layout.tag_size,
                                                new_tag, &written);
  // With an unchanged length the header still fits the file, so only a failure after a resizing
  // write is marked as damage.
  if (!tag.ok() && written && resized) tag = media::fail_as_damaged(std::move(tag));
  KESU_RETURN_IF_ERROR(tag);
  // Total size first, then the pointer, matching the 16 bytes at offset 12. Writing the pointer
  // also turns a former 0 into the offset of a newly added tag.
  platform::Bytes size_fields;
  put_u64_le(size_fields, new_length);
  put_u64_le(size_fields, layout.metadata_offset);
  // Cleared so that it tells of the header write alone.
  written = false;
  Result<void> header = media::replace_staged_span(stream, DSF_SIZE_FIELDS_OFFSET,
                                                   size_fields.size(), size_fields, &written);
  // The test is the reverse of the one for the tag: here the new tag is already in place, so a
  // header that was not written still names the old length.
  if (!header.ok() && resized && !written) header = media::fail_as_damaged(std::move(header));
  KESU_RETURN_IF_ERROR(header);

  KESU_ASSIGN_OR_RETURN(DsfLayout after, parse_dsf(stream));
  // Compares only the front of the metadata, since zero padding kept after the tag makes it longer
  // than new_tag.
  if (after.metadata_offset != layout.metadata_offset || after.file_length != new_length ||
      after.metadata_bytes.size() < new_tag.size() ||
      !std::equal(new_tag.begin(), new_tag.end(), after.metadata_bytes.begin()))
    return platform::fail(MSG_DSF_READBACK);
  return build_dsf_report(after);
}

}  // namespace kesu::containers
