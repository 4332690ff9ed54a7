#include "tags/rich_rewrite.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tags/chapter_edits.hpp"
#include "tags/chapter_repair.hpp"
#include "tags/frame_rewrite.hpp"
#include "tags/lyrics_edits.hpp"
#include "tags/rich.hpp"
#include "tags/rich_values.hpp"

namespace kesu::tags {

using platform::fail;
using platform::Json;
using platform::JsonObject;

namespace {

constexpr char MSG_UNKNOWN_FIELD[] = "Unknown metadata field: ";
constexpr char MSG_FIELD_STRINGS[] = "Metadata fields must be strings";
constexpr char MSG_FIELD_TEXT[] = "Invalid metadata text";
constexpr char MSG_VALUES_OBJECT[] = "__values must be an object";
constexpr char MSG_MULTI_UNAVAILABLE[] = ": multiple-value editing unavailable for this tag";
constexpr char MSG_CUSTOM_OBJECT[] = "__custom must be an object";
constexpr char MSG_CUSTOM_COUNT[] = "At most 128 custom edits are supported";
constexpr char MSG_DEDICATED_FIELD[] = "Use the dedicated field for catalog/barcode";
constexpr char MSG_V23_CUSTOM_LIST[] =
    "ID3v2.3 custom fields support one value; explicit conversion is required for lists";
constexpr char MSG_CUSTOM_OPAQUE[] =
    "Opaque/flagged user text prevents custom editing; original preserved";
constexpr char MSG_FLAGGED[] = "Flagged ";
constexpr char MSG_CANNOT_EDIT[] = " cannot be edited";
constexpr char MSG_ARTWORK_ARRAY[] = "Artwork must be an array";
constexpr char MSG_PICTURE_COUNT[] = "At most 64 pictures are supported";
constexpr char MSG_REPAIR_TARGET[] = "Chapter repair requires its complete approved target";
constexpr char MSG_PICTURE_SOURCE[] = "Unknown picture source";
constexpr char MSG_REPEATED_PICTURE[] = "Repeated picture source index";
constexpr char MSG_ARTWORK_SIZE[] = "Artwork exceeds 16 MiB";
constexpr char MSG_DUPLICATE_PICTURE[] = "Duplicate picture type/description";
constexpr char MSG_TAG_SIZE[] = "Rewritten tag exceeds 16 MiB";
constexpr char MSG_TAG_FRAMES[] = "Rewritten tag exceeds 65536 frames";

constexpr std::string_view VALUES_MEMBER = "__values";
constexpr std::string_view CUSTOM_MEMBER = "__custom";
constexpr std::string_view ARTWORK_MEMBER = "__artwork";
constexpr std::string_view LYRICS_MEMBER = "__lyrics";
constexpr std::string_view CHAPTERS_MEMBER = "__chapters";
constexpr std::string_view REPAIR_MEMBER = "__chapterRepair";
constexpr std::array<std::string_view, 6> SPECIAL_MEMBERS = {
    VALUES_MEMBER, CUSTOM_MEMBER, LYRICS_MEMBER, ARTWORK_MEMBER, CHAPTERS_MEMBER, REPAIR_MEMBER};

constexpr std::string_view COMMENT_LANGUAGE = "eng";

// A field set to a list (in plan order); no values removes the field.
struct FieldEdit {
  FieldRow row;
  std::vector<std::string> values;
};

// A user text item set to a list; no values removes every frame of the name.
struct CustomEdit {
  std::string_view name;  // borrowed from the plan
  std::vector<std::string> values;
};

// A readable TXXX frame of the tag and its position.
struct IndexedUserText {
  std::size_t index;
  UserText text;
};

// What a second picture may not repeat: its type and (trimmed) description.
struct PictureIdentity {
  std::uint64_t type;
  std::string description;

