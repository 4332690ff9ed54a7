#include "media_walk.hpp"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <new>
#include <utility>

#include "byte_order.hpp"
#include "clock.hpp"
#include "directory.hpp"
#include "file_names.hpp"
#include "files.hpp"
#include "filesystem_path.hpp"
#include "media_header.hpp"
#include "output_helpers.hpp"
#include "provider_detection.hpp"
#include "providers.hpp"
#include "text.hpp"
#include "ultrastar.hpp"
#include "zip_metadata.hpp"

namespace kesu::index {

namespace {

using platform::fail;
using platform::Result;

constexpr std::size_t MAX_LISTED_EXTENSION_BYTES = 15;
constexpr std::uint64_t SNIFF_BYTES = 4096;
constexpr std::uint64_t CDG_PACKET_BYTES = 24;
constexpr std::uint64_t CDG_MAX_PACKETS = 300;
constexpr std::uint8_t CDG_COMMAND = 9;
constexpr std::uint64_t WALK_PERCENT = 20;
constexpr std::uint64_t ASSEMBLY_PERCENT = 50;
constexpr std::uint64_t SCAN_PERCENT = 70;
constexpr std::uint64_t ENTRY_PROGRESS_SCALE = 5000;
constexpr std::string_view TRACK_NAME_SEPARATOR = " - ";
constexpr std::string_view MIDDLE_DOT = "\xC2\xB7";
constexpr std::string_view ALLOCATION_FAILED = "memory allocation failed";

// Drawing instructions: memory and border preset, tile block, scroll preset
// and copy, the two colour-table loads, tile block XOR.
bool is_drawing_instruction(std::uint8_t instruction) {
  switch (instruction) {
    case 1:
    case 2:
    case 6:
    case 20:
    case 24:
    case 30:
    case 31:
    case 38:
      return true;
    default:
      return false;
  }
}

// The extension of the file `path` names, as text; empty when it has none or
// it is not UTF-8.
std::string_view extension_text(std::string_view path) {
  const auto extension = file_extension_of(file_name_of(path));
  if (!extension || !platform::is_valid_utf8(*extension)) return {};
  return *extension;
}

std::string join_entry(const std::string& folder, const std::string& name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path = folder;
  if (path.empty() || !is_separator(path.back(), NATIVE_PATH_STYLE))
    path.push_back(NATIVE_SEPARATOR);
  path += name;
  return path;
}

bool is_component_separator(char c) { return c == '/' || c == '\\'; }

// media_path_order_key of `path`, appended to `out`.
void append_media_path_order_key(std::string& out, std::string_view path) {
  bool first = true;
  std::size_t i = 0;
  for (;;) {
    while (i < path.size() && is_component_separator(path[i])) ++i;
    if (i == path.size()) return;
    std::size_t end = i;
    while (end < path.size() && !is_component_separator(path[end])) ++end;
    if (!first) out.push_back('\0');
    out.append(path.substr(i, end - i));
    first = false;
    i = end;
  }
}

// The folder of a path the walk made: the text before its last '/' ("/" for
// a file right below "/"). Names never hold '/', so that is the folder the
// walk listed.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind(NATIVE_SEPARATOR);
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

// What a companion key leads to: one CD+G file, or several (ambiguous).
struct CompanionTarget {
  std::string cdg_path;
  bool ambiguous = false;
};

// The key under which a media file and a CD+G file of one folder pair, as
// companion_lookup_key forms it, taken from the text of a path the walk made:
// the folder as the text before the file's name, and the folded stem. The
// walk spells the folder of every file it lists the same way, so two keys are
// equal exactly when those of companion_lookup_key are.
struct WalkCompanionKey {
  std::string folder;
  std::string stem;
  friend bool operator==(const WalkCompanionKey&, const WalkCompanionKey&) = default;
};

// The companions of a walk by key. Looked up once per media file, mostly in
// vain: the hashes sit in a small open-addressed table in front of the keys,
// so that a lookup that finds nothing reads one slot.
class CompanionMap {
 public:
  // The target under `key`, and whether it was just added as `target`.
  std::pair<CompanionTarget*, bool> try_emplace(WalkCompanionKey key, CompanionTarget target) {
    const std::uint64_t hash = hash_of(key);
    if (CompanionTarget* found = lookup(key, hash)) return {found, false};
    if (2 * (entries_.size() + 1) > slots_.size())
      rehash(std::max<std::size_t>(64, 2 * slots_.size()));
    entries_.emplace_back(std::move(key), std::move(target));
    place(hash, entries_.size() - 1);
    return {&entries_.back().second, true};
  }

