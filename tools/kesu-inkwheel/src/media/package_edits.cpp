/*
 * Turns an edit plan into changes of the primary tag in memory, then writes that tag and reads the
 * stream again. apply_package_edits drives it: it makes or finds the tag, takes a snapshot and a
 * copy as the baseline, and applies fields, value lists and pictures in that order. Vorbis
 * comments then go through save_vorbis, which carries the difference into the native list and
 * replaces the file in `read` with a fresh read. ID3v2 tags go through save_tag_to_stream, and
 * read_back_saved_file compares the report of the file in memory with that of the stream. Warnings
 * about other tags come last.
 */
#include "media/package_edits.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/generic_report.hpp"
#include "media/generic_tag_edit.hpp"
#include "media/id3v2_frame_flags.hpp"
#include "media/id3v2_generic.hpp"
#include "media/key_maps.hpp"
#include "media/stream_reader.hpp"
#include "media/vorbis_comment_writer.hpp"
#include "media/vorbis_comments.hpp"
#include "media/vorbis_edits.hpp"
#include "tags/rich_values.hpp"

namespace kesu::media {

namespace {

using platform::fail;
using platform::Json;
using platform::JsonObject;

bool is_plan_member(std::string_view name) {
  return find_field_item_key(name) != nullptr || name == PLAN_VALUES || name == PLAN_CUSTOM ||
         name == PLAN_ARTWORK;
}

// Removes the row's items, the fallback and total keys with them.
void clear_field(GenericTag& tag, const FieldItemKey& row, GenericItemKey key) {
  remove_key_items(tag, key);
  if (row.fallback_key) remove_key_items(tag, *row.fallback_key);
  if (row.total_key) remove_key_items(tag, *row.total_key);
}

// Stores one field text: track and disc split at the first "/" into number
// and total.
Result<void> store_field_text(GenericTag& tag, const FieldItemKey& row, GenericItemKey key,
                              const std::string& text) {
  std::string number = text;
  std::optional<std::string> total;
  // Only a row with a total key is split, so a slash in other fields stays in the text. "3/12"
  // gives number "3" and total "12"; "3" leaves total unset, and no total item is stored.
  if (row.total_key) {
    const std::size_t slash = text.find('/');
    if (slash != std::string::npos) {
      number = text.substr(0, slash);
      total = text.substr(slash + 1);
    }
  }
  if (!store_item(tag, key, std::move(number)))
    return fail(std::string(row.field) + MSG_NOT_WRITABLE_SUFFIX);
  if (total && !store_item(tag, *row.total_key, std::move(*total)))
    return fail(MSG_TOTAL_NOT_WRITABLE);
  return {};
}

// A new primary tag starts from what the report showed of the file (the
// fields of the tag it reported, every value of a multi-value field, its
// pictures), so that an edit loses nothing the file showed.
void seed_from_shown(GenericTag& tag, const GenericTag& shown) {
  // texts runs parallel to FIELD_ITEM_KEYS, so index i names the same field in both. Keys are
  // looked up twice because the two tags may differ in type: by shown.type to read, by tag.type to
  // store.
  const FieldTexts texts = collect_field_texts(shown);
  for (std::size_t i = 0; i < FIELD_ITEM_KEYS.size(); ++i) {
    const FieldItemKey& row = FIELD_ITEM_KEYS[i];
    const GenericItemKey key = field_item_key(row, tag.type);
    std::vector<std::string> values;
    for (std::string_view value :
         collect_item_texts_for_key(shown.items, field_item_key(row, shown.type)))
      values.emplace_back(value);
    // A multi-value field with two or more items keeps them all. Any other field takes the one
    // text collected for it, or nothing when that text is empty.
    if (!is_multi_value_field(row.field) || values.size() < 2) {
      values.clear();
      if (!texts[i].empty()) values.push_back(texts[i]);
    }
    // An ID3v2 reader names genre codes: the tag holds the names it will read.
    if (key == GenericItemKey::Genre) {
      std::vector<std::string> names;
      for (const std::string& value : values)
        for (std::string& name : resolve_genre_references(value)) names.push_back(std::move(name));
      values = std::move(names);
    }
    // The count is tested after the genre step, as one genre value can resolve to several names. A
    // single value passes through store_field_text so that a track text is split into number and
    // total; with no values the loop below does nothing.
    if (values.size() == 1) {
      (void)store_field_text(tag, row, key, values.front());  // every field has an ID3v2 name
    } else {
      for (std::string& value : values) append_item(tag, key, std::move(value));
    }
  }
  tag.pictures = shown.pictures;
}

// An unread frame that a new frame replaces leaves the file with the save,
// and its warning leaves the report.
void drop_replaced_unread_frames(GenericTag& tag, const GenericTag& copy) {
  std::erase_if(tag.unread_frames, [&](const GenericTag::UnreadFrame& frame) {
    if (!replaces_unread_frame(frame.id, copy.items, tag.items)) return false;
    // One warning is erased for each dropped frame, so if two frames carry the same warning text
    // and only one is replaced, the other keeps its warning.
    const auto warning = std::ranges::find(tag.warnings, frame.warning);
    if (warning != tag.warnings.end()) tag.warnings.erase(warning);
    return true;
  });
}

bool same_tag_content(const GenericTag& a, const GenericTag& b) {
  // Order counts: the same items or pictures in another order are a change. Other members of the
  // tag, such as its warnings and unread frames, play no part.
  return std::ranges::equal(a.items, b.items, same_item) &&
         std::ranges::equal(a.pictures, b.pictures, same_picture);
}

// The name of a tag that an edit of the primary tag leaves as it was.
std::string_view secondary_tag_name(TagType type) {
  switch (type) {
    case TagType::Ape:
      return "APEv2";
    case TagType::Id3v1:
      return "ID3v1";
    case TagType::Id3v2:
      return "ID3v2";
    case TagType::RiffInfo:
      return "RIFF INFO";
    case TagType::AiffText:
      return "AIFF text chunks";
    default:
      return tag_type_name(type);
  }
}

// The tags beside the primary one keep their bytes; once the primary tag
// changed they may tell a player something else.
void warn_kept_secondary_tags(PackageFile& file) {
  const TagType primary = primary_tag_type(file.type);
  const auto warn = [&file](TagType type) {
    file.warnings.push_back(std::string(WARN_SECONDARY_TAG_KEPT) +
                            std::string(secondary_tag_name(type)));
  };
  for (std::size_t i = 0; i < file.tags.size(); ++i) {
    if (file.tags[i].type != primary) warn(file.tags[i].type);
    // A second ID3v2 tag stands right after the leading one.
    if (i == 0 && file.second_id3v2) warn(TagType::Id3v2);
  }
}

Result<void> apply_field_edits(GenericTag& tag, const JsonObject& plan, const JsonObject* values,
                               const JsonObject& snapshot) {
  for (const FieldItemKey& row : FIELD_ITEM_KEYS) {
    // A field also present in the value lists is left to apply_value_edits, so its single text in
    // the plan is ignored, whatever its type.
    if (values != nullptr && values->contains(row.field)) continue;
    const Json* value = plan.find(row.field);
    if (value == nullptr) continue;
    const std::string* text = value->if_string();
    if (text == nullptr) return fail(MSG_FIELDS_NOT_STRINGS);
    const Json* shown = snapshot.find(row.field);
    // An unchanged text must not reach clear_field: storing it again would reduce a field with
    // several items to this one text.
    if (shown != nullptr && shown->is_string() && shown->as_string() == *text) continue;
    // The limit is in bytes and 65,536 itself passes. Unchanged texts have already been skipped,
    // so a long text found in the file does not block edits of other fields.
    if (text->size() > MAX_FIELD_TEXT_BYTES || text->find('\0') != std::string::npos)
      return fail(MSG_INVALID_FIELD);
    const GenericItemKey key = field_item_key(row, tag.type);
    // Clearing comes first so that no fallback or total item outlives the new text: changing
    // "3/12" to "4" removes the 12 as well. An empty text stops after this step, which deletes the
    // field.
    clear_field(tag, row, key);
    if (text->empty()) continue;
    KESU_RETURN_IF_ERROR(store_field_text(tag, row, key, *text));
  }
  return {};
}

Result<void> apply_value_edits(GenericTag& tag, const JsonObject& values) {
  for (const auto& [name, value] : values) {
    const FieldItemKey* row = is_multi_value_field(name) ? find_field_item_key(name) : nullptr;
    if (row == nullptr) return fail(MSG_UNKNOWN_VALUES_FIELD);
    const GenericItemKey key = field_item_key(*row, tag.type);
    KESU_ASSIGN_OR_RETURN(std::vector<std::string> list, tags::check_value_list(value));
    // Compared in order, so a reordered list counts as an edit, while an equal one leaves the
    // items untouched.
    if (std::ranges::equal(collect_item_texts_for_key(tag.items, key), list)) continue;
    remove_key_items(tag, key);
    for (std::string& text : list)
      if (!append_item(tag, key, std::move(text))) return fail(MSG_VALUES_FIELD_UNAVAILABLE);
  }
  return {};
}

bool is_plain_index(const Json& value, std::size_t count) {
  // A negative, fractional or textual index fails the first test, and the picture is then parsed
  // as a new one instead of raising an error here.
  return value.is_unsigned() && value.as_unsigned() < count;
}

GenericPicture new_picture(tags::PictureEdit edit) {
  GenericPicture picture;
  picture.type = edit.type;
  // The kind must be worked out before the next line moves edit.mime away.
  picture.mime_kind = picture_mime_kind(edit.mime);
  picture.mime = std::move(edit.mime);
  if (!edit.description.empty()) picture.description = std::move(edit.description);
  // The bytes sit behind a shared pointer to const, so copies of the picture, such as those in the
  // baseline tag, share them.
  picture.data = std::make_shared<const Bytes>(std::move(edit.data));
  return picture;
}

Result<void> apply_picture_edits(GenericTag& tag, const Json* artwork) {
  // A plan without artwork keeps the pictures, whereas an empty array goes on and removes them
  // all.
  if (artwork == nullptr) return {};
  const Json::Array* wanted = artwork->if_array();
  if (wanted == nullptr) return fail(MSG_ARTWORK_NOT_ARRAY);
  const Json::Array current = build_artwork_records(&tag);
  if (*wanted == current) return {};
  if (wanted->size() > tags::MAX_LIST_VALUES) return fail(MSG_TOO_MANY_PICTURES);
  // Each sourceIndex refers to the list as it was before this edit, so a copy is needed once the
  // tag's own list is emptied.
  const std::vector<GenericPicture> earlier = tag.pictures;
  // Removes from the back. On an empty list size() - 1 wraps to the largest std::size_t, and the
  // loop relies on remove_picture returning false for it.
  while (remove_picture(tag, tag.pictures.size() - 1)) {
  }
  std::uint64_t new_bytes = 0;
  for (const Json& element : *wanted) {
    const Json* index = element.get("sourceIndex");
    if (index != nullptr && is_plain_index(*index, earlier.size()) &&
        element == current[static_cast<std::size_t>(index->as_unsigned())]) {
      append_picture(tag, earlier[static_cast<std::size_t>(index->as_unsigned())]);
      continue;
    }
    KESU_ASSIGN_OR_RETURN(tags::PictureEdit edit, tags::parse_picture_edit(element));
    // Carried-over pictures do not count here. The sum is tested before the picture is added, and
    // exactly 16 MiB passes.
    new_bytes += edit.data.size();
    if (new_bytes > MAX_NEW_ARTWORK_BYTES) return fail(MSG_ARTWORK_TOO_LARGE);
    append_picture(tag, new_picture(std::move(edit)));
  }
  return {};
}

bool same_comment_lists(const VorbisCommentList& a, const VorbisCommentList& b) {
  // Vendor, order and the exact spelling of names all count, because any of them would change the
  // written bytes.
  return a.vendor == b.vendor &&
         std::ranges::equal(a.comments, b.comments,
                            [](const VorbisComment& x, const VorbisComment& y) {
                              return x.name == y.name && x.value == y.value;
                            }) &&
         std::ranges::equal(a.pictures, b.pictures,
                            [](const VorbisPicture& x, const VorbisPicture& y) {
                              return same_picture(x.picture, y.picture);
                            });
}

Result<void> save_vorbis(PackageRead& read, const CallerStream& stream, const GenericTag& copy,
                         const GenericTag& edited, const JsonObject* custom, bool& wrote) {
  VorbisCommentList& list = *read.vorbis;
  // list refers into read.vorbis and is edited in place, so the comparison below needs this copy
  // from before the edits.
  const VorbisCommentList unchanged = list;
  // Field and picture edits enter the native list first and custom edits second, so the latter
  // work on the result of the former. The size check follows both and still precedes the first
  // write.
  KESU_RETURN_IF_ERROR(sync_vorbis_comments(list, copy, edited));
  if (custom != nullptr) KESU_RETURN_IF_ERROR(apply_vorbis_custom_edits(list, *custom));
  if (vorbis_metadata_budget(list) > MAX_VORBIS_METADATA_BYTES) return fail(MSG_VORBIS_TOO_LARGE);
  KESU_RETURN_IF_ERROR(rewind_caller_stream(stream));
  // The same list gives the same bytes: nothing to write.
  wrote = !same_comment_lists(list, unchanged);
  if (wrote) KESU_RETURN_IF_ERROR(write_vorbis_comment_list(stream, read.file.type, list));
  // The stream is read again even if nothing was written. Both results are held in locals until
  // both reads succeed, so a failed read does not leave read.file and read.vorbis from different
  // reads.
  KESU_RETURN_IF_ERROR(rewind_caller_stream(stream));
  CallerStreamReader reader(stream);
  KESU_ASSIGN_OR_RETURN(PackageRead again, probe_and_read_package_file(reader));
  KESU_ASSIGN_OR_RETURN(VorbisCommentList native, read_vorbis_comments(stream, again.file.type));
  read.file = std::move(again.file);
  read.vorbis = std::move(native);
  return {};
}

// The report of a file as the next read sees it: a new tag with nothing in
// it is not written, so no empty ID3v2 tag counts.
Result<MediaReport> saved_report_of(PackageFile file) {
  // file is a copy, so dropping the empty tags here does not touch the caller's tags.
  std::erase_if(file.tags, [](const GenericTag& tag) {
    return tag.type == TagType::Id3v2 && tag.items.empty() && tag.pictures.empty();
  });
  return build_generic_report(file, nullptr);
}

// The report must show what the next read of the stream finds: a tag written
// where no reader looks would otherwise be reported as saved.
Result<void> read_back_saved_file(const PackageRead& read, const CallerStream& stream) {
  // The expected report comes from the file in memory, so everything the save changes must already
  // be reflected there, including the removal of replaced unread frames.
  KESU_ASSIGN_OR_RETURN(const MediaReport expected, saved_report_of(read.file));
  KESU_RETURN_IF_ERROR(rewind_caller_stream(stream));
  CallerStreamReader reader(stream);
  KESU_ASSIGN_OR_RETURN(PackageRead again, probe_and_read_package_file(reader));
  KESU_ASSIGN_OR_RETURN(const MediaReport found, saved_report_of(std::move(again.file)));
  if (found != expected) return fail(MSG_PACKAGE_READBACK);
  return {};
}

}  // namespace

Result<void> save_tag_to_stream(const PackageFile& file, const CallerStream& stream,
                                const PackageSaveSettings& settings) {
  std::size_t ordinal = 0;
  for (const GenericTag& tag : file.tags) {
    if (tag.type != TagType::Id3v2) continue;
    if (can_write_tag_type(file.type, tag.type)) {
      KESU_RETURN_IF_ERROR(seek_caller_stream(stream, SeekFrom::from_start(0)));
      KESU_RETURN_IF_ERROR(write_id3v2_tag(stream, file.type, ordinal, tag, settings));
    }
    // Counts only ID3v2 tags: in a file with ID3v2, APE and ID3v2 tags, the ID3v2 ones get
    // ordinals 0 and 1.
    ++ordinal;
  }
  return {};
}

Result<void> apply_package_edits(PackageRead& read, const CallerStream& stream,
                                 const EditPlan& plan) {
  KESU_ASSIGN_OR_RETURN(const JsonObject* edits, edit_plan_object(plan));
  // Every name is checked before the file is touched, so one unknown member refuses the whole
  // plan.
  for (const auto& member : *edits)
    if (!is_plan_member(member.first)) return fail(MSG_UNKNOWN_FIELD);
  if (!read.file.read_only_reason.empty()) return fail(read.file.read_only_reason);
  const TagType primary = primary_tag_type(read.file.type);
  // Taken before the new tag may move the file's tags.
  std::optional<GenericTag> shown;
  // Needed only when the primary tag is about to be created. A Vorbis comment tag is not seeded
  // from another tag.
  if (find_tag(read.file, primary) == nullptr && primary != TagType::VorbisComments)
    if (const GenericTag* reported = reported_tag(read.file)) shown = *reported;
  GenericTag* tag = ensure_primary_tag(read.file);
  if (tag == nullptr) return fail(MSG_PRIMARY_TAG_UNAVAILABLE);
  // A tag read only after normalising it is refused before anything is written.
  if (!tag->read_only_reason.empty()) return fail(tag->read_only_reason);
  if (shown) seed_from_shown(*tag, *shown);
  // Snapshot and copy are taken after seeding. Seeded fields therefore count as already present,
  // and only what the plan itself alters shows up as a change.
  const JsonObject snapshot = build_field_values(*tag);
  const GenericTag copy = *tag;
  KESU_ASSIGN_OR_RETURN(const JsonObject* values,
                        tags::optional_object_member(*edits, PLAN_VALUES));
  KESU_ASSIGN_OR_RETURN(const JsonObject* custom,
                        tags::optional_object_member(*edits, PLAN_CUSTOM));
  const bool vorbis = tag->type == TagType::VorbisComments;
  // An empty object asks for nothing and is accepted for other containers too; only one with
  // members is refused.
  if (!vorbis && values != nullptr && !values->empty()) return fail(MSG_VALUES_UNAVAILABLE);
  if (!vorbis && custom != nullptr && !custom->empty()) return fail(MSG_CUSTOM_UNAVAILABLE);
  if (vorbis && !read.vorbis) return fail(MSG_NOT_VORBIS_CONTAINER);
  KESU_RETURN_IF_ERROR(apply_field_edits(*tag, *edits, values, snapshot));
  if (values != nullptr) KESU_RETURN_IF_ERROR(apply_value_edits(*tag, *values));
  KESU_RETURN_IF_ERROR(apply_picture_edits(*tag, edits->find(PLAN_ARTWORK)));
  if (vorbis) {
    bool wrote = false;
    KESU_RETURN_IF_ERROR(save_vorbis(read, stream, copy, *tag, custom, wrote));
    // Must follow save_vorbis, which replaces read.file and would discard warnings added earlier.
    if (wrote) warn_kept_secondary_tags(read.file);
    return {};
  }
  const bool changed = !same_tag_content(copy, *tag);
  drop_replaced_unread_frames(*tag, copy);
  // A new tag that only repeats what another tag shows is not added.
  if (shown && !changed)
    std::erase_if(read.file.tags, [tag](const GenericTag& t) { return &t == tag; });
  KESU_RETURN_IF_ERROR(save_tag_to_stream(read.file, stream));
  KESU_RETURN_IF_ERROR(read_back_saved_file(read, stream));
  // Added after the readback: a fresh read of the stream does not produce these warnings, so
  // adding them earlier would make the two reports differ.
  if (changed) warn_kept_secondary_tags(read.file);
  return {};
}

}  // namespace kesu::media
