#include "tables/index_build.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "tables/search_keys.hpp"
#include "clock.hpp"
#include "common/byte_order.hpp"
#include "common/file_names.hpp"
#include "common/index_paths.hpp"
#include "common/ordered_work.hpp"
#include "common/output_helpers.hpp"
#include "common/resource_limits.hpp"
#include "directory.hpp"
#include "file_writer.hpp"
#include "files.hpp"
#include "folder.hpp"
#include "fst/bounded_sink.hpp"
#include "fst/builder.hpp"
#include "large_pages.hpp"
#include "tags/providers.hpp"
#include "text.hpp"
#include "unicode_fold.hpp"
#include "walk/media_walk.hpp"
#include "zip_metadata.hpp"

namespace kesu::index {

namespace {

using platform::fail;
using platform::Result;

constexpr std::uint64_t TRACK_ROW_BYTES = 16;
constexpr std::uint64_t TRACK_ADMISSION_BYTES = 384;
constexpr std::uint64_t KEY_STAGE_PERCENT = 70;
constexpr std::uint64_t KEY_STAGE_SPAN = 15;
constexpr std::uint64_t SAVE_TRACKS_PERCENT = 85;
constexpr std::uint64_t SAVE_KEYS_PERCENT = 90;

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
  return pa.components.size() < pb.components.size();
}

bool same_root_path(std::string_view a, std::string_view b) {
  return !root_path_less(a, b) && !root_path_less(b, a);
}

// The catalogue names of each provider code, normalised, in catalogue order.
using ProviderNames = std::map<std::string, std::vector<std::string>, std::less<>>;

ProviderNames provider_names() {
  ProviderNames names;
  const platform::Json* providers = tags::provider_catalog().get("providers");
  if (providers == nullptr || !providers->is_array()) return names;
  for (const platform::Json& entry : providers->as_array()) {
    const platform::Json* code = entry.get("code");
    const platform::Json* name = entry.get("name");
    if (code == nullptr || !code->is_string()) continue;
    auto& list = names[code->as_string()];
    if (name != nullptr && name->is_string())
      list.push_back(normalize_search_text(name->as_string()));
  }
  return names;
}

// The keys of a run of tracks, one after another in one text, with where
// each ends, its hash, and how many each track has. Keys under two bytes,
// which a table skips, are left out.
struct RunKeys {
  std::string text;
  std::vector<std::size_t> ends;
  std::vector<std::uint64_t> hashes;
  std::vector<std::uint32_t> counts;  // keys of each track of the run
};

// Forms the keys of one track after another in buffers kept between tracks.
// Each text is normalised once: the normal form of "a b" is those of a and b
// joined by one space (or the one that is not empty), since the space is a
// separator like every byte the two normal forms dropped at their ends.
class TrackKeys {
 public:
  explicit TrackKeys(const ProviderNames& names) : names_(names) {}

  // Appends the keys of `track` to `out`, in the order of the key rules.
  void form(const TrackRecord& track, RunKeys& out) {
    keys_.clear();
    ends_.clear();
    normalize_search_text_into(track.title, title_);
    push(title_);
    if (!track.provider.empty()) {
      normalize_search_text_into(track.provider, text_);
      push(text_);
      if (const auto it = names_.find(track.provider); it != names_.end()) {
        for (const std::string& name : it->second) push(name);
      }
    }
    if (!track.artist.empty()) {
      normalize_search_text_into(track.artist, artist_);
      const std::size_t artist_title = keys_.size();
      join(artist_, title_);
      join(title_, artist_);
      push_word_keys(
          std::string_view(keys_).substr(artist_title, ends_[ends_.size() - 2] - artist_title));
    }
    normalize_search_text_into(file_stem_of(file_name_of(track.media_rel)), text_);
    push(text_);
    push_word_keys(text_);

    std::uint32_t count = 0;
    std::size_t begin = 0;
    for (const std::size_t end : ends_) {
      const std::string_view key = std::string_view(keys_).substr(begin, end - begin);
      begin = end;
      if (key.size() < MIN_KEY_BYTES) continue;
      out.text.append(key);
      out.ends.push_back(out.text.size());
      out.hashes.push_back(posting_key_hash(key));
      ++count;
    }
    out.counts.push_back(count);
  }

