/*
 * Edits are made on a parsed header model first, and the stream is written only when that model
 * ends up different from its snapshot. edit_asf parses the stream, checks the plan's member names,
 * then passes one AsfLayout through the field, custom and artwork steps, which share its object
 * list. Each step compares wanted with current values before it looks at read-only state, so an
 * edit equal to the current state does not fail merely because the file is protected. The report
 * must be built before these steps, since they compare against the state it describes.
 * write_header then replaces the old header and parses the result again.
 */
#include "containers/asf/asf_editor.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "containers/asf/asf_fields.hpp"
#include "containers/asf/asf_pictures.hpp"
#include "containers/asf/asf_placement.hpp"
#include "containers/asf/asf_report.hpp"
#include "containers/asf/asf_writer.hpp"
#include "media/staged_span.hpp"
#include "tags/rich_values.hpp"
#include "unicode_properties.hpp"

namespace kesu::containers {

using platform::fail;
using platform::Json;
using platform::JsonObject;

namespace {

// The File Size QWORD in the File Properties payload.
constexpr std::size_t FILE_SIZE_OFFSET = 16;

bool is_plan_member(std::string_view name) {
  if (name == media::PLAN_VALUES || name == media::PLAN_CUSTOM || name == media::PLAN_ARTWORK)
    return true;
  return std::any_of(ASF_FIELD_TABLE.begin(), ASF_FIELD_TABLE.end(),
                     [&](const AsfFieldRow& row) { return row.field == name; });
}

bool is_multi_value_field(std::string_view name) {
  return std::any_of(ASF_FIELD_TABLE.begin(), ASF_FIELD_TABLE.end(), [&](const AsfFieldRow& row) {
    return row.multi_writable && row.field == name;
  });
}

// The new values of `row`, or nothing when the plan leaves the field alone.
Result<std::optional<std::vector<std::string>>> planned_field_values(const AsfFieldRow& row,
                                                                     const JsonObject& plan,
                                                                     const JsonObject* values,
                                                                     const Json& report) {
  using Planned = std::optional<std::vector<std::string>>;
  // A list given under the multiple-value member wins over a plain member of the same field; the
  // plain one is then not even validated.
  if (values != nullptr) {
    if (const Json* list = values->find(row.field)) {
      KESU_ASSIGN_OR_RETURN(std::vector<std::string> checked, tags::check_value_list(*list));
      return Planned(std::move(checked));
    }
  }
  const Json* member = plan.find(row.field);
  if (member == nullptr) return Planned();
  const std::string* text = member->if_string();
  if (text == nullptr) return fail(MSG_ASF_FIELD_NOT_STRING);
  if (text->size() > MAX_ASF_FIELD_BYTES || text->find('\0') != std::string::npos)
    return fail(MSG_ASF_INVALID_FIELD);
  // Text equal to the reported text counts as no edit. A caller that sends a report's fields back
  // unchanged thus leaves the stored values alone, without their being read as a value list.
  const Json* current = report.get(media::REPORT_FIELDS)->get(row.field);
  if (current != nullptr && current->is_string() && current->as_string() == *text) return Planned();
  // An empty list plans a field without values, unlike the empty optional above, which leaves the
  // field as it is.
  if (text->empty()) return Planned(std::vector<std::string>{});
  KESU_RETURN_IF_ERROR(tags::check_field_text(*text));
  return Planned(std::vector<std::string>{*text});
}

Result<void> apply_fields(AsfLayout& layout, const JsonObject& plan, const JsonObject* values,
                          const Json& report) {
  for (const AsfFieldRow& row : ASF_FIELD_TABLE) {
    KESU_ASSIGN_OR_RETURN(auto planned, planned_field_values(row, plan, values, report));
    if (!planned) continue;
    // This read fails on scoped or non-text values, so a planned field that holds them stops the
    // edit instead of having them overwritten.
    KESU_ASSIGN_OR_RETURN(std::vector<std::string> current,
                          read_asf_value_list(layout.objects, row.attribute, row.numeric));
    if (tags::same_value_lists(*planned, current)) continue;
    if (layout.read_only) return fail(MSG_ASF_FIELDS_READ_ONLY);
    KESU_RETURN_IF_ERROR(set_asf_attribute_values(layout.objects, row.attribute, *planned));
  }
  return {};
}

Result<void> apply_custom(AsfLayout& layout, const JsonObject& custom) {
  if (custom.size() > MAX_ASF_CUSTOM_EDITS) return fail(MSG_ASF_TOO_MANY_CUSTOM);
  std::unordered_set<std::string> seen;
  for (const auto& [name, member] : custom) {
    KESU_RETURN_IF_ERROR(tags::check_custom_name(name));
    // Names are compared by their lower-case mapping, so "Mood" and "MOOD" in one plan are
    // duplicates. Reserved names are refused because a field or the artwork member owns them, and
    // two routes to one attribute could contradict each other.
    if (is_reserved_asf_name(name) || !seen.insert(platform::to_lower_full(name)).second)
      return fail(MSG_ASF_CUSTOM_NAME);
    KESU_ASSIGN_OR_RETURN(std::vector<std::string> planned, tags::check_value_list(member));
    // With numeric reading off, a name stored as a DWORD makes this read fail, so a typed value is
    // not silently turned into text.
    KESU_ASSIGN_OR_RETURN(std::vector<std::string> current,
                          read_asf_value_list(layout.objects, name, false));
    if (tags::same_value_lists(planned, current)) continue;
    if (layout.read_only) return fail(MSG_ASF_CUSTOM_READ_ONLY);
    KESU_RETURN_IF_ERROR(set_asf_attribute_values(layout.objects, name, planned));
  }
  return {};
}

Result<void> apply_artwork(AsfLayout& layout, const Json& artwork, const Json& report) {
  if (!tags::artwork_edit_differs(report, artwork)) return {};
  // A report without this member, or with one that is not a boolean, counts as not writable.
  const Json* writable = report.get(media::REPORT_ARTWORK_WRITABLE);
  if (writable == nullptr || !writable->is_bool() || !writable->as_bool())
    return fail(MSG_ASF_ARTWORK_READ_ONLY);
  const Json::Array* edits = artwork.if_array();
  if (edits == nullptr) return fail(MSG_ASF_ARTWORK_NOT_ARRAY);
  if (edits->size() > MAX_ASF_PICTURES) return fail(MSG_ASF_TOO_MANY_ARTWORK);
  // The new pictures are built completely before the old ones are removed. An empty array that
  // differs from the current state therefore just removes the pictures.
  std::vector<AsfAttribute> pictures;
  for (const Json& edit : *edits) {
    KESU_ASSIGN_OR_RETURN(tags::PictureEdit picture, tags::parse_picture_edit(edit));
    KESU_ASSIGN_OR_RETURN(
        AsfAttribute attribute,
        build_asf_attribute(ASF_PICTURE_NAME, ASF_BYTE_ARRAY, build_asf_picture_value(picture),
                            AsfStorage::MetadataLibrary));
    pictures.push_back(std::move(attribute));
  }
  remove_asf_attribute(layout.objects, ASF_PICTURE_NAME);
  for (AsfAttribute& picture : pictures) add_asf_attribute(layout.objects, std::move(picture));
  return {};
}

// Writes the size as eight little-endian bytes in place: 0x01020304 becomes 04 03 02 01 00 00 00
// 00. The payload keeps its length, and write_header relies on that when it measures the header
// before patching it.
void patch_file_size(std::vector<AsfObject>& objects, std::uint64_t file_size) {
  for (AsfObject& object : objects) {
    if (object.guid != ASF_FILE_PROPERTIES_GUID) continue;
    auto* raw = std::get_if<AsfObject::Raw>(&object.body);
    if (raw == nullptr || raw->payload.size() < FILE_SIZE_OFFSET + 8) return;
    for (std::size_t i = 0; i < 8; ++i)
      raw->payload[FILE_SIZE_OFFSET + i] = static_cast<std::uint8_t>(file_size >> (8 * i));
    return;
  }
}

Result<Json> write_header(const media::CallerStream& stream, AsfLayout& layout) {
  KESU_ASSIGN_OR_RETURN(std::uint64_t length, media::caller_stream_length(stream));
  // This is the size of the header as parsed, not of the edited model, because it marks the span
  // of the stream to be replaced.
  const std::uint64_t old_size = layout.header_bytes.size();
  // Every object the model keeps as Raw, a Padding object among them, is
  // written back as it was: a header of another size moves the Data object.
  KESU_ASSIGN_OR_RETURN(const Bytes measured,
                        serialize_asf_header(layout.objects, layout.reserved));
  // The stream holds at least the header it was parsed from; a host that now
  // says otherwise is caught by the staged writer's bounds.
  const std::uint64_t new_length = length >= old_size ? length - old_size + measured.size() : 0;
  // For a 10,000-byte stream whose header grows from 1,000 to 1,200 bytes the new length is
  // 10,200. The limit is checked here, before the first write.
  if (new_length > media::MAX_STAGED_STREAM_BYTES) return fail(MSG_ASF_EDITED_TOO_LARGE);
  // The File Size must equal the final stream length, or the parse below would mark the file read
  // only with a size warning.
  patch_file_size(layout.objects, new_length);
  // The first serialization still held the old File Size and served only for its length, so the
  // header is built again after the patch.
  KESU_ASSIGN_OR_RETURN(Bytes header, serialize_asf_header(layout.objects, layout.reserved));
  KESU_RETURN_IF_ERROR(media::replace_staged_span(stream, 0, old_size, header));
  KESU_ASSIGN_OR_RETURN(AsfLayout written, parse_asf(stream));
  // The bytes are compared, not just the parsed model, so a difference the parser would accept is
  // still reported.
  if (written.header_bytes != header) return fail(MSG_ASF_READBACK);
  KESU_ASSIGN_OR_RETURN(AsfLayout final_layout, parse_asf(stream));
  return build_asf_report(final_layout);
}

}  // namespace

Result<Json> edit_asf(const media::CallerStream& stream, const media::EditPlan* plan) {
  KESU_ASSIGN_OR_RETURN(AsfLayout layout, parse_asf(stream));
  if (plan == nullptr) return build_asf_report(layout);

  // The copy is taken before the first edit and is what decides at the end whether a write is
  // needed.
  const AsfLayout snapshot = layout;
  KESU_ASSIGN_OR_RETURN(const JsonObject* members, media::edit_plan_object(*plan));
  // Member names are checked before their values are applied, so one misspelled field rejects the
  // whole plan rather than being ignored.
  for (const auto& member : *members)
    if (!is_plan_member(member.first)) return fail(MSG_ASF_UNKNOWN_MEMBER);
  KESU_ASSIGN_OR_RETURN(const JsonObject* values,
                        tags::optional_object_member(*members, media::PLAN_VALUES));
  KESU_ASSIGN_OR_RETURN(const JsonObject* custom,
                        tags::optional_object_member(*members, media::PLAN_CUSTOM));
  if (values != nullptr)
    for (const auto& member : *values)
      if (!is_multi_value_field(member.first)) return fail(MSG_ASF_UNKNOWN_MULTIPLE);

  KESU_ASSIGN_OR_RETURN(Json report, build_asf_report(layout));
  KESU_RETURN_IF_ERROR(apply_fields(layout, *members, values, report));
  if (custom != nullptr) KESU_RETURN_IF_ERROR(apply_custom(layout, *custom));
  if (const Json* artwork = members->find(media::PLAN_ARTWORK))
    KESU_RETURN_IF_ERROR(apply_artwork(layout, *artwork, report));

  // The bytes are discarded; the call only shows whether the writer accepts the model, and its
  // error is returned even when nothing changed.
  KESU_RETURN_IF_ERROR(serialize_asf_header(layout.objects, layout.reserved));
  if (layout.objects == snapshot.objects && layout.warnings == snapshot.warnings &&
      layout.reserved == snapshot.reserved && layout.read_only == snapshot.read_only)
    return build_asf_report(layout);
  return write_header(stream, layout);
}

}  // namespace kesu::containers
