/*
 * Reduces text to lower-case ASCII words joined by single spaces, derives word-order keys from
 * that form, and collects keys with their track ordinals in a PostingTable. The sorted and pair
 * keys normalise their input themselves, because the word splitter relies on single spaces.
 * add_posting makes its checks and its charge before it changes the table, and sorted_postings
 * then lists the entries in key order.
 */
#include "search_keys.hpp"

#include <algorithm>

namespace kesu::index {

using platform::fail;
using platform::Result;

namespace {

constexpr std::uint64_t NEW_KEY_ESTIMATE_OVERHEAD = 8;
constexpr std::uint64_t FURTHER_ORDINAL_ESTIMATE = 7;
constexpr std::uint64_t NEW_KEY_ADMISSION_OVERHEAD = 136;
constexpr std::uint64_t FURTHER_ORDINAL_ADMISSION = 8;

// The distinct words of a normalised text, sorted by bytes.
std::vector<std::string_view> sorted_words(std::string_view normalized) {
  std::vector<std::string_view> words;
  while (!normalized.empty()) {
    const std::size_t space = normalized.find(' ');
    words.push_back(normalized.substr(0, space));
    // Leaves before the next step, where npos + 1 would wrap to 0, remove nothing and loop
    // forever.
    if (space == std::string_view::npos) break;
    normalized.remove_prefix(space + 1);
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

}  // namespace

std::string normalize_search_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Starts as true so that leading separators write no space.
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
      // A run of separators writes one space, at its first byte: "Rock & Roll!" becomes "rock roll
      // " here and loses the last space below.
      if (!previous_was_separator) out.push_back(' ');
      previous_was_separator = true;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Word order and repeats vanish: "beta alpha beta" gives "alpha beta".
std::string sorted_token_key(std::string_view text) {
  const std::string normalized = normalize_search_text(text);
  std::string out;
  out.reserve(normalized.size());
  for (std::string_view word : sorted_words(normalized)) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

std::vector<std::string> token_pair_keys(std::string_view text) {
  const std::string normalized = normalize_search_text(text);
  const std::vector<std::string_view> words = sorted_words(normalized);
  std::vector<std::string> pairs;
  // Too many words give no pairs at all, not a partial set.
  if (words.size() < 2 || words.size() > MAX_PAIR_WORDS) return pairs;
  pairs.reserve(words.size() * (words.size() - 1) / 2);
  // The words are distinct and sorted, so each pair appears once with its smaller word first: "c a
  // b" gives "a b", "a c", "b c".
  for (std::size_t i = 0; i < words.size(); ++i)
    for (std::size_t j = i + 1; j < words.size(); ++j)
      pairs.push_back(std::string(words[i]) + ' ' + std::string(words[j]));
  return pairs;
}

Result<void> add_posting(PostingTable& table, std::string key, std::uint32_t ordinal) {
  // A key that is too short is skipped as a success, while one that is too long fails.
  if (key.size() < MIN_KEY_BYTES) return {};
  const auto exceeded = [] { return fail(std::string(ADMISSION_EXCEEDED)); };
  if (key.size() > MAX_KEY_BYTES) return exceeded();

  const auto found = table.keys.find(key);
  const bool present = found != table.keys.end();
  // Only the last ordinal is compared, so adding 5, 5 keeps one entry but 5, 6, 5 keeps three. A
  // dropped repeat costs nothing and succeeds even at the limits.
  if (present && !found->second.empty() && found->second.back() == ordinal) return {};
  const PostingLimits& limits = table.limits;
  if (present) {
    if (table.postings >= limits.max_postings) return exceeded();
    if (found->second.size() >= limits.max_ordinals_per_key) return exceeded();
  } else {
    if (table.keys.size() >= limits.max_keys) return exceeded();
    if (table.postings >= limits.max_postings) return exceeded();
  }

  const std::uint64_t growth =
      present ? FURTHER_ORDINAL_ESTIMATE : key.size() + NEW_KEY_ESTIMATE_OVERHEAD;
  // Testing growth alone first keeps the subtraction from wrapping below zero.
  if (growth > limits.max_estimated_bytes ||
      table.estimated_bytes > limits.max_estimated_bytes - growth)
    return exceeded();
  const std::uint64_t estimate = table.estimated_bytes + growth;

  // The charge is counted apart from the estimate: a new 10-byte key adds 18 to the estimate and
  // charges 156, a further ordinal 7 and 8.
  const std::uint64_t charge =
      present ? FURTHER_ORDINAL_ADMISSION : 2 * key.size() + NEW_KEY_ADMISSION_OVERHEAD;
  // Comes after the table's own limits, so a posting they refuse is never charged.
  KESU_RETURN_IF_ERROR(admit_resources(*table.admission, charge));

  if (present) {
    found->second.push_back(ordinal);
  } else {
    table.keys.emplace(std::move(key), std::vector<std::uint32_t>{ordinal});
  }
  // The counters move only after the insertion, so they still match the table if it throws.
  ++table.postings;
  table.estimated_bytes = estimate;
  return {};
}

// The pointers lead into the table, so it must outlive the result and keep its entries.
std::vector<const PostingTable::Keys::value_type*> sorted_postings(const PostingTable& table) {
  std::vector<const PostingTable::Keys::value_type*> entries;
  entries.reserve(table.keys.size());
  for (const auto& entry : table.keys) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

}  // namespace kesu::index
