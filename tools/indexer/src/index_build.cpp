/*
 * Builds an index folder from a list of media roots. The roots are resolved, sorted and walked,
 * and the songs found are merged into one list whose order gives each song its ordinal. That
 * ordinal ties the files together: the track table lists songs by it, each postings line holds a
 * key with the ordinals of its songs, and the key map leads from a key to its postings line. One
 * resource admission is shared by the scan, the merge and the posting table. The manifest comes
 * last because it reports the counts, sizes and times of the other steps.
 */
#include "index_build.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "clock.hpp"
#include "directory.hpp"
#include "file_names.hpp"
#include "file_writer.hpp"
#include "fst/bounded_sink.hpp"
#include "fst/builder.hpp"
#include "index_paths.hpp"
#include "media_walk.hpp"
#include "output_helpers.hpp"
#include "providers.hpp"
#include "resource_limits.hpp"
#include "search_keys.hpp"
#include "text.hpp"
#include "unicode_fold.hpp"
#include "zip_metadata.hpp"

namespace kesu::index {

namespace {

using platform::fail;
using platform::Result;

// Covers what a row holds besides its fields: an ordinal of up to 10 digits, five tabs and the
// newline, 10 + 5 + 1 = 16.
constexpr std::uint64_t TRACK_ROW_BYTES = 16;
constexpr std::uint64_t TRACK_ADMISSION_BYTES = 384;
// Key building moves the progress from 70 towards 85 percent, where saving begins. At song 500 of
// 1000 it shows 70 + 15 * 500 / 1000 = 77, in whole numbers.
constexpr std::uint64_t KEY_STAGE_PERCENT = 70;
constexpr std::uint64_t KEY_STAGE_SPAN = 15;
constexpr std::uint64_t SAVE_TRACKS_PERCENT = 85;
constexpr std::uint64_t SAVE_KEYS_PERCENT = 90;
constexpr double PROGRESS_INTERVAL_MS = 200.0;

// Root paths in path order: component by component, each as bytes.
bool root_path_less(std::string_view a, std::string_view b) {
  const ParsedPath pa = parse_path(a, NATIVE_PATH_STYLE);
  const ParsedPath pb = parse_path(b, NATIVE_PATH_STYLE);
  const std::size_t n = std::min(pa.components.size(), pb.components.size());
  for (std::size_t i = 0; i < n; ++i) {
    const PathComponent& x = pa.components[i];
    const PathComponent& y = pb.components[i];
    if (x.kind != y.kind) return x.kind < y.kind;
    const int order = x.text.compare(y.text);
    if (order != 0) return order < 0;
  }
  // When one path begins with all the components of the other, the shorter sorts first, so a
  // folder comes before the folders inside it.
  return pa.components.size() < pb.components.size();
}

// Equality is taken from the ordering itself, so the sort and the removal of duplicates in
// build_index_dir cannot disagree about which roots are the same.
bool same_root_path(std::string_view a, std::string_view b) {
  return !root_path_less(a, b) && !root_path_less(b, a);
}

std::string in_folder(const std::string& folder, std::string_view name) {
  return join_path(folder, name, NATIVE_PATH_STYLE);
}

// The catalogue names of each provider code, in catalogue order.
std::map<std::string, std::vector<std::string>, std::less<>> provider_names() {
  std::map<std::string, std::vector<std::string>, std::less<>> names;
  const platform::Json* providers = tags::provider_catalog().get("providers");
  // Without a usable catalogue the map is empty and the build goes on; songs then get a key for
  // their provider code but none for its names.
  if (providers == nullptr || !providers->is_array()) return names;
  for (const platform::Json& entry : providers->as_array()) {
    const platform::Json* code = entry.get("code");
    const platform::Json* name = entry.get("name");
    if (code == nullptr || !code->is_string()) continue;
    // Entries that share a code add to one list, so a code can have several names. An entry
    // without a name still leaves its code in the map.
    auto& list = names[code->as_string()];
    if (name != nullptr && name->is_string()) list.push_back(name->as_string());
  }
  return names;
}

// Files one song under several keys, all with the same ordinal, so that different wordings of a
// search lead to it. The ordinal must be final by now, since the table stores the number and not
// the song.
Result<void> add_track_keys(
    PostingTable& table, const TrackRecord& track,
    const std::map<std::string, std::vector<std::string>, std::less<>>& names) {
  const std::uint32_t ordinal = track.ordinal;
  KESU_RETURN_IF_ERROR(add_posting(table, normalize_search_text(track.title), ordinal));
  if (!track.provider.empty()) {
    KESU_RETURN_IF_ERROR(add_posting(table, normalize_search_text(track.provider), ordinal));
    if (const auto it = names.find(track.provider); it != names.end()) {
      for (const std::string& name : it->second)
        KESU_RETURN_IF_ERROR(add_posting(table, normalize_search_text(name), ordinal));
    }
  }
  // Artist and title are joined in both orders, so a search can begin with either. Without an
  // artist only the title key above and the file name keys below remain.
  if (!track.artist.empty()) {
    const std::string artist_title = track.artist + " " + track.title;
    KESU_RETURN_IF_ERROR(add_posting(table, normalize_search_text(artist_title), ordinal));
    KESU_RETURN_IF_ERROR(
        add_posting(table, normalize_search_text(track.title + " " + track.artist), ordinal));
    KESU_RETURN_IF_ERROR(add_posting(table, sorted_token_key(artist_title), ordinal));
    for (std::string& pair : token_pair_keys(artist_title))
      KESU_RETURN_IF_ERROR(add_posting(table, std::move(pair), ordinal));
  }
  // The file name gives keys of its own whatever the tags say, so a song with poor tags can still
  // be found by what its file is called.
  const std::string_view stem = file_stem_of(file_name_of(track.media_rel));
  KESU_RETURN_IF_ERROR(add_posting(table, normalize_search_text(stem), ordinal));
  KESU_RETURN_IF_ERROR(add_posting(table, sorted_token_key(stem), ordinal));
  for (std::string& pair : token_pair_keys(stem))
    KESU_RETURN_IF_ERROR(add_posting(table, std::move(pair), ordinal));
  return {};
}

Result<void> write_tracks_file(const std::string& path, const std::vector<TrackRecord>& tracks) {
  KESU_ASSIGN_OR_RETURN(auto writer,
                        platform::BufferedFileWriter::create(path, INDEX_TABLE_BUFFER_BYTES));
  KESU_RETURN_IF_ERROR(writer.write(TRACKS_HEADER));
  std::string line;
  for (const TrackRecord& track : tracks) {
    line = std::to_string(track.ordinal);
    for (const std::string* field :
         {&track.media_rel, &track.cdg_rel, &track.artist, &track.title, &track.provider}) {
      // Tabs and line breaks inside a field are escaped, which keeps one song on one line with
      // exactly five separating tabs.
      line.push_back('\t');
      line += escape_tsv_field(*field);
    }
    line.push_back('\n');
    KESU_RETURN_IF_ERROR(writer.write(line));
  }
  // The flush result is the function's result, so an error in writing the buffered tail fails the
  // build.
  return writer.flush();
}

// Writes postings.tsv and returns keys.fst, which maps each key to its line.
Result<platform::Bytes> write_postings_and_key_map(const std::string& path,
                                                   const PostingTable& table) {
  KESU_ASSIGN_OR_RETURN(auto writer,
                        platform::BufferedFileWriter::create(path, INDEX_TABLE_BUFFER_BYTES));
  BoundedBuffer buffer;
  fst::BoundedBufferSink sink(buffer);
  KESU_ASSIGN_OR_RETURN(auto builder, fst::Builder::create(sink));
  std::uint64_t row = 0;
  std::string line;
  for (const auto* entry : sorted_postings(table)) {
    const auto& [key, ordinals] = *entry;
    // The row is the number of postings lines written before this one, so the first key maps to 0.
    // Insertion and line must stay in step, or the map would lead to another key's songs.
    KESU_RETURN_IF_ERROR(builder.insert(key, row));
    ++row;
    line = key;
    // A key found in songs 3 and 7 gives the line: key, tab, 3, tab, 7.
    for (const std::uint32_t ordinal : ordinals) {
      line.push_back('\t');
      line += std::to_string(ordinal);
    }
    line.push_back('\n');
    KESU_RETURN_IF_ERROR(writer.write(line));
  }
  KESU_RETURN_IF_ERROR(writer.flush());
  // The builder writes through the sink into the buffer, so the bytes may be taken only once it
  // has finished.
  KESU_RETURN_IF_ERROR(builder.finish());
  return buffer.take();
}

std::string quoted_json_text(std::string_view text) { return "\"" + json_escape_text(text) + "\""; }

std::string manifest_text(const std::vector<std::string>& roots, const BuildStats& stats,
                          std::uint64_t created_unix) {
  std::string roots_list = "[";
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i > 0) roots_list += ", ";
    roots_list += quoted_json_text(roots[i]);
  }
  roots_list += "]";
  std::string text = "{\n";
  // Values arrive as finished JSON text: strings must already be quoted and escaped, numbers are
  // passed bare. Only the final member may set `last`, which leaves out the comma.
  const auto member = [&](std::string_view key, const std::string& value, bool last = false) {
    text += "  \"";
    text += key;
    text += "\": ";
    text += value;
    text += last ? "\n" : ",\n";
  };
  member("schema", quoted_json_text(INDEX_SCHEMA));
  member("companionPolicy", quoted_json_text(core::COMPANION_POLICY));
  member("zipMemberLimits",
         "{\"audioBytes\": " + std::to_string(core::ZIP_AUDIO_MEMBER_LIMIT) +
             ", \"graphicsBytes\": " + std::to_string(core::ZIP_GRAPHICS_MEMBER_LIMIT) + "}");
  // Needs at least one root; build_index_dir turns an empty list away. After sorting, this is the
  // first root in path order, not necessarily the first one given.
  member("mediaRoot", quoted_json_text(roots.front()));
  member("mediaRoots", roots_list);
  member("tracks", std::to_string(stats.tracks));
  member("keys", std::to_string(stats.keys));
  member("indexBytes", std::to_string(stats.index_bytes));
  member("scanMs", format_fixed(stats.scan_ms, 6));
  member("buildMs", format_fixed(stats.build_ms, 6));
  member("createdUnix", std::to_string(created_unix), /*last=*/true);
  text += "}\n";
  return text;
}

