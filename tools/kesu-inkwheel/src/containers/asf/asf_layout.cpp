/*
 * The header of an ASF stream is parsed into a tree of objects, and the objects behind it are
 * checked by their prefixes alone. parse_asf reads the header in two steps, hands its bytes to
 * parse_asf_header_objects, and then walks the rest of the stream using the File Properties found
 * there. Structural errors fail the parse, while protection, markers and unexpected field values
 * only add a warning and make the layout read only. One item counter runs through the nested
 * header lists so that objects and attributes share a limit. Object bodies that have no model are
 * kept as raw bytes.
 */
#include "containers/asf/asf_layout.hpp"

#include <algorithm>
#include <utility>

namespace kesu::containers {

using platform::fail;
using platform::ok_result;

namespace {

constexpr char MSG_HEADER_BOUNDS[] = "ASF header exceeds bounds or missing Data object";
constexpr char MSG_HEADER_EXTENT[] = "Invalid ASF header extent";
constexpr char MSG_HEADER_RESERVED[] = "Unsupported ASF header reserved bytes";
constexpr char MSG_OBJECT_COUNT[] = "ASF header object count mismatch";
constexpr char MSG_DUPLICATE[] = "Ambiguous duplicate ASF header object";
constexpr char MSG_NO_FILE_PROPERTIES[] = "Missing ASF file properties";
constexpr char MSG_FILE_PROPERTIES_LENGTH[] = "Unsupported ASF file properties length";
constexpr char MSG_OBJECT_BOUNDS[] = "ASF object bounds exceeded";
constexpr char MSG_OBJECT_SIZE[] = "Invalid ASF object size";
constexpr char MSG_TRUNCATED_VALUE[] = "Truncated ASF value";
constexpr char MSG_TRUNCATED_WORD[] = "Truncated ASF WORD";
constexpr char MSG_TRUNCATED_DWORD[] = "Truncated ASF DWORD";
constexpr char MSG_TRUNCATED_QWORD[] = "Truncated ASF QWORD";
constexpr char MSG_TRUNCATED_EXTENSION[] = "Truncated ASF header extension";
constexpr char MSG_EXTENSION_EXTENT[] = "ASF extension extent mismatch";
constexpr char MSG_CONTENT_TAIL[] = "Unmodeled ASF content description tail";
constexpr char MSG_ATTRIBUTE_TAIL[] = "Unmodeled ASF attribute trailing bytes";
constexpr char MSG_EMPTY_NAME[] = "Empty ASF attribute name";
constexpr char MSG_ODD_UTF16[] = "Odd ASF UTF-16 length";
constexpr char MSG_EMBEDDED_TERMINATOR[] = "Embedded ASF text terminator";
constexpr char MSG_INVALID_UTF16[] = "Invalid ASF UTF-16";
constexpr char MSG_TRAILING_BOUNDS[] = "ASF trailing object bounds exceeded";
constexpr char MSG_TRAILING_EXTENT[] = "Invalid ASF trailing object extent";
constexpr char MSG_DATA_FIRST[] = "ASF Data must follow Header";
constexpr char MSG_DATA_IDENTITY[] = "ASF Data/File properties identity mismatch";
constexpr char MSG_MULTIPLE_DATA[] = "Multiple ASF Data objects are unsupported";

// File Properties payload offsets.
constexpr std::size_t FP_FILE_ID = 0;
constexpr std::size_t FP_FILE_SIZE = 16;
constexpr std::size_t FP_PACKETS = 32;
constexpr std::size_t FP_FLAGS = 64;
// Data Object offsets.
constexpr std::size_t DATA_FILE_ID = 24;
constexpr std::size_t DATA_PACKETS = 40;
constexpr std::size_t DATA_RESERVED = 48;
// Header Extension payload: Reserved Field 1, Reserved Field 2, data size.
constexpr std::size_t EXTENSION_PREFIX_BYTES = 22;
// Five 2-byte lengths, 10 bytes in total, come before the first slot's text.
constexpr std::size_t CONTENT_LENGTHS_BYTES = 2 * ASF_CONTENT_SLOTS;

// Does no bounds check; the caller must have shown with fits, or by an earlier length check, that
// the bytes are there.
std::uint64_t little_endian(ByteSpan bytes, std::size_t offset, std::size_t width) {
  return asf_little_endian(bytes.subspan(offset, width));
}

bool fits(ByteSpan buffer, std::size_t offset, std::uint64_t count) {
  // Written as a subtraction because the sum could wrap. With 10 bytes, offset 4 and a count of
  // 2^64 - 1, the sum would be 3 and seem to fit; here the count is compared with 6 and refused.
  return offset <= buffer.size() && count <= buffer.size() - offset;
}

// Leaves the offset alone, as read_dword does, so callers advance it themselves; take_value moves
// it for them.
Result<std::uint16_t> read_word(ByteSpan buffer, std::size_t offset) {
  if (!fits(buffer, offset, 2)) return fail(MSG_TRUNCATED_WORD);
  return static_cast<std::uint16_t>(little_endian(buffer, offset, 2));
}

Result<std::uint32_t> read_dword(ByteSpan buffer, std::size_t offset) {
  if (!fits(buffer, offset, 4)) return fail(MSG_TRUNCATED_DWORD);
  return static_cast<std::uint32_t>(little_endian(buffer, offset, 4));
}

// `count` bytes at `offset`, advancing it.
Result<ByteSpan> take_value(ByteSpan buffer, std::size_t& offset, std::uint64_t count) {
  // The check on the 64-bit count comes first, so the narrowing below cannot change its value.
  if (!fits(buffer, offset, count)) return fail(MSG_TRUNCATED_VALUE);
  const ByteSpan out = buffer.subspan(offset, static_cast<std::size_t>(count));
  offset += out.size();
  return out;
}

// Needs 16 bytes from `offset`, which the callers check beforehand.
AsfGuid guid_at(ByteSpan bytes, std::size_t offset) {
  AsfGuid guid{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), guid.size(), guid.begin());
  return guid;
}

bool is_protection(const AsfGuid& guid) {
  return std::find(ASF_PROTECTION_GUIDS.begin(), ASF_PROTECTION_GUIDS.end(), guid) !=
         ASF_PROTECTION_GUIDS.end();
}

// Sets the flag together with the warning, so a reason added here always makes the file read only.
// The flag is never cleared, and repeated objects repeat their warning.
void add_reason(const char* reason, bool& read_only, std::vector<std::string>& warnings) {
  warnings.emplace_back(reason);
  read_only = true;
}

// The reasons any object carries by its identifier alone.
void scan_identifier(const AsfGuid& guid, bool& read_only, std::vector<std::string>& warnings) {
  if (is_protection(guid)) add_reason(ASF_WARN_PROTECTED, read_only, warnings);
  if (guid == ASF_MARKER_GUID) add_reason(ASF_WARN_MARKER, read_only, warnings);
}

Bytes copy_of(ByteSpan bytes) { return Bytes(bytes.begin(), bytes.end()); }

Result<std::string> read_name(ByteSpan bytes) {
  KESU_ASSIGN_OR_RETURN(std::string name, decode_asf_utf16(bytes));
  // A name made only of a terminator also decodes to nothing and is refused here.
  if (name.empty()) return fail(MSG_EMPTY_NAME);
  return name;
}

// One descriptor of an Extended Content Description from `offset`.
Result<AsfAttribute> read_descriptor(ByteSpan payload, std::size_t& offset) {
  // The start is kept so that the whole descriptor can be copied at the end.
  const std::size_t start = offset;
  AsfAttribute attribute;
  attribute.storage = AsfStorage::ExtendedContentDescription;
  KESU_ASSIGN_OR_RETURN(const std::uint16_t name_length, read_word(payload, offset));
  offset += 2;
  KESU_ASSIGN_OR_RETURN(const ByteSpan name, take_value(payload, offset, name_length));
  KESU_ASSIGN_OR_RETURN(attribute.name, read_name(name));
  KESU_ASSIGN_OR_RETURN(attribute.data_type, read_word(payload, offset));
  offset += 2;
  KESU_ASSIGN_OR_RETURN(const std::uint16_t value_length, read_word(payload, offset));
  offset += 2;
  KESU_ASSIGN_OR_RETURN(const ByteSpan value, take_value(payload, offset, value_length));
  attribute.value = copy_of(value);
  // Covers the length and type fields as well as name and value. A 4-byte name with a 2-byte value
  // gives 2 + 4 + 2 + 2 + 2 = 12 bytes.
  attribute.entry_bytes = copy_of(payload.subspan(start, offset - start));
  return attribute;
}

// One record of a Metadata or Metadata Library object from `offset`.
Result<AsfAttribute> read_record(ByteSpan payload, std::size_t& offset, AsfStorage storage) {
  const std::size_t start = offset;
  AsfAttribute attribute;
  attribute.storage = storage;
  // Unlike a descriptor, a record puts its fixed fields first: four WORDs and a DWORD, 12 bytes,
  // and only then the name and the value. The four WORDs are checked together, which lets them be
  // read without separate checks.
  if (!fits(payload, offset, 8)) return fail(MSG_TRUNCATED_WORD);
  attribute.language_index = static_cast<std::uint16_t>(little_endian(payload, offset, 2));
  attribute.stream_number = static_cast<std::uint16_t>(little_endian(payload, offset + 2, 2));
  const auto name_length = static_cast<std::uint16_t>(little_endian(payload, offset + 4, 2));
  attribute.data_type = static_cast<std::uint16_t>(little_endian(payload, offset + 6, 2));
  offset += 8;
  // The value length is 32 bits wide here but 16 bits in a descriptor, so larger values fit only
  // in this form.
  KESU_ASSIGN_OR_RETURN(const std::uint32_t value_length, read_dword(payload, offset));
  offset += 4;
  KESU_ASSIGN_OR_RETURN(const ByteSpan name, take_value(payload, offset, name_length));
  KESU_ASSIGN_OR_RETURN(attribute.name, read_name(name));
  KESU_ASSIGN_OR_RETURN(const ByteSpan value, take_value(payload, offset, value_length));
  attribute.value = copy_of(value);
  attribute.entry_bytes = copy_of(payload.subspan(start, offset - start));
  return attribute;
}

Result<AsfObject::AttributeList> read_attribute_list(ByteSpan payload, AsfStorage storage,
                                                     std::uint64_t& item_counter) {
  KESU_ASSIGN_OR_RETURN(const std::uint16_t count, read_word(payload, 0));
  AsfObject::AttributeList list;
  list.storage = storage;
  // The count is a 16-bit number, so at most 65,535 entries are reserved before the first one has
  // been read.
  list.attributes.reserve(count);
  std::size_t offset = 2;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (storage == AsfStorage::ExtendedContentDescription) {
      KESU_ASSIGN_OR_RETURN(AsfAttribute attribute, read_descriptor(payload, offset));
      list.attributes.push_back(std::move(attribute));
    } else {
      KESU_ASSIGN_OR_RETURN(AsfAttribute attribute, read_record(payload, offset, storage));
      list.attributes.push_back(std::move(attribute));
    }
  }
  // The entries must fill the payload exactly. Leftover bytes would have no place in the model and
  // would be lost when the list is written again.
  if (offset != payload.size()) return fail(MSG_ATTRIBUTE_TAIL);
  // Attributes count toward the same limit as objects, so many small lists cannot get past it
  // together.
  item_counter += count;
  if (item_counter > MAX_ASF_ITEMS) return fail(MSG_ASF_ITEM_COUNT);
  return list;
}