  const CompanionTarget* find(const WalkCompanionKey& key) { return lookup(key, hash_of(key)); }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t entry = 0;  // its place in entries_ plus one; 0: free
  };

  static std::uint64_t hash_of(const WalkCompanionKey& key) {
    return std::hash<std::string>{}(key.folder) * 31 + std::hash<std::string>{}(key.stem);
  }

  CompanionTarget* lookup(const WalkCompanionKey& key, std::uint64_t hash) {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask; slots_[s].entry != 0; s = (s + 1) & mask) {
      auto& [stored, target] = entries_[slots_[s].entry - 1];
      if (slots_[s].hash == hash && stored == key) return &target;
    }
    return nullptr;
  }

  void place(std::uint64_t hash, std::size_t entry) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = hash & mask;
    while (slots_[s].entry != 0) s = (s + 1) & mask;
    slots_[s] = {hash, entry + 1};
  }

  void rehash(std::size_t slot_count) {
    slots_.assign(slot_count, Slot{});
    for (std::size_t e = 0; e < entries_.size(); ++e) place(hash_of(entries_[e].first), e);
  }

  std::vector<Slot> slots_;  // a power of two, at most half taken
  std::deque<std::pair<WalkCompanionKey, CompanionTarget>> entries_;
};

// companion_lookup_key of a path the walk made, without forming its path.
Result<WalkCompanionKey> companion_key_of(const std::string& path) {
  // The walk joins names, which hold no separator, to the folders it lists.
  std::size_t start = path.size();
  while (start > 0 && !is_separator(path[start - 1], NATIVE_PATH_STYLE)) --start;
  const std::string_view name = std::string_view(path).substr(start);
  if (name.empty() || name == "." || name == "..")
    return fail(std::string(core::INVALID_COMPANION_NAME));
  const std::size_t dot = name.rfind('.');
  const std::string_view stem =
      dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  if (!platform::is_valid_utf8(stem)) return fail(std::string(core::INVALID_COMPANION_NAME));
  return WalkCompanionKey{path.substr(0, start), core::fold_unicode_text(stem)};
}

class MediaRootWalk {
 public:
  MediaRootWalk(const std::string& root, std::uint32_t root_index, std::uint32_t root_count,
                std::uint64_t earlier_tracks, ResourceAdmission& admission,
                const WalkLimits& limits)
      : root_(root),
        root_index_(root_index),
        root_count_(std::max<std::uint32_t>(root_count, 1)),
        earlier_tracks_(earlier_tracks),
        admission_(admission),
        limits_(limits),
        base_percent_(std::uint64_t{root_index} * SCAN_PERCENT / root_count_) {}

  Result<std::vector<TrackRecord>> run() {
    timer_ = platform::monotonic_now();
    print_progress(base_percent_, earlier_tracks_, 0,
                   "Scanning folder " + folder_number() + ": " + root_);
    KESU_RETURN_IF_ERROR(walk());
    return assemble();
  }

 private:
  std::string folder_number() const {
    return std::to_string(std::uint64_t{root_index_} + 1) + " of " + std::to_string(root_count_);
  }

  bool progress_due() const { return index::progress_due(timer_); }

  Result<void> walk() {
    queue_.push_back({root_, 0});
    while (!queue_.empty()) {
      const WalkEntry folder = std::move(queue_.front());
      queue_.pop_front();
      if (folder.depth > limits_.max_depth) {
        return fail(std::string(DEPTH_LIMIT_EXCEEDED) + folder.path);
      }
      if (++folders_ > limits_.max_folders) return fail(std::string(FOLDER_LIMIT_EXCEEDED));
      KESU_ASSIGN_OR_RETURN(
          auto listing, platform::DirectoryListing::open(folder.path, /*follow_final_link=*/false));
      for (;;) {
        KESU_ASSIGN_OR_RETURN(auto entry, listing.next());
        if (!entry) break;
        // A file the walk skips must have been unreadable for its own sake,
        // not because the process ran out of descriptors or memory.
        (void)platform::take_resource_shortage();
        KESU_RETURN_IF_ERROR(visit(folder, *entry));
        KESU_RETURN_IF_ERROR(no_resource_shortage());
      }
    }
    return {};
  }