 private:
  void push(std::string_view key) {
    keys_.append(key);
    ends_.push_back(keys_.size());
  }

  void join(std::string_view a, std::string_view b) {
    keys_.append(a);
    if (!a.empty() && !b.empty()) keys_.push_back(' ');
    keys_.append(b);
    ends_.push_back(keys_.size());
  }

  // The sorted-word key and the word-pair keys of a normalised text.
  void push_word_keys(std::string_view normalized) {
    // The words view `normalized`, which may lie in keys_: copy it first.
    words_text_.assign(normalized);
    sorted_distinct_words(words_text_, words_);
    for (std::size_t i = 0; i < words_.size(); ++i) {
      if (i > 0) keys_.push_back(' ');
      keys_.append(words_[i]);
    }
    ends_.push_back(keys_.size());
    if (words_.size() < 2 || words_.size() > MAX_PAIR_WORDS) return;
    for (std::size_t i = 0; i < words_.size(); ++i) {
      for (std::size_t j = i + 1; j < words_.size(); ++j) {
        keys_.append(words_[i]);
        keys_.push_back(' ');
        keys_.append(words_[j]);
        ends_.push_back(keys_.size());
      }
    }
  }

  const ProviderNames& names_;
  std::string title_;
  std::string artist_;
  std::string text_;
  std::string words_text_;
  std::vector<std::string_view> words_;
  // The track's keys one after another, in the order of the key rules.
  std::string keys_;
  std::vector<std::size_t> ends_;
};

// A run of tracks, as one job of the key stage.
struct TrackRun {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct KeyStageSetup {
  const std::vector<TrackRecord>* tracks = nullptr;
  const ProviderNames* names = nullptr;
};

void form_run_keys(void* context, const TrackRun& run, RunKeys& out) {
  const KeyStageSetup& setup = *static_cast<const KeyStageSetup*>(context);
  TrackKeys keys(*setup.names);
  out.counts.reserve(run.end - run.begin);
  for (std::size_t i = run.begin; i < run.end; ++i) keys.form((*setup.tracks)[i], out);
}

// Tracks per job of the key stage, and jobs ahead per thread.
constexpr std::size_t TRACKS_PER_RUN = 128;
constexpr std::size_t TRACK_RUNS_AHEAD_PER_THREAD = 4;

// Adds the keys of every track to `table`, track by track in ordinal order,
// with the stage's progress lines; the keys are formed on the pool.
Result<void> add_track_keys(const std::vector<TrackRecord>& tracks, PostingTable& table,
                            WorkerPool& pool) {
  const std::uint64_t n = tracks.size();
  platform::MonotonicInstant progress_clock = platform::monotonic_now();
  // About ten keys a track, as in a typical library.
  table.reserve(10 * n);
  const ProviderNames names = provider_names();
  KeyStageSetup setup{&tracks, &names};
  OrderedJobs<TrackRun, RunKeys> runs(pool, TRACK_RUNS_AHEAD_PER_THREAD * (pool.threads() + 1),
                                      &form_run_keys, &setup);
  for (std::size_t begin = 0; begin < tracks.size(); begin += TRACKS_PER_RUN)
    runs.push({begin, std::min(tracks.size(), begin + TRACKS_PER_RUN)});
  std::vector<std::string_view> views;
  while (!runs.empty()) {
    const auto taken = runs.take_front();
    const RunKeys& keys = taken.out;
    std::size_t key = 0;
    for (std::size_t i = taken.job.begin; i < taken.job.end; ++i) {
      if (progress_due(progress_clock)) {
        print_progress(KEY_STAGE_PERCENT + KEY_STAGE_SPAN * i / std::max<std::uint64_t>(n, 1), i, n,
                       "Building search index");
        progress_clock = platform::monotonic_now();
      }
      const std::size_t count = keys.counts[i - taken.job.begin];
      views.clear();
      for (std::size_t k = key; k < key + count; ++k) {
        const std::size_t begin = k == 0 ? 0 : keys.ends[k - 1];
        views.push_back(std::string_view(keys.text).substr(begin, keys.ends[k] - begin));
      }
      KESU_RETURN_IF_ERROR(add_postings(table, views, std::span(keys.hashes).subspan(key, count),
                                        tracks[i].ordinal));
      key += count;
    }
    runs.pop_front();
  }
  return {};
}

void append_decimal(std::string& out, std::uint64_t value) {
  char digits[20];
  const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
  out.append(digits, end);
}

// escape_tsv_field of `text`, appended to `out`.
void append_escaped_tsv_field(std::string& out, std::string_view text) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* escape = c == '\\'   ? "\\\\"
                         : c == '\t' ? "\\t"
                         : c == '\n' ? "\\n"
                         : c == '\r' ? "\\r"
                                     : nullptr;
    if (escape == nullptr) continue;
    out.append(text.substr(plain, i - plain));
    out.append(escape, 2);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

Result<void> write_tracks_file(const platform::Folder& out,
                               const std::vector<TrackRecord>& tracks) {
  KESU_ASSIGN_OR_RETURN(auto writer, platform::BufferedFileWriter::create(
                                         out, TRACKS_FILE, INDEX_TABLE_BUFFER_BYTES));
  KESU_RETURN_IF_ERROR(writer.write(TRACKS_HEADER));
  std::string line;
  for (const TrackRecord& track : tracks) {
    line.clear();
    append_decimal(line, track.ordinal);
    for (const std::string* field :
         {&track.media_rel, &track.cdg_rel, &track.artist, &track.title, &track.provider}) {
      line.push_back('\t');
      append_escaped_tsv_field(line, *field);
    }
    line.push_back('\n');
    KESU_RETURN_IF_ERROR(writer.write(line));
  }
  return writer.sync();
}

// keys.fst, which maps each key of a table to its line of postings.tsv,
// formed as one task on the pool while the tables are written. The writer of
// postings.tsv waits for each key to be in the map before it writes its line,
// so that a failed map leaves postings.tsv and the error exactly as when the
// map was formed line by line. The keys are sorted first, on the pool; with
// no workers the map is formed when the writer first asks.
class KeyMapJob {
 public:
  KeyMapJob(const PostingTable& table, WorkerPool& pool) : table_(table) {
    try {
      sorted_.emplace(table_, &pool);
    } catch (const std::bad_alloc&) {
      // The writer meets it at the first key, as if the map had failed there.
      started_ = true;
      publish(0, /*over=*/true, std::string(ADMISSION_EXCEEDED));
      return;
    }
    if (!pool.active()) return;
    try {
      task_.emplace(pool);
      if (!task_->has_threads()) return;  // formed when asked
      task_->submit([this](std::size_t) {
        run();
        task_->finish([this] { task_over_ = true; });
      });
      given_ = true;
    } catch (const std::bad_alloc&) {
      // formed when asked
    }
  }
  KeyMapJob(const KeyMapJob&) = delete;
  KeyMapJob& operator=(const KeyMapJob&) = delete;
  ~KeyMapJob() {
    stop_.store(true, std::memory_order_relaxed);
    // Waits for the task, which runs here when no worker has begun it.
    if (given_) task_->wait_until([this] { return task_over_; });
  }

