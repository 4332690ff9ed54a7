/*
 * Renders a parsed CafLayout as the JSON report without changing it. build_caf_report goes through
 * CAF_FIELD_TABLE once, collecting values, writability and warnings together, then adds the
 * records that collect_records makes from the raw pairs. Whether something is writable is decided
 * by the same functions in caf_info.cpp that guard reading and naming, combined with the layout's
 * own read_only flag. Text that is not UTF-8 is left empty in the fields and replaced by a fixed
 * marker in the records.
 */
#include "containers/caf/caf_report.hpp"

#include <algorithm>
#include <string_view>

#include "containers/caf/caf_info.hpp"
#include "tags/rich_values.hpp"
#include "text.hpp"

namespace kesu::containers {

using platform::JsonObject;

namespace {

constexpr char FORMAT[] = "Caf";
constexpr char TAG_TYPE[] = "CafInfo";
constexpr char CUSTOM_NAME_STYLE[] = "caf";
constexpr char VALUE_SEPARATOR[] = ",";
constexpr char ARTWORK_WARNING[] =
    "CAF has no standard embedded-picture field. Other chunks remain preserved.";
constexpr char WARN_READ_ONLY[] = ": native CAF values are read only";
constexpr char WARN_COMMA_LIST[] = ": comma-separated values; use Values to keep every entry";

Json cut(std::string_view text, std::size_t chars) {
  return Json(platform::cut_to_code_points(text, chars));
}

// The view may point into the entry, so the layout has to outlive it.
std::string_view key_text(const CafInfoEntry& entry) {
  return platform::is_valid_utf8(entry.key) ? std::string_view(entry.key)
                                            : std::string_view(CAF_INVALID_KEY);
}

std::string_view value_text(const CafInfoEntry& entry) {
  return platform::is_valid_utf8(entry.value) ? std::string_view(entry.value)
                                              : std::string_view(CAF_INVALID_VALUE);
}

struct Records {
  Json::Array raw;
  Json::Array custom;
};

Records collect_records(const CafLayout& layout) {
  Records out;
  // Entries past the cap get no record, but the logical fields are still looked up among all
  // entries.
  const std::size_t n = std::min(layout.entries.size(), MAX_CAF_RECORDS);
  for (std::size_t i = 0; i < n; ++i) {
    const CafInfoEntry& entry = layout.entries[i];
    const std::string_view key = key_text(entry);
    const std::string_view value = value_text(entry);
    const bool is_private = key.starts_with('.');
    // A pair under a reserved key is read only as a record, even when its logical field is
    // writable: "title" is refused as a custom name but can be edited as a field.
    const bool read_only = layout.read_only || !check_caf_custom_name(key).ok();

    JsonObject raw;
    raw.set("key", Json(key));
    // For a key starting with "." the stored text is withheld and a fixed text shown instead.
    raw.set("value", is_private ? Json(CAF_PRIVATE_VALUE) : cut(value, MAX_CAF_RECORD_VALUE_CHARS));
    // Byte count of the stored value, unaffected by cutting or replacement.
    raw.set("size", Json(entry.value.size()));
    raw.set("readOnly", Json(read_only));
    out.raw.emplace_back(std::move(raw));

    if (is_private || is_caf_reserved_name(key)) continue;
    // No table row says whether a custom value is a list, so commas are taken as separators here.
    const std::vector<std::string> values = split_caf_value(value, true);
    JsonObject custom;
    custom.set("key", Json(key));
    custom.set("value", cut(value, MAX_CAF_RECORD_VALUE_CHARS));
    custom.set("values", Json(collect_capped_values(values, tags::MAX_LIST_VALUES)));
    // Stricter than the raw record: the split values must also pass the shared list rule.
    custom.set("readOnly", Json(read_only || !check_caf_value_list(values).ok()));
    out.custom.emplace_back(std::move(custom));
  }
  return out;
}

}  // namespace

// Two limits apply: at most n values are kept, and each kept value is cut to MAX_VALUE_CHARS.
Json::Array collect_capped_values(std::span<const std::string> values, std::size_t n) {
  Json::Array out;
  const std::size_t kept = std::min(values.size(), n);
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.push_back(cut(values[i], tags::MAX_VALUE_CHARS));
  return out;
}

Json build_caf_report(const CafLayout& layout) {
  // The notes go in first, so container warnings come before those of the fields.
  Json::Array warnings(layout.notes.begin(), layout.notes.end());
  JsonObject fields;
  JsonObject multiple;
  Json::Array writable;
  Json::Array multi_writable;
  for (const CafFieldRow& row : CAF_FIELD_TABLE) {
    const std::vector<const CafInfoEntry*> found = caf_field_entries(layout.entries, row);
    std::string_view text;
    // The first entry in file order is shown even if aliases conflict. With "date" = 2001 stored
    // before "year" = 2003 the report gives 2001, and the field is listed as read only.
    if (!found.empty() && platform::is_valid_utf8(found.front()->value))
      text = found.front()->value;
    const std::vector<std::string> values = split_caf_value(text, row.multi);
    fields.set(std::string(row.name),
               values.empty() ? Json("") : cut(values.front(), MAX_CAF_FIELD_CHARS));
    multiple.set(std::string(row.name), Json(collect_capped_values(values, tags::MAX_LIST_VALUES)));
    // A layout that is read only as a whole overrules the field's own result, so all its fields
    // get the warning.
    if (layout.read_only || !read_caf_field_values(layout, row).ok()) {
      warnings.emplace_back(std::string(row.name) + WARN_READ_ONLY);
    } else {
      writable.emplace_back(row.name);
      if (row.multi) multi_writable.emplace_back(row.name);
    }
    // Independent of writability. A single-valued row yields one value at most, so this concerns
    // just the multi-valued ones.
    if (values.size() >= 2) warnings.emplace_back(std::string(row.name) + WARN_COMMA_LIST);
  }

  Json::Array reserved;
  for (std::string_view name : collect_caf_reserved_names()) reserved.emplace_back(name);
  Records records = collect_records(layout);

  JsonObject report;
  report.set("ok", Json(true));
  report.set("format", Json(FORMAT));
  report.set("tagType", Json(TAG_TYPE));
  report.set("fields", Json(std::move(fields)));
  report.set("multiple", Json(std::move(multiple)));
  report.set("writableFields", Json(std::move(writable)));
  report.set("multiWritableFields", Json(std::move(multi_writable)));
  report.set("customNameStyle", Json(CUSTOM_NAME_STYLE));
  report.set("reservedCustomNames", Json(std::move(reserved)));
  report.set("custom", Json(std::move(records.custom)));
  // Speaks for the layout as a whole; a single pair can still be read only through its own record.
  report.set("customWritable", Json(!layout.read_only));
  report.set("customMultiple", Json(true));
  report.set("artwork", Json::array());
  report.set("artworkWritable", Json(false));
  report.set("artworkWarning", Json(ARTWORK_WARNING));
  // The two arrays of records are moved out separately, custom above and raw here, and records is
  // not used afterwards.
  report.set("raw", Json(std::move(records.raw)));
  report.set("warnings", Json(std::move(warnings)));
  report.set("sourceReadOnly", Json(layout.read_only));
  report.set("valueSeparator", Json(VALUE_SEPARATOR));
  return Json(std::move(report));
}

}  // namespace kesu::containers
