// Search keys: one normaliser for stored keys and queries (ASCII letters and
// digits, single spaces), word-order independent derived keys, and the table
// of keys and their track ordinals that a build collects under fixed limits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "large_pages.hpp"
#include "common/resource_limits.hpp"
#include "result.hpp"

namespace kesu::index {

class WorkerPool;

// Limits of one PostingTable.
inline constexpr std::size_t MIN_KEY_BYTES = 2;
inline constexpr std::size_t MAX_KEY_BYTES = 65536;
inline constexpr std::size_t MAX_KEYS = 16'000'000;
inline constexpr std::uint64_t MAX_POSTINGS = 32'000'000;
inline constexpr std::size_t MAX_ORDINALS_PER_KEY = 500'000;
inline constexpr std::uint64_t MAX_POSTINGS_TEXT_BYTES = 512 * 1024 * 1024;

// Word-pair keys are formed only for 2 to 8 distinct words.
inline constexpr std::size_t MAX_PAIR_WORDS = 8;

// A–Z lowered, a–z and 0–9 kept, every run of other characters (punctuation,
// controls, everything above U+007F) one space, none at either end. Never
// longer than the input; never fails (bytes that are not UTF-8 are separators
// too).
std::string normalize_search_text(std::string_view text);

// normalize_search_text into `out`, replacing what it held; for callers that
// form many keys and keep one buffer.
void normalize_search_text_into(std::string_view text, std::string& out);

// The distinct words of an already normalised text in ascending byte order,
// into `words` (replacing what it held); the words view `normalized`.
void sorted_distinct_words(std::string_view normalized, std::vector<std::string_view>& words);

// The distinct words of the normalised text in ascending byte order, joined by
// single spaces ("The Road, the River" gives "river road the").
std::string sorted_token_key(std::string_view text);

// For 2 to 8 distinct words, every pair (i < j in byte order) as "wi wj",
// ordered by i then j: 1 to 28 keys; otherwise none.
std::vector<std::string> token_pair_keys(std::string_view text);

// The count limits of a table; the build uses these defaults, tests may
// scale them down to reach them cheaply.
struct PostingLimits {
  std::size_t max_keys = MAX_KEYS;
  std::uint64_t max_postings = MAX_POSTINGS;
  std::size_t max_ordinals_per_key = MAX_ORDINALS_PER_KEY;
  std::uint64_t max_estimated_bytes = MAX_POSTINGS_TEXT_BYTES;
};

// The keys of one build, each with its track ordinals in the order added;
// sorted_postings gives them in key byte order. Each key's text and counters
// sit together in one arena behind an open-addressed hash index, and the
// ordinals of all keys in one list in the order added, grouped per key only
// when the table is ordered: a tree or a heap block per key cost most of a
// build, and the index spends its time waiting for memory. The admission is
// borrowed and must outlive the table.
class PostingTable {
 public:
  explicit PostingTable(ResourceAdmission& admission, PostingLimits limits = {});

  ResourceAdmission& admission() const { return *admission_; }
  const PostingLimits& limits() const { return limits_; }
  // The number of keys.
  std::size_t key_count() const { return records_.size(); }
  // Ordinals in all lists together.
  std::uint64_t postings() const { return postings_; }
  // Running estimate of the postings file's size.
  std::uint64_t estimated_bytes() const { return estimated_bytes_; }
  // The ordinals of `key` in the order added (empty when absent). Reads the
  // whole table: for inspection, not for a build.
  std::vector<std::uint32_t> ordinals_of(std::string_view key) const;
  // Makes room for about `keys` keys with two ordinals each, so that a build
  // that knows its size early does not copy the table while it grows. Memory
  // reserved but never used stays untouched.
  void reserve(std::size_t keys);

 private:
  friend platform::Result<void> add_posting(PostingTable& table, std::string_view key,
                                            std::uint32_t ordinal);
  friend platform::Result<void> add_postings(PostingTable& table,
                                             std::span<const std::string_view> keys,
                                             std::span<const std::uint64_t> hashes,
                                             std::uint32_t ordinal);
  friend std::uint64_t posting_key_hash(std::string_view key);
  friend class SortedPostings;

  // A key's record in the arena, in 64-bit words: its ordinal count, then its
  // last ordinal (low half) and text length (high half), then its id, then
  // the text, padded to whole words.
  static constexpr std::size_t COUNT_WORD = 0;
  static constexpr std::size_t LAST_AND_LENGTH_WORD = 1;
  static constexpr std::size_t ID_WORD = 2;
  static constexpr std::size_t TEXT_WORD = 3;
  static constexpr std::uint64_t NOT_FOUND = ~std::uint64_t{0};

