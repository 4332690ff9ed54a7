/*
 * Turns text into normalised search keys and collects, for each key, the ordinals added under it,
 * until a sorted copy can be read off. A key is hashed, looked up through an open-addressed index
 * of slots, and then either extends its record in the arena or gets a new one. Each accepted
 * ordinal also goes to one shared list, which alone keeps the order of addition. Ordering the
 * table sorts the key ids by text and then deals that list out by rank. Slots refer to records by
 * word offset, not by address, so the arena may move as it grows. The hash passed along with a key
 * must be the table's own hash of that key.
 */
#include "tables/search_keys.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "common/byte_order.hpp"
#include "common/ordered_work.hpp"

namespace kesu::index {

using platform::fail;
using platform::Result;

namespace {

// The first pair feeds the running size estimate, the second the admission. A 10-byte key given
// three different ordinals adds 10 + 8 + 7 + 7 = 32 to the estimate and charges 20 + 136 + 8 + 8 =
// 172.
constexpr std::uint64_t NEW_KEY_ESTIMATE_OVERHEAD = 8;
constexpr std::uint64_t FURTHER_ORDINAL_ESTIMATE = 7;
constexpr std::uint64_t NEW_KEY_ADMISSION_OVERHEAD = 136;
constexpr std::uint64_t FURTHER_ORDINAL_ADMISSION = 8;

// Must be a power of two, because slots are picked with size - 1 as a bit mask; growth only
// doubles it, which keeps that true.
constexpr std::size_t FIRST_INDEX_SLOTS = 1024;

// Each step can be undone (the multiplier is odd), so two different inputs never mix to the same
// value.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return h;
}

}  // namespace

// Clears `out` before reading, so `text` must not view the buffer of `out`.
void normalize_search_text_into(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  // Starts as if after a separator, so leading separators add no space. " AC/DC!" becomes "ac dc":
  // the slash gives one space, and the one given by the final mark is taken off at the end.
  bool previous_was_separator = true;
  // Every byte of a multi-byte character is at least 0x80, so a whole
  // non-ASCII character counts as one run of separators.
  for (char ch : text) {
    char c = ch;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
      previous_was_separator = false;
    } else {
      if (!previous_was_separator) out.push_back(' ');
      previous_was_separator = true;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
}

std::string normalize_search_text(std::string_view text) {
  std::string out;
  normalize_search_text_into(text, out);
  return out;
}

// Relies on single spaces between words and none at the ends; a doubled space would yield an empty
// word. An empty text yields no words.
void sorted_distinct_words(std::string_view normalized, std::vector<std::string_view>& words) {
  words.clear();
  while (!normalized.empty()) {
    const std::size_t space = normalized.find(' ');
    words.push_back(normalized.substr(0, space));
    if (space == std::string_view::npos) break;
    normalized.remove_prefix(space + 1);
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
}

std::string sorted_token_key(std::string_view text) {
  const std::string normalized = normalize_search_text(text);
  std::vector<std::string_view> words;
  sorted_distinct_words(normalized, words);
  std::string out;
  out.reserve(normalized.size());
  for (std::string_view word : words) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

std::vector<std::string> token_pair_keys(std::string_view text) {
  const std::string normalized = normalize_search_text(text);
  std::vector<std::string_view> words;
  sorted_distinct_words(normalized, words);
  std::vector<std::string> pairs;
  // With one word there is nothing to pair, and the upper bound keeps the number of pairs small;
  // both cases give an empty result, not an error.
  if (words.size() < 2 || words.size() > MAX_PAIR_WORDS) return pairs;
  pairs.reserve(words.size() * (words.size() - 1) / 2);
  for (std::size_t i = 0; i < words.size(); ++i)
    for (std::size_t j = i + 1; j < words.size(); ++j)
      pairs.push_back(std::string(words[i]) + ' ' + std::string(words[j]));
  return pairs;
}

PostingTable::PostingTable(ResourceAdmission& admission, PostingLimits limits)
    : admission_(&admission), limits_(limits), slots_(FIRST_INDEX_SLOTS, 0) {}

// Takes the key eight bytes at a time, then the rest padded with zeros: 10 bytes make one full
// word and a tail of two. The length in the seed tells apart keys that differ only in trailing
// zero bytes. Words are read in the machine's byte order, so values are not portable between
// machines.
std::uint64_t PostingTable::hash_key(std::string_view key) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
  const char* p = key.data();
  std::size_t n = key.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = mix(h ^ word);
  }
  std::uint64_t tail = 0;
  if (n > 0) std::memcpy(&tail, p, n);
  return mix(mix(h ^ tail) + 0x94D049BB133111EBull);
}

namespace {

constexpr unsigned TAG_SHIFT = 40;
constexpr std::uint64_t RECORD_MASK = (std::uint64_t{1} << TAG_SHIFT) - 1;

// Adding 1 keeps the entry of record 0 from looking like a free slot. The offset plus 1 must fit
// in the low 40 bits, or it would spill into the tag.
std::uint64_t slot_entry(std::uint64_t hash, std::uint64_t record) {
  return (hash >> TAG_SHIFT << TAG_SHIFT) | (record + 1);
}

}  // namespace

// Ends because at least half the slots are free and a free slot stops the probe. The tag is
// compared first, so that most other keys are passed over without touching the arena; an equal tag
// still needs the full text compared. A free slot returned here is valid only until the table next
// changes.
PostingTable::Found PostingTable::find(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = hash >> TAG_SHIFT;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t entry = slots_[slot];
    if (entry == 0) return {NOT_FOUND, slot};
    if ((entry >> TAG_SHIFT) != tag) continue;
    const std::uint64_t record = (entry & RECORD_MASK) - 1;
    if (text_at(record) == key) return {record, slot};
  }
}

