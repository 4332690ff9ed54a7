#include "search/index_open.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

#include "common/index_paths.hpp"
#include "common/ordered_work.hpp"
#include "json.hpp"
#include "json_reader.hpp"
#include "tables/index_build.hpp"
#include "tables/search_keys.hpp"

namespace kesu::index {

namespace {

using platform::fail;
using platform::Result;

constexpr std::string_view MEDIA_ROOT_MEMBER = "mediaRoot";
constexpr std::string_view SCHEMA_MEMBER = "schema";
constexpr std::string_view TRACKS_MEMBER = "tracks";
constexpr std::string_view KEYS_MEMBER = "keys";

platform::Error admission_exceeded() { return fail(std::string(ADMISSION_EXCEEDED)); }

std::string in_folder(const std::string& folder, std::string_view name) {
  return join_path(folder, name, NATIVE_PATH_STYLE);
}

// Fails when a value lies deeper than MAX_MANIFEST_DEPTH.
Result<void> check_manifest_depth(const platform::Json& value, std::size_t depth) {
  if (depth > MAX_MANIFEST_DEPTH) return admission_exceeded();
  if (const auto* array = value.if_array()) {
    for (const platform::Json& element : *array)
      KESU_RETURN_IF_ERROR(check_manifest_depth(element, depth + 1));
  } else if (const auto* object = value.if_object()) {
    for (const auto& member : *object)
      KESU_RETURN_IF_ERROR(check_manifest_depth(member.second, depth + 1));
  }
  return {};
}

// The open's workers: one more than the count it is given (which leaves a
// core to the caller). Its threads wait at times, for the caller's reads and
// for the heap, and the spare one keeps the cores parsing meanwhile (at
// 100,000 tracks on 2 cores, 8 ms of about 80). Without workers, none.
unsigned open_workers(unsigned worker_threads) {
  return worker_threads == 0 ? 0 : worker_threads + 1;
}

bool only_ascii_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// open_index of the index folder `dir` once the open has admitted its first
// bytes to `admission`.
Result<OpenIndex> open_index_folder(const IndexFolder& dir, ResourceAdmission admission,
                                    unsigned worker_threads);
}  // namespace

Result<std::string> resolve_index_dir(const std::string& path) {
  const std::string pointer = in_folder(path, CURRENT_POINTER_FILE);
  KESU_ASSIGN_OR_RETURN(const bool exists, platform::path_exists(pointer));
  if (!exists) return path;
  KESU_ASSIGN_OR_RETURN(const std::string text,
                        read_index_text(pointer, MAX_CURRENT_POINTER_BYTES));
  const std::string_view target = platform::trim_white_space(text);
  const std::string_view digits = target.starts_with(GENERATION_POINTER_PREFIX)
                                      ? target.substr(GENERATION_POINTER_PREFIX.size())
                                      : std::string_view();
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return fail(std::string(INVALID_CURRENT_POINTER));
  return in_folder(path, target);
}

Result<OpenIndex> open_index(const std::string& path, unsigned worker_threads) {
  ResourceAdmission admission;
  KESU_RETURN_IF_ERROR(admit_resources(admission, OPEN_ADMISSION_BYTES));
  KESU_ASSIGN_OR_RETURN(const std::string dir, resolve_index_dir(path));
  return open_index_folder(IndexFolder(dir), std::move(admission), worker_threads);
}

Result<OpenIndex> open_index(const platform::Folder& folder, unsigned worker_threads) {
  ResourceAdmission admission;
  KESU_RETURN_IF_ERROR(admit_resources(admission, OPEN_ADMISSION_BYTES));
  return open_index_folder(IndexFolder(folder), std::move(admission), worker_threads);
}

namespace {

Result<OpenIndex> open_index_folder(const IndexFolder& dir, ResourceAdmission admission,
                                    unsigned worker_threads) {
  KESU_ASSIGN_OR_RETURN(const std::string manifest_text,
                        read_index_text(dir.file(MANIFEST_FILE), MAX_MANIFEST_BYTES));
  KESU_ASSIGN_OR_RETURN(const platform::Json manifest, platform::parse_json(manifest_text));
  KESU_RETURN_IF_ERROR(check_manifest_depth(manifest, 0));

  const platform::Json* media_root =
      manifest.is_object() ? manifest.get(MEDIA_ROOT_MEMBER) : nullptr;
  if (media_root == nullptr || !media_root->is_string() ||
      only_ascii_space(media_root->as_string()))
    return fail(std::string(MISSING_MEDIA_ROOT));
  KESU_RETURN_IF_ERROR(check_index_field(media_root->as_string()));

  if (const platform::Json* schema = manifest.get(SCHEMA_MEMBER)) {
    if (!schema->is_string() || schema->as_string() != INDEX_SCHEMA)
      return fail(std::string(INVALID_INDEX_SCHEMA));
  }
  std::optional<std::uint64_t> expected_tracks;
  if (const platform::Json* tracks = manifest.get(TRACKS_MEMBER)) {
    if (!tracks->is_unsigned() || tracks->as_unsigned() > MAX_TRACKS)
      return fail(std::string(INVALID_MANIFEST_TRACKS));
    expected_tracks = tracks->as_unsigned();
  }

  // The files are read one after another, each closed before the next is
  // opened, in the order the checks use them; the workers parse the tables'
  // pieces as they come. Each table is put together once both are read, in
  // the order of the checks, which is also the order of the charges. The
  // workers start before the key map is read, which they read in ranges side
  // by side, and parse the pieces of tracks.tsv as they come.
  std::optional<fst::Map> keys;
  PostingRows postings;
  TrackTable tracks;
  try {
    WorkerPool pool(open_workers(worker_threads));
    PieceWork workers(pool);
    KESU_ASSIGN_OR_RETURN(
        platform::ByteBlock key_bytes,
        read_index_block(dir.file(KEYS_FILE), MAX_KEY_MAP_BYTES, &admission, &workers));
    KESU_ASSIGN_OR_RETURN(keys, fst::Map::open(std::move(key_bytes)));
    if (keys->len() > MAX_KEYS) return admission_exceeded();
    TracksReading track_reading(workers, media_root->as_string());
    track_reading.read(dir);
    PostingsReading posting_reading(workers, *keys);
    posting_reading.read(dir);
    KESU_ASSIGN_OR_RETURN(postings, posting_reading.finish(admission));
    KESU_ASSIGN_OR_RETURN(tracks, track_reading.finish(admission));
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }

  if (expected_tracks && *expected_tracks != tracks.size())
    return fail(std::string(MANIFEST_TRACKS_DISAGREE));
  if (const platform::Json* key_count = manifest.get(KEYS_MEMBER)) {
    if (!key_count->is_unsigned() || key_count->as_unsigned() != keys->len())
      return fail(std::string(MANIFEST_KEYS_DISAGREE));
  }
  if (!postings.ordinals_below(tracks.size())) return fail(std::string(POSTING_UNKNOWN_TRACK));
  return OpenIndex{media_root->as_string(), std::move(*keys), std::move(postings),
                   std::move(tracks), std::move(admission)};
}

}  // namespace

}  // namespace kesu::index