  struct Posting {
    std::uint32_t key;  // the key's id: its place in the order of first addition
    std::uint32_t ordinal;
  };
  struct Found {
    std::uint64_t record;  // word offset of the key's record, or NOT_FOUND
    std::size_t slot;      // the key's slot, or the free slot where it would go
  };

  static std::uint64_t hash_key(std::string_view key);
  std::string_view text_at(std::uint64_t record) const {
    return std::string_view(reinterpret_cast<const char*>(arena_.data() + record + TEXT_WORD),
                            arena_[record + LAST_AND_LENGTH_WORD] >> 32);
  }
  std::string_view text_of(std::uint32_t id) const { return text_at(records_[id]); }
  Found find(std::string_view key, std::uint64_t hash) const;
  void prefetch(std::uint64_t hash) const;
  platform::Result<void> add(std::string_view key, std::uint64_t hash, std::uint32_t ordinal);
  void insert_new(std::string_view key, std::uint64_t hash, std::size_t slot,
                  std::uint32_t ordinal);
  void grow_index();
  void rebuild_index(std::size_t slot_count);

  ResourceAdmission* admission_;
  PostingLimits limits_;
  template <class T>
  using Large = std::vector<T, platform::LargeTableAllocator<T>>;

  Large<std::uint64_t> arena_;
  // The word offset of each key's record, by id.
  Large<std::uint64_t> records_;
  // Open addressing, linear probing; 0 is a free slot, else the top 24 bits
  // of the key's hash above its record's word offset + 1.
  Large<std::uint64_t> slots_;
  Large<Posting> list_;
  std::uint64_t postings_ = 0;
  std::uint64_t estimated_bytes_ = 0;
};

// Adds `ordinal` to the list of `key` (stored as given). Keys under 2 bytes
// are skipped, and an ordinal equal to the list's last is not added again;
// both succeed. Fails with "index resource admission exceeded" for a key over
// 65,536 bytes, a table of 16,000,000 keys (new key), 32,000,000 postings, a
// list of 500,000 ordinals, an estimate over 512 MiB or a refused admission;
// a failure leaves table and admission unchanged.
platform::Result<void> add_posting(PostingTable& table, std::string_view key,
                                   std::uint32_t ordinal);

// add_posting of every key in order with one ordinal, ending at the first
// failure (the keys before it stay added). Looks the keys up together, so
// that the waits for memory overlap.
platform::Result<void> add_postings(PostingTable& table, std::span<const std::string_view> keys,
                                    std::uint32_t ordinal);

// The hash a table files `key` under, for keys formed on other threads.
std::uint64_t posting_key_hash(std::string_view key);

// add_postings of keys whose posting_key_hash values are `hashes`, one each.
platform::Result<void> add_postings(PostingTable& table, std::span<const std::string_view> keys,
                                    std::span<const std::uint64_t> hashes, std::uint32_t ordinal);

// The keys of a table in ascending byte order (shorter first when one begins
// the other), each with its ordinals in the order added. With `pool`, runs of
// keys are sorted on its workers as well.
class SortedPostings {
 public:
  explicit SortedPostings(const PostingTable& table, WorkerPool* pool = nullptr);

  std::size_t size() const { return key_ends_.size(); }
  std::string_view key(std::size_t rank) const {
    const std::size_t begin = rank == 0 ? 0 : key_ends_[rank - 1];
    return std::string_view(keys_).substr(begin, key_ends_[rank] - begin);
  }
  std::span<const std::uint32_t> ordinals(std::size_t rank) const {
    return std::span(ordinals_).subspan(starts_[rank], starts_[rank + 1] - starts_[rank]);
  }

 private:
  // The key texts one after another in rank order, so that the writers read
  // them in one sweep.
  std::basic_string<char, std::char_traits<char>, platform::LargeTableAllocator<char>> keys_;
  std::vector<std::size_t, platform::LargeTableAllocator<std::size_t>> key_ends_;
  // Where each rank's ordinals begin; one past the end last.
  std::vector<std::uint64_t, platform::LargeTableAllocator<std::uint64_t>> starts_;
  std::vector<std::uint32_t, platform::LargeTableAllocator<std::uint32_t>> ordinals_;
};

// The table's keys in ascending key byte order.
inline SortedPostings sorted_postings(const PostingTable& table) { return SortedPostings(table); }

}  // namespace kesu::index
