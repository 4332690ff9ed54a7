/*
 * Turns the decoded atoms of an MP4 item list into a report of fields, custom items, raw records,
 * artwork and warnings. The file entry points walk the boxes first, then read the atoms, and the
 * walk's unmodeled-data flag travels with the atoms to become the report's read-only state. One
 * writer forms the report for both inspection and unplanned edits, while an edit with a plan goes
 * to the MP4 editor instead. A report built from atoms alone starts out writable, and the
 * read-only marks can be laid over it afterwards.
 */
#include "media/mp4_report.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "media/generic_report.hpp"
#include "media/mp4_boxes.hpp"
#include "media/mp4_editor.hpp"
#include "tags/rich_values.hpp"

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
// Caps the data entries examined per atom, not the texts written: a non-text entry uses up a place
// too. With 70 entries of which the first 10 are pictures, the record lists 54 texts.
constexpr std::size_t MAX_RECORD_VALUES = 64;
// The members write_mp4_report writes, the read-only mark included.
constexpr std::size_t MP4_REPORT_MEMBERS = 18;

// For kOther the view points into `data.mime`, so `data` must outlive the result; the other kinds
// return literals.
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
  // A bare name stands for the iTunes namespace, so "Foo" there is shown as "Foo". A colon in the
  // name, as in "a:b", or another namespace keeps the full key text, here
  // "----:com.apple.iTunes:a:b", so that the namespace is not lost.
  if (identity.mean == MP4_ITUNES_NAMESPACE && identity.name.find(':') == std::string::npos)
    return identity.name;
  return key_text;
}

