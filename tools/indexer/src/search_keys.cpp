#include "search_keys.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "byte_order.hpp"

namespace kesu::index {

using platform::fail;
using platform::Result;

namespace {

constexpr std::uint64_t NEW_KEY_ESTIMATE_OVERHEAD = 8;
constexpr std::uint64_t FURTHER_ORDINAL_ESTIMATE = 7;
constexpr std::uint64_t NEW_KEY_ADMISSION_OVERHEAD = 136;
constexpr std::uint64_t FURTHER_ORDINAL_ADMISSION = 8;

constexpr std::size_t FIRST_INDEX_SLOTS = 1024;

std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  return h;
}

}  // namespace

void normalize_search_text_into(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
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
  if (words.size() < 2 || words.size() > MAX_PAIR_WORDS) return pairs;
  pairs.reserve(words.size() * (words.size() - 1) / 2);
  for (std::size_t i = 0; i < words.size(); ++i)
    for (std::size_t j = i + 1; j < words.size(); ++j)
      pairs.push_back(std::string(words[i]) + ' ' + std::string(words[j]));
  return pairs;
}

PostingTable::PostingTable(ResourceAdmission& admission, PostingLimits limits)
    : admission_(&admission), limits_(limits), slots_(FIRST_INDEX_SLOTS, 0) {}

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

PostingTable::Found PostingTable::find(std::string_view key, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t tag = hash >> 32;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const std::uint64_t entry = slots_[slot];
    if (entry == 0) return {NO_KEY, slot};
    if ((entry >> 32) != tag) continue;
    const auto id = static_cast<std::uint32_t>(entry - 1);
    const Key& k = keys_[id];
    if (k.length == key.size() && std::memcmp(arena_.data() + k.offset, key.data(), k.length) == 0)
      return {id, slot};
  }
}

void PostingTable::insert_new(std::string_view key, std::uint64_t hash, std::size_t slot,
                              std::uint32_t ordinal) {
  const auto id = static_cast<std::uint32_t>(keys_.size());
  keys_.push_back({arena_.size(), static_cast<std::uint32_t>(key.size()), ordinal, 1});
  arena_.append(key);
  list_.push_back({id, ordinal});
  // At most half the slots are taken, so probes stay short.
  if (2 * keys_.size() > slots_.size()) {
    grow_index();
  } else {
    slots_[slot] = ((hash >> 32) << 32) | (std::uint64_t{id} + 1);
  }
}

void PostingTable::reserve(std::size_t keys) {
  constexpr std::size_t KEY_BYTES_GUESS = 24;
  keys_.reserve(keys);
  arena_.reserve(keys * KEY_BYTES_GUESS);
  list_.reserve(2 * keys);
  std::size_t slots = slots_.size();
  while (slots < 2 * keys) slots *= 2;
  if (slots != slots_.size()) rebuild_index(slots);
}

void PostingTable::grow_index() { rebuild_index(2 * slots_.size()); }

void PostingTable::rebuild_index(std::size_t slot_count) {
  slots_.assign(slot_count, 0);
  const std::size_t mask = slots_.size() - 1;
  for (std::uint32_t id = 0; id < keys_.size(); ++id) {
    const std::uint64_t hash = hash_key(text_of(id));
    std::size_t slot = hash & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = ((hash >> 32) << 32) | (std::uint64_t{id} + 1);
  }
}

std::vector<std::uint32_t> PostingTable::ordinals_of(std::string_view key) const {
  std::vector<std::uint32_t> ordinals;
  const Found found = find(key, hash_key(key));
  if (found.id == NO_KEY) return ordinals;
  for (const Posting& p : list_)
    if (p.key == found.id) ordinals.push_back(p.ordinal);
  return ordinals;
}

Result<void> add_posting(PostingTable& table, std::string_view key, std::uint32_t ordinal) {
  if (key.size() < MIN_KEY_BYTES) return {};
  const auto exceeded = [] { return fail(std::string(ADMISSION_EXCEEDED)); };
  if (key.size() > MAX_KEY_BYTES) return exceeded();

  const std::uint64_t hash = PostingTable::hash_key(key);
  const PostingTable::Found found = table.find(key, hash);
  const bool present = found.id != PostingTable::NO_KEY;
  PostingTable::Key* stored = present ? &table.keys_[found.id] : nullptr;
  // A stored key's list is never empty.
  if (present && stored->last == ordinal) return {};
  const PostingLimits& limits = table.limits_;
  if (present) {
    if (table.postings_ >= limits.max_postings) return exceeded();
    if (stored->count >= limits.max_ordinals_per_key) return exceeded();
  } else {
    if (table.keys_.size() >= limits.max_keys) return exceeded();
    if (table.postings_ >= limits.max_postings) return exceeded();
  }

  const std::uint64_t growth =
      present ? FURTHER_ORDINAL_ESTIMATE : key.size() + NEW_KEY_ESTIMATE_OVERHEAD;
  if (growth > limits.max_estimated_bytes ||
      table.estimated_bytes_ > limits.max_estimated_bytes - growth)
    return exceeded();
  const std::uint64_t estimate = table.estimated_bytes_ + growth;

  const std::uint64_t charge =
      present ? FURTHER_ORDINAL_ADMISSION : 2 * key.size() + NEW_KEY_ADMISSION_OVERHEAD;
  KESU_RETURN_IF_ERROR(admit_resources(*table.admission_, charge));

  if (present) {
    stored->last = ordinal;
    ++stored->count;
    table.list_.push_back({found.id, ordinal});
  } else {
    table.insert_new(key, hash, found.slot, ordinal);
  }
  ++table.postings_;
  table.estimated_bytes_ = estimate;
  return {};
}

SortedPostings::SortedPostings(const PostingTable& table) : table_(&table) {
  const std::size_t n = table.keys_.size();
  order_.resize(n);
  std::iota(order_.begin(), order_.end(), 0u);
  sort_by_bytes(order_, [&table](std::uint32_t id) { return table.text_of(id); });

  // Each key's ordinals go to the place of its rank, in the order added.
  std::vector<std::uint64_t> next(n);
  starts_.resize(n + 1);
  std::uint64_t at = 0;
  for (std::size_t rank = 0; rank < n; ++rank) {
    starts_[rank] = at;
    next[order_[rank]] = at;
    at += table.keys_[order_[rank]].count;
  }
  starts_[n] = at;
  ordinals_.resize(at);
  for (const PostingTable::Posting& p : table.list_) ordinals_[next[p.key]++] = p.ordinal;
}

}  // namespace kesu::index
