/*
 * Provides the lookups over the format-independent tag that the report and the edits share.
 * primary_tag_type decides which tag of a file counts, and reported_tag builds on that choice. The
 * pointers returned here borrow from the file or tag passed in, so adding or removing tags or
 * items can leave them dangling.
 */
#include "media/generic_tag.hpp"

#include <utility>

namespace kesu::media {

TagType primary_tag_type(FileType type) {
  switch (type) {
    case FileType::Aac:
    case FileType::Aiff:
    case FileType::Mpeg:
    case FileType::Wav:
      return TagType::Id3v2;
    case FileType::Flac:
    case FileType::Opus:
    case FileType::Vorbis:
    case FileType::Speex:
      return TagType::VorbisComments;
    case FileType::Ape:
    case FileType::Mpc:
    case FileType::WavPack:
      return TagType::Ape;
    case FileType::Mp4:
      return TagType::Mp4Ilst;
  }
  // Reached only by a value that matches no case above.
  return TagType::Id3v2;
}

const GenericTag* reported_tag(const PackageFile& file) {
  const TagType primary = primary_tag_type(file.type);
  for (const GenericTag& tag : file.tags)
    if (tag.type == primary) return &tag;
  // An MPEG file whose single tag is an Ape tag gets that tag here.
  return file.tags.empty() ? nullptr : &file.tags.front();
}

const GenericItem* first_item(const GenericTag& tag, GenericItemKey key) {
  for (const GenericItem& item : tag.items)
    if (item.key == key) return &item;
  return nullptr;
}

// The match is exact, case included: "image/PNG" and "image/jpg" both give kOther.
PictureMimeKind picture_mime_kind(std::string_view mime) {
  if (mime.empty()) return PictureMimeKind::kNone;
  if (mime == "image/png") return PictureMimeKind::kPng;
  if (mime == "image/jpeg") return PictureMimeKind::kJpeg;
  if (mime == "image/tiff") return PictureMimeKind::kTiff;
  if (mime == "image/bmp") return PictureMimeKind::kBmp;
  if (mime == "image/gif") return PictureMimeKind::kGif;
  return PictureMimeKind::kOther;
}

tags::PackagePicture package_picture_view(const GenericPicture& picture) {
  tags::PackagePicture view;
  view.mime_kind = picture.mime_kind;
  view.mime = picture.mime;
  view.type = picture.type;
  if (picture.description) view.description = std::string_view(*picture.description);
  view.data = picture.bytes();
  return view;
}

GenericItem text_item(std::optional<GenericItemKey> key, std::string native_name,
                      std::string text) {
  // The kind stays at its default, Text; language and description stay empty for the caller to
  // fill.
  GenericItem item;
  item.key = key;
  item.native_name = std::move(native_name);
  item.text = std::move(text);
  return item;
}

}  // namespace kesu::media
