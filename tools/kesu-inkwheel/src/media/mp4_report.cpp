#include "media/mp4_report.hpp"

#include <algorithm>

#include "media/generic_report.hpp"
#include "media/mp4_boxes.hpp"
#include "media/mp4_editor.hpp"
#include "rich_values.hpp"

namespace kesu::media {
namespace {

using platform::Json;
using platform::JsonObject;

constexpr char CUSTOM_NAME_STYLE[] = "mp4";
constexpr char CUSTOM_NAME_HINT[] = "Name or ----:namespace:name (case sensitive)";
constexpr char REPORT_CUSTOM_NAME_HINT[] = "customNameHint";
constexpr char RAW_KEY[] = "key";
constexpr char RAW_VALUES[] = "values";
constexpr char RAW_VALUE[] = "value";
constexpr char RAW_DATA_TYPES[] = "dataTypes";
constexpr char RAW_NATIVE_COUNT[] = "nativeValueCount";
constexpr char RAW_READ_ONLY[] = "readOnly";
constexpr char CUSTOM_NATIVE_KEY[] = "nativeKey";
constexpr char WARN_UNSUPPORTED[] = ": unsupported/over-limit native data; read only";
constexpr char WARN_MULTIPLE[] = ": multiple values; use Values to retain every entry";
constexpr std::size_t MAX_RECORD_VALUES = 64;
// The members write_mp4_report writes, the read-only mark included.
constexpr std::size_t MP4_REPORT_MEMBERS = 18;

std::string_view picture_mime_text(const Mp4AtomData& data) {
  switch (data.mime_kind) {
    case PictureMimeKind::kPng:
      return "image/png";
    case PictureMimeKind::kJpeg:
      return "image/jpeg";
    case PictureMimeKind::kTiff:
      return "image/tiff";
    case PictureMimeKind::kBmp:
      return "image/bmp";
    case PictureMimeKind::kGif:
      return "image/gif";
    case PictureMimeKind::kOther:
      return data.mime;
    case PictureMimeKind::kNone:
      return "";
  }
  return "";
}

// The custom name of a freeform identity as the report shows it.
std::string custom_name(const Mp4Freeform& identity, const std::string& key_text) {
  if (identity.mean == MP4_ITUNES_NAMESPACE && identity.name.find(':') == std::string::npos)
    return identity.name;
  return key_text;
}

// The same list in every report: formed once.
const ConstantMember& reserved_names() {
  static const ConstantMember names([] {
    Json::Array out;
    for (const std::string_view name : MP4_RESERVED_FREEFORM_NAMES) {
      out.emplace_back(format_mp4_atom_key(mp4_itunes_freeform(name)));
      out.emplace_back(name);
    }
    return Json(std::move(out));
  }());
  return names;
}

// The report of `atoms` into `out`, with the marks of
// apply_mp4_read_only_marks when `source_read_only`.
Result<void> write_mp4_report(const std::vector<Mp4Atom>& atoms, bool source_read_only,
                              ReportWriter& out) {
  KESU_RETURN_IF_ERROR(check_mp4_metadata_budget(atoms));
  const GenericTag tag = mp4_generic_tag(atoms);
  const FieldTexts fields = collect_field_texts(tag);
  JsonObject multiple = build_field_value_lists(&tag, TagType::Mp4Ilst);

  std::vector<std::string_view> writable;
  writable.reserve(FIELD_ITEM_KEYS.size());
  std::vector<bool> modeled(FIELD_ITEM_KEYS.size());
  for (std::size_t i = 0; i < FIELD_ITEM_KEYS.size(); ++i) {
    modeled[i] = is_mp4_field_atom_modeled(atoms, FIELD_ITEM_KEYS[i].field, FIELD_ITEM_KEYS[i].key);
    if (modeled[i]) writable.push_back(FIELD_ITEM_KEYS[i].field);
  }
  std::vector<std::string_view> multi_writable;
  multi_writable.reserve(MULTI_VALUE_FIELDS.size());
  for (const std::string_view name : MULTI_VALUE_FIELDS) {
    const FieldItemKey* row = find_field_item_key(name);
    if (row != nullptr && is_mp4_field_atom_modeled(atoms, row->field, row->key))
      multi_writable.push_back(name);
  }

  Json::Array raw;
  raw.reserve(std::min(atoms.size(), MAX_RAW_RECORDS));
  Json::Array custom;
  for (std::size_t i = 0; i < atoms.size() && i < MAX_RAW_RECORDS; ++i) {
    const Mp4Atom& atom = atoms[i];
    const std::string key_text = format_mp4_atom_key(atom.ident);
    Json::Array values;
    Json::Array types;
    std::optional<std::string> first_text;
    for (std::size_t n = 0; n < atom.data.size(); ++n) {
      const Mp4AtomData& data = atom.data[n];
      if (n < MAX_RECORD_VALUES) {
        types.emplace_back(std::to_string(mp4_data_type_code(data)));
        if (data.is_text())
          values.emplace_back(platform::cut_to_code_points(data.text, MAX_RAW_VALUE_CHARS));
      }
      if (data.is_text() && !first_text)
        first_text = std::string(platform::cut_to_code_points(data.text, MAX_RAW_VALUE_CHARS));
    }
    const Json value = first_text ? Json(*first_text) : Json(RAW_NON_TEXT_VALUE);
    const bool text_fails = !check_mp4_atom_text(atom).ok();
    JsonObject record;
    record.reserve(6);
    record.set(RAW_KEY, Json(key_text));
    record.set(RAW_VALUES, Json(values));
    record.set(RAW_VALUE, value);
    record.set(RAW_DATA_TYPES, Json(std::move(types)));
    record.set(RAW_NATIVE_COUNT, Json(static_cast<std::int64_t>(atom.data.size())));
    record.set(RAW_READ_ONLY, Json(text_fails));
    raw.emplace_back(std::move(record));
    const auto* freeform = std::get_if<Mp4Freeform>(&atom.ident);
    if (freeform == nullptr || mp4_key_for_text(key_text)) continue;
    const std::string name = custom_name(*freeform, key_text);
    JsonObject entry;
    entry.reserve(5);
    entry.set(CUSTOM_ITEM_KEY, Json(name));
    entry.set(CUSTOM_NATIVE_KEY, Json(key_text));
    entry.set(RAW_VALUE, value);
    entry.set(CUSTOM_ITEM_VALUES, Json(std::move(values)));
    entry.set(CUSTOM_ITEM_READ_ONLY, Json(text_fails || !parse_mp4_custom_name(name).ok()));
    custom.emplace_back(std::move(entry));
  }

  Json::Array warnings;
  for (std::size_t i = 0; i < FIELD_ITEM_KEYS.size(); ++i) {
    const std::string field(FIELD_ITEM_KEYS[i].field);
    if (mp4_ident_for_key(FIELD_ITEM_KEYS[i].key) && !modeled[i])
      warnings.emplace_back(field + WARN_UNSUPPORTED);
    const Json* list = multiple.find(field);
    if (list != nullptr && list->as_array().size() > 1)
      warnings.emplace_back(field + WARN_MULTIPLE);
  }

  Json::Array artwork;
  if (const Mp4Atom* covr = find_mp4_atom(atoms, mp4_code("covr"))) {
    std::uint64_t index = 0;
    for (const Mp4AtomData& data : covr->data) {
      if (data.kind != Mp4DataKind::Picture) continue;
      if (index == MAX_INSPECTED_PICTURES) return platform::fail(MSG_MP4_ARTWORK_BOUNDS);
      artwork.push_back(
          tags::build_picture_record(picture_mime_text(data), 0, "", data.bytes, index++));
    }
  }

  if (source_read_only) warnings.emplace_back(MP4_READ_ONLY_WARNING);
  const std::vector<std::string_view> none;
  out.add(REPORT_OK, Json(true));
  out.add(REPORT_FORMAT, Json(file_type_name(FileType::Mp4)));
  out.add(REPORT_TAG_TYPE, Json(tag_type_name(TagType::Mp4Ilst)));
  out.add_field_texts(REPORT_FIELDS, fields);
  out.add(REPORT_MULTIPLE, Json(std::move(multiple)));
  out.add_names(REPORT_WRITABLE_FIELDS, source_read_only ? none : writable);
  out.add_names(REPORT_MULTI_WRITABLE_FIELDS, source_read_only ? none : multi_writable);
  out.add(REPORT_CUSTOM_NAME_STYLE, Json(CUSTOM_NAME_STYLE));
  out.add(REPORT_CUSTOM_NAME_HINT, Json(CUSTOM_NAME_HINT));
  out.add_constant(REPORT_RESERVED_CUSTOM_NAMES, reserved_names());
  out.add(REPORT_CUSTOM, Json(std::move(custom)));
  out.add(REPORT_CUSTOM_WRITABLE, Json(!source_read_only));
  out.add(REPORT_CUSTOM_MULTIPLE, Json(true));
  out.add(REPORT_ARTWORK, Json(std::move(artwork)));
  out.add(REPORT_ARTWORK_WRITABLE, Json(!source_read_only));
  out.add(REPORT_RAW, Json(std::move(raw)));
  out.add(REPORT_WARNINGS, Json(std::move(warnings)));
  if (source_read_only) out.add(REPORT_SOURCE_READ_ONLY, Json(true));
  return platform::ok_result();
}

}  // namespace

Result<MediaReport> build_mp4_report(const std::vector<Mp4Atom>& atoms) {
  ReportWriter out(ReportWriter::Form::Value, MP4_REPORT_MEMBERS);
  KESU_RETURN_IF_ERROR(write_mp4_report(atoms, false, out));
  return out.take_value();
}

void apply_mp4_read_only_marks(MediaReport& report) {
  JsonObject& object = report.as_object();
  object.set(REPORT_WRITABLE_FIELDS, Json::array());
  object.set(REPORT_MULTI_WRITABLE_FIELDS, Json::array());
  object.set(REPORT_CUSTOM_WRITABLE, Json(false));
  object.set(REPORT_ARTWORK_WRITABLE, Json(false));
  if (Json* warnings = object.find(REPORT_WARNINGS))
    warnings->as_array().emplace_back(MP4_READ_ONLY_WARNING);
  object.set(REPORT_SOURCE_READ_ONLY, Json(true));
}

namespace {

struct Mp4Source {
  std::vector<Mp4Atom> atoms;
  bool unmodeled_child_data = false;
};

Result<Mp4Source> read_mp4_source(const CallerStream& stream) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, caller_stream_length(stream));
  Mp4WalkState state;
  KESU_RETURN_IF_ERROR(walk_mp4_boxes(stream, 0, length, 0, state));
  KESU_ASSIGN_OR_RETURN(std::vector<Mp4Atom> atoms, read_mp4_tag(stream));
  return Mp4Source{std::move(atoms), state.unmodeled_child_data};
}

}  // namespace

Result<MediaReport> edit_mp4(const CallerStream& stream, const EditPlan* plan) {
  KESU_ASSIGN_OR_RETURN(const Mp4Source source, read_mp4_source(stream));
  if (plan != nullptr)
    return apply_mp4_plan(stream, source.atoms, source.unmodeled_child_data, *plan);
  ReportWriter out(ReportWriter::Form::Value, MP4_REPORT_MEMBERS);
  KESU_RETURN_IF_ERROR(write_mp4_report(source.atoms, source.unmodeled_child_data, out));
  return out.take_value();
}

Result<void> write_mp4_inspection(const CallerStream& stream, ReportWriter& out) {
  KESU_ASSIGN_OR_RETURN(const Mp4Source source, read_mp4_source(stream));
  return write_mp4_report(source.atoms, source.unmodeled_child_data, out);
}

}  // namespace kesu::media
