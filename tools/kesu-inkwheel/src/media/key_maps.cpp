/*
 * Translates between generic item keys and the native names of ID3v2, Vorbis comments, RIFF INFO
 * and AIFF text chunks. Writing goes from a key to its row in one shared table and takes the
 * column of the tag type. Reading an ID3v2, RIFF or AIFF name searches that same column and then a
 * short list of read-only aliases, with exact comparison. Vorbis names are read through a
 * separate, wider table that ignores ASCII case. Lookup indexes are built on first use and hold
 * only views or positions into the constant tables, so they never need refreshing.
 */
#include "media/key_maps.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <vector>

namespace kesu::media {

namespace {

using K = GenericItemKey;

// One generic key and the native name each map writes for it (empty: none).
struct KeyNames {
  // Rows are filled by position and the four names share one type, so reordering these members
  // would swap the formats' names without a compile error.
  K key;
  std::string_view id3v2;  // frame ID, or "TXXX:" and the description
  // Used for writing only; a name added here is read back only if VORBIS_RESOLVED lists it too.
  std::string_view vorbis;
  std::string_view riff_info;
  // Chunk IDs are four characters including spaces, so the trailing space of "(c) " is part of the
  // name.
  std::string_view aiff_text;
};

// Every key that some map names, in item-key order.
constexpr KeyNames KEY_NAMES[] = {
    {K::AlbumTitle, "TALB", "ALBUM", "IPRD", ""},
    {K::SetSubtitle, "TSST", "DISCSUBTITLE", "", ""},
    {K::ContentGroup, "TIT1", "GROUPING", "", ""},
    {K::TrackTitle, "TIT2", "TITLE", "INAM", "NAME"},
    {K::TrackSubtitle, "TIT3", "SUBTITLE", "", ""},
    {K::OriginalAlbumTitle, "TOAL", "", "", ""},
    {K::OriginalArtist, "TOPE", "", "", ""},
    {K::OriginalLyricist, "TOLY", "", "", ""},
    {K::AlbumTitleSortOrder, "TSOA", "ALBUMSORT", "", ""},
    {K::AlbumArtistSortOrder, "TSO2", "ALBUMARTISTSORT", "", ""},
    {K::TrackTitleSortOrder, "TSOT", "TITLESORT", "", ""},
    {K::TrackArtistSortOrder, "TSOP", "ARTISTSORT", "", ""},
    {K::ComposerSortOrder, "TSOC", "", "", ""},
    {K::AlbumArtist, "TPE2", "ALBUMARTIST", "", ""},
    {K::AlbumArtists, "", "ALBUMARTISTS", "", ""},
    {K::TrackArtist, "TPE1", "ARTIST", "IART", "AUTH"},
    {K::TrackArtists, "TXXX:ARTISTS", "ARTISTS", "", ""},
    {K::Arranger, "", "ARRANGER", "", ""},
    {K::Writer, "", "AUTHOR", "IWRI", ""},
    {K::Composer, "TCOM", "COMPOSER", "IMUS", ""},
    {K::Conductor, "TPE3", "CONDUCTOR", "", ""},
    {K::Director, "", "DIRECTOR", "", ""},
    {K::Engineer, "", "ENGINEER", "IENG", ""},
    {K::Lyricist, "TEXT", "LYRICIST", "", ""},
    {K::MixDj, "", "DJMIXER", "", ""},
    {K::MixEngineer, "", "MIXER", "", ""},
    {K::Performer, "", "PERFORMER", "", ""},
    {K::Producer, "", "PRODUCER", "", ""},
    {K::Publisher, "TPUB", "PUBLISHER", "", ""},
    {K::Label, "", "LABEL", "", ""},
    {K::InternetRadioStationName, "TRSN", "", "", ""},
    {K::InternetRadioStationOwner, "TRSO", "", "", ""},
    {K::Remixer, "TPE4", "REMIXER", "", ""},
    {K::DiscNumber, "TPOS", "DISCNUMBER", "", ""},
    {K::DiscTotal, "TPOS", "DISCTOTAL", "", ""},
    {K::TrackNumber, "TRCK", "TRACKNUMBER", "ITRK", ""},
    {K::TrackTotal, "TRCK", "TRACKTOTAL", "", ""},
    {K::Popularimeter, "POPM", "RATING", "", ""},
    {K::RecordingDate, "TDRC", "DATE", "ICRD", ""},
    {K::Year, "TYER", "YEAR", "", ""},
    {K::ReleaseDate, "TDRL", "RELEASEDATE", "", ""},
    {K::OriginalReleaseDate, "TDOR", "ORIGINALDATE", "", ""},
    {K::Isrc, "TSRC", "ISRC", "", ""},
    {K::Barcode, "TXXX:BARCODE", "BARCODE", "", ""},
    {K::AcoustId, "TXXX:Acoustid Id", "ACOUSTID_ID", "", ""},
    {K::AcoustIdFingerprint, "TXXX:Acoustid Fingerprint", "ACOUSTID_FINGERPRINT", "", ""},
    {K::CatalogNumber, "TXXX:CATALOGNUMBER", "CATALOGNUMBER", "", ""},
    {K::Work, "", "WORK", "", ""},
    {K::Movement, "MVNM", "MOVEMENTNAME", "", ""},
    {K::MovementNumber, "MVIN", "MOVEMENT", "", ""},
    {K::MovementTotal, "", "MOVEMENTTOTAL", "", ""},
    {K::ReleaseCountry, "TXXX:MusicBrainz Album Release Country", "RELEASECOUNTRY", "", ""},
    {K::MusicBrainzRecordingId, "", "MUSICBRAINZ_TRACKID", "", ""},
    {K::MusicBrainzTrackId, "TXXX:MusicBrainz Release Track Id", "MUSICBRAINZ_RELEASETRACKID", "",
     ""},
    {K::MusicBrainzReleaseId, "TXXX:MusicBrainz Album Id", "MUSICBRAINZ_ALBUMID", "", ""},
    {K::MusicBrainzReleaseGroupId, "TXXX:MusicBrainz Release Group Id",
     "MUSICBRAINZ_RELEASEGROUPID", "", ""},
    {K::MusicBrainzArtistId, "TXXX:MusicBrainz Artist Id", "MUSICBRAINZ_ARTISTID", "", ""},
    {K::MusicBrainzReleaseArtistId, "TXXX:MusicBrainz Album Artist Id", "MUSICBRAINZ_ALBUMARTISTID",
     "", ""},
    {K::MusicBrainzWorkId, "TXXX:MusicBrainz Work Id", "MUSICBRAINZ_WORKID", "", ""},
    {K::MusicBrainzReleaseType, "TXXX:MusicBrainz Album Type", "RELEASETYPE", "", ""},
    {K::FlagCompilation, "TCMP", "COMPILATION", "", ""},
    {K::FlagPodcast, "PCST", "", "", ""},
    {K::FileOwner, "TOWN", "", "", ""},
    {K::TaggingTime, "TDTG", "", "", ""},
    {K::Length, "TLEN", "", "", ""},
    {K::OriginalFileName, "TOFN", "", "", ""},
    {K::OriginalMediaType, "TMED", "MEDIA", "IMED", ""},
    {K::EncodedBy, "TENC", "ENCODEDBY", "ITCH", ""},
    {K::EncoderSoftware, "TSSE", "ENCODER", "ISFT", ""},
    {K::EncoderSettings, "", "ENCODING", "", ""},
    {K::EncodingTime, "TDEN", "", "", ""},
    {K::ReplayGainAlbumGain, "TXXX:REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_GAIN", "", ""},
    {K::ReplayGainAlbumPeak, "TXXX:REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_ALBUM_PEAK", "", ""},
    {K::ReplayGainTrackGain, "TXXX:REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_GAIN", "", ""},
    {K::ReplayGainTrackPeak, "TXXX:REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_TRACK_PEAK", "", ""},
    {K::R128TrackGain, "", "R128_TRACK_GAIN", "", ""},
    {K::R128AlbumGain, "", "R128_ALBUM_GAIN", "", ""},
    {K::AudioFileUrl, "WOAF", "", "", ""},
    {K::AudioSourceUrl, "WOAS", "", "", ""},
    {K::CommercialInformationUrl, "WCOM", "", "", ""},
    {K::CopyrightUrl, "WCOP", "", "", ""},
    {K::TrackArtistUrl, "WOAR", "", "", ""},
    {K::RadioStationUrl, "WORS", "", "", ""},
    {K::PaymentUrl, "WPAY", "", "", ""},
    {K::PublisherUrl, "WPUB", "", "", ""},
    {K::Genre, "TCON", "GENRE", "IGNR", ""},
    {K::InitialKey, "TKEY", "INITIALKEY", "", ""},
    {K::Color, "", "COLOR", "", ""},
    {K::Mood, "TMOO", "MOOD", "", ""},
    {K::Bpm, "", "BPM", "", ""},
    {K::IntegerBpm, "TBPM", "", "", ""},
    {K::CopyrightMessage, "TCOP", "COPYRIGHT", "ICOP", "(c) "},
    {K::License, "", "LICENSE", "", ""},
    {K::PodcastDescription, "TDES", "", "", ""},
    {K::PodcastSeriesCategory, "TCAT", "", "", ""},
    {K::PodcastUrl, "WFED", "", "", ""},
    {K::PodcastGlobalUniqueId, "TGID", "", "", ""},
    {K::PodcastKeywords, "TKWD", "", "", ""},
    {K::Comment, "COMM", "COMMENT", "ICMT", "ANNO"},
    {K::Description, "", "DESCRIPTION", "", ""},
    {K::Language, "TLAN", "LANGUAGE", "ILNG", ""},
    {K::Script, "", "SCRIPT", "", ""},
    {K::Lyrics, "", "LYRICS", "", ""},
    {K::UnsyncLyrics, "USLT", "UNSYNCEDLYRICS", "", ""},
};

// A native name read as a key besides the names written.
struct NameAlias {
  // Compared without regard to ASCII case in the Vorbis table, but exactly in the ID3v2, RIFF and
  // AIFF alias lists.
  std::string_view name;
  // Several names may lead to one key: "AUTHOR" and "WRITER" both give Writer, although only
  // "AUTHOR" is written.
  K key;
};

// The Vorbis names the map resolves, in the map's order (90).
constexpr NameAlias VORBIS_RESOLVED[] = {
    {"ALBUM", K::AlbumTitle},
    {"DISCSUBTITLE", K::SetSubtitle},
    {"GROUPING", K::ContentGroup},
    {"TITLE", K::TrackTitle},
    {"SUBTITLE", K::TrackSubtitle},
    {"WORK", K::Work},
    {"MOVEMENTNAME", K::Movement},
    {"MOVEMENT", K::MovementNumber},
    {"MOVEMENTTOTAL", K::MovementTotal},
    {"RELEASECOUNTRY", K::ReleaseCountry},
    {"ALBUMSORT", K::AlbumTitleSortOrder},
    {"ALBUMARTISTSORT", K::AlbumArtistSortOrder},
    {"TITLESORT", K::TrackTitleSortOrder},
    {"ARTISTSORT", K::TrackArtistSortOrder},
    {"ALBUMARTIST", K::AlbumArtist},
    {"ALBUM ARTIST", K::AlbumArtist},
    {"ALBUMARTISTS", K::AlbumArtists},
    {"ALBUM ARTISTS", K::AlbumArtists},
    {"ARTIST", K::TrackArtist},
    {"ARTISTS", K::TrackArtists},
    {"ARRANGER", K::Arranger},
    {"AUTHOR", K::Writer},
    {"WRITER", K::Writer},
    {"COMPOSER", K::Composer},
    {"CONDUCTOR", K::Conductor},
    {"DIRECTOR", K::Director},
    {"ENGINEER", K::Engineer},
    {"LYRICIST", K::Lyricist},
    {"DJMIXER", K::MixDj},
    {"MIXER", K::MixEngineer},
    {"PERFORMER", K::Performer},
    {"PRODUCER", K::Producer},
    {"PUBLISHER", K::Publisher},
    {"LABEL", K::Label},
    {"ORGANIZATION", K::Label},
    {"REMIXER", K::Remixer},
    {"MIXARTIST", K::Remixer},
    {"DISCNUMBER", K::DiscNumber},
    {"DISCTOTAL", K::DiscTotal},
    {"TOTALDISCS", K::DiscTotal},
    {"TRACKNUMBER", K::TrackNumber},
    {"TRACKTOTAL", K::TrackTotal},
    {"TOTALTRACKS", K::TrackTotal},
    {"RATING", K::Popularimeter},
    {"DATE", K::RecordingDate},
    {"YEAR", K::Year},
    {"ORIGINALDATE", K::OriginalReleaseDate},
    {"ORIGINALYEAR", K::OriginalReleaseDate},
    {"RELEASEDATE", K::ReleaseDate},
    {"ISRC", K::Isrc},
    {"BARCODE", K::Barcode},
    {"ACOUSTID_ID", K::AcoustId},
    {"ACOUSTID_FINGERPRINT", K::AcoustIdFingerprint},
    {"CATALOGNUMBER", K::CatalogNumber},
    {"COMPILATION", K::FlagCompilation},
    {"MEDIA", K::OriginalMediaType},
    {"ENCODEDBY", K::EncodedBy},
    {"ENCODED-BY", K::EncodedBy},
    {"ENCODED_BY", K::EncodedBy},
    {"ENCODER", K::EncoderSoftware},
    {"ENCODING", K::EncoderSettings},
    {"ENCODERSETTINGS", K::EncoderSettings},
    {"REPLAYGAIN_ALBUM_GAIN", K::ReplayGainAlbumGain},
    {"REPLAYGAIN_ALBUM_PEAK", K::ReplayGainAlbumPeak},
    {"REPLAYGAIN_TRACK_GAIN", K::ReplayGainTrackGain},
    {"REPLAYGAIN_TRACK_PEAK", K::ReplayGainTrackPeak},
    {"R128_TRACK_GAIN", K::R128TrackGain},
    {"R128_ALBUM_GAIN", K::R128AlbumGain},
    {"GENRE", K::Genre},
    {"COLOR", K::Color},
    {"MOOD", K::Mood},
    {"BPM", K::Bpm},
    {"INITIALKEY", K::InitialKey},
    {"KEY", K::InitialKey},
    {"COPYRIGHT", K::CopyrightMessage},
    {"LICENSE", K::License},
    {"COMMENT", K::Comment},
    {"DESCRIPTION", K::Description},
    {"LANGUAGE", K::Language},
    {"SCRIPT", K::Script},
    {"LYRICS", K::Lyrics},
    {"UNSYNCEDLYRICS", K::UnsyncLyrics},
    {"MUSICBRAINZ_TRACKID", K::MusicBrainzRecordingId},
    {"MUSICBRAINZ_RELEASETRACKID", K::MusicBrainzTrackId},
    {"MUSICBRAINZ_ALBUMID", K::MusicBrainzReleaseId},
    {"MUSICBRAINZ_RELEASEGROUPID", K::MusicBrainzReleaseGroupId},
    {"MUSICBRAINZ_ARTISTID", K::MusicBrainzArtistId},
    {"MUSICBRAINZ_ALBUMARTISTID", K::MusicBrainzReleaseArtistId},
    {"MUSICBRAINZ_WORKID", K::MusicBrainzWorkId},
    {"RELEASETYPE", K::MusicBrainzReleaseType},
};
// The public count sizes the array that vorbis_resolved_names fills by index, so a table of
// another length would be cut short or read past its end.
static_assert(std::size(VORBIS_RESOLVED) == VORBIS_RESOLVED_NAME_COUNT);

// Names read besides the written ones (ID3v2.3 and RIFF spellings).
constexpr NameAlias ID3V2_READ_ALIASES[] = {{"TORY", K::OriginalReleaseDate}, {"SYLT", K::Lyrics}};
// "IPRT" is accepted on reading, while TrackNumber is still written as "ITRK", the name in its
// row.
constexpr NameAlias RIFF_READ_ALIASES[] = {{"IPRT", K::TrackNumber}};
constexpr NameAlias AIFF_READ_ALIASES[] = {{"COMT", K::Comment}};

// Marks a row whose ID3v2 name is a description instead of a frame ID: "TXXX:BARCODE" stands for a
// TXXX frame described as "BARCODE".
constexpr std::string_view TXXX_PREFIX = "TXXX:";

// Picks the column of `tag_type`. Ape, Id3v1 and Mp4Ilst have no column here and give an empty
// name for every key, which callers see as "no native name".
std::string_view names_of(const KeyNames& row, TagType tag_type) {
  switch (tag_type) {
    case TagType::Id3v2:
      return row.id3v2;
    case TagType::VorbisComments:
      return row.vorbis;
    case TagType::RiffInfo:
      return row.riff_info;
    case TagType::AiffText:
      return row.aiff_text;
    default:
      return {};
  }
}

// Finds the row of a key through an index by enumerator value, so writing does not scan the table.
// Returns nullptr for a key that no map names, such as ShowName or AppleXid.
const KeyNames* row_of(K key) {
  // Each key's first row, found once.
  static const std::array<const KeyNames*, GENERIC_ITEM_KEY_COUNT> rows = [] {
    // The braces set every slot to nullptr, which the loop relies on to tell a key not yet seen,
    // and which remains as the answer for keys without a row.
    std::array<const KeyNames*, GENERIC_ITEM_KEY_COUNT> out{};
    for (const KeyNames& row : KEY_NAMES) {
      const auto at = static_cast<std::size_t>(row.key);
      if (at < out.size() && out[at] == nullptr) out[at] = &row;
    }
    return out;
  }();
  const auto at = static_cast<std::size_t>(key);
  return at < rows.size() ? rows[at] : nullptr;
}

// Resolves a name read from a file to its key. `name` must not be empty, since a row without a
// name in this column holds an empty view and would compare equal.
std::optional<K> find_written(TagType tag_type, std::string_view name,
                              std::span<const NameAlias> aliases) {
  // The first row wins where two keys share a name: "TPOS" gives DiscNumber and "TRCK" gives
  // TrackNumber, because those rows stand before DiscTotal and TrackTotal. Moving the rows would
  // change what is read.
  for (const KeyNames& row : KEY_NAMES)
    if (names_of(row, tag_type) == name) return row.key;
  // Aliases come second, so a name in the main table keeps its meaning even if an alias repeats
  // it.
  for (const NameAlias& alias : aliases)
    if (alias.name == name) return alias.key;
  return std::nullopt;
}

}  // namespace

bool ascii_names_equal(std::string_view a, std::string_view b) {
  // Moves only a to z, for example 'a' (97) to 'A' (65). Other bytes, including those of UTF-8
  // sequences, pass unchanged, and the result does not depend on the locale.
  const auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  // The sizes are compared first because this form of std::equal takes no end for `b` and would
  // read past a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return fold(x) == fold(y); });
}

// Copies just the names out of the resolving table, in the same order. The array is static, so the
// returned span stays valid after the call.
std::span<const std::string_view> vorbis_resolved_names() {
  static const std::array<std::string_view, VORBIS_RESOLVED_NAME_COUNT> names = [] {
    std::array<std::string_view, VORBIS_RESOLVED_NAME_COUNT> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = VORBIS_RESOLVED[i].name;
    return out;
  }();
  return names;
}

// Collects the Vorbis column in row order, leaving out keys that have no Vorbis name. A vector is
// used because the number of such rows is not fixed by a constant; it is never changed after it is
// built, so the span over it stays valid.
std::span<const std::string_view> vorbis_written_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const KeyNames& row : KEY_NAMES)
      if (!row.vorbis.empty()) out.push_back(row.vorbis);
    return out;
  }();
  return names;
}

