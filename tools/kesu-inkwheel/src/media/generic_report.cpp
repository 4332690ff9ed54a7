/*
 * Turns the tag that reported_tag picks for a file into the members of the JSON report.
 * write_generic_report gathers field texts, value lists, artwork records and warnings from that
 * one tag first, and then hands them to the ReportWriter; build_generic_report is the same walk
 * ending in a value. A file without tags travels through as a null tag pointer, which the list and
 * record builders answer with empty results. The value lists and picture views borrow from the
 * PackageFile, so it must stay unchanged while they are in use.
 */
#include "media/generic_report.hpp"

#include <algorithm>
#include <string>

#include "media/key_maps.hpp"
#include "media/package_input.hpp"
#include "media/vorbis_comments.hpp"
#include "tags/rich_values.hpp"

namespace kesu::media {

namespace {

using platform::Json;
using platform::JsonObject;

constexpr char CUSTOM_NAME_STYLE[] = "vorbis";
// The members build_generic_report sets.
constexpr std::size_t GENERIC_REPORT_MEMBERS = 16;
// Follows a field name directly, hence the leading colon.
constexpr char WARN_MULTIPLE_VALUES[] = ": multiple values; changing this field replaces them";
constexpr char WARN_UNEDITED_COMMENT_BLOCK[] =
    "A second VORBIS_COMMENT block is kept unedited; its comments are not shown";

// Looks at the first item of the key alone: when that one is a locator or binary, the result is
// empty even if a later item of the key holds text.
std::string_view first_text(const GenericTag& tag, GenericItemKey key) {
  const GenericItem* item = first_item(tag, key);
  return item != nullptr && item->kind == ItemValueKind::Text ? std::string_view(item->text)
                                                              : std::string_view();
}

Json name_list(std::span<const std::string_view> names) {
  Json::Array out;
  out.reserve(names.size());
  for (std::string_view name : names) out.emplace_back(name);
  return Json(std::move(out));
}

}  // namespace

FieldTexts collect_field_texts(const GenericTag& tag) {
  FieldTexts texts;
  for (std::size_t i = 0; i < FIELD_ITEM_KEYS.size(); ++i) {
    const FieldItemKey& row = FIELD_ITEM_KEYS[i];
    std::string& text = texts[i];
    text = first_text(tag, field_item_key(row, tag.type));
    if (text.empty() && row.fallback_key) text = first_text(tag, *row.fallback_key);
    // A total is shown only beside a number: "3" with total "12" gives "3/12", while a total on
    // its own leaves the field empty.
    if (!text.empty() && row.total_key) {
      const GenericItem* total = first_item(tag, *row.total_key);
      if (total != nullptr && total->kind == ItemValueKind::Text) text += "/" + total->text;
    }
  }
  return texts;
}

JsonObject build_field_values(const GenericTag& tag) {
  return field_text_object(collect_field_texts(tag));
}

FieldValueLists build_field_value_lists(const GenericTag* tag, TagType primary) {
  FieldValueLists lists;
  if (tag == nullptr) return lists;
  // Appends views into the tag's items, so the cut to the character limit copies no text.
  const auto collect = [tag](GenericItemKey key, std::vector<std::string_view>& texts) {
    for (const GenericItem& item : tag->items) {
      // Counts the values kept, not the items visited, so non-text items and other keys use up
      // none of the limit.
      if (texts.size() >= tags::MAX_LIST_VALUES) break;
      if (item.key == key && item.kind == ItemValueKind::Text)
        texts.push_back(platform::cut_to_code_points(item.text, tags::MAX_VALUE_CHARS));
    }
  };
  for (std::size_t i = 0; i < FIELD_ITEM_KEYS.size(); ++i) {
    const FieldItemKey& row = FIELD_ITEM_KEYS[i];
    std::vector<std::string_view>& texts = lists[i];
    // `primary` and the tag's own type differ when reported_tag fell back to the file's first tag.
    collect(field_item_key(row, primary), texts);
    // An empty list takes the keys "fields" falls back to (the tag's own bpm
    // key, Year for year), so a field shown there is never an empty list here.
    if (texts.empty() && field_item_key(row, tag->type) != field_item_key(row, primary))
      collect(field_item_key(row, tag->type), texts);
    if (texts.empty() && row.fallback_key) collect(*row.fallback_key, texts);
  }
  return lists;
}

// Needs no tag: the answer depends on the tag type alone, so a file that has no tag yet lists the
// same fields as one that has.
std::vector<std::string_view> collect_mapped_field_names(TagType primary) {
  std::vector<std::string_view> out;
  out.reserve(FIELD_ITEM_KEYS.size());
  for (const FieldItemKey& row : FIELD_ITEM_KEYS)
    if (has_native_name(primary, field_item_key(row, primary))) out.push_back(row.field);
  return out;
}

Json::Array build_artwork_records(const GenericTag* tag) {
  Json::Array out;
  if (tag == nullptr) return out;
  // The views borrow each picture's texts and bytes, so `tag` must outlive the call that forms the
  // records.
  std::vector<tags::PackagePicture> views;
  views.reserve(tag->pictures.size());
  for (const GenericPicture& picture : tag->pictures)
    views.push_back(package_picture_view(picture));
  for (Json& record : tags::collect_package_picture_records(views, 0))
    out.push_back(std::move(record));
  return out;
}

namespace {

// One walk for both builder types, so the value form and the text form of the records cannot drift
// apart.
template <class Builder>
void write_raw_records(Builder& out, const GenericTag* tag) {
  // The array is opened with its length, so the count is settled here and the loop must write
  // exactly that many objects.
  const std::size_t count = tag == nullptr ? 0 : std::min(tag->items.size(), MAX_RAW_RECORDS);
  out.begin_array(count);
  for (std::size_t i = 0; i < count; ++i) {
    const GenericItem& item = tag->items[i];
    out.begin_object(2);
    out.key("key");
    out.value(item.key ? generic_item_key_name(*item.key) : std::string_view(item.native_name));
    out.key("value");
    // Locators count as non-text too: a URL item shows its key and the placeholder, not the
    // address.
    out.value(item.kind == ItemValueKind::Text
                  ? platform::cut_to_code_points(item.text, MAX_RAW_VALUE_CHARS)
                  : std::string_view(RAW_NON_TEXT_VALUE));
    out.end_object();
  }
  out.end_array();
}

}  // namespace

void write_raw_item_records(platform::JsonValueBuilder& out, const GenericTag* tag) {
  write_raw_records(out, tag);
}

void write_raw_item_records(platform::JsonTextBuilder& out, const GenericTag* tag) {
  write_raw_records(out, tag);
}

Json::Array build_raw_item_records(const GenericTag* tag) {
  platform::JsonValueBuilder out;
  write_raw_item_records(out, tag);
  // Relies on the walk opening an array as the outermost value, with a null tag as well.
  return std::move(out.take().as_array());
}

// Everything that can fail comes before the first add, so a report refused for its artwork leaves
// `out` without any of these members.
Result<void> write_generic_report(const PackageFile& file, const VorbisCommentList* native,
                                  ReportWriter& out) {
  const TagType primary = primary_tag_type(file.type);
  const GenericTag* tag = reported_tag(file);
  const FieldTexts fields = tag != nullptr ? collect_field_texts(*tag) : FieldTexts();
  if (tag != nullptr) {
    // Pictures are counted by their sizes even where they share one buffer, in 64 bits so that the
    // sum does not wrap where std::size_t is narrower.
    std::uint64_t bytes = 0;
    for (const GenericPicture& picture : tag->pictures) bytes += picture.bytes().size();
    if (tag->pictures.size() > MAX_INSPECTED_PICTURES || bytes > MAX_INSPECTED_PICTURE_BYTES)
      return platform::fail(MSG_ARTWORK_BOUNDS);
  }
  Json::Array artwork = build_artwork_records(tag);
  const FieldValueLists multiple = build_field_value_lists(tag, primary);
  // A primary tag read only after normalising it, or a file cut short, takes
  // no edit.
  const auto read_only = std::ranges::find_if(file.tags, [primary](const GenericTag& t) {
    // Looks at every tag of the primary type, not just the first one, which is the one reported. A
    // read-only reason on a tag of another type does not block edits.
    return t.type == primary && !t.read_only_reason.empty();
  });
  const bool writable = read_only == file.tags.end() && file.read_only_reason.empty();
  // Marks each picture as well, so the records agree with the empty writable lists and the false
  // artwork flag below.
  if (!writable)
    for (Json& record : artwork) record.as_object().set(CUSTOM_ITEM_READ_ONLY, Json(true));
  Json::Array warnings;
  for (const std::string& warning : file.warnings) warnings.emplace_back(warning);
  // Warnings come from all tags of the file, including those whose items the report does not show.
  for (const GenericTag& each : file.tags)
    for (const std::string& warning : each.warnings) warnings.emplace_back(warning);
  // The lists and FIELD_ITEM_KEYS share one order, so index i names the field of list i.
  for (std::size_t i = 0; i < multiple.size(); ++i)
    if (multiple[i].size() > 1)
      warnings.emplace_back(std::string(FIELD_ITEM_KEYS[i].field) + WARN_MULTIPLE_VALUES);
  if (native != nullptr && native->unedited_comment_blocks > 0)
    warnings.emplace_back(WARN_UNEDITED_COMMENT_BLOCK);
  const bool vorbis = primary == TagType::VorbisComments;

  out.add(REPORT_CUSTOM_NAME_STYLE, Json(CUSTOM_NAME_STYLE));
  // The same list in every report: formed once.
  static const ConstantMember reserved(name_list(collect_vorbis_reserved_names()));
  out.add_constant(REPORT_RESERVED_CUSTOM_NAMES, reserved);
  // A comment list passed for another primary type gives no custom entries, in step with the two
  // false flags below.
  const std::span<const VorbisComment> comments =
      vorbis && native != nullptr ? std::span<const VorbisComment>(native->comments)
                                  : std::span<const VorbisComment>();
  // The lambda is generic so that it accepts either JSON builder type.
  out.add_built(REPORT_CUSTOM, [&](auto& b) { write_custom_entries(b, comments); });
  out.add(REPORT_CUSTOM_WRITABLE, Json(vorbis));
  out.add(REPORT_CUSTOM_MULTIPLE, Json(vorbis));
  out.add_names(REPORT_MULTI_WRITABLE_FIELDS,
                writable ? filter_vorbis_field_names(primary, multiple, tag)
                         : std::vector<std::string_view>());
  out.add(REPORT_OK, Json(true));
  // Without a tag the writer gets an empty span rather than a row of empty texts.
  out.add_field_texts(REPORT_FIELDS, tag != nullptr ? std::span<const std::string>(fields)
                                                    : std::span<const std::string>());
  out.add(REPORT_ARTWORK, Json(std::move(artwork)));
  out.add_built(REPORT_RAW, [&](auto& b) { write_raw_item_records(b, tag); });
  out.add_field_value_lists(REPORT_MULTIPLE, multiple);
  out.add(REPORT_WARNINGS, Json(std::move(warnings)));
  out.add(REPORT_FORMAT, Json(file_type_name(file.type)));
  // Names the primary type even when the texts above came from a tag of another type, since the
  // writable lists refer to the primary type too.
  out.add(REPORT_TAG_TYPE, Json(tag_type_name(primary)));
  out.add(REPORT_ARTWORK_WRITABLE, Json(writable));
  out.add_names(REPORT_WRITABLE_FIELDS,
                writable ? collect_mapped_field_names(primary) : std::vector<std::string_view>());
  return platform::ok_result();
}

Result<MediaReport> build_generic_report(const PackageFile& file, const VorbisCommentList* native) {
  // The member count must match the add calls in write_generic_report; a new member there means
  // raising the constant.
  ReportWriter out(ReportWriter::Form::Value, GENERIC_REPORT_MEMBERS);
  KESU_RETURN_IF_ERROR(write_generic_report(file, native, out));
  return out.take_value();
}

}  // namespace kesu::media
