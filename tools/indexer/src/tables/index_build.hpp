// The index build: one or more media roots walked, their track records merged
// into one list ordered by resolved media path, numbered, their search keys
// collected, and the four index files written into one folder: tracks.tsv,
// postings.tsv, keys.fst and, last, manifest.json. Every stage is bounded and
// charged to the build's own byte budget before memory is used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "folder.hpp"
#include "result.hpp"

namespace kesu::index {

// The index files of a folder, in the order a build writes them.
inline constexpr std::string_view TRACKS_FILE = "tracks.tsv";
inline constexpr std::string_view POSTINGS_FILE = "postings.tsv";
inline constexpr std::string_view KEYS_FILE = "keys.fst";
inline constexpr std::string_view MANIFEST_FILE = "manifest.json";

inline constexpr std::string_view INDEX_SCHEMA = "kesu.fst-index.v1";
inline constexpr std::string_view TRACKS_HEADER =
    "ordinal\tmedia_rel\tcdg_rel\tartist\ttitle\tprovider\n";

inline constexpr std::size_t MAX_MEDIA_ROOTS = 64;
inline constexpr std::uint64_t BUILD_ADMISSION_BYTES = 128 * 1024 * 1024;
// The estimated size of tracks.tsv, and the number of tracks.
inline constexpr std::uint64_t MAX_TRACK_TABLE_BYTES = 256 * 1024 * 1024;
inline constexpr std::uint64_t MAX_TRACKS = 500'000;
inline constexpr std::size_t MAX_MANIFEST_BYTES = 1024 * 1024;
// The buffer in front of each of the two tables.
inline constexpr std::size_t INDEX_TABLE_BUFFER_BYTES = 8192;

inline constexpr std::string_view NO_MEDIA_ROOT = "at least one --media-root is required";
inline constexpr std::string_view INVALID_UTF8_ROOT = "invalid UTF-8 root";

// The result of one build: track and key counts, the size of keys.fst, and
// the times of the scan and of the key and file stage in milliseconds.
struct BuildStats {
  std::uint64_t tracks = 0;
  std::uint64_t keys = 0;
  std::uint64_t index_bytes = 0;
  double scan_ms = 0;
  double build_ms = 0;
};

// A text field of tracks.tsv: backslash, tab, line feed and carriage return
// written as \\, \t, \n and \r; nothing else changes.
std::string escape_tsv_field(std::string_view text);

// Builds the index of `media_roots` (1 to 64 folders, made canonical, sorted
// and merged) into the folder `out`, created with its parents; nothing is
// written before every key is collected, and each file and then the folder
// are synced to storage before it returns. Memory that runs out while the
// keys are collected or written counts as the admission's refusal. Errors: "at least one
// --media-root is required", "invalid UTF-8 root", "index resource admission exceeded", "index
// field contains NUL", "index path is not UTF-8", the walk's messages, the key map builder's, and
// the system's text of a failed file operation or clock.
// It runs `worker_threads` threads beside the calling one to walk, read and
// form keys (0: all on the calling thread); the files, the result and the
// first error are the same for any number.
platform::Result<BuildStats> build_index_dir(const std::vector<std::string>& media_roots,
                                             const std::string& out, unsigned worker_threads);

// build_index_dir into the open folder `out`: every file is made, written
// and synced relative to its handle, so a folder swapped for a link
// meanwhile takes nothing out of it.
platform::Result<BuildStats> build_index_dir(const std::vector<std::string>& media_roots,
                                             const platform::Folder& out, unsigned worker_threads);

}  // namespace kesu::index
