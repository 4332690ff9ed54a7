/*
 * Attributes are collected from the header model as copies and turned into text by their stored
 * type. One recursive walk feeds both collectors: it visits Content Description slots, attribute
 * lists and the children of Header Extensions in the order they stand. read_asf_value_list builds
 * on it by finding a name's attributes, sorting them by storage, converting each one and checking
 * the resulting list. Names are matched by full lower-case mapping throughout, with a shortcut for
 * ASCII.
 */
#include "containers/asf/asf_fields.hpp"

#include <algorithm>
#include <variant>

#include "json.hpp"
#include "tags/rich_values.hpp"
#include "unicode_properties.hpp"

namespace kesu::containers {

using platform::fail;

namespace {

// A slot has no name, type or length of its own in the stored entry, so the entry bytes are the
// value itself. Type, language and stream keep the defaults of AsfAttribute, and
// read_asf_value_list depends on those being unscoped Unicode.
AsfAttribute slot_attribute(std::size_t slot, const Bytes& bytes) {
  AsfAttribute attribute;
  attribute.name = std::string(CONTENT_DESCRIPTION_NAMES[slot]);
  attribute.value = bytes;
  attribute.entry_bytes = bytes;
  attribute.storage = AsfStorage::ContentDescriptionSlot;
  return attribute;
}

// Whether `name` maps to `lower` (a full lower-case mapping). ASCII names,
// by far the most common, are compared without building their mapping.
bool lowers_to(std::string_view name, std::string_view lower) {
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A name outside ASCII can still map to an ASCII one: the Kelvin sign lowers to "k". Its byte
  // length may change as well, so the mapping has to be built before comparing.
  if (!ascii) return platform::to_lower_full(name) == lower;
  // std::equal reads as many characters from `lower` as `name` has, so the sizes must match first.
  // `lower` must already be lower case, since only the characters of `name` are mapped here.
  return name.size() == lower.size() &&
         std::equal(name.begin(), name.end(), lower.begin(), [](char n, char l) {
           return (n >= 'A' && n <= 'Z' ? static_cast<char>(n - 'A' + 'a') : n) == l;
         });
}

// Appends to `out`, in walk order, the attributes whose name `keep` accepts.
template <class Keep>
void walk_attributes(const std::vector<AsfObject>& objects, const Keep& keep,
                     std::vector<AsfAttribute>& out) {
  for (const AsfObject& object : objects) {
    if (const auto* description = std::get_if<AsfObject::ContentDescription>(&object.body)) {
      for (std::size_t i = 0; i < ASF_CONTENT_SLOTS; ++i)
        if (!description->slot(i).empty() && keep(CONTENT_DESCRIPTION_NAMES[i]))
          out.push_back(slot_attribute(i, description->slot(i)));
    } else if (const auto* list = std::get_if<AsfObject::AttributeList>(&object.body)) {
      for (const AsfAttribute& attribute : list->attributes)
        if (keep(attribute.name)) out.push_back(attribute);
    } else if (const auto* extension = std::get_if<AsfObject::HeaderExtension>(&object.body)) {
      // Recursing at this point, rather than after the loop, keeps the children in walk order
      // between the objects around them.
      walk_attributes(extension->children, keep, out);
    }
  }
}

}  // namespace

bool asf_names_equal(std::string_view a, std::string_view b) {
  return lowers_to(a, platform::to_lower_full(b));
}

bool is_reserved_asf_name(std::string_view name) {
  // The lowered names are built once, on the first call, and reused afterwards.
  static const std::vector<std::string> lowered = [] {
    std::vector<std::string> out;
    for (std::string_view reserved : ASF_RESERVED_NAMES)
      out.push_back(platform::to_lower_full(reserved));
    return out;
  }();
  return std::any_of(lowered.begin(), lowered.end(),
                     [&](const std::string& reserved) { return lowers_to(name, reserved); });
}

Result<std::string> asf_value_text(const AsfAttribute& attribute) {
  const ByteSpan value(attribute.value);
  std::size_t width = 0;
  switch (attribute.data_type) {
    case ASF_UNICODE:
      return decode_asf_utf16(value);
    case ASF_BOOL:
      // The width depends on where the value is stored, so a 2-byte BOOL is rejected in the
      // Extended Content Description but accepted in a Metadata object.
      width = attribute.storage == AsfStorage::ExtendedContentDescription ? 4 : 2;
      if (value.size() != width) return fail(MSG_ASF_NON_TEXT);
      // One nonzero byte anywhere makes the value "1", so 00 01 counts as true just like 01 00.
      return std::string(
          std::any_of(value.begin(), value.end(), [](auto b) { return b != 0; }) ? "1" : "0");
    case ASF_DWORD:
      width = 4;
      break;
    case ASF_QWORD:
      width = 8;
      break;
    case ASF_WORD:
      width = 2;
      break;
    default:
      return fail(MSG_ASF_NON_TEXT);
  }
  // The length must match the type exactly; nothing is padded or cut. A DWORD of bytes 10 00 00 00
  // (hex) gives "16".
  if (value.size() != width) return fail(MSG_ASF_NON_TEXT);
  return std::to_string(asf_little_endian(value));
}

std::vector<AsfAttribute> collect_asf_attributes(const std::vector<AsfObject>& objects) {
  std::vector<AsfAttribute> out;
  walk_attributes(
      objects, [](std::string_view) { return true; }, out);
  return out;
}

std::vector<AsfAttribute> find_asf_attributes(const std::vector<AsfObject>& objects,
                                              std::string_view name) {
  const std::string wanted = platform::to_lower_full(name);
  std::vector<AsfAttribute> out;
  walk_attributes(
      objects, [&](std::string_view candidate) { return lowers_to(candidate, wanted); }, out);
  return out;
}

unsigned asf_storage_rank(AsfStorage storage) {
  switch (storage) {
    case AsfStorage::ContentDescriptionSlot:
      return 0;
    case AsfStorage::ExtendedContentDescription:
      return 1;
    case AsfStorage::Metadata:
      return 2;
    default:
      return 3;
  }
}

void order_asf_attributes(std::vector<AsfAttribute>& attributes) {
  // The sort has to be stable, because several values of one name in the same storage are only
  // told apart by their stored order.
  std::stable_sort(attributes.begin(), attributes.end(),
                   [](const AsfAttribute& a, const AsfAttribute& b) {
                     return asf_storage_rank(a.storage) < asf_storage_rank(b.storage);
                   });
}

Result<std::vector<std::string>> read_asf_value_list(const std::vector<AsfObject>& objects,
                                                     std::string_view name, bool numeric) {
  std::vector<AsfAttribute> attributes = find_asf_attributes(objects, name);
  // After sorting, an "Author" slot comes before an "Author" in the Metadata Library, wherever the
  // two objects stand in the header.
  order_asf_attributes(attributes);
  platform::Json texts = platform::Json::array();
  for (const AsfAttribute& attribute : attributes) {
    // One attribute tied to a language or stream rejects the whole name: a plain list of texts
    // could not carry that scope back.
    if (attribute.language_index != 0 || attribute.stream_number != 0) return fail(MSG_ASF_SCOPED);
    const bool number = attribute.data_type == ASF_DWORD || attribute.data_type == ASF_QWORD ||
                        attribute.data_type == ASF_WORD;
    if (attribute.data_type != ASF_UNICODE && !(numeric && number)) return fail(MSG_ASF_SCOPED);
    Result<std::string> text = asf_value_text(attribute);
    if (!text.ok()) return fail(MSG_ASF_SCOPED);
    // Empty texts are dropped, so a slot holding only a terminator contributes no value instead of
    // failing the list check.
    if (!text->empty()) texts.as_array().emplace_back(std::move(*text));
  }
  return tags::check_value_list(texts);
}

}  // namespace kesu::containers
