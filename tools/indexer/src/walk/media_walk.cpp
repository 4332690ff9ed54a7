#include "walk/media_walk.hpp"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <new>
#include <optional>
#include <utility>

#include "common/byte_order.hpp"
#include "clock.hpp"
#include "directory.hpp"
#include "common/file_names.hpp"
#include "files.hpp"
#include "filesystem_path.hpp"
#include "media_header.hpp"
#include "common/ordered_work.hpp"
#include "common/output_helpers.hpp"
#include "walk/provider_detection.hpp"
#include "tags/providers.hpp"
#include "text.hpp"
#include "walk/ultrastar.hpp"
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

  const CompanionTarget* find(const WalkCompanionKey& key) const {
    return const_cast<CompanionMap*>(this)->lookup(key, hash_of(key));
  }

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

// A track candidate of the walk. Its provider verdict is read when the
// assembly comes to it, never while its folder is listed: a file that
// changes in between is read in its new state, as one thread reads it.
struct Candidate {
  std::string path;
};

// A folder of the walk queue: its path, its depth below the root, and its
// place in the order in which the walk takes folders (the root is 1).
struct FolderJob {
  std::string path;
  std::uint32_t depth = 0;
  std::uint64_t number = 0;
};

enum class EntryKind : std::uint8_t { skipped, folder, candidate, cdg };

// What looking at one directory entry found, before anything is counted,
// charged or stored; the walk applies it in listing order. `path` is kept
// for folders, candidates and CD+G files.
struct EntryOutcome {
  EntryKind kind = EntryKind::skipped;
  bool utf8 = true;
  std::uint32_t skipped_before = 0;  // plainly skipped entries listed right before this one
  std::string path;
  platform::Result<void> field;         // check_index_field of the path
  std::optional<std::string> shortage;  // the process ran short while the file was looked at
  std::optional<WalkCompanionKey> key;  // of a CD+G file; none when companion_key_of failed
};

// One folder looked at: its entries in listing order, and the failure that
// ended the listing, if any.
struct FolderOut {
  bool listed = false;                 // false for folders the walk fails on when it takes them
  std::optional<std::string> failure;  // the listing could not be opened or read on
  bool short_of_resources = false;     // some part of this folder's work ran short
  std::vector<EntryOutcome> entries;
  std::uint32_t skipped_after = 0;  // plainly skipped entries after the last outcome
};

// What the folder jobs share; read only while they run.
struct WalkSetup {
  const WalkLimits* limits = nullptr;
};

// The CD+G test of a file that did not become a candidate. `listed_plain`:
// the listing says the file is a plain file, so a .cdg file needs no second
// look at its metadata (only the content test needs the size).
void test_cdg(EntryOutcome& out, std::string path, bool listed_plain) {
  const bool cdg_extension = equals_ascii_ignoring_case(extension_text(path), "cdg");
  if (!cdg_extension || !listed_plain) {
    const auto status = platform::read_file_status(path, /*follow_links=*/false);
    if (!status.ok() || status->kind != platform::FileKind::kRegular) return;
    if (!cdg_extension && !looks_like_cdg(path, status->size)) return;
  }
  out.kind = EntryKind::cdg;
  out.utf8 = platform::is_valid_utf8(path);
  if (!out.utf8) return;
  out.field = check_index_field(path);
  if (!out.field.ok()) return;
  auto key = companion_key_of(path);
  if (key.ok()) out.key = std::move(key).value();
  out.path = std::move(path);
}

void make_candidate(EntryOutcome& out, std::string path) {
  out.kind = EntryKind::candidate;
  out.utf8 = platform::is_valid_utf8(path);
  if (out.utf8) out.field = check_index_field(path);
  out.path = std::move(path);
}

