// The audio-metadata package's format-independent tag: what every native
// reader produces and the generic report reads. A file holds tags in file
// order, each of one tag type, with items and pictures in order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/item_keys.hpp"
#include "tags/rich_values.hpp"
#include "text.hpp"

namespace kesu::media {

using platform::Bytes;
using platform::ByteSpan;
using tags::PictureMimeKind;

// How an item's value is held.
enum class ItemValueKind : std::uint8_t { Text, Locator, Binary };

// One item: its generic key (none when the package has no key for the native
// name), the native name as the file spells it, and its value.
struct GenericItem {
  std::optional<GenericItemKey> key;
  std::string native_name;
  ItemValueKind kind = ItemValueKind::Text;
  std::string text;  // the text or the locator (URL)
  Bytes binary;
  std::string language;  // three letters, or empty
  std::string description;
};

// One picture: type byte as stored (0-20 standard), MIME kind (the text for
// kOther), optional description, the bytes. Copies share the bytes, so the
// generic tag and the native list of one file hold a picture once.
struct GenericPicture {
  std::uint8_t type = 0;
  PictureMimeKind mime_kind = PictureMimeKind::kNone;
  std::string mime;
  std::optional<std::string> description;
  std::shared_ptr<const Bytes> data;

  ByteSpan bytes() const { return data ? ByteSpan(*data) : ByteSpan(); }
};

struct GenericTag {
  GenericTag() = default;
  GenericTag(TagType tag_type, std::vector<GenericItem> tag_items = {},
             std::vector<GenericPicture> tag_pictures = {})
      : type(tag_type), items(std::move(tag_items)), pictures(std::move(tag_pictures)) {}

  TagType type = TagType::Id3v2;
  std::vector<GenericItem> items;
  std::vector<GenericPicture> pictures;
  // What the reader had to mend or leave out, for the report's "warnings".
  std::vector<std::string> warnings;
  // ID3v2 frames left out because their bodies cannot be read (compressed,
  // encrypted, flags their bytes do not bear out), in tag order: the frame
  // ID and the warning it gave.
  struct UnreadFrame {
    std::string id;
    std::string warning;
  };
  std::vector<UnreadFrame> unread_frames;
  // Why the tag must not be edited (a tag read only after normalising it);
  // empty when it may be.
  std::string read_only_reason;
};

// A file as the package read it: its probed type and its tags in file order.
struct PackageFile {
  PackageFile() = default;
  PackageFile(FileType file_type, std::vector<GenericTag> file_tags = {})
      : type(file_type), tags(std::move(file_tags)) {}

  FileType type = FileType::Mpeg;
  std::vector<GenericTag> tags;
  // What the readers left out (a tag they could not read), for "warnings".
  std::vector<std::string> warnings;
  // Why no tag of the file may be edited (a container cut short); empty when
  // they may be.
  std::string read_only_reason;
  // Whether a second ID3v2 tag right after the leading one is kept unread
  // (and byte for byte by every edit).
  bool second_id3v2 = false;
};

// The primary tag type of a file type: Id3v2 for Aac, Aiff, Mpeg and Wav;
// VorbisComments for Flac, Opus, Vorbis and Speex; Ape for Ape, Mpc and
// WavPack; Mp4Ilst for Mp4.
TagType primary_tag_type(FileType type);

// The file's tag of its primary type, else its first tag, else nullptr.
const GenericTag* reported_tag(const PackageFile& file);

// The first item with `key`, or nullptr.
const GenericItem* first_item(const GenericTag& tag, GenericItemKey key);

// The MIME kind of a MIME text: the five known types by their exact
// "image/..." text, an empty text kNone, anything else kOther.
PictureMimeKind picture_mime_kind(std::string_view mime);

// The picture as the shared picture records view it (borrowed).
tags::PackagePicture package_picture_view(const GenericPicture& picture);

// A text item (the common case of every reader).
GenericItem text_item(std::optional<GenericItemKey> key, std::string native_name, std::string text);

}  // namespace kesu::media
