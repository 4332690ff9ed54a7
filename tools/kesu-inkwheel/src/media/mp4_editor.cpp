/*
 * Applies an edit plan to a copy of the item list's atoms and saves the copy only if it ends up
 * different from the source. Plan members are checked by name first, then single fields, value
 * lists, custom items and artwork are applied in that order to one shared state. Each step skips
 * an edit that matches what is already there, which lets a plan that changes nothing leave the
 * stream unwritten. A changed list is checked against the budget, merged, saved, read again and
 * compared with the working copy.
 */
#include "media/mp4_editor.hpp"

#include <algorithm>
#include <set>

#include "media/generic_report.hpp"
#include "media/mp4_report.hpp"
#include "media/mp4_writer.hpp"
#include "tags/rich_values.hpp"

namespace kesu::media {
namespace {

using platform::Json;
using platform::JsonObject;

constexpr std::size_t MAX_FIELD_BYTES = 65536;
constexpr std::size_t MAX_CUSTOM_EDITS = 128;
constexpr std::size_t MAX_PICTURE_EDITS = 64;
constexpr std::uint32_t MAX_NUMBER = 65535;

// Works by address, so `row` must be a reference to an element of FIELD_ITEM_KEYS; a copy would
// give a meaningless index. The index also selects from MP4_FIELD_ATOMS, which has the same order.
std::size_t field_index(const FieldItemKey& row) {
  return static_cast<std::size_t>(&row - FIELD_ITEM_KEYS.data());
}

void remove_mp4_atoms(std::vector<Mp4Atom>& atoms, const Mp4AtomIdent& ident) {
  std::erase_if(atoms, [&](const Mp4Atom& atom) { return atom.ident == ident; });
}

// An optional "+" and one or more ASCII digits worth at most 65535.
std::optional<std::uint32_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the sum small: it is at most 65535 * 10 + 9 before the
    // refusal, so a long run of digits cannot overflow.
    if (value > MAX_NUMBER) return std::nullopt;
  }
  return value;
}

Mp4AtomData unknown_data(Bytes bytes) {
  Mp4AtomData data;
  data.kind = Mp4DataKind::Unknown;
  data.bytes = std::move(bytes);
  return data;
}

// Needs a `size` of at least 6. Number 3 of 12 with size 8 gives 00 00 00 03 00 0C 00 00.
Bytes number_pair(std::uint32_t number, std::uint32_t total, std::size_t size) {
  Bytes out(size, 0);
  out[2] = static_cast<std::uint8_t>(number >> 8);
  out[3] = static_cast<std::uint8_t>(number);
  out[4] = static_cast<std::uint8_t>(total >> 8);
  out[5] = static_cast<std::uint8_t>(total);
  return out;
}

bool is_number_field(std::string_view field) {
  return field == "bpm" || field == "track" || field == "disc";
}

std::string unsupported(std::string_view field) {
  return std::string(field) + MSG_FIELD_UNSUPPORTED_SUFFIX;
}

// Names a plan may hold on the MP4 path.
bool accepted_member(std::string_view name) {
  return find_field_item_key(name) != nullptr || name == PLAN_VALUES || name == PLAN_CUSTOM ||
         name == PLAN_ARTWORK;
}

// `fields` keeps the values of the source atoms and is not updated as `working` changes.
struct EditState {
  std::vector<Mp4Atom> working;
  JsonObject fields;
};

// Runs in table order, not plan order, so replaced atoms are appended in the order of
// FIELD_ITEM_KEYS.
Result<void> apply_field_edits(EditState& state, const JsonObject& edits,
                               const JsonObject* values) {
  for (const FieldItemKey& row : FIELD_ITEM_KEYS) {
    const Json* member = edits.find(row.field);
    // A field that is also in the value lists is left to apply_value_edits, and its single text is
    // not even checked.
    if (member == nullptr || (values != nullptr && values->contains(row.field))) continue;
    const std::string* text = member->if_string();
    if (text == nullptr) return platform::fail(MSG_FIELDS_NOT_STRINGS);
    const Json* current = state.fields.find(row.field);
    // This comes before the checks, so sending back a field's present text succeeds even when its
    // atom could not be edited.
    if (current != nullptr && current->is_string() && current->as_string() == *text) continue;
    if (text->size() > MAX_FIELD_BYTES || text->find('\0') != std::string::npos)
      return platform::fail(MSG_INVALID_METADATA_FIELD);
    KESU_RETURN_IF_ERROR(tags::check_field_text(*text));
    if (!is_mp4_field_atom_modeled(state.working, row.field, row.key))
      return platform::fail(unsupported(row.field));
    // The dereference relies on the check above: a field with no MP4 atom, such as publisher, has
    // already been refused there.
    const Mp4AtomIdent& ident = *MP4_FIELD_ATOMS[field_index(row)];
    if (text->empty()) {
      remove_mp4_atoms(state.working, ident);
    } else if (is_number_field(row.field)) {
      KESU_ASSIGN_OR_RETURN(Mp4Atom atom, parse_mp4_number_edit(row.field, *text));
      remove_mp4_atoms(state.working, atom.ident);
      state.working.push_back(std::move(atom));
    } else {
      set_mp4_atom_texts(state.working, ident, std::span(text, 1));
    }
  }
  return {};
}

