/*
 * Turns an ApeTag into the JSON report without reading a stream or altering the tag it is given.
 * build_ape_report goes once through the field table for values, warnings and writable names, then
 * adds the custom, raw and artwork records of the same tag. The writability tests here mirror
 * those in the editor's apply_field_edits and apply_custom_edits, so a change to one side needs
 * the same change on the other, or the report will promise edits that are refused.
 */
#include "containers/ape/ape_report.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "containers/ape/ape_artwork.hpp"
#include "tags/rich_values.hpp"

namespace kesu::containers {

using platform::JsonObject;

namespace {

constexpr char CUSTOM_NAME_STYLE[] = "ape";
constexpr char TAG_TYPE[] = "Ape";
constexpr char WARN_MULTIPLE_VALUES[] = ": multiple values; changing this field replaces them";

// Only binary items are left out. A locator still shows its values in "fields" and "multiple",
// though it is not writable.
bool has_value_list(const ApeItem* item) { return item != nullptr && !item->value.is_binary(); }

// check_value_list over the item's whole value list. A list of more than 64
// values fails before any value is looked at, so it is never built.
bool whole_value_list_passes(const ApeItem& item) {
  if (count_ape_item_values(item) > tags::MAX_LIST_VALUES) return false;
  Json::Array values;
  // The values go in uncut, unlike those shown in the report, so an overlong value is judged at
  // its full length.
  for (std::string& value : first_ape_item_values(item, tags::MAX_LIST_VALUES))
    values.emplace_back(std::move(value));
  return tags::check_value_list(Json(std::move(values))).ok();
}

// Cuts by code points, not bytes, so a multi-byte character at the limit is never split.
Json record_value(const ApeItem& item) {
  if (!item.value.is_text()) return Json(APE_NON_TEXT_VALUE);
  return Json(platform::cut_to_code_points(item.value.as_text(), MAX_APE_RECORD_VALUE_CHARS));
}

// An item whose name or list the editor would refuse is marked read-only even when its own flag is
// clear. The list check stands last because it builds all the values, which the cheaper tests
// often make needless.
Json custom_record(const ApeItem& item, bool tag_read_only) {
  const bool writable = !tag_read_only && item.value.is_text() && !item.read_only &&
                        tags::check_custom_name(item.key).ok() && whole_value_list_passes(item);
  JsonObject record;
  record.set("key", Json(item.key));
  record.set("value", record_value(item));
  record.set("values", Json(collect_ape_values(item, tags::MAX_LIST_VALUES)));
  record.set("readOnly", Json(!writable));
  return Json(std::move(record));
}

// Shows the item's own flag only; a lock on the whole tag does not appear here, unlike in
// custom_record.
Json item_record(const ApeItem& item) {
  JsonObject record;
  record.set("key", Json(item.key));
  record.set("value", record_value(item));
  record.set("readOnly", Json(item.read_only));
  return Json(std::move(record));
}

Json text_array(const std::vector<std::string_view>& texts) {
  Json::Array out;
  out.reserve(texts.size());
  for (std::string_view text : texts) out.emplace_back(text);
  return Json(std::move(out));
}

}  // namespace

std::string_view ape_file_type_text(ApeFileType kind) {
  switch (kind) {
    case ApeFileType::kApe:
      return "Ape";
    case ApeFileType::kMpc:
      return "Mpc";
    case ApeFileType::kWavPack:
      return "WavPack";
    case ApeFileType::kTak:
      return "Tak";
  }
  // Reached only by a value outside the cases above. A new enumerator would be reported as "Ape"
  // until it gets its own case.
  return "Ape";
}

Json::Array collect_ape_values(const ApeItem& item, std::size_t n) {
  Json::Array out;
  for (const std::string& value : first_ape_item_values(item, n))
    out.emplace_back(platform::cut_to_code_points(value, tags::MAX_VALUE_CHARS));
  return out;
}

Json::Array collect_ape_custom_records(const ApeTag& tag) {
  Json::Array records;
  for (const ApeItem& item : tag.items) {
    // Counts the records made, not the items passed, so reserved items use up no places: 600 items
    // of which 100 are reserved give 500 records.
    if (records.size() == MAX_APE_CUSTOM_RECORDS) break;
    if (!is_ape_reserved_key(item.key)) records.push_back(custom_record(item, tag.read_only));
  }
  return records;
}

Json::Array collect_ape_item_records(std::span<const ApeItem> items) {
  Json::Array records;
  records.reserve(items.size());
  for (const ApeItem& item : items) records.push_back(item_record(item));
  return records;
}

Json::Array collect_ape_raw_records(const ApeTag& tag) {
  const std::span<const ApeItem> items(tag.items);
  // Asking a span for more items than it has is undefined, hence the min. Reserved items count
  // here, so a custom item far down the tag can be in "custom" and yet missing from "raw".
  return collect_ape_item_records(items.first(std::min(items.size(), MAX_APE_RAW_RECORDS)));
}

ApeReport build_ape_report(const ApeTag& stored, ApeFileType kind,
                           std::string_view read_only_reason) {
  // A file whose tag cannot be placed reports as a read-only tag would.
  std::optional<ApeTag> locked;
  if (!read_only_reason.empty() && !stored.read_only) {
    locked = stored;
    locked->read_only = true;
  }
  // Refers to the locked copy when there is one, so everything below must read `tag` and not
  // `stored`. The copy is made only when the reason adds a lock the tag lacks.
  const ApeTag& tag = locked ? *locked : stored;
  JsonObject fields;
  JsonObject multiple;
  Json::Array warnings;
  std::vector<std::string_view> writable_fields;
  std::vector<std::string_view> multi_writable_fields;
  for (const ApeFieldRow& row : APE_FIELD_TABLE) {
    const ApeItem* item = find_ape_item(tag, row.key);
    Json::Array values;
    std::string first;
    if (has_value_list(item)) {
      values = collect_ape_values(*item, tags::MAX_LIST_VALUES);
      first = first_ape_item_values(*item, 1).front();
    }
    // The values are already capped at 64, which does not matter here, as two are enough for the
    // warning.
    if (values.size() > 1) warnings.emplace_back(std::string(row.name) + WARN_MULTIPLE_VALUES);
    fields.set(std::string(row.name), Json(std::move(first)));
    multiple.set(std::string(row.name), Json(std::move(values)));

    // A field without an item counts as writable, since an edit creates the item.
    const bool writable =
        !tag.read_only && (item == nullptr || (item->value.is_text() && !item->read_only));
    if (!writable) continue;
    writable_fields.push_back(row.name);
    // A list of more than 64 values, or with a value that fails the check, could not be sent back
    // as a list. Such a field stays in "writableFields", because a plain edit can still replace it
    // whole.
    if (row.multi_value && (item == nullptr || whole_value_list_passes(*item)))
      multi_writable_fields.push_back(row.name);
  }

  if (!read_only_reason.empty()) warnings.emplace_back(read_only_reason);

  Json::Array artwork;
  for (ApeArtworkEntry& entry : collect_ape_artwork(tag))
    artwork.push_back(std::move(entry.record));

  JsonObject report;
  report.set("customNameStyle", Json(CUSTOM_NAME_STYLE));
  report.set("reservedCustomNames", text_array(collect_ape_reserved_names()));
  report.set("custom", Json(collect_ape_custom_records(tag)));
  report.set("customWritable", Json(!tag.read_only));
  // Constant, as apply_custom_edits takes a value list for every custom name.
  report.set("customMultiple", Json(true));
  report.set("multiWritableFields", text_array(multi_writable_fields));
  report.set("ok", Json(true));
  report.set("format", Json(ape_file_type_text(kind)));
  report.set("tagType", Json(TAG_TYPE));
  report.set("fields", Json(std::move(fields)));
  report.set("multiple", Json(std::move(multiple)));
  report.set("raw", Json(collect_ape_raw_records(tag)));
  report.set("warnings", Json(std::move(warnings)));
  report.set("artwork", Json(std::move(artwork)));
  report.set("writableFields", text_array(writable_fields));
  report.set("artworkWritable", Json(!tag.read_only));
  return Json(std::move(report));
}

}  // namespace kesu::containers
