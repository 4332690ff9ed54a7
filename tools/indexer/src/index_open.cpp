#include "index_open.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <unordered_set>
#include <utility>

#include "file_names.hpp"
#include "index_build.hpp"
#include "index_paths.hpp"
#include "json.hpp"
#include "json_reader.hpp"
#include "providers.hpp"
#include "search_keys.hpp"

namespace kesu::index {

namespace {

using platform::fail;
using platform::Result;

constexpr std::size_t LINE_READ_BUFFER_BYTES = 8192;
constexpr std::size_t MAX_TRACK_FIELDS = 6;
constexpr std::size_t MIN_TRACK_FIELDS = 5;
constexpr std::string_view MEDIA_ROOT_MEMBER = "mediaRoot";
constexpr std::string_view SCHEMA_MEMBER = "schema";
constexpr std::string_view TRACKS_MEMBER = "tracks";
constexpr std::string_view KEYS_MEMBER = "keys";

platform::Error admission_exceeded() { return fail(std::string(ADMISSION_EXCEEDED)); }

std::string in_folder(const std::string& folder, std::string_view name) {
  return join_path(folder, name, NATIVE_PATH_STYLE);
}

bool refused_kind(const platform::FileStatus& status, std::uint64_t byte_limit) {
  return status.kind == platform::FileKind::kSymlink ||
         status.kind == platform::FileKind::kDirectory || status.size > byte_limit;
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

bool only_ascii_space(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// Lookups of keys that come in ascending order: the path of the previous key
// is kept, so each lookup decodes only the nodes below the shared prefix. It
// answers exactly as Fst::get, corrupt-node messages included.
class SortedKeyLookup {
 public:
  explicit SortedKeyLookup(const fst::Fst& fst) : fst_(fst) {}

  Result<std::optional<std::uint64_t>> get(platform::ByteSpan key) {
    if (path_.empty()) {
      if (!fst_.decode(fst_.root_address(), path_.emplace_back().node)) {
        path_.clear();
        return fail(fst::Fst::corrupt_node_message(fst_.root_address()));
      }
    }
    std::size_t common = 0;
    const std::size_t known = std::min(key.size(), key_.size());
    while (common < known && key[common] == key_[common]) ++common;
    path_.resize(common + 1);
    key_.resize(common);
    for (std::size_t i = common; i < key.size(); ++i) {
      const Step& at = path_.back();
      const auto found = at.node.find_input(key[i]);
      if (!found) return std::optional<std::uint64_t>();
      const fst::Transition t = at.node.transition(*found);
      const std::uint64_t output = at.output + t.output;
      Step& next = path_.emplace_back();  // `at` is not used past this point
      next.output = output;
      if (!fst_.decode(t.target, next.node)) {
        path_.pop_back();
        return fail(fst::Fst::corrupt_node_message(t.target));
      }
      key_.push_back(key[i]);
    }
    const Step& end = path_.back();
    if (!end.node.is_final()) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(end.output + end.node.final_output());
  }

 private:
  struct Step {
    fst::Node node;
    std::uint64_t output = 0;  // the outputs of the transitions on the way
  };
  const fst::Fst& fst_;
  std::vector<Step> path_;  // path_[i]: the node after the first i bytes of key_
  std::vector<std::uint8_t> key_;
};

// Whether resolve_index_path would give `path` back unchanged because it is
// already in the normal form a build stores: absolute, every component a
// plain name, no trailing separator. Only POSIX paths are recognised.
bool is_stored_normal_form(std::string_view path) {
  if (NATIVE_PATH_STYLE != PathStyle::kPosix) return false;
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  for (std::size_t start = 1;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view name = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// resolve_index_path of a stored path, without taking apart a path that a
// build wrote in its normal form already (the same result, errors included).
Result<std::string> resolve_stored_path(std::string_view root, std::string path) {
  if (is_stored_normal_form(path) && platform::is_valid_utf8(path)) {
    KESU_RETURN_IF_ERROR(check_index_field(path));
    return path;
  }
  return resolve_index_path(root, path);
}

// The provider of a five-field row: the bracketed code in the media file's stem.
std::string provider_from_stem(std::string_view media_rel) {
  const std::string_view name = file_name_of(media_rel);
  if (name.empty()) return {};
  const std::string_view stem = file_stem_of(name);
  if (!platform::is_valid_utf8(stem)) return {};
  return tags::split_provider_code(stem).code.value_or(std::string());
}

class TrackTableReader {
 public:
  TrackTableReader(std::string_view media_root, ResourceAdmission& admission)
      : media_root_(media_root), admission_(admission) {}

  Result<void> line(std::string_view line) {
    if (!header_seen_) {
      if (line != TRACKS_HEADER_FIVE && line != TRACKS_HEADER_SIX)
        return fail(std::string(INVALID_TRACK_HEADER));
      header_seen_ = true;
      return {};
    }
    return row(line);
  }

  Result<std::vector<TrackRecord>> finish() {
    if (!header_seen_) return fail(std::string(MISSING_TRACK_HEADER));
    return std::move(tracks_);
  }

 private:
  Result<void> row(std::string_view line) {
    if (tracks_.size() >= MAX_TRACKS) return admission_exceeded();
    std::array<std::string_view, MAX_TRACK_FIELDS> fields;
    std::size_t count = 0;
    bool seventh = false;
    for (std::size_t at = 0;;) {
      const std::size_t tab = line.find('\t', at);
      const std::string_view field =
          line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at);
      if (count == MAX_TRACK_FIELDS) {
        seventh = true;
        break;
      }
      KESU_RETURN_IF_ERROR(check_index_field(field));
      fields[count++] = field;
      if (tab == std::string_view::npos) break;
      at = tab + 1;
    }
    if (seventh || count < MIN_TRACK_FIELDS) return fail(std::string(INVALID_TRACK_ROW));

    KESU_ASSIGN_OR_RETURN(const std::uint32_t ordinal, parse_decimal_u32(fields[0]));
    if (ordinal != tracks_.size() || fields[1].empty())
      return fail(std::string(INVALID_TRACK_ORDINAL));

    TrackRecord track;
    track.ordinal = ordinal;
    KESU_ASSIGN_OR_RETURN(track.media_rel,
                          resolve_stored_path(media_root_, unescape_tsv_field(fields[1])));
    KESU_ASSIGN_OR_RETURN(track.cdg_rel,
                          resolve_stored_path(media_root_, unescape_tsv_field(fields[2])));
    track.artist = unescape_tsv_field(fields[3]);
    track.title = unescape_tsv_field(fields[4]);
    KESU_RETURN_IF_ERROR(platform::validate_utf8(platform::as_bytes(track.artist)));
    KESU_RETURN_IF_ERROR(platform::validate_utf8(platform::as_bytes(track.title)));
    if (count == MAX_TRACK_FIELDS) {
      const std::string stored = unescape_tsv_field(fields[5]);
      KESU_RETURN_IF_ERROR(platform::validate_utf8(platform::as_bytes(stored)));
      track.provider = tags::normalize_provider_code(stored).value_or(std::string());
    } else {
      track.provider = provider_from_stem(track.media_rel);
    }

    const auto extension = file_extension_of(file_name_of(track.media_rel));
    const std::uint64_t cost = track.media_rel.size() + track.artist.size() + track.title.size() +
                               (extension ? extension->size() : 0) + track.provider.size() +
                               track.cdg_rel.size();
    if (cost > MAX_TRACK_TABLE_BYTES || total_cost_ > MAX_TRACK_TABLE_BYTES - cost)
      return admission_exceeded();
    total_cost_ += cost;
    KESU_RETURN_IF_ERROR(admit_resources(admission_, 2 * cost + TRACK_ROW_ADMISSION_BYTES));

    KESU_RETURN_IF_ERROR(note_media_path(track.media_rel));
    tracks_.push_back(std::move(track));
    return {};
  }

  // A build writes the rows in ascending path order, which alone proves them
  // distinct; the set of paths is made only once a row breaks that order.
  Result<void> note_media_path(const std::string& media_rel) {
    if (ascending_) {
      if (tracks_.empty() || tracks_.back().media_rel < media_rel) return {};
      ascending_ = false;
      seen_.reserve(tracks_.size() + 1);
      for (const TrackRecord& earlier : tracks_) seen_.insert(earlier.media_rel);
    }
    if (!seen_.insert(media_rel).second) return fail(std::string(DUPLICATE_MEDIA_PATH));
    return {};
  }

  std::string media_root_;
  ResourceAdmission& admission_;
  std::vector<TrackRecord> tracks_;
  bool header_seen_ = false;
  std::uint64_t total_cost_ = 0;
  bool ascending_ = true;
  std::unordered_set<std::string> seen_;
};

}  // namespace

std::string unescape_tsv_field(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      length += (next == '\\' || next == 't' || next == 'n' || next == 'r') ? 1 : 2;
      ++i;
    } else {
      ++length;
    }
  }
  std::string out;
  out.reserve(length);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const char next = text[++i];
    switch (next) {
      case '\\':
        out.push_back('\\');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        out.push_back('\\');
        out.push_back(next);
    }
  }
  return out;
}

Result<std::uint32_t> parse_decimal_u32(std::string_view text) {
  if (text.empty()) return fail(std::string(EMPTY_INTEGER));
  if (text.front() == '+') {
    if (text.size() == 1) return fail(std::string(INVALID_DIGIT));
    text.remove_prefix(1);
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return fail(std::string(INVALID_DIGIT));
    const auto digit = static_cast<std::uint32_t>(c - '0');
    if (value > (UINT32_MAX - digit) / 10) return fail(std::string(INTEGER_TOO_LARGE));
    value = value * 10 + digit;
  }
  return value;
}

Result<platform::ReadOnlyFile> open_index_file(const std::string& path, std::uint64_t byte_limit) {
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus named,
                        platform::read_file_status(path, /*follow_links=*/false));
  if (refused_kind(named, byte_limit)) return admission_exceeded();
  KESU_ASSIGN_OR_RETURN(platform::ReadOnlyFile file,
                        platform::ReadOnlyFile::open(path, /*follow_final_link=*/false));
  // The path may have been replaced between the test and the open.
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus opened, file.status());
  if (refused_kind(opened, byte_limit)) return admission_exceeded();
  return file;
}