Result<void> apply_value_edits(EditState& state, const JsonObject& values) {
  for (const auto& [name, value] : values) {
    const FieldItemKey* row = find_field_item_key(name);
    if (row == nullptr || !is_multi_value_field(name))
      return platform::fail(MSG_UNKNOWN_MULTI_FIELD);
    KESU_ASSIGN_OR_RETURN(const std::vector<std::string> list, tags::check_value_list(value));
    if (!is_mp4_field_atom_modeled(state.working, row->field, row->key))
      return platform::fail(MSG_MULTI_UNSUPPORTED);
    const Mp4AtomIdent& ident = *MP4_FIELD_ATOMS[field_index(*row)];
    if (const Mp4Atom* atom = find_mp4_atom(state.working, ident)) {
      // A present atom whose texts fail the check is not an error here; the new list simply
      // replaces it.
      const auto texts = check_mp4_atom_text(*atom);
      if (texts.ok() && tags::same_value_lists(*texts, list)) continue;
    }
    set_mp4_atom_texts(state.working, ident, list);
  }
  return {};
}

Result<void> apply_custom_edits(EditState& state, const JsonObject& custom) {
  if (custom.size() > MAX_CUSTOM_EDITS) return platform::fail(MSG_TOO_MANY_CUSTOM);
  std::set<std::string> seen;
  for (const auto& [name, value] : custom) {
    KESU_ASSIGN_OR_RETURN(const Mp4Freeform identity, parse_mp4_custom_name(name));
    const Mp4AtomIdent ident = identity;
    // The full key text is compared, so a plain name and the same name with the iTunes namespace
    // spelled out count as duplicates. Letter case makes two names different.
    if (!seen.insert(format_mp4_atom_key(ident)).second)
      return platform::fail(MSG_MP4_DUPLICATE_CUSTOM);
    KESU_ASSIGN_OR_RETURN(const std::vector<std::string> list, tags::check_value_list(value));
    if (const Mp4Atom* atom = find_mp4_atom(state.working, ident)) {
      // Unlike a value list, a custom edit fails when the present atom holds a number, a picture
      // or text that breaks the list rules. Such an atom is not overwritten.
      KESU_ASSIGN_OR_RETURN(const std::vector<std::string> texts, check_mp4_atom_text(*atom));
      if (tags::same_value_lists(texts, list)) continue;
    }
    set_mp4_atom_texts(state.working, ident, list);
  }
  return {};
}

Result<void> apply_artwork_edit(EditState& state, const Json& artwork) {
  // The comparison uses a report of the working atoms, so failures of the report surface here,
  // even for artwork that did not change.
  KESU_ASSIGN_OR_RETURN(const MediaReport report, build_mp4_report(state.working));
  if (!tags::artwork_edit_differs(report, artwork)) return {};
  const Json::Array* pictures = artwork.if_array();
  if (pictures == nullptr) return platform::fail(MSG_ARTWORK_NOT_ARRAY);
  if (pictures->size() > MAX_PICTURE_EDITS) return platform::fail(MSG_TOO_MANY_PICTURES);
  // All pictures become entries of one atom, in plan order, replacing every "covr" atom there was.
  Mp4Atom covr{mp4_code("covr"), {}};
  for (const Json& element : *pictures) {
    KESU_ASSIGN_OR_RETURN(tags::PictureEdit edit, tags::parse_picture_edit(element));
    if (edit.type != 0 || !edit.description.empty()) return platform::fail(MSG_MP4_PICTURE_FIELDS);
    Mp4AtomData data;
    data.kind = Mp4DataKind::Picture;
    data.mime_kind = picture_mime_kind(edit.mime);
    if (data.mime_kind == PictureMimeKind::kOther) data.mime = edit.mime;
    data.bytes = std::move(edit.data);
    covr.data.push_back(std::move(data));
  }
  remove_mp4_atoms(state.working, covr.ident);
  // An empty array leaves no entries, so the artwork is removed and no empty atom is added.
  if (!covr.data.empty()) state.working.push_back(std::move(covr));
  return {};
}

Result<MediaReport> unchanged_report(const std::vector<Mp4Atom>& source, bool unmodeled) {
  KESU_ASSIGN_OR_RETURN(MediaReport report, build_mp4_report(source));
  if (unmodeled) apply_mp4_read_only_marks(report);
  return report;
}

}  // namespace