Result<AsfObject::ContentDescription> read_content_description(ByteSpan payload) {
  // The lengths stand together at the front and the texts follow in the same order. With lengths
  // 4, 0 and 6 the first text starts at byte 10, the second is empty and the third starts at byte
  // 14.
  std::uint16_t lengths[ASF_CONTENT_SLOTS];
  for (std::size_t i = 0; i < ASF_CONTENT_SLOTS; ++i) {
    KESU_ASSIGN_OR_RETURN(lengths[i], read_word(payload, 2 * i));
  }
  AsfObject::ContentDescription description;
  std::size_t offset = CONTENT_LENGTHS_BYTES;
  for (std::size_t i = 0; i < ASF_CONTENT_SLOTS; ++i) {
    KESU_ASSIGN_OR_RETURN(const ByteSpan slot, take_value(payload, offset, lengths[i]));
    description.slot(i) = copy_of(slot);
  }
  if (offset != payload.size()) return fail(MSG_CONTENT_TAIL);
  return description;
}

Result<AsfObject::HeaderExtension> read_header_extension(ByteSpan payload, unsigned depth,
                                                         std::uint64_t& item_counter) {
  // Two checks tell the cases apart: below 18 bytes the GUID and the WORD do not fit, and from 18
  // to 21 the data size is cut short.
  if (payload.size() < 18) return fail(MSG_TRUNCATED_EXTENSION);
  if (payload.size() < EXTENSION_PREFIX_BYTES) return fail(MSG_TRUNCATED_DWORD);
  AsfObject::HeaderExtension extension;
  extension.reserved_guid = guid_at(payload, 0);
  extension.reserved_word = static_cast<std::uint16_t>(little_endian(payload, 16, 2));
  // The declared size must match what follows the prefix, so a 68-byte payload has to declare 46.
  // Both a smaller and a larger number are refused.
  if (little_endian(payload, 18, 4) != payload.size() - EXTENSION_PREFIX_BYTES)
    return fail(MSG_EXTENSION_EXTENT);
  // The children are parsed by the function that led here. The raised depth ends the nesting, and
  // the shared counter carries the items already seen into the child list.
  KESU_ASSIGN_OR_RETURN(
      extension.children,
      parse_asf_object_list(payload.subspan(EXTENSION_PREFIX_BYTES), depth + 1, item_counter));
  return extension;
}