// Classification of a plain file. `listed_plain`: the listing says so.
void classify(EntryOutcome& out, std::string path, bool listed_plain) {
  const MediaExtension* row = lookup_media_extension(extension_text(path));
  if (row != nullptr) {
    switch (row->treatment) {
      case MediaTreatment::media_file:
        return make_candidate(out, std::move(path));
      case MediaTreatment::karaoke_zip:
        if (core::scan_karaoke_zip(platform::to_filesystem_path(path)).ok())
          return make_candidate(out, std::move(path));
        return test_cdg(out, std::move(path), false);
      case MediaTreatment::song_text:
        if (parse_ultrastar_txt(platform::to_filesystem_path(path), folder_of(path)))
          return make_candidate(out, std::move(path));
        return test_cdg(out, std::move(path), false);
    }
  }
  // An unlisted file counts as media when its first bytes say so, before it
  // may count as CD+G.
  const auto file = platform::ReadOnlyFile::open(path, /*follow_final_link=*/false);
  if (!file.ok()) return test_cdg(out, std::move(path), listed_plain);
  // One read: a plain file's read comes back short only at its end.
  std::uint8_t head[SNIFF_BYTES];
  const auto got = file->read_at(0, head);
  if (!got.ok()) return test_cdg(out, std::move(path), listed_plain);
  const std::span<const std::uint8_t> first(head, *got);
  if (core::looks_like_mp4(first) || core::looks_like_mpeg_audio(first))
    return make_candidate(out, std::move(path));
  return test_cdg(out, std::move(path), listed_plain);
}

// Looks at one entry of `folder` as the walk does, without counting, charging
// or storing anything.
void look_at_entry(EntryOutcome& out, const std::string& folder,
                   const platform::DirectoryEntry& entry) {
  std::string path = join_entry(folder, entry.name);
  if (entry.is_link) return;
  if (entry.is_folder) {
    out.kind = EntryKind::folder;
    out.utf8 = platform::is_valid_utf8(path);
    if (out.utf8) out.field = check_index_field(path);
    out.path = std::move(path);
    return;
  }
  // The listing's own word that it is a plain file saves reading metadata.
  if (!entry.is_plain_file) {
    const auto status = platform::read_file_status(path, /*follow_links=*/false);
    if (!status.ok() || status->kind != platform::FileKind::kRegular)
      return test_cdg(out, std::move(path), false);
  }
  classify(out, std::move(path), entry.is_plain_file);
}

// Lists one folder and looks at its entries: a job of the walk, run on a
// worker or by the walk itself.
void look_at_folder(void* context, const FolderJob& job, FolderOut& out) {
  const WalkSetup& setup = *static_cast<const WalkSetup*>(context);
  // The walk fails on these when it takes them, before they are listed.
  if (job.depth > setup.limits->max_depth || job.number > setup.limits->max_folders) return;
  out.listed = true;
  (void)platform::take_resource_shortage();
  auto listing = platform::DirectoryListing::open(job.path, /*follow_final_link=*/false);
  if (!listing.ok()) {
    out.failure = listing.error();
    out.short_of_resources = platform::take_resource_shortage().has_value();
    return;
  }
  std::uint32_t skipped = 0;
  for (;;) {
    auto entry = listing->next();
    if (!entry.ok()) {
      out.failure = entry.error();
      out.short_of_resources |= platform::take_resource_shortage().has_value();
      break;
    }
    if (!*entry) break;
    // A file the walk skips must have been unreadable for its own sake,
    // not because the process ran out of descriptors or memory.
    (void)platform::take_resource_shortage();
    EntryOutcome outcome;
    look_at_entry(outcome, job.path, **entry);
    outcome.shortage = platform::take_resource_shortage();
    if (outcome.kind == EntryKind::skipped && !outcome.shortage) {
      ++skipped;
      continue;
    }
    out.short_of_resources |= outcome.shortage.has_value();
    outcome.skipped_before = skipped;
    skipped = 0;
    out.entries.push_back(std::move(outcome));
  }
  out.skipped_after = skipped;
}