  // The table's keys in byte order, once the first key is in the map; fails
  // as forming the map failed up to that key.
  Result<const SortedPostings*> sorted() {
    KESU_RETURN_IF_ERROR(wait_for(0));
    return &*sorted_;
  }
  // Succeeds once the key of `rank` is in the map; fails with the map's
  // failure when that key's insertion, or what came before it, failed.
  Result<void> wait_for(std::uint64_t rank) {
    if (rank < known_) return {};
    if (!given_ && !started_) {
      started_ = true;
      run();
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_ > rank || over_; });
    known_ = ready_;
    if (rank < known_) return {};
    return fail(failure_);
  }
  // The whole map, once every key is in it and the map is finished.
  Result<platform::Bytes> take() {
    KESU_RETURN_IF_ERROR(wait_for(ALL - 1));
    return std::move(bytes_);
  }

 private:
  static constexpr std::uint64_t ALL = UINT64_MAX;

  // Makes the first `ready` ranks known; with `over`, nothing more comes, and
  // a `ready` short of ALL ends with `failure`.
  void publish(std::uint64_t ready, bool over = false, std::string failure = {}) {
    {
      const std::lock_guard lock(mutex_);
      ready_ = ready;
      over_ = over;
      failure_ = std::move(failure);
    }
    changed_.notify_all();
  }