Result<platform::Bytes> read_index_file(const std::string& path, std::uint64_t byte_limit,
                                        ResourceAdmission* admission) {
  KESU_ASSIGN_OR_RETURN(const platform::ReadOnlyFile file, open_index_file(path, byte_limit));
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus status, file.status());
  const std::uint64_t size = status.size;
  if (size > byte_limit) return admission_exceeded();
  if (admission != nullptr) KESU_RETURN_IF_ERROR(admit_resources(*admission, size + 1));
  platform::Bytes bytes;
  try {
    bytes.resize(size + 1);
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
  // One byte more than the size, so that a file that grew is noticed.
  std::size_t got = 0;
  while (got < bytes.size()) {
    KESU_ASSIGN_OR_RETURN(const std::size_t n,
                          file.read_at(got, std::span(bytes.data() + got, bytes.size() - got)));
    if (n == 0) break;
    got += n;
  }
  if (got != size) return admission_exceeded();
  bytes.resize(size);
  return bytes;
}

Result<std::string> read_index_text(const std::string& path, std::uint64_t byte_limit) {
  KESU_ASSIGN_OR_RETURN(const platform::Bytes bytes, read_index_file(path, byte_limit, nullptr));
  KESU_RETURN_IF_ERROR(platform::validate_utf8(bytes));
  return std::string(platform::as_text(bytes));
}