void PostingTable::prefetch(std::uint64_t hash) const {
  __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
}

// Expects a key that is absent and the free slot that find gave for it. A 10-byte key takes five
// words: three of counters and two of text, the last padded with zeros.
void PostingTable::insert_new(std::string_view key, std::uint64_t hash, std::size_t slot,
                              std::uint32_t ordinal) {
  const auto id = static_cast<std::uint32_t>(records_.size());
  const std::uint64_t record = arena_.size();
  const std::size_t text_words = (key.size() + 7) / 8;
  arena_.push_back(1);  // count
  arena_.push_back(std::uint64_t{key.size()} << 32 | ordinal);
  arena_.push_back(id);
  for (std::size_t w = 0; w < text_words; ++w) {
    std::uint64_t word = 0;
    std::memcpy(&word, key.data() + 8 * w, std::min<std::size_t>(8, key.size() - 8 * w));
    arena_.push_back(word);
  }
  records_.push_back(record);
  list_.push_back({id, ordinal});
  // At most half the slots are taken, so probes stay short.
  if (2 * records_.size() > slots_.size()) {
    // The new record is already in records_, so the rebuild files it too, and `slot` belongs to
    // the old size. From 1024 slots, the 513th key causes the doubling.
    grow_index();
  } else {
    slots_[slot] = slot_entry(hash, record);
  }
}

void PostingTable::reserve(std::size_t keys) {
  constexpr std::size_t RECORD_WORDS_GUESS = TEXT_WORD + 3;
  records_.reserve(keys);
  arena_.reserve(keys * RECORD_WORDS_GUESS);
  list_.reserve(2 * keys);
  // Reaches the size at which `keys` keys fit without a further rebuild: 1000 keys need 2000 slots
  // and get 2048.
  std::size_t slots = slots_.size();
  while (slots < 2 * keys) slots *= 2;
  if (slots != slots_.size()) rebuild_index(slots);
}

void PostingTable::grow_index() { rebuild_index(2 * slots_.size()); }

// Needs a power of two larger than the number of keys. Hashes are formed again from the texts,
// since a slot keeps only their top bits and the place depends on the low ones. Stored keys are
// distinct, so the first free slot will do without comparing texts.
void PostingTable::rebuild_index(std::size_t slot_count) {
  slots_.assign(slot_count, 0);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t record : records_) {
    const std::uint64_t hash = hash_key(text_at(record));
    std::size_t slot = hash & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = slot_entry(hash, record);
  }
}

std::vector<std::uint32_t> PostingTable::ordinals_of(std::string_view key) const {
  std::vector<std::uint32_t> ordinals;
  const Found found = find(key, hash_key(key));
  if (found.record == NOT_FOUND) return ordinals;
  const std::uint64_t id = arena_[found.record + ID_WORD];
  for (const Posting& p : list_)
    if (p.key == id) ordinals.push_back(p.ordinal);
  return ordinals;
}