  static Result<void> no_resource_shortage() {
    if (auto shortage = platform::take_resource_shortage()) return fail(std::move(*shortage));
    return {};
  }

  Result<void> visit(const WalkEntry& folder, const platform::DirectoryEntry& entry) {
    if (++entries_ > limits_.max_entries) return fail(std::string(ENTRY_LIMIT_EXCEEDED));
    if (progress_due()) {
      print_progress(base_percent_ + (entries_ * WALK_PERCENT / (entries_ + ENTRY_PROGRESS_SCALE)) /
                                         root_count_,
                     earlier_tracks_ + candidates_.size(), 0,
                     "Scanning folder " + folder_number() + " " + std::string(MIDDLE_DOT) + " " +
                         std::to_string(entries_) + " entries checked");
      timer_ = platform::monotonic_now();
    }
    std::string path = join_entry(folder.path, entry.name);
    if (entry.is_link) return {};
    if (entry.is_folder) {
      if (!platform::is_valid_utf8(path)) return fail(std::string(INVALID_UTF8_DIRECTORY));
      KESU_RETURN_IF_ERROR(check_index_field(path));
      KESU_RETURN_IF_ERROR(admit_resources(admission_, 2 * std::uint64_t{path.size()} + 80));
      if (queue_.size() > limits_.max_queued_folders) return fail(std::string(ADMISSION_EXCEEDED));
      queue_.push_back({std::move(path), folder.depth + 1});
      return {};
    }
    // The listing's own word that it is a plain file saves reading metadata.
    if (!entry.is_plain_file) {
      const auto status = platform::read_file_status(path, /*follow_links=*/false);
      if (!status.ok() || status->kind != platform::FileKind::kRegular) return test_cdg(path);
    }
    return classify(std::move(path), entry.is_plain_file);
  }

  // `listed_plain`: the listing says the file is a plain file.
  Result<void> classify(std::string path, bool listed_plain) {
    const MediaExtension* row = lookup_media_extension(extension_text(path));
    if (row != nullptr) {
      switch (row->treatment) {
        case MediaTreatment::media_file:
          return add_candidate(std::move(path));
        case MediaTreatment::karaoke_zip:
          if (core::scan_karaoke_zip(platform::to_filesystem_path(path)).ok())
            return add_candidate(std::move(path));
          return test_cdg(path);
        case MediaTreatment::song_text:
          if (parse_ultrastar_txt(platform::to_filesystem_path(path), folder_of(path)))
            return add_candidate(std::move(path));
          return test_cdg(path);
      }
    }
    // An unlisted file counts as media when its first bytes say so, before it
    // may count as CD+G.
    const auto file = platform::ReadOnlyFile::open(path, /*follow_final_link=*/false);
    if (!file.ok()) return test_cdg(path, listed_plain);
    // One read: a plain file's read comes back short only at its end.
    std::uint8_t head[SNIFF_BYTES];
    const auto got = file->read_at(0, head);
    if (!got.ok()) return test_cdg(path, listed_plain);
    const std::span<const std::uint8_t> first(head, *got);
    if (core::looks_like_mp4(first) || core::looks_like_mpeg_audio(first))
      return add_candidate(std::move(path));
    return test_cdg(path, listed_plain);
  }

  // `listed_plain`: the listing says the file is a plain file, so a .cdg file
  // needs no second look at its metadata (only the content test needs the size).
  Result<void> test_cdg(const std::string& path, bool listed_plain = false) {
    const bool cdg_extension = equals_ascii_ignoring_case(extension_text(path), "cdg");
    if (!cdg_extension || !listed_plain) {
      const auto status = platform::read_file_status(path, /*follow_links=*/false);
      if (!status.ok() || status->kind != platform::FileKind::kRegular) return {};
      if (!cdg_extension && !looks_like_cdg(path, status->size)) return {};
    }
    if (!platform::is_valid_utf8(path)) return fail(std::string(INVALID_UTF8_CDG_PATH));
    KESU_RETURN_IF_ERROR(check_index_field(path));
    KESU_RETURN_IF_ERROR(admit_resources(admission_, 4 * std::uint64_t{path.size()} + 256));
    KESU_ASSIGN_OR_RETURN(auto key, companion_key_of(path));
    const auto [target, inserted] =
        companions_.try_emplace(std::move(key), CompanionTarget{path, false});
    if (!inserted) {
      target->ambiguous = true;
      target->cdg_path.clear();
    }
    return {};
  }