// A run of candidates in path order, as one job of the assembly.
struct CandidateRun {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// A candidate made into a record, before it is charged and stored; the
// assembly applies it in path order.
struct Prepared {
  bool dropped = false;  // a song text that is no song after all
  std::optional<std::string> shortage;
  std::uint64_t charge = 0;
  TrackRecord record;
  // The first failure among the relative path, the companion key and the
  // companion's relative path, in this order.
  std::optional<std::string> failure;
};

struct RunOut {
  bool short_of_resources = false;
  std::vector<Prepared> prepared;
};

// What the assembly jobs share; read only while they run.
struct AssemblySetup {
  const std::string* root = nullptr;
  const std::vector<Candidate>* candidates = nullptr;
  const CompanionMap* companions = nullptr;
};

// The assembly of one candidate up to its charge and its storing.
void prepare(Prepared& out, const std::string& root, const Candidate& candidate,
             const CompanionMap& companions) {
  const std::string& path = candidate.path;
  (void)platform::take_resource_shortage();
  const std::string_view file_name = file_name_of(path);
  const std::string_view stem = file_stem_of(file_name);
  // The walk admitted only UTF-8 paths, so the stem is UTF-8 too.
  tags::ProviderSplit split = tags::split_provider_code(stem);
  TrackName name = split_track_name(split.name);
  const std::string_view extension = extension_text(path);
  if (equals_ascii_ignoring_case(extension, "txt")) {
    auto header = parse_ultrastar_txt(platform::to_filesystem_path(path), folder_of(path));
    if ((out.shortage = platform::take_resource_shortage())) return;
    if (!header) {
      out.dropped = true;
      return;
    }
    name.title = std::move(header->title);
    name.artist = std::move(header->artist);
  }
  std::string provider = split.code.value_or("");
  ProviderVerdict verdict = detect_track_provider(path);
  if ((out.shortage = platform::take_resource_shortage())) return;
  if (verdict.kind == VerdictKind::code) {
    provider = std::move(verdict.code);
  } else if (verdict.kind == VerdictKind::none) {
    provider.clear();
  }
  out.charge = 4 * std::uint64_t{path.size()} +
               2 * (std::uint64_t{name.artist.size()} + name.title.size() + provider.size());

  TrackRecord& record = out.record;
  auto media_rel = relative_media_path(root, path);
  if (!media_rel.ok()) {
    out.failure = media_rel.error();
    return;
  }
  record.media_rel = std::move(media_rel).value();
  const MediaExtension* row = lookup_media_extension(extension);
  if (row == nullptr || row->companion_lookup) {
    const auto key = companion_key_of(path);
    if (!key.ok()) {
      out.failure = key.error();
      return;
    }
    const CompanionTarget* const target = companions.find(*key);
    if (target != nullptr && !target->ambiguous) {
      auto cdg_rel = relative_media_path(root, target->cdg_path);
      if (!cdg_rel.ok()) {
        out.failure = cdg_rel.error();
        return;
      }
      record.cdg_rel = std::move(cdg_rel).value();
    }
  }
  record.artist = std::move(name.artist);
  record.title = std::move(name.title);
  record.provider = std::move(provider);
}

void prepare_run(void* context, const CandidateRun& run, RunOut& out) {
  const AssemblySetup& setup = *static_cast<const AssemblySetup*>(context);
  out.prepared.resize(run.end - run.begin);
  for (std::size_t i = run.begin; i < run.end; ++i) {
    Prepared& prepared = out.prepared[i - run.begin];
    prepare(prepared, *setup.root, (*setup.candidates)[i], *setup.companions);
    if (prepared.shortage) {
      // What follows in the run is looked at again anyway.
      out.short_of_resources = true;
      out.prepared.resize(i - run.begin + 1);
      return;
    }
  }
}

// Folders looked at ahead of the walk, per thread, and candidates per
// assembly job and jobs ahead per thread: enough to keep the workers busy
// while the walk applies what they found, few enough that what waits to be
// charged stays small.
constexpr std::size_t FOLDERS_AHEAD_PER_THREAD = 16;
constexpr std::size_t CANDIDATES_PER_RUN = 32;
constexpr std::size_t RUNS_AHEAD_PER_THREAD = 4;

class MediaRootWalk {
 public:
  MediaRootWalk(const std::string& root, std::uint32_t root_index, std::uint32_t root_count,
                std::uint64_t earlier_tracks, ResourceAdmission& admission,
                const WalkLimits& limits, WorkerPool& pool)
      : root_(root),
        root_index_(root_index),
        root_count_(std::max<std::uint32_t>(root_count, 1)),
        earlier_tracks_(earlier_tracks),
        admission_(admission),
        limits_(limits),
        pool_(pool),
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