// Makes every check before the first change to the table. Only an immediate repeat is dropped: 5,
// 5, 7 is kept as 5, 7, but 5, 7, 5 stays whole. A repeat returns before the limits, so it
// succeeds even in a full table and costs nothing.
Result<void> PostingTable::add(std::string_view key, std::uint64_t hash, std::uint32_t ordinal) {
  const auto exceeded = [] { return fail(std::string(ADMISSION_EXCEEDED)); };
  const Found found = find(key, hash);
  const bool present = found.record != NOT_FOUND;
  // A stored key's list is never empty.
  if (present && static_cast<std::uint32_t>(arena_[found.record + LAST_AND_LENGTH_WORD]) == ordinal)
    return {};
  if (present) {
    if (postings_ >= limits_.max_postings) return exceeded();
    if (arena_[found.record + COUNT_WORD] >= limits_.max_ordinals_per_key) return exceeded();
  } else {
    if (records_.size() >= limits_.max_keys) return exceeded();
    if (postings_ >= limits_.max_postings) return exceeded();
  }

  const std::uint64_t growth =
      present ? FURTHER_ORDINAL_ESTIMATE : key.size() + NEW_KEY_ESTIMATE_OVERHEAD;
  // The first test keeps the subtraction in the second from wrapping below zero.
  if (growth > limits_.max_estimated_bytes ||
      estimated_bytes_ > limits_.max_estimated_bytes - growth)
    return exceeded();
  const std::uint64_t estimate = estimated_bytes_ + growth;

  const std::uint64_t charge =
      present ? FURTHER_ORDINAL_ADMISSION : 2 * key.size() + NEW_KEY_ADMISSION_OVERHEAD;
  // Asked last, so that a key or ordinal turned down by a limit is never charged.
  KESU_RETURN_IF_ERROR(admit_resources(*admission_, charge));

  if (present) {
    std::uint64_t& last_and_length = arena_[found.record + LAST_AND_LENGTH_WORD];
    // Shifting down and up clears the old ordinal in the low half and leaves the text length in
    // the high half.
    last_and_length = (last_and_length >> 32 << 32) | ordinal;
    ++arena_[found.record + COUNT_WORD];
    list_.push_back({static_cast<std::uint32_t>(arena_[found.record + ID_WORD]), ordinal});
  } else {
    insert_new(key, hash, found.slot, ordinal);
  }
  ++postings_;
  estimated_bytes_ = estimate;
  return {};
}

Result<void> add_posting(PostingTable& table, std::string_view key, std::uint32_t ordinal) {
  if (key.size() < MIN_KEY_BYTES) return {};
  if (key.size() > MAX_KEY_BYTES) return fail(std::string(ADMISSION_EXCEEDED));
  return table.add(key, PostingTable::hash_key(key), ordinal);
}

std::uint64_t posting_key_hash(std::string_view key) { return PostingTable::hash_key(key); }

// `hashes` must hold at least as many values as `keys`, in the same order.
Result<void> add_postings(PostingTable& table, std::span<const std::string_view> keys,
                          std::span<const std::uint64_t> hashes, std::uint32_t ordinal) {
  // Ask for every key's slot first, then for the records those slots point
  // to, so that the lookups below mostly find memory at hand.
  constexpr std::size_t BATCH = 64;
  for (std::size_t begin = 0; begin < keys.size(); begin += BATCH) {
    const std::size_t n = std::min(BATCH, keys.size() - begin);
    for (std::size_t i = begin; i < begin + n; ++i) table.prefetch(hashes[i]);
    // Taken anew for each batch, because the adds of the batch before may have grown the index.
    // Growth within a batch only wastes hints, since add looks each key up itself.
    const std::size_t mask = table.slots_.size() - 1;
    for (std::size_t i = begin; i < begin + n; ++i) {
      const std::uint64_t entry = table.slots_[hashes[i] & mask];
      if (entry != 0) __builtin_prefetch(&table.arena_[(entry & RECORD_MASK) - 1]);
    }
    for (std::size_t i = begin; i < begin + n; ++i) {
      const std::string_view key = keys[i];
      if (key.size() < MIN_KEY_BYTES) continue;
      if (key.size() > MAX_KEY_BYTES) return fail(std::string(ADMISSION_EXCEEDED));
      KESU_RETURN_IF_ERROR(table.add(key, hashes[i], ordinal));
    }
  }
  return {};
}

Result<void> add_postings(PostingTable& table, std::span<const std::string_view> keys,
                          std::uint32_t ordinal) {
  constexpr std::size_t BATCH = 64;
  std::array<std::uint64_t, BATCH> hashes;
  for (std::size_t begin = 0; begin < keys.size(); begin += BATCH) {
    const std::size_t n = std::min(BATCH, keys.size() - begin);
    for (std::size_t i = 0; i < n; ++i) hashes[i] = posting_key_hash(keys[begin + i]);
    KESU_RETURN_IF_ERROR(
        add_postings(table, keys.subspan(begin, n), std::span(hashes).first(n), ordinal));
  }
  return {};
}

