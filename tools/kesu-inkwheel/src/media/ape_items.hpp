// The APEv2 item model: items and tags, the key tables that tie logical
// fields, picture types and reserved names to item keys, and the rules for
// making, finding, removing and inserting items. Every comparison of keys
// ignores ASCII letter case (A-Z equal a-z); other bytes must be equal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "text.hpp"

namespace kesu::containers {

using platform::Bytes;
using platform::ByteSpan;
using platform::Result;

// The value kinds of APEv2 item flags bits 1-2.
enum class ApeValueKind : std::uint8_t { kText = 0, kBinary = 1, kLocator = 2 };

// An item value: UTF-8 text, bytes, or UTF-8 text naming an external
// resource. Readers check the UTF-8 of text and locator values.
struct ApeValue {
  ApeValueKind kind = ApeValueKind::kText;
  Bytes bytes;

  static ApeValue text(std::string_view text);
  static ApeValue locator(std::string_view text);
  static ApeValue binary(Bytes bytes);

  // The bytes viewed as text, whatever the kind.
  std::string_view as_text() const { return platform::as_text(bytes); }
  bool is_text() const { return kind == ApeValueKind::kText; }
  bool is_binary() const { return kind == ApeValueKind::kBinary; }

  friend bool operator==(const ApeValue&, const ApeValue&) = default;
};

// One item: a key of 2 to 255 bytes in U+0020-U+007E (as new_ape_item makes
// it), its value, and its read-only flag (item flags bit 0).
struct ApeItem {
  std::string key;
  ApeValue value;
  bool read_only = false;

  friend bool operator==(const ApeItem&, const ApeItem&) = default;
};

// A tag: its items in stored order (the order of reports and of writing) and
// its own read-only flag (header and footer flags bit 0). A file without a tag
// reads as the empty tag, not read-only.
struct ApeTag {
  std::vector<ApeItem> items;
  bool read_only = false;