// Wraps a specific body in the variant, or passes its error on unchanged, so that read_body can
// return each kind of body through one type.
template <class T>
Result<AsfObject::Body> as_body(Result<T> body) {
  if (!body.ok()) return std::move(body).take_error();
  return AsfObject::Body(std::move(body).value());
}

Result<AsfObject::Body> read_body(const AsfGuid& guid, ByteSpan payload, unsigned depth,
                                  std::uint64_t& item_counter) {
  if (guid == ASF_EXTENDED_CONTENT_DESCRIPTION_GUID)
    return as_body(
        read_attribute_list(payload, AsfStorage::ExtendedContentDescription, item_counter));
  if (guid == ASF_METADATA_GUID)
    return as_body(read_attribute_list(payload, AsfStorage::Metadata, item_counter));
  if (guid == ASF_METADATA_LIBRARY_GUID)
    return as_body(read_attribute_list(payload, AsfStorage::MetadataLibrary, item_counter));
  if (guid == ASF_HEADER_EXTENSION_GUID)
    return as_body(read_header_extension(payload, depth, item_counter));
  if (guid == ASF_CONTENT_DESCRIPTION_GUID) return as_body(read_content_description(payload));
  // Objects without a model keep their payload as it is. File Properties lands here too, which is
  // why find_file_properties looks for a Raw body.
  return AsfObject::Raw{copy_of(payload)};
}

