/*
 * Turns a parsed ASF header into one JSON report without changing the model. All stored attributes
 * are gathered once, at every depth, and put in order; the field values, the raw records and the
 * custom items are then read from that one ordered list. Whether a name may be edited is asked of
 * the object tree instead, through read_asf_value_list. Warnings collect in sequence: those of the
 * layout, then those of the fields, then those of the pictures.
 */
#include "containers/asf/asf_report.hpp"

#include <string>
#include <unordered_set>
#include <vector>

#include "containers/asf/asf_fields.hpp"
#include "containers/asf/asf_pictures.hpp"
#include "tags/rich_values.hpp"
#include "text.hpp"
#include "unicode_properties.hpp"

namespace kesu::containers {

using platform::cut_to_code_points;
using platform::Json;
using platform::JsonObject;

namespace {

constexpr char WARN_FIELD_READ_ONLY[] = ": scoped/typed or over-limit ASF values; read only";
constexpr char WARN_FIELD_MULTIPLE[] = ": multiple values; use Values to retain every entry";

// A value bound to a language or a stream does not count as a plain field value: the field loop
// skips it, while raw records and custom items still show it.
bool scoped(const AsfAttribute& attribute) {
  return attribute.language_index != 0 || attribute.stream_number != 0;
}

// Failure to read text is an expected case here, not an error: the record gets the fixed marker,
// so one binary value cannot fail the whole report.
Json record_value(const AsfAttribute& attribute) {
  Result<std::string> text = asf_value_text(attribute);
  if (!text.ok()) return Json(ASF_NON_TEXT_VALUE);
  return Json(cut_to_code_points(*text, MAX_ASF_RECORD_VALUE_CHARS));
}

Json raw_item(const AsfAttribute& attribute) {
  JsonObject item;
  item.append_new("key", attribute.name);
  item.append_new("value", record_value(attribute));
  // The byte count of the stored value, so it stays exact when the shown text is cut or replaced
  // by the marker.
  item.append_new("size", attribute.value.size());
  item.append_new("dataType", attribute.data_type);
  item.append_new("stream", attribute.stream_number);
  item.append_new("language", attribute.language_index);
  item.append_new("readOnly", scoped(attribute) || attribute.data_type != ASF_UNICODE);
  return Json(std::move(item));
}

// Gathers the values of every attribute whose name equals that of `first`, from the full list and
// not just the part shown as raw records.
Json custom_item(const std::vector<AsfObject>& objects, const std::vector<AsfAttribute>& all,
                 const AsfAttribute& first, bool read_only) {
  Json values = Json::array();
  const std::string lower = platform::to_lower_full(first.name);
  for (const AsfAttribute& attribute : all) {
    // The limit counts accepted values; skipped attributes do not use it up.
    if (values.as_array().size() == tags::MAX_LIST_VALUES) break;
    if (!asf_names_equal(attribute.name, first.name)) continue;
    Result<std::string> text = asf_value_text(attribute);
    // Non-text and empty values are left out, so "values" can be an empty list while "value" shows
    // the marker.
    if (text.ok() && !text->empty())
      values.as_array().emplace_back(cut_to_code_points(*text, tags::MAX_VALUE_CHARS));
  }
  JsonObject item;
  item.append_new("key", first.name);
  item.append_new("values", std::move(values));
  item.append_new("value", record_value(first));
  // Three separate reasons lock an item: the whole source is read only, the name is not a valid
  // custom name, or its stored values cannot be read as an editable list.
  item.append_new("readOnly", read_only || !tags::check_custom_name(first.name).ok() ||
                                  !read_asf_value_list(objects, first.name, false).ok());
  return Json(std::move(item));
}

}  // namespace

Result<Json> build_asf_report(const AsfLayout& layout) {
  const std::vector<AsfObject>& objects = layout.objects;
  const bool read_only = layout.read_only;
  std::vector<AsfAttribute> all = collect_asf_attributes(objects);
  // Must come before the loops below: the first text found becomes the shown field value, and the
  // raw limit keeps the front of this order.
  order_asf_attributes(all);
  std::vector<std::string> warnings = layout.warnings;

  JsonObject fields;
  JsonObject multiple;
  Json writable = Json::array();
  Json multi_writable = Json::array();
  for (const AsfFieldRow& row : ASF_FIELD_TABLE) {
    std::vector<std::string> texts;
    for (const AsfAttribute& attribute : all) {
      if (scoped(attribute) || !asf_names_equal(attribute.name, row.attribute)) continue;
      Result<std::string> text = asf_value_text(attribute);
      if (text.ok() && !text->empty()) texts.push_back(std::move(*text));
    }
    // Each table row gets a member even without a value, as "" here and an empty list in
    // "multiple".
    fields.append_new(
        std::string(row.field),
        texts.empty() ? Json("") : Json(cut_to_code_points(texts.front(), MAX_ASF_FIELD_CHARS)));
    Json shown = Json::array();
    for (std::size_t i = 0; i < texts.size() && i < tags::MAX_LIST_VALUES; ++i)
      shown.as_array().emplace_back(cut_to_code_points(texts[i], tags::MAX_VALUE_CHARS));
    multiple.append_new(std::string(row.field), std::move(shown));
    // On a read-only source the list is not even read, and every field gets the warning below.
    if (!read_only && read_asf_value_list(objects, row.attribute, row.numeric).ok()) {
      writable.as_array().emplace_back(row.field);
      if (row.multi_writable) multi_writable.as_array().emplace_back(row.field);
    } else {
      warnings.push_back(std::string(row.field) + WARN_FIELD_READ_ONLY);
    }
    // Counts all usable texts, not just the shown ones. With "A" and "B" stored, the field shows
    // "A", "multiple" holds both, and this warning is added.
    if (texts.size() > 1) warnings.push_back(std::string(row.field) + WARN_FIELD_MULTIPLE);
  }

  Json raw = Json::array();
  Json custom = Json::array();
  std::unordered_set<std::string> seen;
  // The limit also bounds the custom items: a name that first occurs at index 512 or later gets
  // none.
  for (std::size_t i = 0; i < all.size() && i < MAX_ASF_RAW_RECORDS; ++i) {
    raw.as_array().push_back(raw_item(all[i]));
    if (is_reserved_asf_name(all[i].name)) continue;
    // Keyed by the lower-case name, so "Mood" followed by "MOOD" gives one item, spelled "Mood",
    // that holds the values of both.
    if (seen.insert(platform::to_lower_full(all[i].name)).second)
      custom.as_array().push_back(custom_item(objects, all, all[i], read_only));
  }

  // Picture warnings have to join the list before it is turned into JSON below.
  KESU_ASSIGN_OR_RETURN(AsfArtwork artwork, build_asf_artwork(objects, read_only));
  for (std::string& warning : artwork.warnings) warnings.push_back(std::move(warning));

  Json reserved = Json::array();
  for (std::string_view name : ASF_RESERVED_NAMES) reserved.as_array().emplace_back(name);
  Json warning_list = Json::array();
  for (std::string& warning : warnings) warning_list.as_array().emplace_back(std::move(warning));

  // Members are appended in the order of ASF_REPORT_KEYS; keep both in step.
  JsonObject report;
  report.append_new("ok", true);
  report.append_new("format", "Asf");
  report.append_new("tagType", "Asf");
  report.append_new("fields", Json(std::move(fields)));
  report.append_new("multiple", Json(std::move(multiple)));
  report.append_new("writableFields", std::move(writable));
  report.append_new("multiWritableFields", std::move(multi_writable));
  report.append_new("customNameStyle", "asf");
  report.append_new("reservedCustomNames", std::move(reserved));
  report.append_new("custom", std::move(custom));
  report.append_new("customWritable", !read_only);
  report.append_new("customMultiple", true);
  report.append_new("artwork", std::move(artwork.records));
  report.append_new("artworkWritable", artwork.writable);
  report.append_new("raw", std::move(raw));
  report.append_new("warnings", std::move(warning_list));
  report.append_new("sourceReadOnly", read_only);
  return Json(std::move(report));
}

}  // namespace kesu::containers
