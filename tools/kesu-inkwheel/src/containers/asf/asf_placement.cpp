/*
 * Edits a header's object list in memory by deleting the values stored under a name and placing
 * new ones. set_asf_attribute_values removes first, then sends each value to a Content Description
 * slot or, through add_asf_attribute, to an attribute list, creating the object that holds it when
 * there is none. Removal descends into nested Header Extensions, while placement uses the first
 * match in the one list it is given.
 */
#include "containers/asf/asf_placement.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "containers/asf/asf_fields.hpp"
#include "containers/asf/asf_writer.hpp"

namespace kesu::containers {

namespace {

// Values this long or longer need a DWORD length.
constexpr std::size_t DESCRIPTOR_VALUE_LIMIT = 65536;

// Both the GUID and the body type must match, so an object with the right GUID but a Raw body is
// passed over. The pointer aims into objects and may dangle once that vector grows.
template <class Body>
Body* first_top_level(std::vector<AsfObject>& objects, const AsfGuid& guid) {
  for (AsfObject& object : objects)
    if (object.guid == guid)
      if (Body* body = std::get_if<Body>(&object.body)) return body;
  return nullptr;
}

template <class Body>
Body& first_or_appended(std::vector<AsfObject>& objects, const AsfGuid& guid, Body fresh) {
  if (Body* body = first_top_level<Body>(objects, guid)) return *body;
  objects.push_back(AsfObject{guid, std::move(fresh)});
  return std::get<Body>(objects.back().body);
}

}  // namespace

void remove_asf_attribute(std::vector<AsfObject>& objects, std::string_view name) {
  for (AsfObject& object : objects) {
    if (auto* description = std::get_if<AsfObject::ContentDescription>(&object.body)) {
      // A cleared slot counts as absent; the object itself stays in the list even when nothing is
      // left in it.
      for (std::size_t i = 0; i < ASF_CONTENT_SLOTS; ++i)
        if (asf_names_equal(CONTENT_DESCRIPTION_NAMES[i], name)) description->slot(i).clear();
    } else if (auto* list = std::get_if<AsfObject::AttributeList>(&object.body)) {
      std::erase_if(list->attributes, [&](const AsfAttribute& attribute) {
        return asf_names_equal(attribute.name, name);
      });
    } else if (auto* extension = std::get_if<AsfObject::HeaderExtension>(&object.body)) {
      remove_asf_attribute(extension->children, name);
    }
  }
}

void add_asf_attribute(std::vector<AsfObject>& objects, AsfAttribute attribute) {
  if (attribute.storage == AsfStorage::ExtendedContentDescription) {
    first_or_appended(objects, ASF_EXTENDED_CONTENT_DESCRIPTION_GUID,
                      AsfObject::AttributeList{AsfStorage::ExtendedContentDescription, {}})
        .attributes.push_back(std::move(attribute));
    return;
  }
  // The next call may grow extension.children but not objects, so this reference stays valid.
  AsfObject::HeaderExtension& extension =
      first_or_appended(objects, ASF_HEADER_EXTENSION_GUID, AsfObject::HeaderExtension{});
  first_or_appended(extension.children, ASF_METADATA_LIBRARY_GUID,
                    AsfObject::AttributeList{AsfStorage::MetadataLibrary, {}})
      .attributes.push_back(std::move(attribute));
}

Result<void> set_asf_attribute_values(std::vector<AsfObject>& objects, std::string_view name,
                                      std::span<const std::string> values) {
  // Runs before anything is placed, so an empty values span just deletes the name, and an error
  // further down leaves the old values gone.
  remove_asf_attribute(objects, name);
  const auto* slot_name =
      std::find_if(CONTENT_DESCRIPTION_NAMES.begin(), CONTENT_DESCRIPTION_NAMES.end(),
                   [&](std::string_view candidate) { return asf_names_equal(candidate, name); });
  for (std::size_t i = 0; i < values.size(); ++i) {
    Bytes encoded = encode_asf_utf16z(values[i]);
    if (i == 0 && slot_name != CONTENT_DESCRIPTION_NAMES.end()) {
      first_or_appended(objects, ASF_CONTENT_DESCRIPTION_GUID, AsfObject::ContentDescription{})
          .slot(static_cast<std::size_t>(slot_name - CONTENT_DESCRIPTION_NAMES.begin())) =
          std::move(encoded);
      continue;
    }
    // A first value of 32766 ASCII characters takes 65534 bytes with its terminator and fits a
    // descriptor; one more character makes 65536 and moves it to the Metadata Library, where later
    // values go at any length.
    const AsfStorage storage = i > 0 || encoded.size() >= DESCRIPTOR_VALUE_LIMIT
                                   ? AsfStorage::MetadataLibrary
                                   : AsfStorage::ExtendedContentDescription;
    KESU_ASSIGN_OR_RETURN(AsfAttribute attribute,
                          build_asf_attribute(name, ASF_UNICODE, encoded, storage));
    add_asf_attribute(objects, std::move(attribute));
  }
  return {};
}

}  // namespace kesu::containers