// Resolves a comment's name whatever its ASCII case. For "date", of length 4, the candidates are
// WORK, DATE, YEAR, ISRC and MOOD; the second matches and gives RecordingDate. An empty name meets
// an empty candidate list and gives nothing.
std::optional<GenericItemKey> vorbis_key_for_name(std::string_view name) {
  // The names of each length in the map's order: a comment's name is compared
  // only with those of its own length, and the first match still wins.
  static const std::vector<std::vector<std::uint8_t>> by_size = [] {
    std::vector<std::vector<std::uint8_t>> out;
    for (std::size_t i = 0; i < std::size(VORBIS_RESOLVED); ++i) {
      const std::size_t size = VORBIS_RESOLVED[i].name.size();
      // Grows the outer list so that `size` is a valid index; lengths that no name has keep an
      // empty list.
      if (out.size() <= size) out.resize(size + 1);
      out[size].push_back(static_cast<std::uint8_t>(i));
    }
    return out;
  }();
  // Positions are stored in one byte, so the table may hold at most 256 entries, numbered 0 to
  // 255; beyond that the cast above would wrap to a wrong entry.
  static_assert(std::size(VORBIS_RESOLVED) <= 256);
  // Guards the index below. The longest names have 26 characters, so the list has 27 slots and a
  // name of 27 or more is rejected without a comparison.
  if (name.size() >= by_size.size()) return std::nullopt;
  for (const std::uint8_t i : by_size[name.size()])
    if (ascii_names_equal(VORBIS_RESOLVED[i].name, name)) return VORBIS_RESOLVED[i].key;
  return std::nullopt;
}

