// The media-root walk: every folder below one media root listed breadth-first
// within fixed limits, every file classified by its extension or its first
// bytes as a track candidate, a CD+G graphics file or neither, and the
// candidates turned into track records in path order, with artist and title,
// provider code and paired CD+G companion. Links are never followed; the walk
// only reads.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/resource_limits.hpp"
#include "result.hpp"
#include "unicode_fold.hpp"

namespace kesu::index {

class WorkerPool;

// One indexed track. The walk fills the paths relative to its root with '/'
// separators; the index build stores them resolved. All texts are UTF-8.
struct TrackRecord {
  std::string media_rel;
  std::string cdg_rel;  // empty without a companion
  std::string artist;   // may be empty
  std::string title;
  std::string provider;  // 1 to 3 upper-case ASCII letters or digits, or empty
  std::uint32_t ordinal = 0;

  friend bool operator==(const TrackRecord&, const TrackRecord&) = default;
};

enum class MediaTreatment { media_file, karaoke_zip, song_text };

struct MediaExtension {
  std::string_view extension;
  MediaTreatment treatment;
  bool companion_lookup;  // whether a CD+G companion is looked up for the track
};

// The recognised extensions, lower case.
inline constexpr std::array<MediaExtension, 14> MEDIA_EXTENSIONS = {{
    {"avi", MediaTreatment::media_file, true},
    {"flac", MediaTreatment::media_file, true},
    {"m4a", MediaTreatment::media_file, true},
    {"m4v", MediaTreatment::media_file, true},
    {"mkv", MediaTreatment::media_file, true},
    {"mov", MediaTreatment::media_file, true},
    {"mp3", MediaTreatment::media_file, true},
    {"mp4", MediaTreatment::media_file, true},
    {"ogg", MediaTreatment::media_file, true},
    {"opus", MediaTreatment::media_file, true},
    {"wav", MediaTreatment::media_file, true},
    {"webm", MediaTreatment::media_file, true},
    {"zip", MediaTreatment::karaoke_zip, false},
    {"txt", MediaTreatment::song_text, false},
}};

// A folder waiting in the walk queue and its depth below the root (0).
struct WalkEntry {
  std::string path;
  std::uint32_t depth = 0;
};

// The walk's limits; the build uses these defaults, tests may lower them.
struct WalkLimits {
  std::uint32_t max_depth = 64;
  std::uint64_t max_folders = 100'000;
  std::uint64_t max_entries = 1'000'000;
  std::uint64_t max_queued_folders = 99'999;
  std::uint64_t max_tracks = 500'000;  // candidates of this root plus earlier tracks
};

inline constexpr std::string_view DEPTH_LIMIT_EXCEEDED =
    "Media folder nesting exceeded the safe depth limit: ";
inline constexpr std::string_view FOLDER_LIMIT_EXCEEDED =
    "Media folder exceeded the safe directory limit";
inline constexpr std::string_view ENTRY_LIMIT_EXCEEDED =
    "Media folder exceeded the safe entry limit";
inline constexpr std::string_view INVALID_UTF8_DIRECTORY = "invalid UTF-8 directory";
inline constexpr std::string_view INVALID_UTF8_MEDIA_PATH = "invalid UTF-8 media path";
inline constexpr std::string_view INVALID_UTF8_CDG_PATH = "invalid UTF-8 CDG path";

// The row of `extension` (one leading '.' ignored; A to Z folded to lower
// case), or nullptr: for an empty extension, one longer than 15 bytes, or one
// not listed.
const MediaExtension* lookup_media_extension(std::string_view extension);

// Whether the file at `path` of `size` bytes holds CD+G subcode packets:
// among its first min(size / 24, 300) packets of 24 bytes (size a nonzero
// multiple of 24), at least half are CD+G commands and at least a third of
// those draw (presets, tile blocks, colour tables). Unreadable files: no.
bool looks_like_cdg(const std::string& path, std::uint64_t size);

struct TrackName {
  std::string artist;
  std::string title;
};

// Artist and title around the first " - ", both trimmed of White_Space; with
// no " - ", or an empty side, no artist and the whole name trimmed as title.
TrackName split_track_name(std::string_view name);

// The order of candidate paths: component by component ('/' and '\' both
// separate), each compared as raw bytes; a path whose components begin
// another's sorts first.
bool media_path_less(std::string_view a, std::string_view b);

// The components of `path` joined by zero bytes (separators at either end and
// repeated ones dropped): for paths without a zero byte, as the walk's
// candidates are, byte order of these texts is the order of media_path_less.
std::string media_path_order_key(std::string_view path);

// The track records of the media root `root` (canonical UTF-8 text) in path
// order with ordinals 0, 1, 2 ...; `root_index` of `root_count` roots places
// the progress lines, `earlier_tracks` counts the build's tracks so far, and
// every folder, candidate, CD+G file and record is charged to `admission`
// first. Errors: the limit and UTF-8 messages above with their path where
// stated, "index resource admission exceeded", "index field contains NUL",
// "invalid UTF-8 companion name", the system's text when a folder cannot be
// listed or when a file could not be opened or read for want of descriptors
// or memory (so no track goes missing for the process's sake), and "memory
// allocation failed". With `pool`, its workers list folders and read files
// ahead of the walk, which applies what they found in its own order, so the
// records, charges and the first failure are those of a walk on one thread;
// a shortage met beside other threads sends the rest of the scan, and every
// later use of the pool, to the calling thread alone.
platform::Result<std::vector<TrackRecord>> scan_media_roots(
    const std::string& root, std::uint32_t root_index, std::uint32_t root_count,
    std::uint64_t earlier_tracks, ResourceAdmission& admission, const WalkLimits& limits = {},
    WorkerPool* pool = nullptr);

}  // namespace kesu::index