Result<void> read_at(const media::CallerStream& stream, std::uint64_t offset,
                     std::span<std::uint8_t> buffer) {
  KESU_RETURN_IF_ERROR(media::seek_caller_stream(stream, media::SeekFrom::from_start(offset)));
  return media::read_exact_caller_stream(stream, buffer);
}

// Walks the objects after the header to the end of the stream.
Result<void> walk_trailing_objects(const media::CallerStream& stream, std::uint64_t header_size,
                                   std::uint64_t stream_length, ByteSpan file_properties,
                                   AsfLayout& layout) {
  std::uint64_t count = 0;
  // The position grows by at least an object header each time, since smaller sizes are refused, so
  // the walk ends. It must land exactly on the end of the stream.
  for (std::uint64_t position = header_size; position < stream_length;) {
    const std::uint64_t remaining = stream_length - position;
    // A few stray bytes after the last object fail here, because they cannot hold another object
    // header.
    if (++count > MAX_ASF_ITEMS || remaining < ASF_OBJECT_HEADER_BYTES)
      return fail(MSG_TRAILING_BOUNDS);
    std::uint8_t head[ASF_DATA_PREFIX_BYTES];
    // Only the object header is read; payloads are skipped by seeking to the next position, so a
    // large Data object costs no memory.
    KESU_RETURN_IF_ERROR(read_at(stream, position, std::span(head).first(ASF_OBJECT_HEADER_BYTES)));
    const ByteSpan bytes(head);
    const AsfGuid guid = guid_at(bytes, 0);
    const std::uint64_t size = little_endian(bytes, 16, 8);
    if (size < ASF_OBJECT_HEADER_BYTES || size > remaining) return fail(MSG_TRAILING_EXTENT);
    if (position == header_size) {
      if (guid != ASF_DATA_GUID || size < ASF_DATA_PREFIX_BYTES) return fail(MSG_DATA_FIRST);
      // Continues where the previous read stopped, without a seek, and fills the rest of the
      // prefix in the same buffer.
      KESU_RETURN_IF_ERROR(media::read_exact_caller_stream(
          stream, std::span(head).subspan(ASF_OBJECT_HEADER_BYTES)));
      // The file identifier and the packet count are stored in both places and must agree. A
      // mismatch means the header does not belong to this data, so it is an error and not a
      // warning.
      if (!std::equal(file_properties.begin() + FP_FILE_ID,
                      file_properties.begin() + FP_FILE_ID + 16, head + DATA_FILE_ID) ||
          little_endian(bytes, DATA_PACKETS, 8) != little_endian(file_properties, FP_PACKETS, 8))
        return fail(MSG_DATA_IDENTITY);
      if (head[DATA_RESERVED] != 0x01 || head[DATA_RESERVED + 1] != 0x01)
        add_reason(ASF_WARN_DATA_RESERVED, layout.read_only, layout.warnings);
    } else if (guid == ASF_DATA_GUID) {
      return fail(MSG_MULTIPLE_DATA);
    }
    // Objects behind the header can make the file read only too, judged by their identifier alone.
    scan_identifier(guid, layout.read_only, layout.warnings);
    position += size;
  }
  return ok_result();
}

