// The logical fields every media-adapter path shares, the audio-metadata
// package's generic item keys that carry them, and the package's file-type and
// tag-type names as reports spell them. Data only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kesu::media {

// The package's generic item keys, in the package's order; each key's name is
// its spelling here.
#define KESU_GENERIC_ITEM_KEYS(X) \
  X(AlbumTitle)                   \
  X(SetSubtitle)                  \
  X(ShowName)                     \
  X(ContentGroup)                 \
  X(TrackTitle)                   \
  X(TrackSubtitle)                \
  X(OriginalAlbumTitle)           \
  X(OriginalArtist)               \
  X(OriginalLyricist)             \
  X(AlbumTitleSortOrder)          \
  X(AlbumArtistSortOrder)         \
  X(TrackTitleSortOrder)          \
  X(TrackArtistSortOrder)         \
  X(ShowNameSortOrder)            \
  X(ComposerSortOrder)            \
  X(AlbumArtist)                  \
  X(AlbumArtists)                 \
  X(TrackArtist)                  \
  X(TrackArtists)                 \
  X(Arranger)                     \
  X(Writer)                       \
  X(Composer)                     \
  X(Conductor)                    \
  X(Director)                     \
  X(Engineer)                     \
  X(Lyricist)                     \
  X(MixDj)                        \
  X(MixEngineer)                  \
  X(Performer)                    \
  X(Producer)                     \
  X(Publisher)                    \
  X(Label)                        \
  X(InternetRadioStationName)     \
  X(InternetRadioStationOwner)    \
  X(Remixer)                      \
  X(DiscNumber)                   \
  X(DiscTotal)                    \
  X(TrackNumber)                  \
  X(TrackTotal)                   \
  X(Popularimeter)                \
  X(ParentalAdvisory)             \
  X(RecordingDate)                \
  X(Year)                         \
  X(ReleaseDate)                  \
  X(OriginalReleaseDate)          \
  X(Isrc)                         \
  X(Barcode)                      \
  X(AcoustId)                     \
  X(AcoustIdFingerprint)          \
  X(CatalogNumber)                \
  X(Work)                         \
  X(Movement)                     \
  X(MovementNumber)               \
  X(MovementTotal)                \
  X(ReleaseCountry)               \
  X(MusicBrainzRecordingId)       \
  X(MusicBrainzTrackId)           \
  X(MusicBrainzReleaseId)         \
  X(MusicBrainzReleaseGroupId)    \
  X(MusicBrainzArtistId)          \
  X(MusicBrainzReleaseArtistId)   \
  X(MusicBrainzWorkId)            \
  X(MusicBrainzReleaseType)       \
  X(FlagCompilation)              \
  X(FlagPodcast)                  \
  X(FileOwner)                    \
  X(TaggingTime)                  \
  X(Length)                       \
  X(OriginalFileName)             \
  X(OriginalMediaType)            \
  X(EncodedBy)                    \
  X(EncoderSoftware)              \
  X(EncoderSettings)              \
  X(EncodingTime)                 \
  X(ReplayGainAlbumGain)          \
  X(ReplayGainAlbumPeak)          \
  X(ReplayGainTrackGain)          \
  X(ReplayGainTrackPeak)          \
  X(R128TrackGain)                \
  X(R128AlbumGain)                \
  X(AudioFileUrl)                 \
  X(AudioSourceUrl)               \
  X(CommercialInformationUrl)     \
  X(CopyrightUrl)                 \
  X(TrackArtistUrl)               \
  X(RadioStationUrl)              \
  X(PaymentUrl)                   \
  X(PublisherUrl)                 \
  X(Genre)                        \
  X(InitialKey)                   \
  X(Color)                        \
  X(Mood)                         \
  X(Bpm)                          \
  X(IntegerBpm)                   \
  X(CopyrightMessage)             \
  X(License)                      \
  X(PodcastDescription)           \
  X(PodcastSeriesCategory)        \
  X(PodcastUrl)                   \
  X(PodcastGlobalUniqueId)        \
  X(PodcastKeywords)              \
  X(Comment)                      \
  X(Description)                  \
  X(Language)                     \
  X(Script)                       \
  X(Lyrics)                       \
  X(UnsyncLyrics)                 \
  X(AppleXid)                     \
  X(AppleId3v2ContentGroup)

enum class GenericItemKey : std::uint8_t {
#define KESU_GENERIC_ITEM_KEY_ENUM_(name) name,
  KESU_GENERIC_ITEM_KEYS(KESU_GENERIC_ITEM_KEY_ENUM_)
#undef KESU_GENERIC_ITEM_KEY_ENUM_
};

inline constexpr std::size_t GENERIC_ITEM_KEY_COUNT = 109;

// The name of `key` as raw records show it ("TrackTitle").
std::string_view generic_item_key_name(GenericItemKey key);

// The package's file types; "format" of package-path and APE reports.
enum class FileType : std::uint8_t {
  Aac,
  Aiff,
  Ape,
  Flac,
  Mpeg,
  Mp4,
  Mpc,
  Opus,
  Vorbis,
  Speex,
  Wav,
  WavPack,
};

// The package's tag types; "tagType" of reports.
enum class TagType : std::uint8_t {
  Ape,
  Id3v1,
  Id3v2,
  Mp4Ilst,
  VorbisComments,
  RiffInfo,
  AiffText,
};

// "Flac", "WavPack", ... as the enumerator is spelled.
std::string_view file_type_name(FileType type);
// "Id3v2", "VorbisComments", ... as the enumerator is spelled.
std::string_view tag_type_name(TagType type);

// One logical field, the generic item key that carries it and the native
// names the package's key maps give that key in ID3v2 and Vorbis comments.
struct FieldItemKey {
  std::string_view field;
  GenericItemKey key;
  // The key when the deciding tag type is Vorbis comments (differs for bpm only).
  GenericItemKey vorbis_key;
  // The key of the total beside the number (track and disc).
  std::optional<GenericItemKey> total_key;
  // The key read when `key` is absent (year).
  std::optional<GenericItemKey> fallback_key;
  // ID3v2 frame; for "TXXX" the description names the item.
  std::string_view id3v2_frame;
  std::string_view id3v2_description;
  std::string_view vorbis_name;
  // Vorbis name of the total or the fallback key; empty when there is none.
  std::string_view vorbis_extra_name;
};

inline constexpr std::size_t LOGICAL_FIELD_COUNT = 22;

// The 22 logical fields in the order of every field list of the adapter.
extern const std::array<FieldItemKey, LOGICAL_FIELD_COUNT> FIELD_ITEM_KEYS;

// The 12 fields that take a list of values, in order.
inline constexpr std::array<std::string_view, 12> MULTI_VALUE_FIELDS = {
    "title",     "artist",   "album",     "genre",    "albumArtist", "composer",
    "conductor", "lyricist", "publisher", "language", "grouping",    "subtitle"};

// The row of `field` (exact name), or nullptr.
const FieldItemKey* find_field_item_key(std::string_view field);

// The key that carries `row` when `deciding` is the tag type that decides
// (Bpm under Vorbis comments, IntegerBpm otherwise; other rows have one key).
GenericItemKey field_item_key(const FieldItemKey& row, TagType deciding);

// Whether `field` (exact name) takes a list of values.
bool is_multi_value_field(std::string_view field);

}  // namespace kesu::media