  friend bool operator==(const PictureIdentity&, const PictureIdentity&) = default;
};

bool is_special_member(std::string_view name) {
  return std::find(SPECIAL_MEMBERS.begin(), SPECIAL_MEMBERS.end(), name) != SPECIAL_MEMBERS.end();
}

// Catalog and barcode live in TXXX frames.
bool is_user_text_row(const FieldRow& row) {
  return row.second == CATALOG_DESCRIPTION || row.second == BARCODE_DESCRIPTION;
}

// The new frame area: kept frames as views of the old tag and new frames
// owned here, joined once when the size is known, so a 16 MiB tag is copied
// once and never through a growing buffer.
class FrameArea {
 public:
  void keep(ByteSpan raw) {
    pieces_.push_back(Piece{raw, NONE});
    size_ += raw.size();
  }
  void add(std::string_view id, ByteSpan body, std::uint8_t version) {
    Bytes frame;
    append_id3_frame(frame, id, body, version);
    size_ += frame.size();
    pieces_.push_back(Piece{{}, owned_.size()});
    owned_.push_back(std::move(frame));
  }

  std::size_t size() const { return size_; }
  std::size_t frames() const { return pieces_.size(); }

  // The frames in order, then zero bytes up to `length` (at least size()).
  void write_to(Bytes& out, std::size_t length) const {
    const std::size_t start = out.size();
    for (const Piece& piece : pieces_) {
      const ByteSpan bytes = piece.owned == NONE ? piece.kept : ByteSpan(owned_[piece.owned]);
      out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.resize(start + length, 0);
  }

 private:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  struct Piece {
    ByteSpan kept;
    std::size_t owned;  // index into owned_, or NONE for a kept frame
  };
  std::vector<Piece> pieces_;
  std::vector<Bytes> owned_;
  std::size_t size_ = 0;
};

// The frame of a field edit with values: text frames carry the joined values,
// the comment an "eng" COMM without descriptor, catalog and barcode a TXXX.
RewriteFrame field_frame(const FieldEdit& edit, std::uint8_t version) {
  const std::string joined = join_nul_separated(edit.values);
  RewriteFrame frame;
  Bytes& body = frame.body;
  body.reserve(16 + 2 * joined.size());
  body.push_back(new_text_encoding(version));
  if (edit.row.name == "comment") {
    body.insert(body.end(), COMMENT_LANGUAGE.begin(), COMMENT_LANGUAGE.end());
    append_new_text(body, "", version, true);
    frame.id = "COMM";
  } else if (is_user_text_row(edit.row)) {
    append_new_text(body, edit.row.second, version, true);
    frame.id = "TXXX";
  } else {
    frame.id = edit.row.name == "year" && version == 3 ? "TYER" : edit.row.second;
  }
  append_new_text(body, joined, version, false);
  return frame;
}

Bytes custom_body(const CustomEdit& edit, std::uint8_t version) {
  Bytes body;
  body.push_back(new_text_encoding(version));
  append_new_text(body, edit.name, version, true);
  append_new_text(body, join_nul_separated(edit.values), version, false);
  return body;
}

Bytes picture_body(const PictureEdit& picture, std::uint8_t version) {
  Bytes body;
  body.reserve(8 + picture.mime.size() + 2 * picture.description.size() + picture.data.size());
  body.push_back(new_text_encoding(version));
  body.insert(body.end(), picture.mime.begin(), picture.mime.end());
  body.push_back(0);
  body.push_back(picture.type);
  append_new_text(body, picture.description, version, true);
  body.insert(body.end(), picture.data.begin(), picture.data.end());
  return body;
}

// The inspected record an "__artwork" element keeps: one it equals, found by
// its sourceIndex; nullptr for a new picture.
const Json* kept_picture(const Json& element, const Json::Array& artwork) {
  const Json* index = element.get("sourceIndex");
  if (index == nullptr || !index->is_unsigned()) return nullptr;
  for (const Json& record : artwork)
    if (*record.get("sourceIndex") == *index) return record == element ? &record : nullptr;
  return nullptr;
}

PictureIdentity identity_of(std::uint64_t type, std::string_view description) {
  return PictureIdentity{type, std::string(platform::trim_white_space(description))};
}

// The field edits: top-level texts in plan order, then the "__values" lists.
Result<std::vector<FieldEdit>> read_field_edits(const JsonObject& plan,
                                                const TagInspection& inspection) {
  const JsonObject& fields = inspection.get("fields")->as_object();
  std::vector<FieldEdit> edits;
  for (const auto& [name, value] : plan) {
    if (is_special_member(name)) continue;
    const FieldRow* row = find_id3_field(name);
    if (row == nullptr) return fail(MSG_UNKNOWN_FIELD + name);
    const std::string* text = value.if_string();
    if (text == nullptr) return fail(MSG_FIELD_STRINGS);
    if (text->size() > MAX_FIELD_TEXT_BYTES || text->find('\0') != std::string::npos)
      return fail(MSG_FIELD_TEXT);
    const std::string_view trimmed = platform::trim_white_space(*text);
    const Json* current = fields.find(name);
    if (current != nullptr && current->is_string() &&
        (current->as_string() == *text || current->as_string() == trimmed))
      continue;
    FieldEdit edit{*row, {}};
    if (!trimmed.empty()) edit.values.emplace_back(trimmed);
    edits.push_back(std::move(edit));
  }

  const Json* lists = plan.find(VALUES_MEMBER);
  if (lists == nullptr) return edits;
  const JsonObject* members = lists->if_object();
  if (members == nullptr) return fail(MSG_VALUES_OBJECT);
  const Json::Array& writable = inspection.get("multiWritableFields")->as_array();
  const JsonObject& multiple = inspection.get("multiple")->as_object();
  for (const auto& member : *members) {
    const std::string& field = member.first;
    KESU_ASSIGN_OR_RETURN(std::vector<std::string> values, check_value_list(member.second));
    const bool multi = std::any_of(writable.begin(), writable.end(),
                                   [&](const Json& name) { return name.as_string() == field; });
    if (!multi) return fail(field + MSG_MULTI_UNAVAILABLE);
    const Json* current = multiple.find(field);
    if (current != nullptr ? *current == member.second : member.second.is_null()) continue;
    std::erase_if(edits, [&](const FieldEdit& edit) { return edit.row.name == field; });
    edits.push_back(FieldEdit{*find_id3_field(field), std::move(values)});
  }
  return edits;
}

// The custom edits in "__custom" order. `user_texts` receives every
// readable TXXX frame, read once for the comparisons here and for the frames
// to drop.
Result<std::vector<CustomEdit>> read_custom_edits(const JsonObject& plan, const Id3Tag& tag,
                                                  const TagInspection& inspection,
                                                  std::vector<IndexedUserText>& user_texts) {
  std::vector<CustomEdit> edits;
  const Json* custom = plan.find(CUSTOM_MEMBER);
  if (custom == nullptr) return edits;
  const JsonObject* members = custom->if_object();
  if (members == nullptr) return fail(MSG_CUSTOM_OBJECT);
  if (members->size() > MAX_CUSTOM_EDITS) return fail(MSG_CUSTOM_COUNT);
  const bool writable = *inspection.get("customWritable") == Json(true);
  for (std::size_t i = 0; writable && i < tag.frames.size(); ++i) {
    if (tag.frames[i].id() != "TXXX") continue;
    auto text = parse_txxx_frame(tag.frames[i]);
    if (text.ok()) user_texts.push_back(IndexedUserText{i, std::move(*text)});
  }
  for (const auto& [name, list] : *members) {
    KESU_RETURN_IF_ERROR(check_custom_name(name));
    if (is_reserved_custom_name(name)) return fail(MSG_DEDICATED_FIELD);
    KESU_ASSIGN_OR_RETURN(std::vector<std::string> values, check_value_list(list));
    if (tag.version == 3 && values.size() >= 2) return fail(MSG_V23_CUSTOM_LIST);
    if (!writable) return fail(MSG_CUSTOM_OPAQUE);
    // collect_custom_values over the frames read above.
    std::vector<std::string> current;
    for (const IndexedUserText& item : user_texts)
      if (item.text.description == name)
        for (std::string& value : split_nul_joined(item.text.value))
          current.push_back(std::move(value));
    if (same_value_lists(values, current)) continue;
    edits.push_back(CustomEdit{name, std::move(values)});
  }
  return edits;
}

// No edited field may have a flagged frame.
Result<void> check_field_protection(const std::vector<FieldEdit>& edits, const Id3Tag& tag) {
  for (const FieldEdit& edit : edits) {
    const bool any_user_text = is_user_text_row(edit.row);
    for (const Id3Frame& frame : tag.frames) {
      if (!frame.flagged()) continue;
      if ((any_user_text && frame.id() == "TXXX") ||
          frame_matches_field(frame, edit.row.name, edit.row.second))
        return fail(MSG_FLAGGED + std::string(edit.row.second) + MSG_CANNOT_EDIT);
    }
  }
  return {};
}

// frame_matches_any_field, except that a user text is read in full only when
// its description names an edited row: a catalog edit would otherwise decode
// the values of every TXXX frame of the tag.
bool matches_edited_field(const Id3Frame& frame, const std::vector<FieldRow>& rows) {
  const ByteSpan body = frame.body();
  if (frame.id() == "TXXX" && !body.empty()) {
    auto parts = split_terminated_text(body.subspan(1), body[0]);
    if (!parts.ok()) return false;
    auto description = decode_text_value(parts->text, body[0], parts->text);
    if (!description.ok()) return false;
    const bool named = std::any_of(rows.begin(), rows.end(), [&](const FieldRow& row) {
      return is_user_text_row(row) && row.second == *description;
    });
    if (!named) return false;
  }
  return frame_matches_any_field(frame, rows);
}

// Whether a frame of an edited field goes. A COMM frame goes only
// when its descriptor is empty: described comments are other data.
Result<bool> drops_field_frame(const Id3Frame& frame, const std::vector<FieldRow>& rows) {
  if (!matches_edited_field(frame, rows)) return false;
  if (frame.id() != "COMM") return true;
  KESU_ASSIGN_OR_RETURN(const CommentBody parts, split_comment_body(frame.body()));
  KESU_ASSIGN_OR_RETURN(const std::string descriptor,
                        decode_comment_descriptor(parts.descriptor, frame.body()[0]));
  return descriptor.empty();
}

// The pictures of a changed "__artwork", in list order.
Result<void> write_pictures(const Json::Array& list, const Json::Array& artwork, const Id3Tag& tag,
                            FrameArea& area) {
  std::vector<PictureIdentity> identities;
  for (const Json& element : list)
    if (const Json* kept = kept_picture(element, artwork))
      identities.push_back(
          identity_of(kept->get("type")->as_unsigned(), kept->get("description")->as_string()));

  std::set<std::uint64_t> kept_sources;
  std::size_t new_bytes = 0;
  for (const Json& element : list) {
    if (const Json* kept = kept_picture(element, artwork)) {
      const std::uint64_t index = kept->get("sourceIndex")->as_unsigned();
      if (index >= tag.frames.size()) return fail(MSG_PICTURE_SOURCE);
      // One frame written twice would be two pictures of one description.
      if (!kept_sources.insert(index).second) return fail(MSG_REPEATED_PICTURE);
      area.keep(tag.frames[index].raw());
      continue;
    }
    KESU_ASSIGN_OR_RETURN(PictureEdit picture, parse_picture_edit(element));
    new_bytes += picture.data.size();
    if (new_bytes > MAX_NEW_PICTURE_BYTES) return fail(MSG_ARTWORK_SIZE);
    PictureIdentity identity = identity_of(picture.type, picture.description);
    if (std::find(identities.begin(), identities.end(), identity) != identities.end())
      return fail(MSG_DUPLICATE_PICTURE);
    identities.push_back(std::move(identity));
    Bytes body = picture_body(picture, tag.version);
    picture.data = Bytes();
    area.add("APIC", body, tag.version);
  }
  return {};
}

void append_syncsafe(Bytes& out, std::size_t n) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(std::uint8_t((n >> shift) & 0x7F));
}

}  // namespace

Result<Bytes> apply_id3_edits(const Id3Tag& tag, const JsonObject& plan) {
  const TagInspection inspection = inspect_id3_tag(tag);

  KESU_ASSIGN_OR_RETURN(const std::vector<FieldEdit> field_edits,
                        read_field_edits(plan, inspection));
  std::vector<IndexedUserText> user_texts;
  KESU_ASSIGN_OR_RETURN(const std::vector<CustomEdit> custom_edits,
                        read_custom_edits(plan, tag, inspection, user_texts));
  KESU_RETURN_IF_ERROR(check_field_protection(field_edits, tag));

  const Json* artwork = plan.find(ARTWORK_MEMBER);
  const bool artwork_changes = artwork != nullptr && artwork_edit_differs(inspection, *artwork);
  if (artwork_changes) {
    if (!artwork->is_array()) return fail(MSG_ARTWORK_ARRAY);
    if (artwork->as_array().size() > MAX_PLAN_PICTURES) return fail(MSG_PICTURE_COUNT);
  }

  LyricsRewrite lyrics;
  if (const Json* list = plan.find(LYRICS_MEMBER)) {
    KESU_ASSIGN_OR_RETURN(lyrics, apply_lyrics_edits(tag, *list));
  }
  ChapterRewrite chapters;
  const Json* chapter_list = plan.find(CHAPTERS_MEMBER);
  if (const Json* repair = plan.find(REPAIR_MEMBER)) {
    if (chapter_list == nullptr) return fail(MSG_REPAIR_TARGET);
    KESU_ASSIGN_OR_RETURN(chapters, apply_chapter_repair(*repair, tag, *chapter_list));
  } else if (chapter_list != nullptr) {
    KESU_ASSIGN_OR_RETURN(chapters, apply_chapter_edits(tag, *chapter_list));
  }

  // Kept frames, in their order.
  std::vector<FieldRow> rows;
  rows.reserve(field_edits.size());
  for (const FieldEdit& edit : field_edits) rows.push_back(edit.row);
  std::set<std::string_view> custom_names;
  for (const CustomEdit& edit : custom_edits) custom_names.insert(edit.name);
  std::set<std::size_t> custom_dropped;
  for (const IndexedUserText& item : user_texts)
    if (custom_names.contains(item.text.description)) custom_dropped.insert(item.index);
  FrameArea area;
  for (std::size_t i = 0; i < tag.frames.size(); ++i) {
    const Id3Frame& frame = tag.frames[i];
    if (lyrics.dropped.contains(i) || chapters.dropped.contains(i)) continue;
    if (artwork_changes && frame.id() == "APIC") continue;
    if (custom_dropped.contains(i)) continue;
    if (!rows.empty()) {
      KESU_ASSIGN_OR_RETURN(const bool dropped, drops_field_frame(frame, rows));
      if (dropped) continue;
    }
    area.keep(frame.raw());
  }

  for (const FieldEdit& edit : field_edits) {
    if (edit.values.empty()) continue;
    const RewriteFrame frame = field_frame(edit, tag.version);
    area.add(frame.id, frame.body, tag.version);
  }
  for (const CustomEdit& edit : custom_edits)
    if (!edit.values.empty()) area.add("TXXX", custom_body(edit, tag.version), tag.version);
  if (artwork_changes) {
    KESU_RETURN_IF_ERROR(
        write_pictures(artwork->as_array(), inspection.get("artwork")->as_array(), tag, area));
  }
  for (const FrameRewrite* rewrite : {&chapters, &lyrics})
    for (const RewriteFrame& frame : rewrite->frames) area.add(frame.id, frame.body, tag.version);

  // Chapter byte offsets count from the start of the file, so a tag with
  // chapters keeps its length when its frames shrink: the audio stays put.
  std::size_t length = area.size();
  if (has_chapter_frames(tag)) {
    const std::size_t old_length = tag.size >= ID3_HEADER_BYTES ? tag.size - ID3_HEADER_BYTES : 0;
    length = std::max(length, old_length);
  }
  if (length > MAX_TAG_BYTES) return fail(MSG_TAG_SIZE);
  // The parser refuses more frames, so such a tag could never be read again.
  if (area.frames() > MAX_TAG_FRAMES) return fail(MSG_TAG_FRAMES);

  Bytes out;
  out.reserve(ID3_HEADER_BYTES + length);
  out.insert(out.end(), {'I', 'D', '3', tag.version, 0, 0});
  append_syncsafe(out, length);
  area.write_to(out, length);
  return out;
}

}  // namespace kesu::tags
