// Search keys: one normaliser for stored keys and queries (ASCII letters and
// digits, single spaces), word-order independent derived keys, and the table
// of keys and their track ordinals that a build collects under fixed limits.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <string>
#include <string_view>
#include <vector>

#include "resource_limits.hpp"
#include "result.hpp"

namespace kesu::index {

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

// The keys of one build, each with its track ordinals; sorted_postings gives
// them in key byte order. The admission is borrowed and must outlive the table.
struct PostingTable {
  using Keys = std::unordered_map<std::string, std::vector<std::uint32_t>>;

  explicit PostingTable(ResourceAdmission& admission, PostingLimits limits = {})
      : admission(&admission), limits(limits) {}

  ResourceAdmission* admission;
  PostingLimits limits;
  // Hashed while the build adds to it (a sorted tree cost most of the build);
  // ordered once when the table is written.
  Keys keys;
  // Ordinals in all lists together.
  std::uint64_t postings = 0;
  // Running estimate of the postings file's size.
  std::uint64_t estimated_bytes = 0;
};

// Adds `ordinal` to the list of `key` (stored as given). Keys under 2 bytes
// are skipped, and an ordinal equal to the list's last is not added again;
// both succeed. Fails with "index resource admission exceeded" for a key over
// 65,536 bytes, a table of 16,000,000 keys (new key), 32,000,000 postings, a
// list of 500,000 ordinals, an estimate over 512 MiB or a refused admission;
// a failure leaves table and admission unchanged.
platform::Result<void> add_posting(PostingTable& table, std::string key, std::uint32_t ordinal);

// The table's entries in ascending key byte order.
std::vector<const PostingTable::Keys::value_type*> sorted_postings(const PostingTable& table);

}  // namespace kesu::index