Result<void> read_index_lines(const std::string& path, std::size_t line_limit,
                              std::uint64_t file_limit, const IndexLineHandler& handler) {
  KESU_ASSIGN_OR_RETURN(const platform::ReadOnlyFile file, open_index_file(path, file_limit));
  const std::size_t line_cap = line_limit + 2;
  std::string line;
  try {
    line.reserve(line_cap);
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
  std::array<std::uint8_t, LINE_READ_BUFFER_BYTES> buffer;
  const std::uint64_t read_cap = file_limit + 1;
  std::uint64_t offset = 0;  // bytes read from the file
  std::uint64_t total = 0;   // bytes of the lines handed on so far
  std::size_t at = 0;
  std::size_t end = 0;
  for (;;) {
    line.clear();
    while (line.size() < line_cap) {
      if (at == end) {
        if (offset >= read_cap) break;
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), read_cap - offset));
        KESU_ASSIGN_OR_RETURN(const std::size_t n,
                              file.read_at(offset, std::span(buffer.data(), want)));
        if (n == 0) break;
        offset += n;
        at = 0;
        end = n;
      }
      const std::size_t room = std::min(end - at, line_cap - line.size());
      const auto* from = buffer.data() + at;
      const void* feed = std::memchr(from, '\n', room);
      const std::size_t take =
          feed == nullptr
              ? room
              : static_cast<std::size_t>(static_cast<const std::uint8_t*>(feed) - from) + 1;
      line.append(reinterpret_cast<const char*>(from), take);
      at += take;
      if (feed != nullptr) break;
    }
    if (line.empty()) return {};
    total += line.size();
    if (total > file_limit) return admission_exceeded();
    if (line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > line_limit) return admission_exceeded();
    KESU_RETURN_IF_ERROR(handler(line));
  }
}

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

