#include "index_open.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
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

// Tables are read in large pieces; a line that lies whole in one is handed on
// in place.
constexpr std::size_t LINE_READ_BUFFER_BYTES = 1024 * 1024;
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
// is kept, so each lookup decodes only the nodes below the shared prefix, and
// runs of next-state nodes are followed without a full decode. It answers
// exactly as Fst::get, corrupt-node messages included.
class SortedKeyLookup {
 public:
  explicit SortedKeyLookup(const fst::Fst& fst) : fst_(fst) {}

  // Whether `key` maps to `value`: the answer of Fst::get compared with it,
  // the corrupt-node message included. Kept apart from get() because a
  // plain answer is cheaper to hand back once a key than a Result.
  enum class Match { kYes, kNo, kCorrupt };
  Match maps_to(platform::ByteSpan key, std::uint64_t value) {
    if (path_.empty()) {
      path_.emplace_back();
      path_[0].address = fst_.root_address();
      if (!fst_.decode(path_[0].address, path_[0].node)) return corrupt(path_[0].address);
      path_[0].decoded = true;
    }
    const std::size_t known = std::min(key.size(), known_);
    std::size_t i = static_cast<std::size_t>(
        std::mismatch(key.begin(), key.begin() + known, key_.begin()).first - key.begin());
    // path_ grows only to the longest key so far; its steps are reused, as
    // making a fresh one per byte costs more than the lookup itself.
    if (path_.size() < key.size() + 1) {
      path_.resize(key.size() + 1);
      key_.resize(key.size());
    }
    known_ = i;
    // A step that a run passed over has not been decoded yet; a fresh lookup
    // decoded it the same way before, so this cannot fail.
    if (!path_[i].decoded && !fst_.decode(path_[i].address, path_[i].node))
      return corrupt(path_[i].address);
    path_[i].decoded = true;
    const std::uint8_t* const data = fst_.bytes().data();
    const std::size_t size = fst_.bytes().size();
    while (i < key.size()) {
      const Step& at = path_[i];
      const std::size_t found = at.node.find_input_position(key[i]);
      if (found == at.node.len()) return Match::kNo;
      const fst::Transition t = at.node.transition(found);
      const std::uint64_t output = at.output + t.output;
      std::uint64_t target = t.target;
      key_[i] = key[i];
      ++i;
      std::uint8_t input = 0;
      std::uint64_t next = 0;
      while (i < key.size() && fst::Node::next_state(data, size, target, input, next)) {
        Step& run = path_[i];
        run.address = target;
        run.output = output;
        run.decoded = false;
        known_ = i;
        if (input != key[i]) return Match::kNo;
        key_[i++] = input;
        target = next;
      }
      Step& step = path_[i];
      step.address = target;
      step.output = output;
      if (!fst_.decode(target, step.node)) return corrupt(target);
      step.decoded = true;
      known_ = i;
    }
    const Step& end = path_[key.size()];
    return end.node.is_final() && end.output + end.node.final_output() == value ? Match::kYes
                                                                                : Match::kNo;
  }
  // The address named by the last kCorrupt answer.
  std::uint64_t corrupt_at() const { return corrupt_at_; }

 private:
  struct Step {
    fst::Node node;  // when decoded
    std::uint64_t address = 0;
    std::uint64_t output = 0;  // the outputs of the transitions on the way
    bool decoded = false;
  };
  Match corrupt(std::uint64_t address) {
    corrupt_at_ = address;
    return Match::kCorrupt;
  }
  const fst::Fst& fst_;
  std::uint64_t corrupt_at_ = 0;
  // path_[i] for i up to known_: the node after the first i bytes of key_.
  std::vector<Step> path_;
  std::vector<std::uint8_t> key_;
  std::size_t known_ = 0;
};