  void run() {
    std::uint64_t rank = 0;
    try {
      Result<void> done = form(rank);
      if (done.ok()) {
        publish(ALL, /*over=*/true);
      } else {
        publish(rank, /*over=*/true, done.error());
      }
    } catch (const std::bad_alloc&) {
      publish(rank, /*over=*/true, std::string(ADMISSION_EXCEEDED));
    }
  }

  // Forms the map; `rank` counts the keys in it.
  Result<void> form(std::uint64_t& rank) {
    // About ten bytes a key in a typical map.
    constexpr std::size_t MAP_BYTES_PER_KEY_GUESS = 16;
    constexpr std::uint64_t PUBLISH_EVERY = 1024;
    buffer_.reserve(table_.key_count() * MAP_BYTES_PER_KEY_GUESS);
    fst::BoundedBufferSink sink(buffer_);
    KESU_ASSIGN_OR_RETURN(auto builder, fst::Builder::create(sink));
    const std::uint64_t n = sorted_->size();
    for (; rank < n; ++rank) {
      if (stop_.load(std::memory_order_relaxed)) return fail("key map no longer needed");
      KESU_RETURN_IF_ERROR(builder.insert(sorted_->key(rank), rank));
      if ((rank + 1) % PUBLISH_EVERY == 0) publish(rank + 1);
    }
    publish(n);
    KESU_RETURN_IF_ERROR(builder.finish());
    bytes_ = buffer_.take();
    return {};
  }

  const PostingTable& table_;
  BoundedBuffer buffer_;
  std::optional<SortedPostings> sorted_;
  platform::Bytes bytes_;
  std::atomic<bool> stop_{false};
  bool started_ = false;
  std::uint64_t known_ = 0;  // the writer's copy of ready_
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t ready_ = 0;  // ranks in the map; nothing is in place before the first publish
  bool over_ = false;
  std::string failure_;
  bool given_ = false;            // the map is formed by a task of the pool
  bool task_over_ = false;        // under the pool's lock
  std::optional<TaskJobs> task_;  // last: given once the rest is in place
};

// Writes postings.tsv, each line once its key is in the map, and returns
// keys.fst.
Result<platform::Bytes> write_postings_and_key_map(const platform::Folder& out,
                                                   KeyMapJob& key_map) {
  KESU_ASSIGN_OR_RETURN(auto writer, platform::BufferedFileWriter::create(
                                         out, POSTINGS_FILE, INDEX_TABLE_BUFFER_BYTES));
  KESU_ASSIGN_OR_RETURN(const SortedPostings* const sorted, key_map.sorted());
  std::string line;
  for (std::size_t rank = 0; rank < sorted->size(); ++rank) {
    KESU_RETURN_IF_ERROR(key_map.wait_for(rank));
    line.assign(sorted->key(rank));
    for (const std::uint32_t ordinal : sorted->ordinals(rank)) {
      line.push_back('\t');
      append_decimal(line, ordinal);
    }
    line.push_back('\n');
    KESU_RETURN_IF_ERROR(writer.write(line));
  }
  KESU_RETURN_IF_ERROR(writer.sync());
  return key_map.take();
}

// The tables are charged to the admission as they grow; memory that runs out
// before the budget does is the same refusal.
template <class Step>
auto admitted_step(Step step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    return fail(std::string(ADMISSION_EXCEEDED));
  }
}

std::string manifest_text(const std::vector<std::string>& roots, const BuildStats& stats,
                          std::uint64_t created_unix) {
  std::string roots_list = "[";
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i > 0) roots_list += ", ";
    roots_list += quoted_json_text(roots[i]);
  }
  roots_list += "]";
  std::string text = "{\n";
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

