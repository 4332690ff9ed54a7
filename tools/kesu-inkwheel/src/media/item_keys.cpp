/*
 * Turns the file-type, tag-type and item-key enumerators into their report spellings and holds the
 * one table that ties each logical field to its keys and native names. The name tables are indexed
 * by enumerator value, so enum order and table order must move together. Field lookups scan the
 * field table by exact name, and a found row can then be passed on to pick the key for the
 * deciding tag type.
 */
#include "media/item_keys.hpp"

#include <algorithm>

namespace kesu::media {

namespace {

using K = GenericItemKey;

constexpr std::array<std::string_view, GENERIC_ITEM_KEY_COUNT> GENERIC_ITEM_KEY_NAMES = {
#define KESU_GENERIC_ITEM_KEY_NAME_(name) #name,
    KESU_GENERIC_ITEM_KEYS(KESU_GENERIC_ITEM_KEY_NAME_)
#undef KESU_GENERIC_ITEM_KEY_NAME_
};
// Ties the hand-written count to the enum: a key inserted before the last one fails here, and one
// appended after it gives the array above too many initializers.
static_assert(static_cast<std::size_t>(K::AppleId3v2ContentGroup) + 1 == GENERIC_ITEM_KEY_COUNT);

// Listed in enumerator order; the assert below checks the count only, so a swapped pair would
// still compile.
constexpr std::array<std::string_view, 12> FILE_TYPE_NAMES = {"Aac",    "Aiff",  "Ape", "Flac",
                                                              "Mpeg",   "Mp4",   "Mpc", "Opus",
                                                              "Vorbis", "Speex", "Wav", "WavPack"};
static_assert(static_cast<std::size_t>(FileType::WavPack) + 1 == FILE_TYPE_NAMES.size());

constexpr std::array<std::string_view, 7> TAG_TYPE_NAMES = {
    "Ape", "Id3v1", "Id3v2", "Mp4Ilst", "VorbisComments", "RiffInfo", "AiffText"};
static_assert(static_cast<std::size_t>(TagType::AiffText) + 1 == TAG_TYPE_NAMES.size());

// Builds a row for a field with one key under every tag type and no total, fallback or TXXX
// description. Fields needing any of these are spelled out in full in the table.
constexpr FieldItemKey row(std::string_view field, K key, std::string_view id3v2,
                           std::string_view vorbis) {
  return {field, key, key, std::nullopt, std::nullopt, id3v2, {}, vorbis, {}};
}

}  // namespace

const std::array<FieldItemKey, LOGICAL_FIELD_COUNT> FIELD_ITEM_KEYS = {{
    row("title", K::TrackTitle, "TIT2", "TITLE"),
    row("artist", K::TrackArtist, "TPE1", "ARTIST"),
    row("album", K::AlbumTitle, "TALB", "ALBUM"),
    {"year", K::RecordingDate, K::RecordingDate, std::nullopt, K::Year, "TDRC", {}, "DATE", "YEAR"},
    {"track",
     K::TrackNumber,
     K::TrackNumber,
     K::TrackTotal,
     std::nullopt,
     "TRCK",
     {},
     "TRACKNUMBER",
     "TRACKTOTAL"},
    row("genre", K::Genre, "TCON", "GENRE"),
    row("comment", K::Comment, "COMM", "COMMENT"),
    row("albumArtist", K::AlbumArtist, "TPE2", "ALBUMARTIST"),
    row("composer", K::Composer, "TCOM", "COMPOSER"),
    row("conductor", K::Conductor, "TPE3", "CONDUCTOR"),
    row("lyricist", K::Lyricist, "TEXT", "LYRICIST"),
    row("publisher", K::Publisher, "TPUB", "PUBLISHER"),
    row("copyright", K::CopyrightMessage, "TCOP", "COPYRIGHT"),
    row("language", K::Language, "TLAN", "LANGUAGE"),
    {"disc",
     K::DiscNumber,
     K::DiscNumber,
     K::DiscTotal,
     std::nullopt,
     "TPOS",
     {},
     "DISCNUMBER",
     "DISCTOTAL"},
    row("isrc", K::Isrc, "TSRC", "ISRC"),
    row("key", K::InitialKey, "TKEY", "INITIALKEY"),
    {"bpm", K::IntegerBpm, K::Bpm, std::nullopt, std::nullopt, "TBPM", {}, "BPM", {}},
    row("grouping", K::ContentGroup, "TIT1", "GROUPING"),
    row("subtitle", K::TrackSubtitle, "TIT3", "SUBTITLE"),
    {"catalog",
     K::CatalogNumber,
     K::CatalogNumber,
     std::nullopt,
     std::nullopt,
     "TXXX",
     "CATALOGNUMBER",
     "CATALOGNUMBER",
     {}},
    {"barcode",
     K::Barcode,
     K::Barcode,
     std::nullopt,
     std::nullopt,
     "TXXX",
     "BARCODE",
     "BARCODE",
     {}},
}};

// `key` must be a declared enumerator, as its value is the index and is not range-checked.
std::string_view generic_item_key_name(GenericItemKey key) {
  return GENERIC_ITEM_KEY_NAMES[static_cast<std::size_t>(key)];
}

std::string_view file_type_name(FileType type) {
  return FILE_TYPE_NAMES[static_cast<std::size_t>(type)];
}

std::string_view tag_type_name(TagType type) {
  return TAG_TYPE_NAMES[static_cast<std::size_t>(type)];
}

// The match is case-sensitive, so "albumArtist" is found and "albumartist" gives nullptr. The
// pointer refers to the static table and stays valid.
const FieldItemKey* find_field_item_key(std::string_view field) {
  const auto it = std::ranges::find(FIELD_ITEM_KEYS, field, &FieldItemKey::field);
  return it == FIELD_ITEM_KEYS.end() ? nullptr : &*it;
}

GenericItemKey field_item_key(const FieldItemKey& row, TagType deciding) {
  return deciding == TagType::VorbisComments ? row.vorbis_key : row.key;
}

bool is_multi_value_field(std::string_view field) {
  return std::ranges::find(MULTI_VALUE_FIELDS, field) != MULTI_VALUE_FIELDS.end();
}

}  // namespace kesu::media