// The same list in every report: formed once.
const ConstantMember& reserved_names() {
  // Both spellings of a name go in, the full key and then the bare name, so the 40 reserved names
  // give 80 entries.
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

// The atom identity of each FIELD_ITEM_KEYS row, where MP4 has one.
const std::vector<std::optional<Mp4AtomIdent>>& field_idents() {
  // Built on first use and kept in row order: entry i belongs to FIELD_ITEM_KEYS[i], and the
  // report code indexes both with the same i.
  static const std::vector<std::optional<Mp4AtomIdent>> idents = [] {
    std::vector<std::optional<Mp4AtomIdent>> out;
    out.reserve(FIELD_ITEM_KEYS.size());
    for (const FieldItemKey& row : FIELD_ITEM_KEYS) out.push_back(mp4_ident_for_key(row.key));
    return out;
  }();
  return idents;
}

// The report of `atoms` into `out`, with the marks of
// apply_mp4_read_only_marks when `source_read_only`.
Result<void> write_mp4_report(const std::vector<Mp4Atom>& atoms, bool source_read_only,
                              ReportWriter& out) {
  // The steps that can fail, this budget check and the artwork limit, come before the first
  // `out.add`, so an error leaves no half-written report in `out`. Keep new checks above that
  // point.
  KESU_RETURN_IF_ERROR(check_mp4_metadata_budget(atoms));
  const GenericTag tag = mp4_generic_tag(atoms);
  const FieldTexts fields = collect_field_texts(tag);
  const FieldValueLists multiple = build_field_value_lists(&tag, TagType::Mp4Ilst);

  const std::vector<std::optional<Mp4AtomIdent>>& idents = field_idents();
  std::vector<std::string_view> writable;
  writable.reserve(FIELD_ITEM_KEYS.size());
  std::vector<bool> modeled(FIELD_ITEM_KEYS.size());
  for (std::size_t i = 0; i < FIELD_ITEM_KEYS.size(); ++i) {
    // A field with no atom in the file still reaches the check, as nullptr, so absence is judged
    // there and not here. A row without an MP4 identity stays false.
    modeled[i] = idents[i] && is_mp4_field_atom_modeled(find_mp4_atom(atoms, *idents[i]),
                                                        FIELD_ITEM_KEYS[i].field);
    if (modeled[i]) writable.push_back(FIELD_ITEM_KEYS[i].field);
  }
  std::vector<std::string_view> multi_writable;
  multi_writable.reserve(MULTI_VALUE_FIELDS.size());
  for (const std::string_view name : MULTI_VALUE_FIELDS) {
    const FieldItemKey* row = find_field_item_key(name);
    // `modeled` is indexed by row, and the pointer difference recovers that row; this holds
    // because the lookup returns a pointer into FIELD_ITEM_KEYS itself.
    if (row != nullptr && modeled[static_cast<std::size_t>(row - FIELD_ITEM_KEYS.data())])
      multi_writable.push_back(name);
  }

  // What the raw records and the custom items take from each atom.
  struct AtomRecord {
    // Borrowed from `atoms`, as are the text views in `value`, so the atoms must stay alive and
    // unchanged until the report is written.
    const Mp4Atom* atom;
    std::string key_text;
    std::string_view value;  // the first text, cut, or the non-text mark
    bool text_fails;
    std::optional<std::string> custom_name;  // set for a custom item
  };
  std::vector<AtomRecord> records;
  records.reserve(std::min(atoms.size(), MAX_RAW_RECORDS));
  // This cap also limits the custom items, since they are drawn from the same records. The fields,
  // writable lists and artwork work from the full atom list.
  for (std::size_t i = 0; i < atoms.size() && i < MAX_RAW_RECORDS; ++i) {
    const Mp4Atom& atom = atoms[i];
    AtomRecord& record = records.emplace_back(
        AtomRecord{&atom, format_mp4_atom_key(atom.ident), RAW_NON_TEXT_VALUE,
                   !mp4_atom_text_passes(atom), std::nullopt});
    const auto text = std::ranges::find_if(atom.data, &Mp4AtomData::is_text);
    if (text != atom.data.end())
      record.value = platform::cut_to_code_points(text->text, MAX_RAW_VALUE_CHARS);
    const auto* freeform = std::get_if<Mp4Freeform>(&atom.ident);
    // A freeform atom that maps to a known key is not listed as custom, though it keeps its raw
    // record.
    if (freeform != nullptr && !mp4_key_for_text(record.key_text))
      record.custom_name = custom_name(*freeform, record.key_text);
  }
  // Taking the builder as `auto&` lets one body serve any builder type that has these calls; the
  // custom and raw writers share it.
  const auto write_values = [](auto& b, const Mp4Atom& atom) {
    b.begin_array();
    for (std::size_t n = 0; n < atom.data.size() && n < MAX_RECORD_VALUES; ++n)
      if (atom.data[n].is_text())
        b.value(platform::cut_to_code_points(atom.data[n].text, MAX_RAW_VALUE_CHARS));
    b.end_array();
  };
  const auto write_custom = [&](auto& b) {
    b.begin_array();
    for (const AtomRecord& record : records) {
      if (!record.custom_name) continue;
      const std::string& name = *record.custom_name;
      b.begin_object(5);
      b.key(CUSTOM_ITEM_KEY);
      b.value(name);
      b.key(CUSTOM_NATIVE_KEY);
      b.value(record.key_text);
      b.key(RAW_VALUE);
      b.value(record.value);
      b.key(CUSTOM_ITEM_VALUES);
      write_values(b, *record.atom);
      b.key(CUSTOM_ITEM_READ_ONLY);
      // The shown name must also parse back as a custom name, or an edit could not address the
      // item. The source's read-only state is not mixed in here; it appears in the report-wide
      // marks.
      b.value(record.text_fails || !parse_mp4_custom_name(name).ok());
      b.end_object();
    }
    b.end_array();
  };
  const auto write_raw = [&](auto& b) {
    b.begin_array(records.size());
    for (const AtomRecord& record : records) {
      const Mp4Atom& atom = *record.atom;
      b.begin_object(6);
      b.key(RAW_KEY);
      b.value(record.key_text);
      b.key(RAW_VALUES);
      write_values(b, atom);
      b.key(RAW_VALUE);
      b.value(record.value);
      b.key(RAW_DATA_TYPES);
      b.begin_array();
      for (std::size_t n = 0; n < atom.data.size() && n < MAX_RECORD_VALUES; ++n) {
        // A 32-bit code has at most 10 digits (4294967295), so 12 characters suffice. `to_chars`
        // writes no terminator, hence the explicit length.
        char digits[12];
        const auto end = std::to_chars(digits, digits + sizeof digits,
                                       mp4_data_type_code(atom.data[n])).ptr;
        b.value(std::string_view(digits, static_cast<std::size_t>(end - digits)));
      }
      b.end_array();
      b.key(RAW_NATIVE_COUNT);
      // The uncut count, which reveals truncation: 70 entries give 64 data types but a count of
      // 70.
      b.value(static_cast<std::uint64_t>(atom.data.size()));
      b.key(RAW_READ_ONLY);
      b.value(record.text_fails);
      b.end_object();
    }
    b.end_array();
  };

  Json::Array warnings;
  for (std::size_t i = 0; i < FIELD_ITEM_KEYS.size(); ++i) {
    const std::string field(FIELD_ITEM_KEYS[i].field);
    // A row without an MP4 identity is not writable either, but gets no warning, since there is no
    // native data to be unsupported.
    if (idents[i] && !modeled[i])
      warnings.emplace_back(field + WARN_UNSUPPORTED);
    if (multiple[i].size() > 1) warnings.emplace_back(field + WARN_MULTIPLE);
  }

  Json::Array artwork;
  if (const Mp4Atom* covr = find_mp4_atom(atoms, mp4_code("covr"))) {
    std::uint64_t index = 0;
    for (const Mp4AtomData& data : covr->data) {
      if (data.kind != Mp4DataKind::Picture) continue;
      // Tested before adding, so exactly MAX_INSPECTED_PICTURES pictures pass and one more fails
      // the whole report. Non-picture entries are skipped first and neither count nor take an
      // index.
      if (index == MAX_INSPECTED_PICTURES) return platform::fail(MSG_MP4_ARTWORK_BOUNDS);
      artwork.push_back(
          tags::build_picture_record(picture_mime_text(data), 0, "", data.bytes, index++));
    }
  }

  if (source_read_only) warnings.emplace_back(MP4_READ_ONLY_WARNING);
  // A named empty list lets both choices below bind as const references without copying the field
  // lists.
  const std::vector<std::string_view> none;
  out.add(REPORT_OK, Json(true));
  out.add(REPORT_FORMAT, Json(file_type_name(FileType::Mp4)));
  out.add(REPORT_TAG_TYPE, Json(tag_type_name(TagType::Mp4Ilst)));
  out.add_field_texts(REPORT_FIELDS, fields);
  out.add_field_value_lists(REPORT_MULTIPLE, multiple);
  out.add_names(REPORT_WRITABLE_FIELDS, source_read_only ? none : writable);
  out.add_names(REPORT_MULTI_WRITABLE_FIELDS, source_read_only ? none : multi_writable);
  out.add(REPORT_CUSTOM_NAME_STYLE, Json(CUSTOM_NAME_STYLE));
  out.add(REPORT_CUSTOM_NAME_HINT, Json(CUSTOM_NAME_HINT));
  out.add_constant(REPORT_RESERVED_CUSTOM_NAMES, reserved_names());
  out.add_built(REPORT_CUSTOM, write_custom);
  out.add(REPORT_CUSTOM_WRITABLE, Json(!source_read_only));
  out.add(REPORT_CUSTOM_MULTIPLE, Json(true));
  out.add(REPORT_ARTWORK, Json(std::move(artwork)));
  out.add(REPORT_ARTWORK_WRITABLE, Json(!source_read_only));
  out.add_built(REPORT_RAW, write_raw);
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

// Gives a finished report the marks that the writer sets for a read-only source, so the two must
// change together. Apply it once per report: the warning is appended without looking for an
// earlier one.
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
  // The flag in `state` is filled by this walk, so it must run before the result is formed. A walk
  // error ends the read before any atoms are decoded.
  KESU_RETURN_IF_ERROR(walk_mp4_boxes(stream, 0, length, 0, state));
  KESU_ASSIGN_OR_RETURN(std::vector<Mp4Atom> atoms, read_mp4_tag(stream));
  return Mp4Source{std::move(atoms), state.unmodeled_child_data};
}

}  // namespace

Result<MediaReport> edit_mp4(const CallerStream& stream, const EditPlan* plan) {
  KESU_ASSIGN_OR_RETURN(const Mp4Source source, read_mp4_source(stream));
  // The flag is handed on with the plan, leaving the editor to decide what it means for the edit;
  // without a plan it just sets the read-only marks.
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