// The media paths of the accepted tracks: an open-addressed table of each
// path's hash and the track's place in its list, so that the merge tells a
// duplicate by one probe and allocates nothing per track.
class AcceptedPaths {
 public:
  explicit AcceptedPaths(const std::vector<TrackRecord>& tracks) : tracks_(tracks) {}

  static std::uint64_t hash_of(std::string_view path) {
    return std::hash<std::string_view>{}(path);
  }

  // Makes room for `paths` paths in all.
  void reserve(std::size_t paths) {
    std::size_t slots = std::max<std::size_t>(slots_.size(), 64);
    while (slots < 2 * paths) slots *= 2;
    if (slots == slots_.size()) return;
    std::vector<Slot> old(slots, Slot{});
    old.swap(slots_);
    for (const Slot& slot : old)
      if (slot.place != 0) place(slot);
  }
  bool contains(std::string_view path, std::uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = hash & mask; slots_[s].place != 0; s = (s + 1) & mask)
      if (slots_[s].hash == hash && tracks_[slots_[s].place - 1].media_rel == path) return true;
    return false;
  }
  // The track at `index` of the list, whose path is not in the table yet.
  void insert(std::uint64_t hash, std::uint32_t index) {
    reserve(++count_);
    place({hash, index + 1});
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t place = 0;  // the track's index plus one; 0: free
  };
  void place(const Slot& slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = slot.hash & mask;
    while (slots_[s].place != 0) s = (s + 1) & mask;
    slots_[s] = slot;
  }

  const std::vector<TrackRecord>& tracks_;
  std::vector<Slot> slots_;  // a power of two, at most half taken
  std::size_t count_ = 0;
};

// A record's paths resolved for storing and the escaped size of its row, or
// the first failure of the resolving (which comes before the duplicate test)
// and of the field lengths (which comes after it).
struct ResolvedTrack {
  std::string media;
  std::string cdg;
  std::uint64_t size = TRACK_ROW_BYTES;
  std::uint64_t media_hash = 0;  // AcceptedPaths::hash_of(media)
  std::optional<std::string> path_failure;
  std::optional<std::string> size_failure;
};

struct ResolvedRun {
  std::vector<ResolvedTrack> tracks;
};

struct ResolveSetup {
  const std::string* root = nullptr;
  const std::vector<TrackRecord>* records = nullptr;
};

// A run of records, as one job of the merge.
struct RecordRun {
  std::size_t begin = 0;
  std::size_t end = 0;
};

void resolve_run(void* context, const RecordRun& run, ResolvedRun& out) {
  const ResolveSetup& setup = *static_cast<const ResolveSetup*>(context);
  out.tracks.resize(run.end - run.begin);
  for (std::size_t i = run.begin; i < run.end; ++i) {
    const TrackRecord& record = (*setup.records)[i];
    ResolvedTrack& track = out.tracks[i - run.begin];
    auto media = resolve_index_path(*setup.root, record.media_rel);
    if (!media.ok()) {
      track.path_failure = media.error();
      continue;
    }
    track.media = std::move(media).value();
    track.media_hash = AcceptedPaths::hash_of(track.media);
    auto cdg = resolve_index_path(*setup.root, record.cdg_rel);
    if (!cdg.ok()) {
      track.path_failure = cdg.error();
      continue;
    }
    track.cdg = std::move(cdg).value();
    const std::string* const fields[] = {&track.media, &track.cdg, &record.artist, &record.title,
                                         &record.provider};
    for (const std::string* field : fields) {
      const auto length = escaped_field_length(*field);
      if (!length.ok()) {
        track.size_failure = length.error();
        break;
      }
      track.size += *length;
    }
  }
}

// Records per job of the merge, and jobs ahead per thread.
constexpr std::size_t RECORDS_PER_RUN = 256;
constexpr std::size_t RECORD_RUNS_AHEAD_PER_THREAD = 4;