  std::size_t ahead(std::size_t per_thread) const { return per_thread * (pool_.threads() + 1); }

  Result<void> walk() {
    WalkSetup setup{&limits_};
    OrderedJobs<FolderJob, FolderOut> folders(pool_, ahead(FOLDERS_AHEAD_PER_THREAD),
                                              &look_at_folder, &setup);
    folders.push({root_, 0, ++queued_});
    while (!folders.empty()) {
      auto taken = folders.take_front();
      const FolderJob& folder = taken.job;
      if (folder.depth > limits_.max_depth) {
        return fail(std::string(DEPTH_LIMIT_EXCEEDED) + folder.path);
      }
      if (++folders_ > limits_.max_folders) return fail(std::string(FOLDER_LIMIT_EXCEEDED));
      FolderOut* out = &taken.out;
      if (out->short_of_resources && taken.beside_others) {
        // The shortage may come from the threads beside it: from here on the
        // walk runs alone, and this folder is looked at once more.
        pool_.stand_down();
        out = &folders.rerun_front().out;
      }
      if (!out->listed) return fail(std::string(FOLDER_LIMIT_EXCEEDED));  // never: limits above
      subfolders_.clear();
      for (EntryOutcome& outcome : out->entries) {
        KESU_RETURN_IF_ERROR(count_entries(outcome.skipped_before));
        KESU_RETURN_IF_ERROR(count_entries(1));
        KESU_RETURN_IF_ERROR(apply(folder, outcome));
        if (outcome.shortage) return fail(*outcome.shortage);
      }
      KESU_RETURN_IF_ERROR(count_entries(out->skipped_after));
      if (out->failure) return fail(*out->failure);
      // A folder's subfolders join the queue together, after it: the pool's
      // lock is taken once a folder.
      folders.pop_front_and_push(subfolders_);
    }
    return {};
  }

  // Counts `n` entries seen, each against the entry limit, with the walk's
  // progress lines.
  Result<void> count_entries(std::uint64_t n) {
    if (n == 0) return {};
    if (entries_ + n > limits_.max_entries) return fail(std::string(ENTRY_LIMIT_EXCEEDED));
    entries_ += n;
    if (progress_due()) {
      print_progress(base_percent_ + (entries_ * WALK_PERCENT / (entries_ + ENTRY_PROGRESS_SCALE)) /
                                         root_count_,
                     earlier_tracks_ + candidates_.size(), 0,
                     "Scanning folder " + folder_number() + " " + std::string(MIDDLE_DOT) + " " +
                         std::to_string(entries_) + " entries checked");
      timer_ = platform::monotonic_now();
    }
    return {};
  }