// The walk of every root, merged into one list ordered by resolved media
// path, without duplicates, numbered.
Result<std::vector<TrackRecord>> collect_tracks(const std::vector<std::string>& roots,
                                                ResourceAdmission& admission) {
  // Keyed by resolved media path, which both drops duplicates and fixes the order the ordinals
  // follow.
  std::map<std::string, TrackRecord> by_path;
  std::uint64_t table_estimate = 0;
  const auto root_count = static_cast<std::uint32_t>(roots.size());
  for (std::uint32_t t = 0; t < root_count; ++t) {
    const std::string& root = roots[t];
    if (!platform::is_valid_utf8(root)) return fail(std::string(INVALID_UTF8_ROOT));
    KESU_RETURN_IF_ERROR(check_index_field(root));
    KESU_ASSIGN_OR_RETURN(auto records,
                          scan_media_roots(root, t, root_count, by_path.size(), admission));
    for (TrackRecord& record : records) {
      KESU_ASSIGN_OR_RETURN(std::string media, resolve_index_path(root, record.media_rel));
      KESU_ASSIGN_OR_RETURN(std::string cdg, resolve_index_path(root, record.cdg_rel));
      // One search serves as the duplicate test and as the insertion hint. When roots overlap,
      // such as a folder and its subfolder, the song is met twice and the record from the earlier
      // root stays. Skipping here also keeps the duplicate out of the size and count limits.
      const auto place = by_path.lower_bound(media);
      if (place != by_path.end() && place->first == media) continue;
      // Estimates the song's row in the track table from escaped lengths, in which a tab counts as
      // two bytes. Fields of 20, 20, 5, 10 and 3 bytes give 16 + 58 = 74.
      std::uint64_t size = TRACK_ROW_BYTES;
      for (const std::string* field :
           {&media, &cdg, &record.artist, &record.title, &record.provider}) {
        KESU_ASSIGN_OR_RETURN(const std::size_t length, escaped_field_length(*field));
        size += length;
      }
      if (table_estimate + size > MAX_TRACK_TABLE_BYTES)
        return fail(std::string(ADMISSION_EXCEEDED));
      if (by_path.size() >= MAX_TRACKS) return fail(std::string(ADMISSION_EXCEEDED));
      // The path is counted twice because it is held twice, as the map key and in the record. A
      // path of 100 bytes asks for 2 * 100 + 384 = 584.
      KESU_RETURN_IF_ERROR(
          admit_resources(admission, 2 * std::uint64_t{media.size()} + TRACK_ADMISSION_BYTES));
      // From here on the two `_rel` fields hold resolved paths. This one is a copy because `media`
      // itself is moved into the map key below.
      record.media_rel = media;
      record.cdg_rel = std::move(cdg);
      by_path.emplace_hint(place, std::move(media), std::move(record));
      table_estimate += size;
    }
  }
  std::vector<TrackRecord> tracks;
  tracks.reserve(by_path.size());
  for (auto& entry : by_path) {
    // The list's size before the push is the song's index, so tracks[i].ordinal equals i.
    entry.second.ordinal = static_cast<std::uint32_t>(tracks.size());
    tracks.push_back(std::move(entry.second));
  }
  return tracks;
}

}  // namespace

