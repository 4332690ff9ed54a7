/*
 * Edits a GenericTag in memory, without touching the bytes of a file. ensure_primary_tag finds or
 * adds the tag to edit, and store_item and append_item then ask the key map for a name before they
 * build an item through stored_item. The two compare functions let a caller tell whether an edit
 * changed anything.
 */
#include "media/generic_tag_edit.hpp"

#include <algorithm>
#include <ranges>
#include <utility>

#include "media/key_maps.hpp"

namespace kesu::media {

// Being primary is not enough: an Ape tag in an Ape file is refused.
bool can_write_tag_type(FileType file, TagType tag) {
  const TagType primary = primary_tag_type(file);
  return tag == primary && (primary == TagType::Id3v2 || primary == TagType::VorbisComments);
}

GenericTag* find_tag(PackageFile& file, TagType type) {
  for (GenericTag& tag : file.tags)
    if (tag.type == type) return &tag;
  return nullptr;
}

GenericTag* ensure_primary_tag(PackageFile& file) {
  const TagType primary = primary_tag_type(file.type);
  if (GenericTag* tag = find_tag(file, primary)) return tag;
  if (!can_write_tag_type(file.type, primary)) return nullptr;
  // Growing the vector may move the tags, so pointers to other tags of the file taken earlier must
  // not be used afterwards.
  file.tags.push_back(GenericTag{primary, {}, {}});
  return &file.tags.back();
}

void remove_key_items(GenericTag& tag, GenericItemKey key) {
  // An item without a generic key never equals `key` and stays.
  std::erase_if(tag.items, [key](const GenericItem& item) { return item.key == key; });
}

GenericItem stored_item(TagType type, GenericItemKey key, std::string text) {
  GenericItem item = text_item(key, std::string(native_name_for_key(type, key)), std::move(text));
  item.language = STORED_ITEM_LANGUAGE;
  return item;
}

bool store_item(GenericTag& tag, GenericItemKey key, std::string text) {
  // Tested before the removal, so a refused key keeps its old items.
  if (!has_native_name(tag.type, key)) return false;
  remove_key_items(tag, key);
  // The new item goes to the end, not to the place of the one it replaces.
  tag.items.push_back(stored_item(tag.type, key, std::move(text)));
  return true;
}

bool append_item(GenericTag& tag, GenericItemKey key, std::string text) {
  if (!has_native_name(tag.type, key)) return false;
  tag.items.push_back(stored_item(tag.type, key, std::move(text)));
  return true;
}

bool remove_picture(GenericTag& tag, std::size_t index) {
  if (index >= tag.pictures.size()) return false;
  // Later pictures move down by one, so several indexes have to be removed from the highest down.
  tag.pictures.erase(tag.pictures.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}

void append_picture(GenericTag& tag, GenericPicture picture) {
  tag.pictures.push_back(std::move(picture));
}

bool same_item(const GenericItem& a, const GenericItem& b) {
  return a.key == b.key && a.native_name == b.native_name && a.kind == b.kind && a.text == b.text &&
         a.binary == b.binary && a.language == b.language && a.description == b.description;
}

bool same_picture(const GenericPicture& a, const GenericPicture& b) {
  // Compares the bytes, not the shared pointers; a picture without data equals one with empty
  // data.
  return a.type == b.type && a.mime_kind == b.mime_kind && a.mime == b.mime &&
         a.description == b.description && std::ranges::equal(a.bytes(), b.bytes());
}

}  // namespace kesu::media