  Result<void> add_candidate(std::string path) {
    if (candidates_.size() + earlier_tracks_ >= limits_.max_tracks)
      return fail(std::string(ADMISSION_EXCEEDED));
    if (!platform::is_valid_utf8(path)) return fail(std::string(INVALID_UTF8_MEDIA_PATH));
    KESU_RETURN_IF_ERROR(check_index_field(path));
    KESU_RETURN_IF_ERROR(admit_resources(admission_, 2 * std::uint64_t{path.size()} + 64));
    candidates_.push_back(std::move(path));
    return {};
  }

  std::string reading_status() const {
    return "Reading song metadata " + std::string(MIDDLE_DOT) + " folder " + folder_number();
  }

  // Candidates in path order: sorted by their order keys in byte order, which
  // reads every path a few times instead of once per comparison.
  void sort_candidates() {
    std::string keys;
    std::size_t bytes = 0;
    for (const std::string& path : candidates_) bytes += path.size();
    keys.reserve(bytes);
    std::vector<std::size_t> ends;
    ends.reserve(candidates_.size());
    for (const std::string& path : candidates_) {
      append_media_path_order_key(keys, path);
      ends.push_back(keys.size());
    }
    std::vector<std::uint32_t> order(candidates_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    sort_by_bytes(order, [&](std::uint32_t i) {
      const std::size_t begin = i == 0 ? 0 : ends[i - 1];
      return std::string_view(keys).substr(begin, ends[i] - begin);
    });
    std::vector<std::string> sorted;
    sorted.reserve(candidates_.size());
    for (const std::uint32_t i : order) sorted.push_back(std::move(candidates_[i]));
    candidates_ = std::move(sorted);
  }

  Result<std::vector<TrackRecord>> assemble() {
    sort_candidates();
    const std::uint64_t count = candidates_.size();
    KESU_RETURN_IF_ERROR(admit_resources(admission_, count * 128));
    std::vector<TrackRecord> records;
    try {
      records.reserve(candidates_.size());
    } catch (const std::bad_alloc&) {
      return fail(std::string(ALLOCATION_FAILED));
    }
    const std::uint64_t reading_percent = base_percent_ + WALK_PERCENT / root_count_;
    print_progress(reading_percent, earlier_tracks_, earlier_tracks_ + count, reading_status());

    for (const std::string& path : candidates_) {
      (void)platform::take_resource_shortage();
      const std::string_view file_name = file_name_of(path);
      const std::string_view stem = file_stem_of(file_name);
      // add_candidate admitted only UTF-8 paths, so the stem is UTF-8 too.
      tags::ProviderSplit split = tags::split_provider_code(stem);
      TrackName name = split_track_name(split.name);
      const std::string_view extension = extension_text(path);
      if (equals_ascii_ignoring_case(extension, "txt")) {
        auto header = parse_ultrastar_txt(platform::to_filesystem_path(path), folder_of(path));
        KESU_RETURN_IF_ERROR(no_resource_shortage());
        if (!header) continue;
        name.title = std::move(header->title);
        name.artist = std::move(header->artist);
      }
      std::string provider = split.code.value_or("");
      ProviderVerdict verdict = detect_track_provider(path);
      KESU_RETURN_IF_ERROR(no_resource_shortage());
      if (verdict.kind == VerdictKind::code) {
        provider = std::move(verdict.code);
      } else if (verdict.kind == VerdictKind::none) {
        provider.clear();
      }

      const std::uint64_t k = records.size();
      if (progress_due()) {
        print_progress(reading_percent +
                           (k * ASSEMBLY_PERCENT / std::max<std::uint64_t>(count, 1)) / root_count_,
                       earlier_tracks_ + k, earlier_tracks_ + count, reading_status());
        timer_ = platform::monotonic_now();
      }
      KESU_RETURN_IF_ERROR(admit_resources(
          admission_, 4 * std::uint64_t{path.size()} + 2 * (std::uint64_t{name.artist.size()} +
                                                            name.title.size() + provider.size())));

      TrackRecord record;
      KESU_ASSIGN_OR_RETURN(record.media_rel, relative_media_path(root_, path));
      const MediaExtension* row = lookup_media_extension(extension);
      if (row == nullptr || row->companion_lookup) {
        KESU_ASSIGN_OR_RETURN(const auto key, companion_key_of(path));
        const CompanionTarget* const target = companions_.find(key);
        if (target != nullptr && !target->ambiguous) {
          KESU_ASSIGN_OR_RETURN(record.cdg_rel, relative_media_path(root_, target->cdg_path));
        }
      }
      record.artist = std::move(name.artist);
      record.title = std::move(name.title);
      record.provider = std::move(provider);
      record.ordinal = static_cast<std::uint32_t>(k);
      records.push_back(std::move(record));
    }
    return records;
  }

  const std::string& root_;
  const std::uint32_t root_index_;
  const std::uint32_t root_count_;
  const std::uint64_t earlier_tracks_;
  ResourceAdmission& admission_;
  const WalkLimits& limits_;
  const std::uint64_t base_percent_;

  platform::MonotonicInstant timer_;
  std::deque<WalkEntry> queue_;
  std::uint64_t folders_ = 0;
  std::uint64_t entries_ = 0;
  std::vector<std::string> candidates_;
  CompanionMap companions_;
};

}  // namespace

