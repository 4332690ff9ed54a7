/*
 * Serialises the header model in two passes over the same object tree. The measuring pass adds up
 * lengths and applies every limit; the writing pass then runs without any checks, so it must only
 * see a list that was measured and not changed since. Sizes are little-endian and are filled in
 * after the payload they describe. New attributes are encoded once, when they are built, and the
 * writer later copies those bytes as they are.
 */
#include "containers/asf/asf_writer.hpp"

#include <variant>

namespace kesu::containers {

using platform::fail;

namespace {

constexpr char MSG_HEADER_TOO_LARGE[] = "ASF header exceeds 16 MiB";
constexpr char MSG_SLOT_TOO_LONG[] = "ASF content string exceeds WORD length";
constexpr char MSG_TOO_MANY_ATTRIBUTES[] = "Too many ASF attributes";
constexpr char MSG_NAME_TOO_LONG[] = "ASF name exceeds WORD length";
constexpr char MSG_VALUE_TOO_LONG[] = "ASF value needs metadata-library storage";

// The 16-byte reserved GUID, the 2-byte reserved word and the 4-byte data size that write_objects
// puts before the children.
constexpr std::uint64_t EXTENSION_PREFIX_BYTES = 22;

// Writes the low byte first: 0x0102 at width 2 gives 02 01. Bits above `width` bytes are dropped
// silently, so the range has to be checked before the call.
void put_le(Bytes& out, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i)
    out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_bytes(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// Declared early because the two measuring functions call each other, once for every level of
// Header Extension.
Result<std::uint64_t> measure_objects(const std::vector<AsfObject>& objects);

// The payload length of one object, with the checks of its body.
Result<std::uint64_t> measure_payload(const AsfObject& object) {
  // One overload for each body type. Each sum has to match what write_objects emits for that type,
  // since the total is written as the header size before the objects.
  struct Measure {
    Result<std::uint64_t> operator()(const AsfObject::Raw& raw) const {
      return std::uint64_t{raw.payload.size()};
    }
    Result<std::uint64_t> operator()(const AsfObject::ContentDescription& description) const {
      // Starts with the 2-byte length of each slot; the slot bytes are added in the loop.
      std::uint64_t size = 2 * ASF_CONTENT_SLOTS;
      for (std::size_t i = 0; i < ASF_CONTENT_SLOTS; ++i) {
        if (description.slot(i).size() > MAX_ASF_WORD_LENGTH) return fail(MSG_SLOT_TOO_LONG);
        size += description.slot(i).size();
      }
      return size;
    }
    Result<std::uint64_t> operator()(const AsfObject::AttributeList& list) const {
      // The count is stored in 2 bytes, as is the size that starts the sum below.
      if (list.attributes.size() > MAX_ASF_LIST_ATTRIBUTES) return fail(MSG_TOO_MANY_ATTRIBUTES);
      std::uint64_t size = 2;
      for (const AsfAttribute& attribute : list.attributes) size += attribute.entry_bytes.size();
      return size;
    }
    Result<std::uint64_t> operator()(const AsfObject::HeaderExtension& extension) const {
      KESU_ASSIGN_OR_RETURN(const std::uint64_t children, measure_objects(extension.children));
      return EXTENSION_PREFIX_BYTES + children;
    }
  };
  return std::visit(Measure{}, object.body);
}

// The serialised length of one list, failing as serialize_asf_objects does.
Result<std::uint64_t> measure_objects(const std::vector<AsfObject>& objects) {
  std::uint64_t total = 0;
  for (const AsfObject& object : objects) {
    KESU_ASSIGN_OR_RETURN(const std::uint64_t payload, measure_payload(object));
    // Tested after each object, so the sum stops early. Nested lists pass the same test, which
    // also keeps a Header Extension's data size within its 4 bytes.
    if (total + payload + ASF_OBJECT_HEADER_BYTES > MAX_ASF_OBJECT_BYTES)
      return fail(MSG_HEADER_TOO_LARGE);
    total += payload + ASF_OBJECT_HEADER_BYTES;
  }
  return total;
}

// Writes a list already measured, so nothing can fail here; each size field is
// filled in once its payload is written.
void write_objects(const std::vector<AsfObject>& objects, Bytes& out) {
  for (const AsfObject& object : objects) {
    put_bytes(out, object.guid);
    // Kept as an index, not a pointer, because the buffer may grow while the payload is written.
    const std::size_t size_at = out.size();
    put_le(out, 0, 8);
    if (const auto* raw = std::get_if<AsfObject::Raw>(&object.body)) {
      put_bytes(out, raw->payload);
    } else if (const auto* description = std::get_if<AsfObject::ContentDescription>(&object.body)) {
      // All slot lengths come first and then all slot bytes, so the two loops cannot be merged.
      for (std::size_t i = 0; i < ASF_CONTENT_SLOTS; ++i)
        put_le(out, description->slot(i).size(), 2);
      for (std::size_t i = 0; i < ASF_CONTENT_SLOTS; ++i) put_bytes(out, description->slot(i));
    } else if (const auto* list = std::get_if<AsfObject::AttributeList>(&object.body)) {
      put_le(out, list->attributes.size(), 2);
      for (const AsfAttribute& attribute : list->attributes) put_bytes(out, attribute.entry_bytes);
    } else {
      const auto& extension = std::get<AsfObject::HeaderExtension>(object.body);
      put_bytes(out, extension.reserved_guid);
      put_le(out, extension.reserved_word, 2);
      const std::size_t data_size_at = out.size();
      put_le(out, 0, 4);
      write_objects(extension.children, out);
      // Counts only the children; the 4 bytes of the size field itself are taken off.
      const std::uint64_t data_size = out.size() - data_size_at - 4;
      for (std::size_t i = 0; i < 4; ++i)
        out[data_size_at + i] = static_cast<std::uint8_t>(data_size >> (8 * i));
    }
    // `size_at` lies just after the GUID, so 16 is added to cover it. A payload of 10 bytes gives
    // 8 + 10 + 16 = 34, which is the payload plus 24.
    const std::uint64_t size = out.size() - size_at + 16;
    for (std::size_t i = 0; i < 8; ++i)
      out[size_at + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
}

}  // namespace

// Content Description slots add nothing of their own. A Header Extension holding one list of three
// attributes counts as 1 + 1 + 3 = 5.
std::uint64_t count_asf_items(const std::vector<AsfObject>& objects) {
  std::uint64_t count = 0;
  for (const AsfObject& object : objects) {
    ++count;
    if (const auto* list = std::get_if<AsfObject::AttributeList>(&object.body))
      count += list->attributes.size();
    else if (const auto* extension = std::get_if<AsfObject::HeaderExtension>(&object.body))
      count += count_asf_items(extension->children);
  }
  return count;
}

Result<Bytes> serialize_asf_objects(const std::vector<AsfObject>& objects) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t size, measure_objects(objects));
  Bytes out;
  out.reserve(static_cast<std::size_t>(size));
  write_objects(objects, out);
  return out;
}

Result<Bytes> serialize_asf_header(const std::vector<AsfObject>& objects, std::uint16_t reserved) {
  if (count_asf_items(objects) > MAX_ASF_ITEMS) return fail(MSG_ASF_ITEM_COUNT);
  KESU_ASSIGN_OR_RETURN(const std::uint64_t children, measure_objects(objects));
  // The list alone may pass its own limit and still not fit once the prefix is added. Subtracting
  // on the constant side keeps the comparison free of overflow.
  if (children > MAX_ASF_HEADER_BYTES - ASF_HEADER_PREFIX_BYTES) return fail(MSG_HEADER_TOO_LARGE);
  Bytes out;
  out.reserve(static_cast<std::size_t>(children + ASF_HEADER_PREFIX_BYTES));
  put_bytes(out, ASF_HEADER_GUID);
  // The total includes the prefix itself, while the count after it covers top-level objects only.
  put_le(out, children + ASF_HEADER_PREFIX_BYTES, 8);
  put_le(out, objects.size(), 4);
  put_le(out, reserved, 2);
  write_objects(objects, out);
  return out;
}

// "A" becomes 41 00 00 00, and empty text becomes just the two zero bytes.
Bytes encode_asf_utf16z(std::string_view text) {
  Bytes out = platform::encode_utf16(text, platform::Endian::kLittle);
  out.push_back(0);
  out.push_back(0);
  return out;
}

Result<AsfAttribute> build_asf_attribute(std::string_view name, std::uint16_t data_type,
                                         ByteSpan value, AsfStorage storage) {
  const Bytes encoded_name = encode_asf_utf16z(name);
  // The terminator counts towards the limit: 32,766 code units take 65,534 bytes and pass, 32,767
  // take 65,536 and fail.
  if (encoded_name.size() > MAX_ASF_WORD_LENGTH) return fail(MSG_NAME_TOO_LONG);
  AsfAttribute attribute;
  attribute.name = std::string(name);
  attribute.value = Bytes(value.begin(), value.end());
  attribute.data_type = data_type;
  attribute.storage = storage;
  // Serialising reads only these entry bytes. Changing `name` or `value` later has no effect on
  // the output unless the entry is built again.
  Bytes& entry = attribute.entry_bytes;
  if (storage == AsfStorage::ExtendedContentDescription) {
    if (value.size() > MAX_ASF_WORD_LENGTH) return fail(MSG_VALUE_TOO_LONG);
    // Three 2-byte numbers: name length, data type and value length. The name sits between the
    // first two.
    entry.reserve(6 + encoded_name.size() + value.size());
    put_le(entry, encoded_name.size(), 2);
    put_bytes(entry, encoded_name);
    put_le(entry, data_type, 2);
    put_le(entry, value.size(), 2);
  } else {
    // Four 2-byte numbers and a 4-byte value length, all placed before the name, unlike in the
    // descriptor form.
    entry.reserve(12 + encoded_name.size() + value.size());
    put_le(entry, 0, 2);  // language list index
    put_le(entry, 0, 2);  // stream number
    put_le(entry, encoded_name.size(), 2);
    put_le(entry, data_type, 2);
    put_le(entry, value.size(), 4);
    put_bytes(entry, encoded_name);
  }
  put_bytes(entry, value);
  return attribute;
}

}  // namespace kesu::containers