// Resolves a frame by its ID, except for TXXX, where the ID alone says nothing and the description
// decides. For other frames `txxx_description` is ignored. "TORY" gives OriginalReleaseDate
// through the aliases, though that key is written as "TDOR".
std::optional<GenericItemKey> id3v2_key_for_frame(std::string_view frame_id,
                                                  std::string_view txxx_description) {
  if (frame_id == "TXXX") {
    // The prefix test must come before substr, which throws when the start lies past the end, as
    // it would for a four-character ID such as "TIT2". The description must match in case too:
    // "Acoustid Id" is found, "ACOUSTID ID" is not.
    for (const KeyNames& row : KEY_NAMES)
      if (row.id3v2.starts_with(TXXX_PREFIX) &&
          row.id3v2.substr(TXXX_PREFIX.size()) == txxx_description)
        return row.key;
    // An unknown or empty description ends here with no key.
    return std::nullopt;
  }
  return find_written(TagType::Id3v2, frame_id, ID3V2_READ_ALIASES);
}

std::optional<GenericItemKey> riff_info_key_for_chunk(std::string_view chunk_id) {
  return find_written(TagType::RiffInfo, chunk_id, RIFF_READ_ALIASES);
}

std::optional<GenericItemKey> aiff_text_key_for_chunk(std::string_view chunk_id) {
  return find_written(TagType::AiffText, chunk_id, AIFF_READ_ALIASES);
}

// Gives the name to write, or an empty view when the key has no row or its row has no name for
// this tag type. An ID3v2 result may be the joined form "TXXX:BARCODE", which has to be split
// before it serves as a frame ID. Two keys can share a result, as DiscNumber and DiscTotal do with
// "TPOS".
std::string_view native_name_for_key(TagType tag_type, GenericItemKey key) {
  const KeyNames* row = row_of(key);
  return row == nullptr ? std::string_view() : names_of(*row, tag_type);
}

// Tells whether a key can be written, not whether it can be read: Lyrics is false for ID3v2
// although "SYLT" is read as Lyrics, because aliases are not consulted.
bool has_native_name(TagType tag_type, GenericItemKey key) {
  return !native_name_for_key(tag_type, key).empty();
}

}  // namespace kesu::media