// The key check of the postings rows, row r's key against value r, made on
// worker threads batch by batch while the rows are read (in line without
// threads). Each row's answer is that of a lookup of its own, so the first
// row that fails is the one a check in line would meet first.
class PostingKeyChecks {
 public:
  static constexpr std::uint64_t NONE = UINT64_MAX;
  struct Failure {
    std::uint64_t row = NONE;
    SortedKeyLookup::Match match = SortedKeyLookup::Match::kYes;
    std::uint64_t corrupt_at = 0;
    bool out_of_memory = false;  // the lookup's steps could not be obtained
  };

  explicit PostingKeyChecks(const fst::Fst& fst) : fst_(fst), in_line_(fst) {
    const unsigned cores = std::thread::hardware_concurrency();
    const unsigned workers = std::min(MAX_WORKERS, cores > 2 ? cores - 2 : cores > 1 ? 1 : 0);
    try {
      for (unsigned w = 0; w < workers; ++w) {
        for (unsigned b = 0; b < BATCHES_PER_WORKER; ++b) {
          batches_.emplace_back();
          batches_.back().keys.reserve(BATCH_BYTES);
          batches_.back().ends.reserve(BATCH_KEYS);
        }
      }
      for (Batch& batch : batches_) free_.push_back(&batch);
      for (unsigned w = 0; w < workers; ++w) workers_.emplace_back([this] { work(); });
    } catch (const std::exception&) {
      stop_workers();  // checked in line
    }
  }
  PostingKeyChecks(const PostingKeyChecks&) = delete;
  PostingKeyChecks& operator=(const PostingKeyChecks&) = delete;
  ~PostingKeyChecks() { stop_workers(); }

  // The first row known to fail so far (NONE when none is): rows after it
  // need no reading.
  std::uint64_t first_failure() const { return first_failure_.load(std::memory_order_relaxed); }

  // The key of the next row (rows are numbered from 0 as they are added).
  void add(platform::ByteSpan key) {
    const std::uint64_t row = rows_++;
    if (workers_.empty()) {
      if (failure_.row == NONE) {
        const SortedKeyLookup::Match match = in_line_.maps_to(key, row);
        if (match != SortedKeyLookup::Match::kYes) {
          failure_ = {row, match, in_line_.corrupt_at()};
          first_failure_.store(row, std::memory_order_relaxed);
        }
      }
      return;
    }
    if (current_ == nullptr) {
      std::unique_lock<std::mutex> lock(mutex_);
      freed_.wait(lock, [this] { return !free_.empty(); });
      current_ = free_.back();
      free_.pop_back();
      lock.unlock();
      current_->first_row = row;
      current_->keys.clear();
      current_->ends.clear();
    }
    current_->keys.insert(current_->keys.end(), key.begin(), key.end());
    current_->ends.push_back(current_->keys.size());
    if (current_->keys.size() >= BATCH_BYTES || current_->ends.size() >= BATCH_KEYS) submit();
  }

  // Waits for every check; the first row that failed, if any.
  Failure finish() {
    if (current_ != nullptr) submit();
    stop_workers();
    return failure_;
  }

 private:
  static constexpr unsigned MAX_WORKERS = 2;
  static constexpr unsigned BATCHES_PER_WORKER = 2;
  static constexpr std::size_t BATCH_BYTES = 256 * 1024;
  static constexpr std::size_t BATCH_KEYS = 8192;

  struct Batch {
    std::uint64_t first_row = 0;
    std::vector<std::uint8_t> keys;  // the keys one after another
    std::vector<std::size_t> ends;   // where each ends in keys
    std::size_t checked = 0;         // keys checked so far
  };

