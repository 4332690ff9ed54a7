/*
 * Builds APEv2 items, finds and replaces them inside a tag, and answers questions about keys from
 * constant tables. Lookups and removals in a tag compare keys pairwise through ape_keys_match,
 * while the reserved-name test uses a hash set of folded spellings built once from the same
 * tables. A value list is stored as one byte string with 0x00 between neighbours: join_ape_values
 * produces that form and for_each_value takes it apart.
 */
#include "media/ape_items.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace kesu::containers {

using platform::fail;

namespace {

constexpr char MSG_KEY_ILLEGAL_PREFIX[] = "key '";
constexpr char MSG_KEY_ILLEGAL_SUFFIX[] = "' is illegal";
constexpr char MSG_KEY_LENGTH[] = "item key has an invalid length (< 2 || > 255)";
constexpr char MSG_KEY_CHARACTERS[] = "item key contains invalid characters";

// Works on plain byte ranges, so the result does not depend on the locale and bytes of multi-byte
// UTF-8 characters stay as they are.
char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_forbidden_key(std::string_view key) {
  return std::any_of(APE_FORBIDDEN_KEYS.begin(), APE_FORBIDDEN_KEYS.end(),
                     [&](std::string_view forbidden) { return ape_keys_match(key, forbidden); });
}

// Every reserved spelling folded to lower case, built on first use.
const std::unordered_set<std::string>& reserved_folded_keys() {
  // The set is filled from the reported names plus the two unlisted spellings. Duplicates such as
  // "Disc" collapse here, while the reported list keeps them.
  static const std::unordered_set<std::string> keys = [] {
    std::unordered_set<std::string> out;
    for (std::string_view name : collect_ape_reserved_names())
      out.insert(platform::ascii_lower(name));
    for (std::string_view name : APE_UNLISTED_RESERVED_KEYS)
      out.insert(platform::ascii_lower(name));
    return out;
  }();
  return keys;
}

// Calls `visit` with each piece of `text` split at 0x00, at most `limit`
// pieces; returns the number of pieces visited.
template <class Visit>
std::size_t for_each_value(std::string_view text, std::size_t limit, Visit visit) {
  std::size_t count = 0;
  // The text "a\0\0b" gives "a", "" and "b", and a trailing 0x00 gives a last empty piece. The
  // loop ends on the piece without a separator, so even empty text is visited once unless the
  // limit is 0.
  while (count < limit) {
    const std::size_t nul = text.find('\0');
    visit(text.substr(0, nul));
    ++count;
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return count;
}

}  // namespace

ApeValue ApeValue::text(std::string_view text) {
  const ByteSpan bytes = platform::as_bytes(text);
  return {ApeValueKind::kText, Bytes(bytes.begin(), bytes.end())};
}

ApeValue ApeValue::locator(std::string_view text) {
  ApeValue value = ApeValue::text(text);
  value.kind = ApeValueKind::kLocator;
  return value;
}

ApeValue ApeValue::binary(Bytes bytes) { return {ApeValueKind::kBinary, std::move(bytes)}; }

bool ape_keys_match(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return fold_ascii(x) == fold_ascii(y);
         });
}

// Unlike item keys, field names are compared exactly: "albumArtist" gives "Album Artist", but
// "albumartist" gives the empty view.
std::string_view map_ape_field_key(std::string_view field) {
  for (const ApeFieldRow& row : APE_FIELD_TABLE)
    if (row.name == field) return row.key;
  return {};
}

std::optional<std::uint8_t> cover_art_type(std::string_view key) {
  for (std::size_t type = 0; type < APE_COVER_ART_KEYS.size(); ++type)
    if (ape_keys_match(key, APE_COVER_ART_KEYS[type])) return static_cast<std::uint8_t>(type);
  return std::nullopt;
}

bool is_ape_reserved_key(std::string_view key) {
  // The length test comes first so that an over-long key is not copied and folded just to miss in
  // the set.
  if (key.empty() || key.size() > MAX_APE_KEY_BYTES) return false;
  return reserved_folded_keys().contains(platform::ascii_lower(key));
}

const std::vector<std::string_view>& collect_ape_reserved_names() {
  // The views point into constant tables that live as long as the program, so the cached list can
  // be handed out by reference.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out(APE_KNOWN_KEYS.begin(), APE_KNOWN_KEYS.end());
    for (const ApeFieldRow& row : APE_FIELD_TABLE) out.push_back(row.key);
    out.insert(out.end(), APE_COVER_ART_KEYS.begin(), APE_COVER_ART_KEYS.end());
    out.insert(out.end(), APE_FORBIDDEN_KEYS.begin(), APE_FORBIDDEN_KEYS.end());
    return out;
  }();
  return names;
}

Result<ApeItem> new_ape_item(std::string_view key, ApeValue value) {
  if (is_forbidden_key(key))
    return fail(MSG_KEY_ILLEGAL_PREFIX + std::string(key) + MSG_KEY_ILLEGAL_SUFFIX);
  if (key.size() < MIN_APE_KEY_BYTES || key.size() > MAX_APE_KEY_BYTES) return fail(MSG_KEY_LENGTH);
  // Where char is signed, bytes from 0x80 up are negative and fail the lower bound; where it is
  // unsigned, they fail the upper one.
  if (!std::all_of(key.begin(), key.end(), [](char c) { return c >= 0x20 && c <= 0x7E; }))
    return fail(MSG_KEY_CHARACTERS);
  return ApeItem{std::string(key), std::move(value), false};
}

// The pointer refers into tag.items, so adding or removing items can leave it dangling.
const ApeItem* find_ape_item(const ApeTag& tag, std::string_view key) {
  for (const ApeItem& item : tag.items)
    if (ape_keys_match(item.key, key)) return &item;
  return nullptr;
}

// The key must not be a view of a key stored in this tag, because erase_if moves items while later
// comparisons still read it.
void remove_ape_items(ApeTag& tag, std::string_view key) {
  std::erase_if(tag.items, [&](const ApeItem& item) { return ape_keys_match(item.key, key); });
}

void insert_ape_item(ApeTag& tag, ApeItem item) {
  // The item was taken by value, so its key stays intact while matching items in the tag are
  // erased.
  remove_ape_items(tag, item.key);
  tag.items.push_back(std::move(item));
}

std::optional<std::vector<std::string>> ape_item_values(const ApeItem& item) {
  if (item.value.is_binary()) return std::nullopt;
  std::vector<std::string> values;
  for_each_value(item.value.as_text(), SIZE_MAX,
                 [&](std::string_view value) { values.emplace_back(value); });
  return values;
}

std::vector<std::string> first_ape_item_values(const ApeItem& item, std::size_t n) {
  std::vector<std::string> values;
  if (item.value.is_binary()) return values;
  for_each_value(item.value.as_text(), n,
                 [&](std::string_view value) { values.emplace_back(value); });
  return values;
}

std::size_t count_ape_item_values(const ApeItem& item) {
  if (item.value.is_binary()) return 0;
  const std::string_view text = item.value.as_text();
  // Counts without building the list: n separators always delimit n + 1 values, as in
  // for_each_value.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0')) + 1;
}

// ape_item_values undoes this for a non-empty list whose values hold no 0x00. An empty list comes
// back as one empty value.
std::string join_ape_values(std::span<const std::string> values) {
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) joined.push_back('\0');
    joined += values[i];
  }
  return joined;
}

}  // namespace kesu::containers
