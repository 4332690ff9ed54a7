// Changes to the header model that say where attribute values live: removing
// every stored value of a name, at every depth and in any letter case, and
// placing new values into the Content Description, the Extended Content
// Description or the top-level Header Extension's Metadata Library. Objects
// that are missing are created at the end of their list.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "containers/asf/asf_layout.hpp"
#include "result.hpp"

namespace kesu::containers {

// Empties every Content Description slot named `name` and removes every
// attribute of that name from every list, Header Extensions included; objects
// stay, emptied lists with a zero count. Names compare by asf_names_equal.
void remove_asf_attribute(std::vector<AsfObject>& objects, std::string_view name);

// Appends `attribute` to the first top-level Extended Content Description (for
// that storage) or to the first Metadata Library directly inside the first
// top-level Header Extension (any other storage), creating the missing
// objects at the end of their lists.
void add_asf_attribute(std::vector<AsfObject>& objects, AsfAttribute attribute);

// Replaces every stored value of `name` by `values` in order: a slot name's
// first value goes to its slot of the first top-level Content Description;
// another name's first value to the Extended Content Description, or to the
// Metadata Library when it takes 65,536 bytes or more in UTF-16 with its
// terminator; every later value to the Metadata Library. New attributes keep
// `name` as given. Messages: those of build_asf_attribute (the model then
// holds what was done before).
Result<void> set_asf_attribute_values(std::vector<AsfObject>& objects, std::string_view name,
                                      std::span<const std::string> values);

}  // namespace kesu::containers