  Result<void> apply(const FolderJob& folder, EntryOutcome& outcome) {
    switch (outcome.kind) {
      case EntryKind::skipped:
        return {};
      case EntryKind::folder: {
        if (!outcome.utf8) return fail(std::string(INVALID_UTF8_DIRECTORY));
        KESU_RETURN_IF_ERROR(outcome.field);
        KESU_RETURN_IF_ERROR(
            admit_resources(admission_, 2 * std::uint64_t{outcome.path.size()} + 80));
        // The queue without the folder being listed, which has left it.
        if (queued_ - folders_ > limits_.max_queued_folders)
          return fail(std::string(ADMISSION_EXCEEDED));
        subfolders_.push_back({std::move(outcome.path), folder.depth + 1, ++queued_});
        return {};
      }
      case EntryKind::candidate: {
        if (candidates_.size() + earlier_tracks_ >= limits_.max_tracks)
          return fail(std::string(ADMISSION_EXCEEDED));
        if (!outcome.utf8) return fail(std::string(INVALID_UTF8_MEDIA_PATH));
        KESU_RETURN_IF_ERROR(outcome.field);
        KESU_RETURN_IF_ERROR(
            admit_resources(admission_, 2 * std::uint64_t{outcome.path.size()} + 64));
        candidates_.push_back({std::move(outcome.path)});
        return {};
      }
      case EntryKind::cdg: {
        if (!outcome.utf8) return fail(std::string(INVALID_UTF8_CDG_PATH));
        KESU_RETURN_IF_ERROR(outcome.field);
        KESU_RETURN_IF_ERROR(
            admit_resources(admission_, 4 * std::uint64_t{outcome.path.size()} + 256));
        if (!outcome.key) return fail(std::string(core::INVALID_COMPANION_NAME));
        const auto [target, inserted] = companions_.try_emplace(
            std::move(*outcome.key), CompanionTarget{std::move(outcome.path), false});
        if (!inserted) {
          target->ambiguous = true;
          target->cdg_path.clear();
        }
        return {};
      }
    }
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
    for (const Candidate& candidate : candidates_) bytes += candidate.path.size();
    keys.reserve(bytes);
    std::vector<std::size_t> ends;
    ends.reserve(candidates_.size());
    for (const Candidate& candidate : candidates_) {
      append_media_path_order_key(keys, candidate.path);
      ends.push_back(keys.size());
    }
    std::vector<std::uint32_t> order(candidates_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    sort_by_bytes(order, [&](std::uint32_t i) {
      const std::size_t begin = i == 0 ? 0 : ends[i - 1];
      return std::string_view(keys).substr(begin, ends[i] - begin);
    });
    std::vector<Candidate> sorted;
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

    AssemblySetup setup{&root_, &candidates_, &companions_};
    OrderedJobs<CandidateRun, RunOut> runs(pool_, ahead(RUNS_AHEAD_PER_THREAD), &prepare_run,
                                           &setup);
    for (std::size_t begin = 0; begin < candidates_.size(); begin += CANDIDATES_PER_RUN)
      runs.push({begin, std::min(candidates_.size(), begin + CANDIDATES_PER_RUN)});
    while (!runs.empty()) {
      auto taken = runs.take_front();
      RunOut* out = &taken.out;
      if (out->short_of_resources && taken.beside_others) {
        pool_.stand_down();
        out = &runs.rerun_front().out;
      }
      for (Prepared& prepared : out->prepared) {
        if (prepared.shortage) return fail(std::move(*prepared.shortage));
        if (prepared.dropped) continue;
        const std::uint64_t k = records.size();
        if (progress_due()) {
          print_progress(
              reading_percent +
                  (k * ASSEMBLY_PERCENT / std::max<std::uint64_t>(count, 1)) / root_count_,
              earlier_tracks_ + k, earlier_tracks_ + count, reading_status());
          timer_ = platform::monotonic_now();
        }
        KESU_RETURN_IF_ERROR(admit_resources(admission_, prepared.charge));
        if (prepared.failure) return fail(std::move(*prepared.failure));
        prepared.record.ordinal = static_cast<std::uint32_t>(k);
        records.push_back(std::move(prepared.record));
      }
      runs.pop_front();
    }
    return records;
  }

  const std::string& root_;
  const std::uint32_t root_index_;
  const std::uint32_t root_count_;
  const std::uint64_t earlier_tracks_;
  ResourceAdmission& admission_;
  const WalkLimits& limits_;
  WorkerPool& pool_;
  const std::uint64_t base_percent_;

  platform::MonotonicInstant timer_;
  std::uint64_t queued_ = 0;           // folders put in the queue so far
  std::vector<FolderJob> subfolders_;  // of the folder being listed, until it is done
  std::uint64_t folders_ = 0;
  std::uint64_t entries_ = 0;
  std::vector<Candidate> candidates_;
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
                                                  const WalkLimits& limits, WorkerPool* pool) {
  if (pool == nullptr) {
    WorkerPool alone(0);
    MediaRootWalk walk(root, root_index, root_count, earlier_tracks, admission, limits, alone);
    return walk.run();
  }
  MediaRootWalk walk(root, root_index, root_count, earlier_tracks, admission, limits, *pool);
  return walk.run();
}

}  // namespace kesu::index
