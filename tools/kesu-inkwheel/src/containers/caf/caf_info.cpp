/*
 * Turns the raw key/value pairs of a CafLayout into the logical fields and back. CAF_FIELD_TABLE
 * drives both reading and reporting: a row names its keys, caf_field_entries finds the pairs
 * stored under them, and read_caf_field_values decodes, splits and checks the text, so the first
 * step that fails is the reason the field is read only. For writing, join_caf_list builds a text
 * that split_caf_value can take apart again, and set_caf_info_entry puts it into the entry list.
 * That last function is the one that changes a layout; the others just read what they are given.
 */
#include "containers/caf/caf_info.hpp"

#include <algorithm>

#include "json.hpp"
#include "tags/rich_values.hpp"
#include "text.hpp"
#include "unicode_properties.hpp"

namespace kesu::containers {

namespace {

// Keys are compared exactly, so letter case counts: an entry "Title" belongs to no field. The
// spans in CAF_FIELD_TABLE point into these arrays, so they must live as long as the table.
constexpr std::string_view TITLE_KEYS[] = {"title"};
constexpr std::string_view ARTIST_KEYS[] = {"artist"};
constexpr std::string_view ALBUM_KEYS[] = {"album"};
constexpr std::string_view YEAR_KEYS[] = {"year", "date"};
constexpr std::string_view TRACK_KEYS[] = {"track number", "track", "tracknumber"};
constexpr std::string_view GENRE_KEYS[] = {"genre"};
constexpr std::string_view COMMENT_KEYS[] = {"comments", "comment"};
constexpr std::string_view ALBUM_ARTIST_KEYS[] = {"ALBUMARTIST"};
constexpr std::string_view COMPOSER_KEYS[] = {"composer"};
constexpr std::string_view CONDUCTOR_KEYS[] = {"CONDUCTOR"};
constexpr std::string_view LYRICIST_KEYS[] = {"lyricist"};
constexpr std::string_view PUBLISHER_KEYS[] = {"PUBLISHER"};
constexpr std::string_view COPYRIGHT_KEYS[] = {"copyright"};
constexpr std::string_view LANGUAGE_KEYS[] = {"LANGUAGE"};
constexpr std::string_view DISC_KEYS[] = {"DISCNUMBER"};
constexpr std::string_view ISRC_KEYS[] = {"ISRC"};
constexpr std::string_view KEY_KEYS[] = {"key signature"};
constexpr std::string_view BPM_KEYS[] = {"tempo"};
constexpr std::string_view GROUPING_KEYS[] = {"GROUPING"};
constexpr std::string_view SUBTITLE_KEYS[] = {"SUBTITLE"};
constexpr std::string_view CATALOG_KEYS[] = {"CATALOGNUMBER"};
constexpr std::string_view BARCODE_KEYS[] = {"BARCODE"};

// A flat copy of the key arrays above, kept by hand. A key added to a row must be added here too,
// and CAF_RESERVED_NAME_COUNT raised, or check_caf_custom_name will not treat it as reserved.
constexpr std::string_view RESERVED_NAMES[CAF_RESERVED_NAME_COUNT] = {
    "title",         "artist",      "album",         "year",      "date",      "track number",
    "track",         "tracknumber", "genre",         "comments",  "comment",   "ALBUMARTIST",
    "composer",      "CONDUCTOR",   "lyricist",      "PUBLISHER", "copyright", "LANGUAGE",
    "DISCNUMBER",    "ISRC",        "key signature", "tempo",     "GROUPING",  "SUBTITLE",
    "CATALOGNUMBER", "BARCODE"};

// The leading space is part of the match: "Recording date" ends with it, "Birthdate" does not.
constexpr std::string_view DATE_SUFFIX = " date";

// The MIDI chunk carries its own key and tempo, which players prefer.
bool midi_overrides(const CafFieldRow& field) { return field.name == "key" || field.name == "bpm"; }

// Decodes whole code points instead of testing bytes, so an uppercase letter outside ASCII counts
// as well. The empty text has none.
bool has_uppercase(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (platform::is_uppercase(platform::next_code_point(text, pos))) return true;
  return false;
}

// Because the two keys are equal at that point, testing the entry's key for UTF-8 also covers the
// key passed in.
bool key_matches(const CafInfoEntry& entry, std::string_view key) {
  return entry.key == key && platform::is_valid_utf8(entry.key);
}

}  // namespace

// The flag decides what a comma means: "Rock,Pop" under "genre" is two values, while "Loud, live"
// under "comments" stays one.
const std::array<CafFieldRow, CAF_FIELD_COUNT> CAF_FIELD_TABLE = {{
    {"title", TITLE_KEYS, true},
    {"artist", ARTIST_KEYS, true},
    {"album", ALBUM_KEYS, true},
    {"year", YEAR_KEYS, false},
    {"track", TRACK_KEYS, false},
    {"genre", GENRE_KEYS, true},
    {"comment", COMMENT_KEYS, false},
    {"albumArtist", ALBUM_ARTIST_KEYS, true},
    {"composer", COMPOSER_KEYS, true},
    {"conductor", CONDUCTOR_KEYS, true},
    {"lyricist", LYRICIST_KEYS, true},
    {"publisher", PUBLISHER_KEYS, true},
    {"copyright", COPYRIGHT_KEYS, false},
    {"language", LANGUAGE_KEYS, true},
    {"disc", DISC_KEYS, false},
    {"isrc", ISRC_KEYS, false},
    {"key", KEY_KEYS, false},
    {"bpm", BPM_KEYS, false},
    {"grouping", GROUPING_KEYS, true},
    {"subtitle", SUBTITLE_KEYS, true},
    {"catalog", CATALOG_KEYS, false},
    {"barcode", BARCODE_KEYS, false},
}};

// The result points into the static table, so it stays valid for the whole run.
const CafFieldRow* find_caf_field(std::string_view field) {
  for (const CafFieldRow& row : CAF_FIELD_TABLE)
    if (row.name == field) return &row;
  return nullptr;
}

std::span<const std::string_view> map_caf_info_keys(std::string_view field) {
  const CafFieldRow* row = find_caf_field(field);
  return row != nullptr ? row->keys : std::span<const std::string_view>{};
}

std::span<const std::string_view> collect_caf_reserved_names() { return RESERVED_NAMES; }

bool is_caf_reserved_name(std::string_view key) {
  return std::find(std::begin(RESERVED_NAMES), std::end(RESERVED_NAMES), key) !=
         std::end(RESERVED_NAMES);
}

Result<std::string> decode_caf_text(std::string_view bytes) {
  if (!platform::is_valid_utf8(bytes)) return platform::fail(MSG_CAF_INVALID_UTF8);
  return std::string(bytes);
}

// The pointers refer to the caller's entries and go stale once that list is changed, for example
// by set_caf_info_entry.
std::vector<const CafInfoEntry*> caf_field_entries(std::span<const CafInfoEntry> entries,
                                                   const CafFieldRow& field) {
  std::vector<const CafInfoEntry*> out;
  for (const CafInfoEntry& entry : entries)
    for (std::string_view key : field.keys)
      if (key_matches(entry, key)) {
        out.push_back(&entry);
        // An entry is counted once at most, so the size of the result is the number of stored
        // pairs. One "year" and one "date" entry give two.
        break;
      }
  return out;
}

std::vector<std::string> split_caf_value(std::string_view text, bool multi) {
  std::vector<std::string> out;
  // Without this a multi-valued field with empty text would come back as one empty value instead
  // of none.
  if (text.empty()) return out;
  if (!multi) {
    out.emplace_back(text);
    return out;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(CAF_VALUE_SEPARATOR, start);
    if (comma == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, comma - start));
    // After a trailing comma, start equals the text's size, where find and substr are still
    // defined. "Rock," therefore gives "Rock" and an empty piece, and "a,,b" gives three pieces.
    start = comma + 1;
  }
}