// The walk of every root, merged into one list ordered by resolved media
// path, without duplicates, numbered. The tracks are kept in the order they
// come and sorted once at the end; a hash set tells the duplicates.
Result<std::vector<TrackRecord>> collect_tracks(const std::vector<std::string>& roots,
                                                ResourceAdmission& admission, WorkerPool& pool) {
  std::vector<TrackRecord> accepted;
  AcceptedPaths seen(accepted);
  std::uint64_t table_estimate = 0;
  const auto root_count = static_cast<std::uint32_t>(roots.size());
  for (std::uint32_t t = 0; t < root_count; ++t) {
    const std::string& root = roots[t];
    if (!platform::is_valid_utf8(root)) return fail(std::string(INVALID_UTF8_ROOT));
    KESU_RETURN_IF_ERROR(check_index_field(root));
    KESU_ASSIGN_OR_RETURN(
        auto records, scan_media_roots(root, t, root_count, accepted.size(), admission, {}, &pool));
    accepted.reserve(accepted.size() + records.size());
    seen.reserve(accepted.size() + records.size());
    // The paths are resolved and the rows sized on the pool, and the records
    // taken in their order.
    ResolveSetup setup{&root, &records};
    OrderedJobs<RecordRun, ResolvedRun> runs(
        pool, RECORD_RUNS_AHEAD_PER_THREAD * (pool.threads() + 1), &resolve_run, &setup);
    for (std::size_t begin = 0; begin < records.size(); begin += RECORDS_PER_RUN)
      runs.push({begin, std::min(records.size(), begin + RECORDS_PER_RUN)});
    while (!runs.empty()) {
      const auto taken = runs.take_front();
      for (std::size_t i = taken.job.begin; i < taken.job.end; ++i) {
        TrackRecord& record = records[i];
        ResolvedTrack& track = taken.out.tracks[i - taken.job.begin];
        if (track.path_failure) return fail(std::move(*track.path_failure));
        if (seen.contains(track.media, track.media_hash)) continue;
        if (track.size_failure) return fail(std::move(*track.size_failure));
        if (table_estimate + track.size > MAX_TRACK_TABLE_BYTES)
          return fail(std::string(ADMISSION_EXCEEDED));
        if (accepted.size() >= MAX_TRACKS) return fail(std::string(ADMISSION_EXCEEDED));
        KESU_RETURN_IF_ERROR(admit_resources(
            admission, 2 * std::uint64_t{track.media.size()} + TRACK_ADMISSION_BYTES));
        record.media_rel = std::move(track.media);
        record.cdg_rel = std::move(track.cdg);
        accepted.push_back(std::move(record));
        seen.insert(track.media_hash, static_cast<std::uint32_t>(accepted.size() - 1));
        table_estimate += track.size;
      }
      runs.pop_front();
    }
  }
  std::vector<std::uint32_t> order(accepted.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  if constexpr (NATIVE_PATH_STYLE == PathStyle::kWindows) {
    // A backslash sorts after digits and capitals, a slash before them: the
    // paths are ordered as if their separators were slashes, so that one
    // library gives one track order, and one index, on either system.
    std::vector<std::string> keys;
    keys.reserve(accepted.size());
    for (const TrackRecord& track : accepted) {
      keys.push_back(track.media_rel);
      std::ranges::replace(keys.back(), '\\', '/');
    }
    sort_by_bytes(order, [&keys](std::uint32_t i) { return std::string_view(keys[i]); });
  } else {
    sort_by_bytes(order,
                  [&accepted](std::uint32_t i) { return std::string_view(accepted[i].media_rel); });
  }
  std::vector<TrackRecord> tracks;
  tracks.reserve(accepted.size());
  for (const std::uint32_t i : order) {
    tracks.push_back(std::move(accepted[i]));
    tracks.back().ordinal = static_cast<std::uint32_t>(tracks.size() - 1);
  }
  return tracks;
}

}  // namespace

std::string escape_tsv_field(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped_tsv_field(out, text);
  return out;
}