std::string escape_tsv_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      // The backslash is escaped too, so that a real tab and the two characters backslash and t
      // stay distinct: the first becomes two characters, the second three.
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Nothing is written to `out` until the scan and the posting table are complete, so a failure
// before that leaves the folder as it was.
Result<BuildStats> build_index_dir(const std::vector<std::string>& media_roots,
                                   const std::string& out) {
  if (media_roots.empty()) return fail(std::string(NO_MEDIA_ROOT));
  if (media_roots.size() > MAX_MEDIA_ROOTS) return fail(std::string(ADMISSION_EXCEEDED));
  ResourceAdmission admission;
  KESU_RETURN_IF_ERROR(admit_resources(admission, BUILD_ADMISSION_BYTES));

  std::vector<std::string> roots;
  roots.reserve(media_roots.size());
  for (const std::string& root : media_roots) {
    // Resolved before comparing, so that different spellings of one folder can be recognised as
    // the same root. A root that cannot be resolved fails the whole build.
    KESU_ASSIGN_OR_RETURN(std::string canonical, platform::canonical_path(root));
    roots.push_back(std::move(canonical));
  }
  // std::unique removes only neighbours, so equal roots must first be sorted together. Sorting
  // also makes the ordinals independent of the order in which the roots were given.
  std::stable_sort(roots.begin(), roots.end(),
                   [](const std::string& a, const std::string& b) { return root_path_less(a, b); });
  roots.erase(
      std::unique(roots.begin(), roots.end(),
                  [](const std::string& a, const std::string& b) { return same_root_path(a, b); }),
      roots.end());

  BuildStats stats;
  const platform::MonotonicInstant scan_clock = platform::monotonic_now();
  KESU_ASSIGN_OR_RETURN(const std::vector<TrackRecord> tracks, collect_tracks(roots, admission));
  stats.tracks = tracks.size();
  stats.scan_ms = platform::milliseconds_since(scan_clock);

  const platform::MonotonicInstant build_clock = platform::monotonic_now();
  PostingTable table(admission);
  const std::uint64_t n = tracks.size();
  print_progress(KEY_STAGE_PERCENT, n, n, "Building search index");
  platform::MonotonicInstant progress_clock = platform::monotonic_now();
  const auto names = provider_names();
  for (std::uint64_t i = 0; i < n; ++i) {
    // The clock is read only when progress is shown, and a line is printed at most once per
    // interval, so small libraries are not slowed by output.
    if (PROGRESS_ENABLED.load(std::memory_order_relaxed) &&
        platform::milliseconds_since(progress_clock) >= PROGRESS_INTERVAL_MS) {
      print_progress(KEY_STAGE_PERCENT + KEY_STAGE_SPAN * i / std::max<std::uint64_t>(n, 1), i, n,
                     "Building search index");
      progress_clock = platform::monotonic_now();
    }
    KESU_RETURN_IF_ERROR(add_track_keys(table, tracks[i], names));
  }
  stats.keys = table.keys.size();

  print_progress(SAVE_TRACKS_PERCENT, n, n, "Saving song table");
  KESU_RETURN_IF_ERROR(platform::create_directories(out));
  KESU_RETURN_IF_ERROR(write_tracks_file(in_folder(out, TRACKS_FILE), tracks));
  print_progress(SAVE_KEYS_PERCENT, n, n, "Saving search index");
  // The postings file and the key map come from one pass, because the map's values are the line
  // numbers of that file.
  KESU_ASSIGN_OR_RETURN(const platform::Bytes key_map,
                        write_postings_and_key_map(in_folder(out, POSTINGS_FILE), table));
  KESU_RETURN_IF_ERROR(platform::write_whole_file(in_folder(out, KEYS_FILE), key_map));
  // Counts the key map alone, not the track table or the postings.
  stats.index_bytes = key_map.size();
  stats.build_ms = platform::milliseconds_since(build_clock);

  KESU_ASSIGN_OR_RETURN(const platform::UnixTime now, platform::unix_time_now());
  const std::string manifest = manifest_text(roots, stats, now.seconds);
  // The manifest grows with the list of roots, so its size is checked before anything of it
  // reaches the folder.
  if (manifest.size() > MAX_MANIFEST_BYTES) return fail(std::string(ADMISSION_EXCEEDED));
  // Written after the other files, so in a fresh folder a manifest appears only once their writes
  // have succeeded.
  KESU_RETURN_IF_ERROR(
      platform::write_whole_file(in_folder(out, MANIFEST_FILE), platform::as_bytes(manifest)));
  return stats;
}

}  // namespace kesu::index