  void submit() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ready_.push_back(current_);
    }
    current_ = nullptr;
    queued_.notify_one();
  }

  void stop_workers() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    queued_.notify_all();
    for (std::thread& worker : workers_)
      if (worker.joinable()) worker.join();
    workers_.clear();
  }

  void work() {
    SortedKeyLookup lookup(fst_);
    for (;;) {
      Batch* batch = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.wait(lock, [this] { return !ready_.empty() || done_; });
        if (ready_.empty()) return;
        batch = ready_.front();
        ready_.erase(ready_.begin());
      }
      try {
        check(lookup, *batch);
      } catch (const std::bad_alloc&) {
        record({batch->first_row + batch->checked, SortedKeyLookup::Match::kNo, 0, true});
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(batch);
      }
      freed_.notify_one();
    }
  }

  void check(SortedKeyLookup& lookup, Batch& batch) {
    std::size_t begin = 0;
    for (batch.checked = 0; batch.checked < batch.ends.size(); ++batch.checked) {
      const std::uint64_t row = batch.first_row + batch.checked;
      if (row > first_failure()) return;
      const std::size_t end = batch.ends[batch.checked];
      const platform::ByteSpan key(batch.keys.data() + begin, end - begin);
      begin = end;
      const SortedKeyLookup::Match match = lookup.maps_to(key, row);
      if (match == SortedKeyLookup::Match::kYes) continue;
      record({row, match, lookup.corrupt_at(), false});
      return;
    }
  }

  void record(const Failure& failure) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failure.row < failure_.row) {
      failure_ = failure;
      first_failure_.store(failure.row, std::memory_order_relaxed);
    }
  }

  const fst::Fst& fst_;
  SortedKeyLookup in_line_;  // without workers
  std::uint64_t rows_ = 0;
  Batch* current_ = nullptr;  // being filled
  std::vector<Batch> batches_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::condition_variable freed_;
  std::vector<Batch*> free_;
  std::vector<Batch*> ready_;  // oldest first
  bool done_ = false;
  Failure failure_;  // guarded by mutex_ while workers run
  std::atomic<std::uint64_t> first_failure_{NONE};
  std::vector<std::thread> workers_;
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

// Appends `text` with its escapes undone to `out`, sized in a first pass.
void unescape_tsv_field_into(std::string_view text, std::string& out) {
  if (text.find('\\') == std::string_view::npos) {
    out.append(text);
    return;
  }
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
  out.reserve(out.size() + length);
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
}

// resolve_index_path of a stored path, in place, without taking apart a path
// that a build wrote in its normal form already (the same result, errors
// included).
Result<void> resolve_stored_path(std::string_view root, std::string& path) {
  if (is_stored_normal_form(path) && platform::is_valid_utf8(path)) return check_index_field(path);
  KESU_ASSIGN_OR_RETURN(path, resolve_index_path(root, path));
  return {};
}

// The provider of a five-field row: the bracketed code in the media file's stem.
std::string provider_from_stem(std::string_view media_rel) {
  const std::string_view name = file_name_of(media_rel);
  if (name.empty()) return {};
  const std::string_view stem = file_stem_of(name);
  if (!platform::is_valid_utf8(stem)) return {};
  return tags::split_provider_code(stem).code.value_or(std::string());
}

// The media paths of a track table, for the duplicate test: an open-addressing
// set of track numbers, compared by their paths, so that it holds no text of
// its own and stays valid while the table's arena grows.
class SeenMediaPaths {
 public:
  // Adds track `n` unless a track of the same media path is in the set: then
  // false. Throws std::bad_alloc when memory runs out.
  bool insert(const TrackTable& tracks, std::uint32_t n) {
    if (2 * (count_ + 1) > slots_.size()) grow(tracks);
    const std::string_view path = tracks[n].media_rel;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>()(path) & mask;; at = (at + 1) & mask) {
      const std::uint32_t held = slots_[at];
      if (held == EMPTY) {
        slots_[at] = n;
        ++count_;
        return true;
      }
      if (tracks[held].media_rel == path) return false;
    }
  }

 private:
  static constexpr std::uint32_t EMPTY = UINT32_MAX;
  void grow(const TrackTable& tracks) {
    std::vector<std::uint32_t> old(std::max<std::size_t>(64, 2 * slots_.size()), EMPTY);
    old.swap(slots_);
    count_ = 0;
    for (const std::uint32_t n : old)
      if (n != EMPTY) insert(tracks, n);
  }
  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

