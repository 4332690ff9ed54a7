// The vocabulary between logical fields and ASF attributes, and the read-side
// primitives the ASF report and editor share: which attribute carries which
// field, the Content Description slot names, reserved names, name equality by
// full Unicode lower case, the text of one stored value, the walks that
// collect attributes (slots included) and the checked value list of one name.
// Nothing here touches a stream or changes a model; returned lists are copies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "containers/asf/asf_layout.hpp"
#include "result.hpp"

namespace kesu::containers {

// One logical field: its name, the attribute that carries it, whether stored
// WORD, DWORD and QWORD values count as its text, whether it may carry
// several values when writable.
struct AsfFieldRow {
  std::string_view field;
  std::string_view attribute;
  bool numeric;
  bool multi_writable;
};

// The 22 logical fields in the order of every walk over them.
inline constexpr std::array<AsfFieldRow, 22> ASF_FIELD_TABLE = {{
    {"title", "Title", false, true},
    {"artist", "Author", false, true},
    {"album", "WM/AlbumTitle", false, true},
    {"year", "WM/Year", true, false},
    {"track", "WM/TrackNumber", true, false},
    {"genre", "WM/Genre", false, true},
    {"comment", "Description", false, false},
    {"albumArtist", "WM/AlbumArtist", false, true},
    {"composer", "WM/Composer", false, true},
    {"conductor", "WM/Conductor", false, true},
    {"lyricist", "WM/Writer", false, true},
    {"publisher", "WM/Publisher", false, true},
    {"copyright", "Copyright", false, false},
    {"language", "WM/Language", false, true},
    {"disc", "WM/PartOfSet", true, false},
    {"isrc", "WM/ISRC", false, false},
    {"key", "WM/InitialKey", false, false},
    {"bpm", "WM/BeatsPerMinute", true, false},
    {"grouping", "WM/ContentGroupDescription", false, true},
    {"subtitle", "WM/SubTitle", false, true},
    {"catalog", "WM/CatalogNo", false, false},
    {"barcode", "WM/Barcode", false, false},
}};

// The names of the Content Description slots, in slot order. "Rating" is an
// ordinary custom name.
inline constexpr std::array<std::string_view, ASF_CONTENT_SLOTS> CONTENT_DESCRIPTION_NAMES = {
    "Title", "Author", "Copyright", "Description", "Rating"};

inline constexpr std::string_view ASF_PICTURE_NAME = "WM/Picture";

// The 24 names that are never custom names: the field table's attribute
// names in row order, then "WM/Picture" and "WM/Track".
inline constexpr std::array<std::string_view, 24> ASF_RESERVED_NAMES = [] {
  std::array<std::string_view, 24> names{};
  for (std::size_t i = 0; i < ASF_FIELD_TABLE.size(); ++i) names[i] = ASF_FIELD_TABLE[i].attribute;
  names[22] = ASF_PICTURE_NAME;
  names[23] = "WM/Track";
  return names;
}();

// The error text of a value that has no text.
inline constexpr char MSG_ASF_NON_TEXT[] = "Non-text/invalid typed ASF value";
// Why the values of a name cannot be read as a checked list.
inline constexpr char MSG_ASF_SCOPED[] = "Scoped/non-text native ASF values are read only";

// Whether the names are equal after the full Unicode lower-case mapping of
// each (valid UTF-8); nothing else is trimmed or normalised.
bool asf_names_equal(std::string_view a, std::string_view b);

// Whether `name` equals one of ASF_RESERVED_NAMES by asf_names_equal.
bool is_reserved_asf_name(std::string_view name);

// The text of a stored value: a Unicode string decoded (one trailing zero unit
// dropped); a BOOL of 4 bytes in the Extended Content Description or 2 bytes
// elsewhere as "1" or "0"; a DWORD (4 bytes), QWORD (8) or WORD (2) as
// unsigned decimal. Messages: MSG_ASF_NON_TEXT (wrong length, byte array,
// GUID or other type), those of decode_asf_utf16.
Result<std::string> asf_value_text(const AsfAttribute& attribute);

// Every attribute in walk order: each Content Description's non-empty slots
// (a terminator alone counts) as attributes of storage ContentDescriptionSlot,
// each list's attributes in stored order, Header Extension children where
// they stand, at any depth.
std::vector<AsfAttribute> collect_asf_attributes(const std::vector<AsfObject>& objects);

// The attributes of collect_asf_attributes whose name equals `name`; a slot
// keeps its name as spelled in CONTENT_DESCRIPTION_NAMES.
std::vector<AsfAttribute> find_asf_attributes(const std::vector<AsfObject>& objects,
                                              std::string_view name);

// The reading order of storages: slot 0, Extended Content Description 1,
// Metadata 2, Metadata Library (and anything else) 3.
unsigned asf_storage_rank(AsfStorage storage);

// Stable sort by asf_storage_rank: equal ranks keep their walk order.
void order_asf_attributes(std::vector<AsfAttribute>& attributes);

// The non-empty texts of `name` in storage-rank order, checked as a value list.
// Every attribute must be unscoped and a Unicode string, or with `numeric` a
// WORD, DWORD or QWORD, whose text can be read; a name without attributes
// gives the empty list. Messages: MSG_ASF_SCOPED, "At most 64 values are
// supported", "Each value must contain 1–4096 characters and no NUL".
Result<std::vector<std::string>> read_asf_value_list(const std::vector<AsfObject>& objects,
                                                     std::string_view name, bool numeric);

}  // namespace kesu::containers