const MediaExtension* lookup_media_extension(std::string_view extension) {
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty() || extension.size() > MAX_LISTED_EXTENSION_BYTES) return nullptr;
  for (const MediaExtension& row : MEDIA_EXTENSIONS)
    if (equals_ascii_ignoring_case(extension, row.extension)) return &row;
  return nullptr;
}

bool looks_like_cdg(const std::string& path, std::uint64_t size) {
  if (size == 0 || size % CDG_PACKET_BYTES != 0) return false;
  const std::uint64_t packets = std::min(size / CDG_PACKET_BYTES, CDG_MAX_PACKETS);
  const auto file = platform::ReadOnlyFile::open(path, /*follow_final_link=*/false);
  if (!file.ok()) return false;
  platform::Bytes bytes(packets * CDG_PACKET_BYTES);
  if (!file->read_exact_at(0, bytes).ok()) return false;
  std::uint64_t commands = 0;
  std::uint64_t drawing = 0;
  for (std::uint64_t p = 0; p < packets; ++p) {
    const std::uint8_t* packet = bytes.data() + p * CDG_PACKET_BYTES;
    if ((packet[0] & 0x3F) != CDG_COMMAND) continue;
    ++commands;
    if (is_drawing_instruction(packet[1] & 0x3F)) ++drawing;
  }
  return commands > 0 && drawing > 0 && 2 * commands >= packets && 3 * drawing >= commands;
}

TrackName split_track_name(std::string_view name) {
  const std::size_t at = name.find(TRACK_NAME_SEPARATOR);
  if (at != std::string_view::npos) {
    const std::string_view artist = platform::trim_white_space(name.substr(0, at));
    const std::string_view title =
        platform::trim_white_space(name.substr(at + TRACK_NAME_SEPARATOR.size()));
    if (!artist.empty() && !title.empty()) return {std::string(artist), std::string(title)};
  }
  return {std::string(), std::string(platform::trim_white_space(name))};
}

bool media_path_less(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  for (;;) {
    while (i < a.size() && is_component_separator(a[i])) ++i;
    while (j < b.size() && is_component_separator(b[j])) ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j < b.size();
    std::size_t i_end = i;
    while (i_end < a.size() && !is_component_separator(a[i_end])) ++i_end;
    std::size_t j_end = j;
    while (j_end < b.size() && !is_component_separator(b[j_end])) ++j_end;
    const int order = a.substr(i, i_end - i).compare(b.substr(j, j_end - j));
    if (order != 0) return order < 0;
    i = i_end;
    j = j_end;
  }
}

std::string media_path_order_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  append_media_path_order_key(key, path);
  return key;
}

Result<std::vector<TrackRecord>> scan_media_roots(const std::string& root, std::uint32_t root_index,
                                                  std::uint32_t root_count,
                                                  std::uint64_t earlier_tracks,
                                                  ResourceAdmission& admission,
                                                  const WalkLimits& limits) {
  MediaRootWalk walk(root, root_index, root_count, earlier_tracks, admission, limits);
  return walk.run();
}

}  // namespace kesu::index
