// Hand-built APEv2 items and tags for the item, artwork and report tests.
// Items are assembled field by field, not through new_ape_item, so tests can
// hold keys and flags that the rules would refuse or set differently.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_writer.hpp"
#include "media/ape_items.hpp"

namespace kesu::containers::testing {

inline ApeItem text_item(std::string_view key, std::string_view text, bool read_only = false) {
  return {std::string(key), ApeValue::text(text), read_only};
}

inline ApeItem locator_item(std::string_view key, std::string_view text, bool read_only = false) {
  return {std::string(key), ApeValue::locator(text), read_only};
}

inline ApeItem binary_item(std::string_view key, Bytes bytes, bool read_only = false) {
  return {std::string(key), ApeValue::binary(std::move(bytes)), read_only};
}

inline ApeTag tag_of(std::initializer_list<ApeItem> items, bool read_only = false) {
  return {std::vector<ApeItem>(items), read_only};
}

inline std::vector<std::string> keys_of(const ApeTag& tag) {
  std::vector<std::string> keys;
  for (const ApeItem& item : tag.items) keys.push_back(item.key);
  return keys;
}

// A picture item value: description, one 0x00, image bytes.
inline Bytes picture_value(std::string_view description, const Bytes& image) {
  Bytes out(description.begin(), description.end());
  out.push_back(0);
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

}  // namespace kesu::containers::testing

// Compares two JSON values by their compact text: member order counts, and a
// failure shows both texts.
#define EXPECT_JSON_EQ(actual, expected) \
  EXPECT_EQ(::kesu::platform::to_compact_json(actual), ::kesu::platform::to_compact_json(expected))