namespace {

// The build into `given`, or when that is null into the folder `out_path`,
// made when the files are due.
Result<BuildStats> build_index_into(const std::vector<std::string>& media_roots,
                                    const std::string& out_path, const platform::Folder* given,
                                    unsigned worker_threads) {
  if (media_roots.empty()) return fail(std::string(NO_MEDIA_ROOT));
  if (media_roots.size() > MAX_MEDIA_ROOTS) return fail(std::string(ADMISSION_EXCEEDED));
  ResourceAdmission admission;
  KESU_RETURN_IF_ERROR(admit_resources(admission, BUILD_ADMISSION_BYTES));

  std::vector<std::string> roots;
  roots.reserve(media_roots.size());
  for (const std::string& root : media_roots) {
    KESU_ASSIGN_OR_RETURN(std::string canonical, platform::canonical_path(root));
    roots.push_back(std::move(canonical));
  }
  std::stable_sort(roots.begin(), roots.end(),
                   [](const std::string& a, const std::string& b) { return root_path_less(a, b); });
  roots.erase(
      std::unique(roots.begin(), roots.end(),
                  [](const std::string& a, const std::string& b) { return same_root_path(a, b); }),
      roots.end());

  BuildStats stats;
  const platform::MonotonicInstant scan_clock = platform::monotonic_now();
  // The workers make records all the time: each allocates on a heap of its own.
  platform::allow_heaps_per_thread(worker_threads);
  WorkerPool pool(worker_threads);
  KESU_ASSIGN_OR_RETURN(const std::vector<TrackRecord> tracks,
                        collect_tracks(roots, admission, pool));
  stats.tracks = tracks.size();
  stats.scan_ms = platform::milliseconds_since(scan_clock);

  const platform::MonotonicInstant build_clock = platform::monotonic_now();
  PostingTable table(admission);
  const std::uint64_t n = tracks.size();
  print_progress(KEY_STAGE_PERCENT, n, n, "Building search index");
  KESU_RETURN_IF_ERROR(admitted_step([&] { return add_track_keys(tracks, table, pool); }));
  stats.keys = table.key_count();
  KeyMapJob key_map_job(table, pool);

  print_progress(SAVE_TRACKS_PERCENT, n, n, "Saving song table");
  // Every file is made and synced through the folder's handle: a folder
  // swapped for a link meanwhile never takes a file elsewhere.
  std::optional<platform::Folder> made;
  if (given == nullptr) {
    KESU_RETURN_IF_ERROR(platform::create_directories(out_path));
    KESU_ASSIGN_OR_RETURN(made, platform::Folder::open(out_path));
  }
  const platform::Folder& out = given != nullptr ? *given : *made;
  // Without its manifest the folder does not open, so a build cut short
  // while it replaces an index never leaves new tables beside old ones that
  // answer searches. The removal is made durable before any table changes.
  KESU_ASSIGN_OR_RETURN(const bool had_manifest, out.remove_file(MANIFEST_FILE));
  if (had_manifest) KESU_RETURN_IF_ERROR(out.sync());
  KESU_RETURN_IF_ERROR(write_tracks_file(out, tracks));
  print_progress(SAVE_KEYS_PERCENT, n, n, "Saving search index");
  KESU_ASSIGN_OR_RETURN(const platform::Bytes key_map, admitted_step([&] {
                          return write_postings_and_key_map(out, key_map_job);
                        }));
  KESU_RETURN_IF_ERROR(platform::write_whole_file_synced(out, KEYS_FILE, key_map));
  stats.index_bytes = key_map.size();
  stats.build_ms = platform::milliseconds_since(build_clock);

  KESU_ASSIGN_OR_RETURN(const platform::UnixTime now, platform::unix_time_now());
  const std::string manifest = manifest_text(roots, stats, now.seconds);
  if (manifest.size() > MAX_MANIFEST_BYTES) return fail(std::string(ADMISSION_EXCEEDED));
  KESU_RETURN_IF_ERROR(
      platform::write_whole_file_synced(out, MANIFEST_FILE, platform::as_bytes(manifest)));
  // Each file is on the storage already; the folder's entries follow them.
  KESU_RETURN_IF_ERROR(out.sync());
  return stats;
}

}  // namespace

Result<BuildStats> build_index_dir(const std::vector<std::string>& media_roots,
                                   const std::string& out, unsigned worker_threads) {
  return build_index_into(media_roots, out, nullptr, worker_threads);
}

Result<BuildStats> build_index_dir(const std::vector<std::string>& media_roots,
                                   const platform::Folder& out, unsigned worker_threads) {
  return build_index_into(media_roots, out.path(), &out, worker_threads);
}

}  // namespace kesu::index