// Many small charges to an admission, made in large steps: one step's atomic
// operation costs more than a small row's own work. Each charge fails exactly
// when a charge of its own would: a step that does not fit is retried as what
// the charge needs. What the last step took beyond the charges is given back
// at the end.
class ChargesAhead {
 public:
  explicit ChargesAhead(ResourceAdmission& admission) : admission_(admission) {}
  ChargesAhead(const ChargesAhead&) = delete;
  ChargesAhead& operator=(const ChargesAhead&) = delete;
  ~ChargesAhead() { release_resources(admission_, ahead_); }

  Result<void> charge(std::uint64_t bytes) {
    if (bytes <= ahead_) {
      ahead_ -= bytes;
      return {};
    }
    const std::uint64_t missing = bytes - ahead_;
    if (admit_resources(admission_, missing + STEP).ok()) {
      ahead_ = STEP;
      return {};
    }
    KESU_RETURN_IF_ERROR(admit_resources(admission_, missing));
    ahead_ = 0;
    return {};
  }

 private:
  static constexpr std::uint64_t STEP = 1024 * 1024;
  ResourceAdmission& admission_;
  std::uint64_t ahead_ = 0;  // charged, not yet taken
};

// Charges to an admission, made at once or summed up to be made later: a
// table read beside other work must not charge before that work has. The sum
// fails as the charges one by one would (the limits hold for every part of
// it), and stops growing past what one handle may ever hold.
class Charges {
 public:
  explicit Charges(ResourceAdmission* admission) : admission_(admission) {}
  Result<void> charge(std::uint64_t bytes) {
    if (admission_ != nullptr) return admit_resources(*admission_, bytes);
    if (bytes > HANDLE_ADMISSION_LIMIT || deferred_ > HANDLE_ADMISSION_LIMIT - bytes)
      return admission_exceeded();
    deferred_ += bytes;
    return {};
  }
  std::uint64_t deferred() const { return deferred_; }

 private:
  ResourceAdmission* admission_;
  std::uint64_t deferred_ = 0;
};

class TrackTableReader {
 public:
  TrackTableReader(std::string_view media_root, Charges& charges)
      : media_root_(media_root), charges_(charges) {}

  Result<void> line(std::string_view line) {
    if (!header_seen_) {
      if (line != TRACKS_HEADER_FIVE && line != TRACKS_HEADER_SIX)
        return fail(std::string(INVALID_TRACK_HEADER));
      header_seen_ = true;
      return {};
    }
    return row(line);
  }

  // A table that a build wrote keeps fewer bytes than its file holds, and a
  // row takes at least eight ("0\t/a\t\t\t\n").
  void reserve(std::uint64_t file_size) {
    tracks_.reserve(static_cast<std::size_t>(file_size),
                    static_cast<std::size_t>(std::min<std::uint64_t>(file_size / 8, MAX_TRACKS)));
  }

