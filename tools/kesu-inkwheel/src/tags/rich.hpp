// The rich ID3 model: the logical fields of an ID3v2.3 or ID3v2.4 tag (the ID3
// field table), which of them may take several values, and the TagInspection
// report of everything a tag holds and what of it can be edited (fields,
// multiple values, custom TXXX items, pictures, raw frames, lyrics, chapters,
// writability, warnings). The inspection never fails: a frame that cannot be
// shown or edited stays listed, read-only where it belongs, and the reason
// becomes a warning line.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "tags/id3v2.hpp"
#include "json.hpp"
#include "tags/rich_values.hpp"

namespace kesu::tags {

// The TXXX descriptions that carry the catalog and barcode fields; custom
// items may not use them (compared without regard to ASCII case).
inline constexpr std::string_view CATALOG_DESCRIPTION = "CATALOGNUMBER";
inline constexpr std::string_view BARCODE_DESCRIPTION = "BARCODE";

// The 22 logical fields in report order: 7 core rows, then 15 others. The
// second column is a frame ID, or for catalog and barcode a TXXX description;
// frame_matches_field decides which frames carry a row (TYER also carries
// year).
inline constexpr std::array<FieldRow, 22> ID3_FIELD_TABLE = {{
    {"title", "TIT2"},
    {"artist", "TPE1"},
    {"album", "TALB"},
    {"year", "TDRC"},
    {"track", "TRCK"},
    {"genre", "TCON"},
    {"comment", "COMM"},
    {"albumArtist", "TPE2"},
    {"composer", "TCOM"},
    {"conductor", "TPE3"},
    {"lyricist", "TEXT"},
    {"publisher", "TPUB"},
    {"copyright", "TCOP"},
    {"language", "TLAN"},
    {"disc", "TPOS"},
    {"isrc", "TSRC"},
    {"key", "TKEY"},
    {"bpm", "TBPM"},
    {"grouping", "TIT1"},
    {"subtitle", "TIT3"},
    {"catalog", CATALOG_DESCRIPTION},
    {"barcode", BARCODE_DESCRIPTION},
}};

// The fields that may take several values in an ID3v2.4 tag, in the order of
// `multiWritableFields`.
inline constexpr std::array<std::string_view, 12> MULTI_VALUE_CANDIDATES = {
    "title",     "artist",   "album",     "genre",    "albumArtist", "composer",
    "conductor", "lyricist", "publisher", "language", "grouping",    "subtitle",
};

// Report bounds: raw and custom records, warning lines, and the characters
// (Unicode scalar values) of a custom record's joined `value`.
inline constexpr std::size_t MAX_RAW_RECORDS = 512;
inline constexpr std::size_t MAX_CUSTOM_RECORDS = 512;
inline constexpr std::size_t MAX_INSPECTION_WARNINGS = 128;
inline constexpr std::size_t MAX_CUSTOM_VALUE_CHARS = 1024;

// The members of a TagInspection, in their order.
inline constexpr std::array<std::string_view, 25> TAG_INSPECTION_KEYS = {
    "chaptersVersion",
    "chapters",
    "chaptersWritable",
    "chaptersLimited",
    "chapterRecordCount",
    "chapterWarning",
    "lyricsVersion",
    "lyrics",
    "lyricsWritable",
    "lyricsLimited",
    "lyricsRecordCount",
    "customNameStyle",
    "reservedCustomNames",
    "multiWritableFields",
    "customWritable",
    "customMultiple",
    "ok",
    "audioOffset",
    "fields",
    "artwork",
    "multiple",
    "raw",
    "custom",
    "warnings",
    "writableFields",
};

// The report of one tag: a JSON object with the 25 members of
// TAG_INSPECTION_KEYS in that order. `fields` maps every logical name to its
// first value (uncut) or ""; `multiple` every logical name to its values (the
// first 64, each cut to 4096 characters); `artwork` holds one PictureRecord per
// APIC frame, or for an unreadable one the placeholder {sourceIndex, readOnly
// true, mime "", type 0, description "Unsupported picture frame", data ""};
// `raw` the first 512 RawFrameRecords; `custom` the first 512
// CustomItemRecords; `warnings` the first 128 lines.
using TagInspection = platform::Json;

// One frame as listed in `raw`: {key (frame ID), bytes (payload size, header
// not counted), flags (the two flag bytes as numbers)}.
using RawFrameRecord = platform::Json;

// One unflagged readable TXXX frame as listed in `custom`: {key (the
// description, untrimmed), value (the values joined by U+0000, cut to 1024
// characters), values (the first 64, each cut to 4096 characters), readOnly}.
using CustomItemRecord = platform::Json;

// The table row of logical field `name`, or nullptr.
const FieldRow* find_id3_field(std::string_view name);

// Whether `name` is one of MULTI_VALUE_CANDIDATES.
bool is_multi_value_candidate(std::string_view name);

// Whether `name` spells CATALOGNUMBER or BARCODE, ASCII letters compared
// without regard to case.
bool is_reserved_custom_name(std::string_view name);

// Whether every TXXX frame of `tag` is unflagged and readable by
// parse_txxx_frame (true for a tag without TXXX frames): what custom edits
// need.
bool custom_frames_writable(const Id3Tag& tag);

// The report of `tag` (an empty Id3Tag reports version 4 and audioOffset 0).
// Calls inspect_chapters and inspect_lyrics on the same tag. Never fails.
TagInspection inspect_id3_tag(const Id3Tag& tag);

// Whether logical field `name` may take several values: the tag is version 4,
// check_value_list accepts multiple[name] (`multiple` as the inspection builds
// it before its display cuts; an absent member is refused), and no frame that
// carries the field (by frame_matches_field with its table row) is flagged. A
// name outside the field table gives false.
bool is_multi_value_writable(const Id3Tag& tag, const platform::Json& multiple,
                             std::string_view name);

}  // namespace kesu::tags