namespace {

// Consecutive runs of a sort, as one job.
struct RunGroup {
  // Run numbers from `begin` up to but not including `end`.
  std::size_t begin = 0;
  std::size_t end = 0;
};
struct Sorted {};

// The context comes as an untyped pointer; the template argument restores its type, so it must
// match the object given to the jobs.
template <class SortRun>
void sort_group(void* context, const RunGroup& group, Sorted&) {
  const SortRun& sort_run = *static_cast<const SortRun*>(context);
  for (std::size_t r = group.begin; r < group.end; ++r) sort_run(r);
}

// Sorts the runs of a sort on a pool, in groups of about the same number of
// texts each; the runs are apart, so the order of the jobs does not matter.
struct SortRunsOnPool {
  WorkerPool& pool;
  template <class SortRun>
  void operator()(const std::vector<std::uint32_t>& starts, const SortRun& sort_run) const {
    const std::size_t runs = starts.size() - 1;
    const std::size_t texts = starts.back();
    // Aims at about eight groups a thread, counting the caller; the added 1 keeps the size above
    // zero. With 3 workers and 8000 texts it is 8000 / 32 + 1 = 251.
    const std::size_t per_group = texts / (8 * (pool.threads() + 1)) + 1;
    OrderedJobs<RunGroup, Sorted> groups(pool, 2 * (pool.threads() + 1), &sort_group<SortRun>,
                                         const_cast<SortRun*>(&sort_run));
    for (std::size_t begin = 0; begin < runs;) {
      // A group takes at least one run and grows until it reaches the target, so a run is never
      // split, however long.
      std::size_t end = begin + 1;
      while (end < runs && starts[end] - starts[begin] < per_group) ++end;
      groups.push({begin, end});
      begin = end;
    }
    // All jobs are taken back before returning, because they point to the caller's `sort_run`.
    while (!groups.empty()) {
      (void)groups.take_front();
      groups.pop_front();
    }
  }
};

}  // namespace

SortedPostings::SortedPostings(const PostingTable& table, WorkerPool* pool) {
  const std::size_t n = table.records_.size();
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  const auto text_of = [&table](std::uint32_t id) { return table.text_of(id); };
  if (pool != nullptr && pool->active()) {
    sort_distinct_by_bytes(order, text_of, SortRunsOnPool{*pool});
  } else {
    sort_distinct_by_bytes(order, text_of);
  }

  // Copy the texts in rank order, asking for each record well before it is
  // read: the records lie all over the arena. Each key's ordinals go to the
  // place of its rank, in the order added.
  // An id's record offset is asked for twice as far ahead as the record.
  constexpr std::size_t AHEAD = 16;
  // The next free place in ordinals_ for each key, indexed by id while starts_ is indexed by rank.
  std::vector<std::uint64_t, platform::LargeTableAllocator<std::uint64_t>> next(n);
  starts_.resize(n + 1);
  key_ends_.resize(n);
  // The arena holds every text besides its counters, so its size in bytes is enough for all of
  // them and appending never has to move keys_.
  keys_.reserve(table.arena_.size() * sizeof(std::uint64_t));
  std::uint64_t at = 0;
  for (std::size_t rank = 0; rank < n; ++rank) {
    if (rank + 2 * AHEAD < n) __builtin_prefetch(&table.records_[order[rank + 2 * AHEAD]]);
    if (rank + AHEAD < n) __builtin_prefetch(&table.arena_[table.records_[order[rank + AHEAD]]]);
    const std::uint64_t record = table.records_[order[rank]];
    keys_.append(table.text_at(record));
    key_ends_[rank] = keys_.size();
    starts_[rank] = at;
    next[order[rank]] = at;
    at += table.arena_[record + PostingTable::COUNT_WORD];
  }
  starts_[n] = at;
  ordinals_.resize(at);
  // One pass in order of addition keeps each key's own order. If id 1 sorts before id 0, the list
  // (0, 5), (1, 6), (0, 7) starts id 1 at 0 and id 0 at 1, and gives 6, 5, 7.
  for (const PostingTable::Posting& p : table.list_) ordinals_[next[p.key]++] = p.ordinal;
}

}  // namespace kesu::index
