// Opening an index folder for searching. Nothing of an index is trusted:
// every file is read with a byte limit, every line with a length limit, every
// table with a row limit, every kept byte is charged to the open's own
// ResourceAdmission first, and the four files are checked against one
// another. Every exhausted limit reports "index resource admission exceeded".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/resource_limits.hpp"
#include "folder.hpp"
#include "fst/map.hpp"
#include "result.hpp"
#include "tables/posting_table.hpp"
#include "tables/table_reading.hpp"
#include "tables/track_table.hpp"

namespace kesu::index {

// The index root's pointer to its live generation: "generations/" and digits.
inline constexpr std::string_view CURRENT_POINTER_FILE = "current.txt";
inline constexpr std::string_view GENERATION_POINTER_PREFIX = "generations/";

// Byte limits of the pointer and the key map (the tables' lie with them).
inline constexpr std::uint64_t MAX_CURRENT_POINTER_BYTES = 4096;
inline constexpr std::uint64_t MAX_KEY_MAP_BYTES = 64 * 1024 * 1024;

// What an open admits before any other work.
inline constexpr std::uint64_t OPEN_ADMISSION_BYTES = 64 * 1024 * 1024;
// The deepest value the manifest may hold (the top-level value is at depth 0).
inline constexpr std::size_t MAX_MANIFEST_DEPTH = 32;

inline constexpr std::string_view INVALID_CURRENT_POINTER = "invalid current index pointer";
inline constexpr std::string_view MISSING_MEDIA_ROOT = "missing mediaRoot in manifest";
inline constexpr std::string_view INVALID_INDEX_SCHEMA = "invalid index schema";
inline constexpr std::string_view INVALID_MANIFEST_TRACKS = "invalid manifest track count";
inline constexpr std::string_view MANIFEST_TRACKS_DISAGREE = "manifest track count disagrees";
inline constexpr std::string_view MANIFEST_KEYS_DISAGREE = "manifest key count disagrees";
inline constexpr std::string_view POSTING_UNKNOWN_TRACK =
    "index posting references an unknown track";

// An opened index folder as the search uses it. Immutable once returned;
// holds every byte its open charged until it is dropped. Movable.
struct OpenIndex {
  std::string media_root;  // the manifest's "mediaRoot" as stored
  fst::Map keys;           // over the whole keys.fst, which it owns
  PostingRows postings;    // as many rows as keys
  TrackTable tracks;       // the record at position n has ordinal n
  ResourceAdmission admission;
};

// The index folder that `path` names: `path` itself when it holds no
// current.txt, else `path` joined with the generation that current.txt names
// (its text, trimmed of White_Space, must be "generations/" and one or more
// ASCII digits: else "invalid current index pointer"). Fails with the
// system's text when the test for current.txt fails, and with the errors of
// read_index_text.
platform::Result<std::string> resolve_index_dir(const std::string& path);

// Opens the index folder or index root at `path`: admits 64 MiB, reads and
// checks manifest.json, keys.fst, tracks.tsv and postings.tsv, one after
// another and each closed before the next is opened, and keeps no file
// open. The key map's ranges are read and the tables' pieces parsed on
// `worker_threads` + 1 threads beside the caller, which reads the tables and
// parses too, when `worker_threads` is not 0 (none otherwise), and fewer
// where the system refuses some; the fault reported is still the first one
// met in the order of the checks and rows, and the charges are made in that
// order. Fails with the first fault met: the
// errors of the readers above, the JSON reader's text, the map reader's, "missing mediaRoot in
// manifest", "invalid index schema", "invalid manifest track count", "manifest track count
// disagrees", "manifest key count disagrees", "index posting references an unknown track", or the
// admission text (a manifest value 33 levels deep, a map of more than 16,000,000 keys, memory). A
// failed open gives back every byte it charged.
platform::Result<OpenIndex> open_index(const std::string& path, unsigned worker_threads);

// open_index of the open index folder `folder` itself (a current.txt in it
// is not followed), its four files opened relative to its handle: what is
// put at the folder's name since it was opened is never read.
platform::Result<OpenIndex> open_index(const platform::Folder& folder, unsigned worker_threads);

}  // namespace kesu::index