  friend bool operator==(const ApeTag&, const ApeTag&) = default;
};

// One logical field: its name, the key of its item, whether it takes several
// values.
struct ApeFieldRow {
  std::string_view name;
  std::string_view key;
  bool multi_value;
};

// The 22 logical fields in report and edit order. "language" is spelled in
// lower case, unlike its neighbours; new items take exactly these spellings.
inline constexpr std::array<ApeFieldRow, 22> APE_FIELD_TABLE = {{
    {"title", "Title", true},
    {"artist", "Artist", true},
    {"album", "Album", true},
    {"year", "Year", false},
    {"track", "Track", false},
    {"genre", "Genre", true},
    {"comment", "Comment", false},
    {"albumArtist", "Album Artist", true},
    {"composer", "Composer", true},
    {"conductor", "Conductor", true},
    {"lyricist", "Lyricist", true},
    {"publisher", "Publisher", true},
    {"copyright", "Copyright", false},
    {"language", "language", true},
    {"disc", "Disc", false},
    {"isrc", "ISRC", false},
    {"key", "INITIALKEY", false},
    {"bpm", "BPM", false},
    {"grouping", "Grouping", true},
    {"subtitle", "Subtitle", true},
    {"catalog", "CatalogNumber", false},
    {"barcode", "Barcode", false},
}};

// The picture keys, indexed by picture type 0 to 20 (the ID3v2 APIC types).
inline constexpr std::array<std::string_view, 21> APE_COVER_ART_KEYS = {
    "Cover Art (Other)",
    "Cover Art (Png Icon)",
    "Cover Art (Icon)",
    "Cover Art (Front)",
    "Cover Art (Back)",
    "Cover Art (Leaflet)",
    "Cover Art (Media)",
    "Cover Art (Lead Artist)",
    "Cover Art (Artist)",
    "Cover Art (Conductor)",
    "Cover Art (Band)",
    "Cover Art (Composer)",
    "Cover Art (Lyricist)",
    "Cover Art (Recording Location)",
    "Cover Art (During Recording)",
    "Cover Art (During Performance)",
    "Cover Art (Video Capture)",
    "Cover Art (Fish)",
    "Cover Art (Illustration)",
    "Cover Art (Band Logotype)",
    "Cover Art (Publisher Logotype)",
};

// The keys of dedicated items, duplicates kept as reported ("Disc", "Track"
// and "Year" twice).
inline constexpr std::array<std::string_view, 68> APE_KNOWN_KEYS = {
    "Album",
    "DiscSubtitle",
    "Grouping",
    "Title",
    "Subtitle",
    "ALBUMSORT",
    "ALBUMARTISTSORT",
    "TITLESORT",
    "ARTISTSORT",
    "Album Artist",
    "ALBUMARTISTS",
    "Artist",
    "Artists",
    "Arranger",
    "Writer",
    "Composer",
    "Conductor",
    "Director",
    "Engineer",
    "Lyricist",
    "DjMixer",
    "Mixer",
    "Performer",
    "Producer",
    "Label",
    "MixArtist",
    "Disc",
    "Disc",
    "Track",
    "Track",
    "Year",
    "Year",
    "RELEASEDATE",
    "ORIGINALYEAR",
    "ISRC",
    "Barcode",
    "ACOUSTID_ID",
    "ACOUSTID_FINGERPRINT",
    "CatalogNumber",
    "WORKTITLE",
    "MOVEMENTNAME",
    "MOVEMENT",
    "MOVEMENTTOTAL",
    "RELEASECOUNTRY",
    "MUSICBRAINZ_TRACKID",
    "MUSICBRAINZ_RELEASETRACKID",
    "MUSICBRAINZ_ALBUMID",
    "MUSICBRAINZ_RELEASEGROUPID",
    "MUSICBRAINZ_ARTISTID",
    "MUSICBRAINZ_ALBUMARTISTID",
    "MUSICBRAINZ_WORKID",
    "MUSICBRAINZ_ALBUMTYPE",
    "Compilation",
    "Media",
    "EncodedBy",
    "REPLAYGAIN_ALBUM_GAIN",
    "REPLAYGAIN_ALBUM_PEAK",
    "REPLAYGAIN_TRACK_GAIN",
    "REPLAYGAIN_TRACK_PEAK",
    "Genre",
    "Color",
    "Mood",
    "Copyright",
    "Comment",
    "language",
    "Script",
    "Lyrics",
    "UnsyncedLyrics",
};

// Reserved spellings that the reported list leaves out.
inline constexpr std::array<std::string_view, 2> APE_UNLISTED_RESERVED_KEYS = {"ALBUMARTIST",
                                                                               "ALBUM ARTISTS"};

// Keys APEv2 does not allow for items, as reported.
inline constexpr std::array<std::string_view, 4> APE_FORBIDDEN_KEYS = {"ID3", "TAG", "OGGS", "MP+"};

// Key bounds in bytes.
inline constexpr std::size_t MIN_APE_KEY_BYTES = 2;
inline constexpr std::size_t MAX_APE_KEY_BYTES = 255;

// Whether two keys are equal ignoring ASCII letter case; keys of different
// lengths never match.
bool ape_keys_match(std::string_view a, std::string_view b);

// The item key of logical field `field`; the empty view for a name outside
// APE_FIELD_TABLE.
std::string_view map_ape_field_key(std::string_view field);

// The picture type (0 to 20) whose key in APE_COVER_ART_KEYS matches `key`.
std::optional<std::uint8_t> cover_art_type(std::string_view key);

// Whether `key` may not name a custom item: it matches a known key, one of the
// two unlisted spellings, a field key, a picture key or a forbidden key. The
// empty key and over-long keys are simply not reserved.
bool is_ape_reserved_key(std::string_view key);

// The names reported as reserved: APE_KNOWN_KEYS, the field keys in table
// order, APE_COVER_ART_KEYS, APE_FORBIDDEN_KEYS; 115 entries, duplicates kept.
const std::vector<std::string_view>& collect_ape_reserved_names();

// An item, not read-only, with `value` as given. Messages, in the order
// checked: "key '<key>' is illegal" (ID3, TAG, MP+ or OggS in any letter
// case), "item key has an invalid length (< 2 || > 255)", "item key contains
// invalid characters" (a byte outside 0x20-0x7E).
Result<ApeItem> new_ape_item(std::string_view key, ApeValue value);

// The first item whose key matches `key`, or nullptr.
const ApeItem* find_ape_item(const ApeTag& tag, std::string_view key);

// Removes every item whose key matches `key`; the others keep their order.
void remove_ape_items(ApeTag& tag, std::string_view key);

// Removes every item whose key matches the new item's, then appends it: an
// edited item moves behind all unedited ones.
void insert_ape_item(ApeTag& tag, ApeItem item);

// The value list of a text or locator item: its text split at every 0x00, empty
// pieces kept (the empty text gives one empty value). Nothing for a binary
// item.
std::optional<std::vector<std::string>> ape_item_values(const ApeItem& item);

// The first `n` values of ape_item_values, without splitting the rest.
std::vector<std::string> first_ape_item_values(const ApeItem& item, std::size_t n);

// The number of values in ape_item_values (0 for a binary item).
std::size_t count_ape_item_values(const ApeItem& item);

// A value list as stored: the values joined by one 0x00 byte between
// neighbours; the empty list gives the empty text.
std::string join_ape_values(std::span<const std::string> values);

}  // namespace kesu::containers