Result<PostingRows> read_keys_and_postings(const std::string& directory, const fst::Map& keys,
                                           ResourceAdmission& admission) {
  PostingRows rows;
  SortedKeyLookup lookup(keys.as_fst());
  std::uint64_t total_ordinals = 0;
  std::vector<std::uint32_t> row;
  const auto handle = [&](std::string_view line) -> Result<void> {
    const std::size_t tab = line.find('\t');
    const std::string_view key = line.substr(0, tab);
    if (key.empty() || key.size() > MAX_KEY_BYTES || key.find('\0') != std::string_view::npos)
      return fail(std::string(INVALID_POSTING_KEY));
    if (rows.size() >= MAX_KEYS) return admission_exceeded();
    KESU_ASSIGN_OR_RETURN(const auto value, lookup.get(platform::as_bytes(key)));
    if (!value || *value != rows.size()) return fail(std::string(KEY_AND_POSTING_DISAGREE));
    if (tab == std::string_view::npos) return fail(std::string(EMPTY_POSTING));

    const std::string_view list = line.substr(tab + 1);
    const std::size_t pieces =
        static_cast<std::size_t>(std::count(list.begin(), list.end(), '\t')) + 1;
    if (pieces > MAX_ORDINALS_PER_KEY) return admission_exceeded();
    total_ordinals += pieces;
    if (total_ordinals > MAX_POSTINGS) return admission_exceeded();
    KESU_RETURN_IF_ERROR(admit_resources(
        admission, POSTING_ORDINAL_ADMISSION_BYTES * pieces + POSTING_ROW_ADMISSION_BYTES));
    row.clear();
    for (std::size_t at = 0;;) {
      const std::size_t next = list.find('\t', at);
      KESU_ASSIGN_OR_RETURN(
          const std::uint32_t ordinal,
          parse_decimal_u32(list.substr(
              at, next == std::string_view::npos ? std::string_view::npos : next - at)));
      row.push_back(ordinal);
      if (next == std::string_view::npos) break;
      at = next + 1;
    }
    rows.append(row);
    return {};
  };
  try {
    KESU_RETURN_IF_ERROR(read_index_lines(in_folder(directory, POSTINGS_FILE),
                                          MAX_POSTINGS_LINE_BYTES, MAX_POSTINGS_FILE_BYTES,
                                          handle));
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
  if (rows.size() != keys.len()) return fail(std::string(KEY_AND_POSTING_COUNTS_DISAGREE));
  return rows;
}

Result<std::vector<TrackRecord>> read_track_table(const std::string& directory,
                                                  std::string_view media_root,
                                                  ResourceAdmission& admission) {
  TrackTableReader reader(media_root, admission);
  try {
    KESU_RETURN_IF_ERROR(read_index_lines(
        in_folder(directory, TRACKS_FILE), MAX_TRACKS_LINE_BYTES, MAX_TRACKS_FILE_BYTES,
        [&](std::string_view line) { return reader.line(line); }));
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
  return reader.finish();
}

Result<OpenIndex> open_index(const std::string& path) {
  ResourceAdmission admission;
  KESU_RETURN_IF_ERROR(admit_resources(admission, OPEN_ADMISSION_BYTES));
  KESU_ASSIGN_OR_RETURN(const std::string dir, resolve_index_dir(path));

  KESU_ASSIGN_OR_RETURN(const std::string manifest_text,
                        read_index_text(in_folder(dir, MANIFEST_FILE), MAX_MANIFEST_BYTES));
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

  KESU_ASSIGN_OR_RETURN(platform::Bytes key_bytes,
                        read_index_file(in_folder(dir, KEYS_FILE), MAX_KEY_MAP_BYTES, &admission));
  KESU_ASSIGN_OR_RETURN(fst::Map keys, fst::Map::open(std::move(key_bytes)));
  if (keys.len() > MAX_KEYS) return admission_exceeded();

  KESU_ASSIGN_OR_RETURN(PostingRows postings, read_keys_and_postings(dir, keys, admission));
  KESU_ASSIGN_OR_RETURN(std::vector<TrackRecord> tracks,
                        read_track_table(dir, media_root->as_string(), admission));

  if (expected_tracks && *expected_tracks != tracks.size())
    return fail(std::string(MANIFEST_TRACKS_DISAGREE));
  if (const platform::Json* key_count = manifest.get(KEYS_MEMBER)) {
    if (!key_count->is_unsigned() || key_count->as_unsigned() != keys.len())
      return fail(std::string(MANIFEST_KEYS_DISAGREE));
  }
  for (const std::uint32_t ordinal : postings.all_ordinals())
    if (ordinal >= tracks.size()) return fail(std::string(POSTING_UNKNOWN_TRACK));
  return OpenIndex{media_root->as_string(), std::move(keys), std::move(postings), std::move(tracks),
                   std::move(admission)};
}

}  // namespace kesu::index