// A comma inside a value is refused because reading the text back would yield more values than
// were joined. A single empty value joins to the empty text, which reads back as no values.
Result<std::string> join_caf_list(std::span<const std::string> values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i].find(CAF_VALUE_SEPARATOR) != std::string::npos)
      return platform::fail(MSG_CAF_LIST_COMMA);
    if (i > 0) out += CAF_VALUE_SEPARATOR;
    out += values[i];
  }
  return out;
}

// The shared rule takes JSON, so the values are wrapped in an array first.
Result<void> check_caf_value_list(std::span<const std::string> values) {
  // One value past the bound is enough for the count message.
  const std::size_t kept = std::min(values.size(), tags::MAX_LIST_VALUES + 1);
  platform::Json::Array array;
  array.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) array.emplace_back(values[i]);
  KESU_RETURN_IF_ERROR(tags::check_value_list(platform::Json(std::move(array))));
  return {};
}

Result<std::vector<std::string>> read_caf_field_values(const CafLayout& layout,
                                                       const CafFieldRow& field) {
  const std::vector<const CafInfoEntry*> found = caf_field_entries(layout.entries, field);
  // Counts pairs, not distinct keys, so the same key stored twice conflicts just as two aliases
  // do.
  if (found.size() >= 2) return platform::fail(MSG_CAF_CONFLICTING_ALIASES);
  // Tested before the empty case, so with a MIDI chunk these two fields are read only even when no
  // entry exists.
  if (midi_overrides(field) && layout.midi_present) return platform::fail(MSG_CAF_MIDI_OVERRIDES);
  if (found.empty()) return std::vector<std::string>{};
  KESU_ASSIGN_OR_RETURN(const std::string text, decode_caf_text(found.front()->value));
  std::vector<std::string> values = split_caf_value(text, field.multi);
  KESU_RETURN_IF_ERROR(check_caf_value_list(values));
  return values;
}

Result<void> check_caf_custom_name(std::string_view name) {
  KESU_RETURN_IF_ERROR(tags::check_custom_name(name));
  // The reserved list matters for names such as "ISRC", which do have an uppercase character;
  // "title" already fails for lacking one.
  if (name.starts_with('.') || name.ends_with(DATE_SUFFIX) || !has_uppercase(name) ||
      is_caf_reserved_name(name))
    return platform::fail(MSG_CAF_CUSTOM_NAME);
  return {};
}

void set_caf_info_entry(CafLayout& layout, std::string_view key, std::string_view text) {
  std::vector<CafInfoEntry>& entries = layout.entries;
  if (text.empty()) {
    // All pairs under the key go, so no repeated one is left to show up as the field's value.
    std::erase_if(entries, [&](const CafInfoEntry& entry) { return key_matches(entry, key); });
    return;
  }
  // Just this exact key is looked up. Entries under other aliases of the same field are left
  // alone, so the caller has to pick the key that is in use.
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const CafInfoEntry& entry) {
    return key_matches(entry, key);
  });
  if (found != entries.end()) {
    // Replacing in place keeps the order of the pairs; a new key goes to the end.
    found->key = std::string(key);
    found->value = std::string(text);
    return;
  }
  entries.push_back({std::string(key), std::string(text)});
}

}  // namespace kesu::containers
