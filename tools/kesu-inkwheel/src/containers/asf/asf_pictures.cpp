/*
 * Converts WM/Picture attributes between their stored bytes and the picture records of a report.
 * build_asf_artwork gathers and orders the attributes, then picture_record checks each one, moving
 * a single position across both strings to the start of the image data. A value that fails a check
 * becomes a warning rather than an error for the whole report, yet it still makes the artwork
 * unwritable. build_asf_picture_value goes the other way and has to keep the same byte layout.
 */
#include "containers/asf/asf_pictures.hpp"

#include "containers/asf/asf_fields.hpp"
#include "containers/asf/asf_writer.hpp"

namespace kesu::containers {

using platform::fail;
using platform::Json;

namespace {

// Type byte, data length and the terminators of two empty strings.
constexpr std::size_t MIN_PICTURE_VALUE = 9;
constexpr std::size_t PICTURE_STRINGS_OFFSET = 5;

constexpr char PICTURE_WARNING_PREFIX[] = "WM/Picture: ";
constexpr char PICTURE_WARNING_SUFFIX[] = "; retained without editing";

Result<Json> picture_record(const AsfAttribute& attribute, std::uint64_t index) {
  const ByteSpan value(attribute.value);
  if (attribute.data_type != ASF_BYTE_ARRAY || value.size() < MIN_PICTURE_VALUE)
    return fail(MSG_ASF_PICTURE_RECORD);
  if (value[0] > tags::MAX_PICTURE_TYPE) return fail(MSG_ASF_PICTURE_TYPE);
  const std::uint64_t data_length = asf_little_endian(value.subspan(1, 4));
  std::size_t position = PICTURE_STRINGS_OFFSET;
  KESU_ASSIGN_OR_RETURN(std::string mime, read_asf_picture_string(value, position));
  KESU_ASSIGN_OR_RETURN(std::string description, read_asf_picture_string(value, position));
  // Both reads leave position no further than the end of value, so the subtraction cannot wrap;
  // missing bytes and leftover bytes both fail here.
  if (value.size() - position != data_length) return fail(MSG_ASF_PICTURE_LENGTH);
  Json record =
      tags::build_picture_record(mime, value[0], description, value.subspan(position), index);
  if (attribute.language_index != 0 || attribute.stream_number != 0)
    record.as_object().set("readOnly", true);
  return record;
}

}  // namespace

Result<std::string> read_asf_picture_string(ByteSpan value, std::size_t& position) {
  // Steps go by whole units from position, which is odd for the MIME type. In 41 00 00 00 a
  // bytewise scan would take the zero pair at offset 1 and split the letter A.
  for (std::size_t at = position; at + 2 <= value.size(); at += 2) {
    if (value[at] != 0 || value[at + 1] != 0) continue;
    KESU_ASSIGN_OR_RETURN(std::string text,
                          decode_asf_utf16(value.subspan(position, at - position)));
    position = at + 2;
    return text;
  }
  return fail(MSG_ASF_PICTURE_STRING);
}

Result<AsfArtwork> build_asf_artwork(const std::vector<AsfObject>& objects, bool read_only) {
  std::vector<AsfAttribute> pictures = find_asf_attributes(objects, ASF_PICTURE_NAME);
  if (pictures.size() > MAX_ASF_PICTURES) return fail(MSG_ASF_TOO_MANY_PICTURES);
  order_asf_attributes(pictures);
  AsfArtwork artwork;
  artwork.writable = !read_only;
  // With three pictures and the second unreadable, the records carry indexes 0 and 2.
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    Result<Json> record = picture_record(pictures[i], i);
    if (!record.ok()) {
      artwork.warnings.push_back(PICTURE_WARNING_PREFIX + record.error() + PICTURE_WARNING_SUFFIX);
      artwork.writable = false;
      continue;
    }
    const Json* record_read_only = record->get("readOnly");
    // A missing or non-boolean flag counts as read only, so editing needs an explicit false.
    if (record_read_only == nullptr || !record_read_only->is_bool() || record_read_only->as_bool())
      artwork.writable = false;
    artwork.records.as_array().push_back(std::move(*record));
  }
  return artwork;
}

Bytes build_asf_picture_value(const tags::PictureEdit& picture) {
  const Bytes mime = encode_asf_utf16z(picture.mime);
  const Bytes description = encode_asf_utf16z(picture.description);
  Bytes value;
  value.reserve(PICTURE_STRINGS_OFFSET + mime.size() + description.size() + picture.data.size());
  value.push_back(picture.type);
  const auto length = static_cast<std::uint32_t>(picture.data.size());
  // Low byte first: 300 bytes of data give 2C 01 00 00.
  for (int i = 0; i < 4; ++i) value.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  value.insert(value.end(), mime.begin(), mime.end());
  value.insert(value.end(), description.begin(), description.end());
  value.insert(value.end(), picture.data.begin(), picture.data.end());
  return value;
}

}  // namespace kesu::containers