  Result<TrackTable> finish() {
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

    // The texts go through buffers kept from row to row, then into the arena.
    const auto unescaped = [](std::string_view field, std::string& out) {
      out.clear();
      unescape_tsv_field_into(field, out);
    };
    unescaped(fields[1], media_rel_);
    KESU_RETURN_IF_ERROR(resolve_stored_path(media_root_, media_rel_));
    unescaped(fields[2], cdg_rel_);
    KESU_RETURN_IF_ERROR(resolve_stored_path(media_root_, cdg_rel_));
    unescaped(fields[3], artist_);
    unescaped(fields[4], title_);
    KESU_RETURN_IF_ERROR(platform::validate_utf8(platform::as_bytes(artist_)));
    KESU_RETURN_IF_ERROR(platform::validate_utf8(platform::as_bytes(title_)));
    if (count == MAX_TRACK_FIELDS) {
      unescaped(fields[5], provider_);
      KESU_RETURN_IF_ERROR(platform::validate_utf8(platform::as_bytes(provider_)));
      provider_ = tags::normalize_provider_code(provider_).value_or(std::string());
    } else {
      provider_ = provider_from_stem(media_rel_);
    }

    const auto extension = file_extension_of(file_name_of(media_rel_));
    const std::uint64_t cost = media_rel_.size() + artist_.size() + title_.size() +
                               (extension ? extension->size() : 0) + provider_.size() +
                               cdg_rel_.size();
    if (cost > MAX_TRACK_TABLE_BYTES || total_cost_ > MAX_TRACK_TABLE_BYTES - cost)
      return admission_exceeded();
    total_cost_ += cost;
    KESU_RETURN_IF_ERROR(charges_.charge(2 * cost + TRACK_ROW_ADMISSION_BYTES));

    // A build writes the rows in ascending path order, which alone proves them
    // distinct; the set of paths is made only once a row breaks that order.
    const bool ascending = ascending_ && (tracks_.empty() || tracks_.back().media_rel < media_rel_);
    tracks_.append(media_rel_, cdg_rel_, artist_, title_, provider_);
    if (ascending) return {};
    const auto n = static_cast<std::uint32_t>(tracks_.size() - 1);
    if (ascending_) {
      ascending_ = false;
      for (std::uint32_t earlier = 0; earlier < n; ++earlier) seen_.insert(tracks_, earlier);
    }
    if (!seen_.insert(tracks_, n)) return fail(std::string(DUPLICATE_MEDIA_PATH));
    return {};
  }

  std::string media_root_;
  Charges& charges_;
  TrackTable tracks_;
  bool header_seen_ = false;
  std::uint64_t total_cost_ = 0;
  bool ascending_ = true;
  SeenMediaPaths seen_;
  std::string media_rel_, cdg_rel_, artist_, title_, provider_;
};

// Parses the tab-separated ordinals of one postings row into `rows` as one
// row. Plain digits are read in place; any other piece goes through
// parse_decimal_u32, whose result and message it then is.
Result<void> parse_posting_row(std::string_view list, PostingRows& rows) {
  constexpr std::ptrdiff_t MAX_PLAIN_DIGITS = 10;
  const char* at = list.data();
  const char* const end = at + list.size();
  for (;;) {
    const char* const start = at;
    std::uint64_t value = 0;
    while (at < end && at - start <= MAX_PLAIN_DIGITS) {
      const auto digit = static_cast<unsigned char>(*at) - static_cast<unsigned>('0');
      if (digit > 9) break;
      value = value * 10 + digit;
      ++at;
    }
    const bool plain = at > start && (at == end || *at == '\t') && at - start <= MAX_PLAIN_DIGITS &&
                       value <= UINT32_MAX;
    if (!plain) {
      const void* tab = std::memchr(start, '\t', static_cast<std::size_t>(end - start));
      at = tab == nullptr ? end : static_cast<const char*>(tab);
      KESU_ASSIGN_OR_RETURN(value,
                            parse_decimal_u32({start, static_cast<std::size_t>(at - start)}));
    }
    rows.push_ordinal(static_cast<std::uint32_t>(value));
    if (at == end) break;
    ++at;  // the tab
  }
  rows.end_row();
  return {};
}

}  // namespace