// Neither `ident` nor `texts` may refer into `atoms`: the removal comes first and would shift or
// destroy them before they are copied.
void set_mp4_atom_texts(std::vector<Mp4Atom>& atoms, const Mp4AtomIdent& ident,
                        std::span<const std::string> texts) {
  remove_mp4_atoms(atoms, ident);
  if (texts.empty()) return;
  Mp4Atom atom{ident, {}};
  for (const std::string& text : texts) {
    Mp4AtomData data;
    data.kind = Mp4DataKind::Utf8;
    data.text = text;
    atom.data.push_back(std::move(data));
  }
  atoms.push_back(std::move(atom));
}

Result<Mp4Atom> parse_mp4_number_edit(std::string_view field, std::string_view value) {
  const std::size_t slash = value.find('/');
  // Without a slash, `slash` is npos and the substring is the whole value.
  const auto number = parse_number(value.substr(0, slash));
  if (!number) return platform::fail(MSG_MP4_BAD_NUMBER);
  if (field == "bpm") {
    if (slash != std::string_view::npos) return platform::fail(MSG_MP4_BPM_TOTAL);
    Mp4AtomData data;
    data.kind = Mp4DataKind::SignedInt;
    data.integer = *number;
    return Mp4Atom{mp4_code("tmpo"), {std::move(data)}};
  }
  std::uint32_t total = 0;
  if (slash != std::string_view::npos) {
    // Everything after the first slash must be one number, so "3/" and "1/2/3" both fail here. "3"
    // and "3/0" give the same atom.
    const auto parsed = parse_number(value.substr(slash + 1));
    if (!parsed) return platform::fail(MSG_MP4_BAD_TOTAL);
    total = *parsed;
  }
  // The usual layouts: trkn carries two trailing bytes, disk none.
  if (field == "track")
    return Mp4Atom{mp4_code("trkn"), {unknown_data(number_pair(*number, total, 8))}};
  return Mp4Atom{mp4_code("disk"), {unknown_data(number_pair(*number, total, 6))}};
}

Result<MediaReport> apply_mp4_plan(const CallerStream& stream, const std::vector<Mp4Atom>& source,
                                   bool unmodeled, const EditPlan& plan) {
  KESU_ASSIGN_OR_RETURN(const JsonObject* edits, edit_plan_object(plan));
  // All names are checked before any edit is applied, so an unknown member wins over errors in the
  // values.
  for (const auto& member : *edits)
    if (!accepted_member(member.first)) return platform::fail(MSG_UNKNOWN_METADATA_FIELD);
  EditState state{source, build_field_values(mp4_generic_tag(source))};
  KESU_ASSIGN_OR_RETURN(const JsonObject* values,
                        tags::optional_object_member(*edits, PLAN_VALUES));
  KESU_ASSIGN_OR_RETURN(const JsonObject* custom,
                        tags::optional_object_member(*edits, PLAN_CUSTOM));
  KESU_RETURN_IF_ERROR(apply_field_edits(state, *edits, values));
  if (values != nullptr) KESU_RETURN_IF_ERROR(apply_value_edits(state, *values));
  if (custom != nullptr) KESU_RETURN_IF_ERROR(apply_custom_edits(state, *custom));
  if (const Json* artwork = edits->find(PLAN_ARTWORK))
    KESU_RETURN_IF_ERROR(apply_artwork_edit(state, *artwork));
  KESU_RETURN_IF_ERROR(check_mp4_metadata_budget(state.working));
  // This test precedes the refusal below, so a plan without effect still gets a report from a file
  // that cannot be rewritten. Atom order counts in the comparison.
  if (state.working == source) return unchanged_report(source, unmodeled);
  if (unmodeled) return platform::fail(MSG_MP4_NOT_PRESERVABLE);

  KESU_RETURN_IF_ERROR(seek_caller_stream(stream, SeekFrom::from_start(0)));
  const Mp4ItemList list = build_mp4_item_list(state.working);
  // Atoms the list merges could never read back as they stand; the stream is
  // left alone rather than rewritten to fail.
  if (list.atoms.size() != state.working.size()) return platform::fail(MSG_MP4_READBACK);
  KESU_RETURN_IF_ERROR(save_mp4_item_list(stream, list));
  KESU_ASSIGN_OR_RETURN(const std::vector<Mp4Atom> readback, read_mp4_tag(stream));
  // The stream has already been rewritten at this point, so a mismatch leaves it changed. The
  // failures before the save leave its content as it was.
  if (readback != state.working) return platform::fail(MSG_MP4_READBACK);
  return build_mp4_report(readback);
}

}  // namespace kesu::media