// The payload of the first top-level File Properties object.
const AsfObject::Raw* find_file_properties(const std::vector<AsfObject>& objects) {
  // Stops at the first match and looks at the top level only, so a File Properties object inside a
  // Header Extension is not found.
  for (const AsfObject& object : objects)
    if (object.guid == ASF_FILE_PROPERTIES_GUID) return std::get_if<AsfObject::Raw>(&object.body);
  return nullptr;
}

}  // namespace

Bytes& AsfObject::ContentDescription::slot(std::size_t i) {
  // The order must match CONTENT_DESCRIPTION_NAMES and the stored lengths, because the slots are
  // read and named by the same index. The index is not checked.
  Bytes* slots[ASF_CONTENT_SLOTS] = {&title, &author, &copyright, &description, &rating};
  return *slots[i];
}

const Bytes& AsfObject::ContentDescription::slot(std::size_t i) const {
  // Dropping const is harmless here, as the other overload only picks a member and writes nothing.
  return const_cast<ContentDescription*>(this)->slot(i);
}

std::uint64_t asf_little_endian(ByteSpan bytes) {
  std::uint64_t value = 0;
  // Runs from the last byte to the first: for 02 01 the value becomes 1, then 1 * 256 + 2 = 258.
  // An empty span gives 0, and beyond eight bytes the high ones are shifted out.
  for (std::size_t i = bytes.size(); i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

Result<std::uint64_t> read_asf_qword(ByteSpan buffer, std::size_t offset) {
  if (!fits(buffer, offset, 8)) return fail(MSG_TRUNCATED_QWORD);
  return little_endian(buffer, offset, 8);
}

Result<std::string> decode_asf_utf16(ByteSpan bytes) {
  if (bytes.size() % 2 != 0) return fail(MSG_ODD_UTF16);
  // One terminator is dropped, not more. Bytes 41 00 00 00 give "A", while 41 00 00 00 00 00 keep
  // a zero unit and fail in the loop below.
  if (bytes.size() >= 2 && bytes[bytes.size() - 2] == 0 && bytes[bytes.size() - 1] == 0)
    bytes = bytes.first(bytes.size() - 2);
  // Steps by whole units, so two zero bytes that belong to neighbouring units pass: 41 00 00 01 is
  // "A" followed by U+0100.
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    if (bytes[i] == 0 && bytes[i + 1] == 0) return fail(MSG_EMBEDDED_TERMINATOR);
  std::optional<std::string> text = platform::decode_utf16(bytes, platform::Endian::kLittle);
  if (!text) return fail(MSG_INVALID_UTF16);
  return std::move(*text);
}

Result<std::vector<AsfObject>> parse_asf_object_list(ByteSpan bytes, unsigned depth,
                                                     std::uint64_t& item_counter) {
  std::vector<AsfObject> objects;
  for (std::size_t position = 0; position < bytes.size();) {
    // The depth is tested per object, so an empty list at the limit still parses. The counter
    // belongs to the caller and keeps running across nested lists.
    if (depth >= MAX_ASF_LIST_DEPTH || ++item_counter > MAX_ASF_ITEMS)
      return fail(MSG_OBJECT_BOUNDS);
    const std::size_t remaining = bytes.size() - position;
    // An object cut off within its GUID is reported as a truncated value, and one cut off within
    // its size as a truncated QWORD.
    if (remaining < 16) return fail(MSG_TRUNCATED_VALUE);
    if (remaining < ASF_OBJECT_HEADER_BYTES) return fail(MSG_TRUNCATED_QWORD);
    const std::uint64_t size = little_endian(bytes, position + 16, 8);
    // The size includes the object's own header, so the smallest one allowed means an empty
    // payload; anything less would make the subtraction below wrap.
    if (size < ASF_OBJECT_HEADER_BYTES || size > MAX_ASF_OBJECT_BYTES) return fail(MSG_OBJECT_SIZE);
    if (size > remaining) return fail(MSG_TRUNCATED_VALUE);
    AsfObject object;
    object.guid = guid_at(bytes, position);
    const ByteSpan payload =
        bytes.subspan(position + ASF_OBJECT_HEADER_BYTES,
                      static_cast<std::size_t>(size - ASF_OBJECT_HEADER_BYTES));
    KESU_ASSIGN_OR_RETURN(object.body, read_body(object.guid, payload, depth, item_counter));
    objects.push_back(std::move(object));
    position += static_cast<std::size_t>(size);
  }
  return objects;
}

void scan_asf_protection(const std::vector<AsfObject>& objects, bool& read_only,
                         std::vector<std::string>& warnings) {
  for (const AsfObject& object : objects) {
    scan_identifier(object.guid, read_only, warnings);
    if (const auto* extension = std::get_if<AsfObject::HeaderExtension>(&object.body)) {
      // An unexpected reserved field does not stop parsing; the children are still scanned, but
      // the file becomes read only.
      if (extension->reserved_guid != ASF_HEADER_EXTENSION_RESERVED_GUID ||
          extension->reserved_word != ASF_HEADER_EXTENSION_RESERVED_WORD)
        add_reason(ASF_WARN_EXTENSION_VERSION, read_only, warnings);
      scan_asf_protection(extension->children, read_only, warnings);
    }
  }
}

Result<AsfHeaderModel> parse_asf_header_objects(ByteSpan header, std::uint64_t stream_length) {
  // The length test comes first because the reads beside it do not check bounds. The declared size
  // must equal the span, so the caller has to pass exactly one whole header.
  if (header.size() < ASF_HEADER_PREFIX_BYTES || guid_at(header, 0) != ASF_HEADER_GUID ||
      little_endian(header, 16, 8) != header.size() || header.size() > MAX_ASF_HEADER_BYTES)
    return fail(MSG_HEADER_EXTENT);
  if (header[28] != 0x01 || header[29] != 0x02) return fail(MSG_HEADER_RESERVED);
  AsfHeaderModel model;
  std::uint64_t item_counter = 0;
  KESU_ASSIGN_OR_RETURN(model.objects, parse_asf_object_list(header.subspan(30), 0, item_counter));
  // Only top-level objects are counted; the children of a Header Extension are not part of this
  // number.
  if (model.objects.size() != little_endian(header, 24, 4)) return fail(MSG_OBJECT_COUNT);

  const AsfGuid singletons[] = {ASF_FILE_PROPERTIES_GUID, ASF_CONTENT_DESCRIPTION_GUID,
                                ASF_EXTENDED_CONTENT_DESCRIPTION_GUID, ASF_HEADER_EXTENSION_GUID};
  // Two of these at the top level would leave it open which one holds the current values, so the
  // header is refused rather than one being picked.
  for (const AsfGuid& guid : singletons) {
    const auto count = std::count_if(model.objects.begin(), model.objects.end(),
                                     [&](const AsfObject& object) { return object.guid == guid; });
    if (count > 1) return fail(MSG_DUPLICATE);
  }

  const AsfObject::Raw* file_properties = find_file_properties(model.objects);
  if (file_properties == nullptr) return fail(MSG_NO_FILE_PROPERTIES);
  const ByteSpan properties(file_properties->payload);
  if (properties.size() != ASF_FILE_PROPERTIES_PAYLOAD_BYTES)
    return fail(MSG_FILE_PROPERTIES_LENGTH);
  // A wrong flag value or file size still lets the tags be read, so both only add a reason. The
  // length check above makes the fixed offsets valid.
  if (little_endian(properties, FP_FLAGS, 4) != ASF_SEEKABLE_FLAGS)
    add_reason(ASF_WARN_FLAGS, model.read_only, model.warnings);
  if (little_endian(properties, FP_FILE_SIZE, 8) != stream_length)
    add_reason(ASF_WARN_FILE_SIZE, model.read_only, model.warnings);
  scan_asf_protection(model.objects, model.read_only, model.warnings);
  // The constant can be used because the two reserved bytes were checked at the top.
  model.reserved = ASF_HEADER_RESERVED;
  return model;
}

Result<AsfLayout> parse_asf(const media::CallerStream& stream) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t stream_length, media::caller_stream_length(stream));
  KESU_RETURN_IF_ERROR(media::seek_caller_stream(stream, media::SeekFrom::from_start(0)));
  AsfLayout layout;
  layout.header_bytes.resize(ASF_HEADER_PREFIX_BYTES);
  KESU_RETURN_IF_ERROR(media::read_exact_caller_stream(stream, layout.header_bytes));

  const std::uint64_t header_size = little_endian(layout.header_bytes, 16, 8);
  // The header must leave space for the start of a Data object. On a shorter stream the room is 0
  // instead of a wrapped subtraction, and the bounds check then refuses every header size.
  const std::uint64_t room =
      stream_length < ASF_DATA_PREFIX_BYTES ? 0 : stream_length - ASF_DATA_PREFIX_BYTES;
  if (header_size < ASF_HEADER_PREFIX_BYTES || header_size > MAX_ASF_HEADER_BYTES ||
      header_size > room)
    return fail(MSG_HEADER_BOUNDS);
  // The buffer grows only after the declared size has passed the checks, so a false size cannot
  // cause a huge allocation. The prefix bytes already read are kept, and the next read fills the
  // rest.
  layout.header_bytes.resize(static_cast<std::size_t>(header_size));
  KESU_RETURN_IF_ERROR(media::read_exact_caller_stream(
      stream, std::span(layout.header_bytes).subspan(ASF_HEADER_PREFIX_BYTES)));

  KESU_ASSIGN_OR_RETURN(AsfHeaderModel model,
                        parse_asf_header_objects(layout.header_bytes, stream_length));
  layout.objects = std::move(model.objects);
  layout.warnings = std::move(model.warnings);
  layout.reserved = model.reserved;
  layout.read_only = model.read_only;

  // Looked up again in the layout that now owns the objects. It cannot be null, since
  // parse_asf_header_objects fails without File Properties.
  const AsfObject::Raw* file_properties = find_file_properties(layout.objects);
  KESU_RETURN_IF_ERROR(
      walk_trailing_objects(stream, header_size, stream_length, file_properties->payload, layout));
  return layout;
}

}  // namespace kesu::containers