std::string unescape_tsv_field(std::string_view text) {
  std::string out;
  unescape_tsv_field_into(text, out);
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

namespace {

// read_index_lines, telling `sized` the open file's size first so that a
// reader can reserve its tables in one piece (the size is only a hint: the
// lines are still counted as they come).
Result<void> read_sized_index_lines(const std::string& path, std::size_t line_limit,
                                    std::uint64_t file_limit,
                                    const std::function<void(std::uint64_t size)>& sized,
                                    const IndexLineHandler& handler) {
  KESU_ASSIGN_OR_RETURN(const platform::ReadOnlyFile file, open_index_file(path, file_limit));
  KESU_ASSIGN_OR_RETURN(const platform::FileStatus status, file.status());
  sized(std::min(status.size, file_limit));
  const std::size_t line_cap = line_limit + 2;
  std::string line;  // only for a line that the read buffer splits
  platform::Bytes buffer;
  try {
    line.reserve(line_cap);
    buffer.resize(LINE_READ_BUFFER_BYTES);
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
  const std::uint64_t read_cap = file_limit + 1;
  std::uint64_t offset = 0;  // bytes read from the file
  std::uint64_t total = 0;   // bytes of the lines handed on so far
  std::size_t at = 0;
  std::size_t end = 0;
  const auto hand_on = [&](std::string_view bytes) -> Result<void> {
    total += bytes.size();
    if (total > file_limit) return admission_exceeded();
    if (bytes.back() == '\n') bytes.remove_suffix(1);
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    if (bytes.size() > line_limit) return admission_exceeded();
    return handler(bytes);
  };
  for (;;) {
    // A line that lies whole in the buffer is handed on where it lies.
    if (end - at > 0) {
      const auto* from = buffer.data() + at;
      const std::size_t room = std::min(end - at, line_cap);
      const void* feed = std::memchr(from, '\n', room);
      if (feed != nullptr || room == line_cap) {
        const std::size_t take =
            feed == nullptr
                ? room
                : static_cast<std::size_t>(static_cast<const std::uint8_t*>(feed) - from) + 1;
        at += take;
        KESU_RETURN_IF_ERROR(hand_on({reinterpret_cast<const char*>(from), take}));
        continue;
      }
    }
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
        // A fresh buffer: the next line may lie whole in it.
        if (line.empty()) break;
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
    if (line.empty()) {
      if (at < end) continue;  // refilled
      return {};
    }
    KESU_RETURN_IF_ERROR(hand_on(line));
  }
}

}  // namespace

Result<void> read_index_lines(const std::string& path, std::size_t line_limit,
                              std::uint64_t file_limit, const IndexLineHandler& handler) {
  return read_sized_index_lines(
      path, line_limit, file_limit, [](std::uint64_t) {}, handler);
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
  // The key checks run beside the reading; whatever the reading meets after
  // a row whose key fails comes after that row's failure.
  PostingKeyChecks checks(keys.as_fst());
  ChargesAhead charges(admission);
  std::uint64_t total_ordinals = 0;
  const auto handle = [&](std::string_view line) -> Result<void> {
    const std::size_t tab = line.find('\t');
    const std::string_view key = line.substr(0, tab);
    if (key.empty() || key.size() > MAX_KEY_BYTES || key.find('\0') != std::string_view::npos)
      return fail(std::string(INVALID_POSTING_KEY));
    if (rows.size() >= MAX_KEYS) return admission_exceeded();
    if (checks.first_failure() < rows.size()) return fail("stopped");
    checks.add(platform::as_bytes(key));
    if (tab == std::string_view::npos) return fail(std::string(EMPTY_POSTING));

    const std::string_view list = line.substr(tab + 1);
    const std::size_t pieces =
        static_cast<std::size_t>(std::count(list.begin(), list.end(), '\t')) + 1;
    if (pieces > MAX_ORDINALS_PER_KEY) return admission_exceeded();
    total_ordinals += pieces;
    if (total_ordinals > MAX_POSTINGS) return admission_exceeded();
    KESU_RETURN_IF_ERROR(
        charges.charge(POSTING_ORDINAL_ADMISSION_BYTES * pieces + POSTING_ROW_ADMISSION_BYTES));
    KESU_RETURN_IF_ERROR(parse_posting_row(list, rows));
    return {};
  };
  Result<void> read;
  try {
    // A row takes at least four bytes ("k\t0\n") and an ordinal two; the map
    // says how many rows there are.
    const auto sized = [&](std::uint64_t size) {
      rows.reserve_rows(static_cast<std::size_t>(std::min<std::uint64_t>(keys.len(), size / 4)));
      rows.reserve_ordinals(
          static_cast<std::size_t>(std::min<std::uint64_t>(MAX_POSTINGS, size / 2)));
    };
    read = read_sized_index_lines(in_folder(directory, POSTINGS_FILE), MAX_POSTINGS_LINE_BYTES,
                                  MAX_POSTINGS_FILE_BYTES, sized, handle);
  } catch (const std::bad_alloc&) {
    read = admission_exceeded();
  }
  // Every key handed to the checks was looked up, in line, before whatever
  // ended the reading.
  const PostingKeyChecks::Failure failure = checks.finish();
  if (failure.out_of_memory) return admission_exceeded();
  switch (failure.match) {
    case SortedKeyLookup::Match::kYes:
      break;
    case SortedKeyLookup::Match::kNo:
      return fail(std::string(KEY_AND_POSTING_DISAGREE));
    case SortedKeyLookup::Match::kCorrupt:
      return fail(fst::Fst::corrupt_node_message(failure.corrupt_at));
  }
  KESU_RETURN_IF_ERROR(read);
  if (rows.size() != keys.len()) return fail(std::string(KEY_AND_POSTING_COUNTS_DISAGREE));
  return rows;
}

namespace {

// read_track_table with its charges made through `charges`; `stop`, when set,
// ends the reading early with an error of no meaning.
Result<TrackTable> read_track_table_charged(const std::string& directory,
                                            std::string_view media_root, Charges& charges,
                                            const std::atomic<bool>* stop) {
  TrackTableReader reader(media_root, charges);
  try {
    KESU_RETURN_IF_ERROR(read_sized_index_lines(
        in_folder(directory, TRACKS_FILE), MAX_TRACKS_LINE_BYTES, MAX_TRACKS_FILE_BYTES,
        [&](std::uint64_t size) { reader.reserve(size); },
        [&](std::string_view line) -> Result<void> {
          if (stop != nullptr && stop->load(std::memory_order_relaxed)) return fail("stopped");
          return reader.line(line);
        }));
  } catch (const std::bad_alloc&) {
    return admission_exceeded();
  }
  return reader.finish();
}

// The track table of an open, read on a thread of its own while the key map
// and the postings are read and checked; its charges are made when it is
// taken, after theirs, as the order of the checks has it. Without a thread it
// is read when taken.
class TrackTableJob {
 public:
  TrackTableJob(std::string directory, std::string media_root)
      : directory_(std::move(directory)), media_root_(std::move(media_root)) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // read when taken
    }
  }
  TrackTableJob(const TrackTableJob&) = delete;
  TrackTableJob& operator=(const TrackTableJob&) = delete;
  ~TrackTableJob() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
  }

  Result<TrackTable> take(ResourceAdmission& admission) {
    if (thread_.joinable()) {
      thread_.join();
    } else {
      run();
    }
    if (failure_) std::rethrow_exception(failure_);
    if (charges_.deferred() != 0)
      KESU_RETURN_IF_ERROR(admit_resources(admission, charges_.deferred()));
    return std::move(result_);
  }

 private:
  void run() {
    try {
      result_ = read_track_table_charged(directory_, media_root_, charges_, &stop_);
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  const std::string directory_;
  const std::string media_root_;
  Charges charges_{nullptr};
  std::atomic<bool> stop_{false};
  Result<TrackTable> result_ = fail("not read");
  std::exception_ptr failure_;
  std::thread thread_;  // last: started once the rest is in place
};

}  // namespace

Result<TrackTable> read_track_table(const std::string& directory, std::string_view media_root,
                                    ResourceAdmission& admission) {
  Charges charges(&admission);
  return read_track_table_charged(directory, media_root, charges, nullptr);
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

  TrackTableJob track_table(dir, media_root->as_string());
  KESU_ASSIGN_OR_RETURN(platform::Bytes key_bytes,
                        read_index_file(in_folder(dir, KEYS_FILE), MAX_KEY_MAP_BYTES, &admission));
  KESU_ASSIGN_OR_RETURN(fst::Map keys, fst::Map::open(std::move(key_bytes)));
  if (keys.len() > MAX_KEYS) return admission_exceeded();

  KESU_ASSIGN_OR_RETURN(PostingRows postings, read_keys_and_postings(dir, keys, admission));
  KESU_ASSIGN_OR_RETURN(TrackTable tracks, track_table.take(admission));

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
