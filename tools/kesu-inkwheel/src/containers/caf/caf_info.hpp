// The keys and values of the CAF Information chunk: how the 22 logical fields
// map onto keys, the fields' current values and when they are read only, the
// comma lists of multi-valued fields, the custom-name rule, and the one way
// the editor changes the entry list. The editor and the report interpret
// entries only through these, so they agree on what is writable.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "containers/caf/caf_layout.hpp"
#include "result.hpp"

namespace kesu::containers {

// One row of CAF_FIELD_TABLE: the logical field, its keys (the first is
// written when the field has no entry yet; the others are aliases it also
// reads) and whether several values share one entry, comma-separated.
struct CafFieldRow {
  std::string_view name;
  std::span<const std::string_view> keys;
  bool multi = false;
};

inline constexpr std::size_t CAF_FIELD_COUNT = 22;
inline constexpr std::size_t CAF_RESERVED_NAME_COUNT = 26;

// The 22 fields in the order of the report and of applying edits.
extern const std::array<CafFieldRow, CAF_FIELD_COUNT> CAF_FIELD_TABLE;

inline constexpr char CAF_VALUE_SEPARATOR = ',';

inline constexpr char MSG_CAF_INVALID_UTF8[] = "Invalid CAF UTF-8 retained read only";
inline constexpr char MSG_CAF_LIST_COMMA[] =
    "CAF list values cannot contain commas; commas separate native values";
inline constexpr char MSG_CAF_CONFLICTING_ALIASES[] = "Conflicting CAF aliases are read only";
inline constexpr char MSG_CAF_MIDI_OVERRIDES[] = "MIDI overrides CAF key/tempo text";
inline constexpr char MSG_CAF_CUSTOM_NAME[] =
    "CAF custom names need an uppercase character; reserved/private/date names are protected";

// The row of a field name, or nullptr for a name outside the table.
const CafFieldRow* find_caf_field(std::string_view field);

// The ordered keys of a field of the table (empty for any other name).
std::span<const std::string_view> map_caf_info_keys(std::string_view field);

// The 26 keys of the table, row by row and within a row in key order.
std::span<const std::string_view> collect_caf_reserved_names();

// Whether `key` is one of the 26 reserved names (exact text).
bool is_caf_reserved_name(std::string_view key);

// The bytes as text when they are UTF-8. Message: MSG_CAF_INVALID_UTF8.
Result<std::string> decode_caf_text(std::string_view bytes);

// The entries whose key is UTF-8 and equals one of the field's keys, in file
// order.
std::vector<const CafInfoEntry*> caf_field_entries(std::span<const CafInfoEntry> entries,
                                                   const CafFieldRow& field);

// The values of a stored text: none for the empty text; the whole text for a
// single-valued field; for a multi-valued one every comma-separated piece,
// empty pieces kept, nothing trimmed.
std::vector<std::string> split_caf_value(std::string_view text, bool multi);

// Joins values with "," (no list gives the empty text). Message:
// MSG_CAF_LIST_COMMA when a value holds a comma.
Result<std::string> join_caf_list(std::span<const std::string> values);

// The message check_value_list gives for `values` as a JSON array, or success.
// Lists past 64 values fail without being copied.
Result<void> check_caf_value_list(std::span<const std::string> values);

// The field's current values; a failure is the reason it is read only:
// MSG_CAF_CONFLICTING_ALIASES (two or more entries), MSG_CAF_MIDI_OVERRIDES
// (key and bpm with a MIDI chunk), MSG_CAF_INVALID_UTF8, or the message of
// check_value_list on the split value.
Result<std::vector<std::string>> read_caf_field_values(const CafLayout& layout,
                                                       const CafFieldRow& field);

// Accepts a custom item name: the shared rule first (its message unchanged),
// then MSG_CAF_CUSTOM_NAME for a leading ".", a " date" ending, no uppercase
// character (A-Z or the Unicode Uppercase property) or a reserved name.
Result<void> check_caf_custom_name(std::string_view name);

// The empty text removes every entry under `key`; otherwise the first entry
// under `key` takes the text in place, or a new entry is appended. Keys that
// are not UTF-8 never match.
void set_caf_info_entry(CafLayout& layout, std::string_view key, std::string_view text);

}  // namespace kesu::containers
