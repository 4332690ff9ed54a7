// The package's edits of a generic tag: which tag types it writes for a file
// type, adding an empty tag, and storing, appending and removing items and
// pictures. Every stored text is one item with language "XXX" and no
// description, named as the tag type's key map writes the key.
#pragma once

#include <cstddef>
#include <string>

#include "media/generic_tag.hpp"

namespace kesu::media {

inline constexpr char STORED_ITEM_LANGUAGE[] = "XXX";

// Whether the package reads and writes `tag` in a file of `file`: ID3v2 in
// AAC, AIFF, MPEG and WAV files, Vorbis comments in FLAC, Opus, Ogg Vorbis
// and Speex files. RIFF INFO and AIFF text chunks are read only.
bool can_write_tag_type(FileType file, TagType tag);

// The first tag of `type`, or nullptr.
GenericTag* find_tag(PackageFile& file, TagType type);

// The file's tag of its primary type, an empty one appended when it has
// none and the package writes that type; nullptr when there is none.
GenericTag* ensure_primary_tag(PackageFile& file);

// Removes every item of `key`.
void remove_key_items(GenericTag& tag, GenericItemKey key);

// A stored text item of `key` for a tag of `type`.
GenericItem stored_item(TagType type, GenericItemKey key, std::string text);

// Replaces the items of `key` by one stored item; false (nothing changed)
// when the tag type's key map has no name for the key.
bool store_item(GenericTag& tag, GenericItemKey key, std::string text);

// Appends one stored item; false (nothing changed) as for store_item.
bool append_item(GenericTag& tag, GenericItemKey key, std::string text);

// Removes the picture at `index`; false when there is none.
bool remove_picture(GenericTag& tag, std::size_t index);

// Appends a picture.
void append_picture(GenericTag& tag, GenericPicture picture);

// Whether two items or two pictures hold the same key, names and value.
bool same_item(const GenericItem& a, const GenericItem& b);
bool same_picture(const GenericPicture& a, const GenericPicture& b);

}  // namespace kesu::media
