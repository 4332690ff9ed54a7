// Search keys of arbitrary bytes: the normalised form's alphabet and spacing,
// idempotence, the derived keys' shapes, and the posting table's bookkeeping.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tables/search_keys.hpp"

using namespace kesu::index;

namespace {

// The empty string passes. Together the checks leave words of a-z and 0-9 with exactly one space
// between them, which the word count in the entry point relies on.
void check_normalized(const std::string& n) {
  if (!n.empty() && (n.front() == ' ' || n.back() == ' ')) std::abort();
  for (std::size_t i = 0; i < n.size(); ++i) {
    const char c = n[i];
    const bool word = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!word && c != ' ') std::abort();
    if (c == ' ' && i > 0 && n[i - 1] == ' ') std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string n = normalize_search_text(text);
  // Normalising may shorten the text but must not lengthen it.
  if (n.size() > text.size()) std::abort();
  check_normalized(n);
  if (normalize_search_text(n) != n) std::abort();

  const std::string sorted = sorted_token_key(text);
  check_normalized(sorted);
  if (sorted_token_key(sorted) != sorted) std::abort();
  // Single inner spaces make the count exact: "a b c" has two spaces and so three words.
  std::size_t words = sorted.empty() ? 0 : 1;
  for (char c : sorted) words += c == ' ';

  const auto pairs = token_pair_keys(text);
  // One key for each unordered pair of words, for 2 to 8 words: 3 words give 3 keys, 8 give 28,
  // and 1 or 9 give none.
  const std::size_t expected = words >= 2 && words <= 8 ? words * (words - 1) / 2 : 0;
  if (pairs.size() != expected) std::abort();
  for (std::size_t i = 1; i < pairs.size(); ++i)
    if (!(pairs[i - 1] < pairs[i])) std::abort();

  ResourceAdmission admission;
  PostingTable table(admission);
  std::uint64_t added = 0;
  const auto add = [&](const std::string& key, std::uint32_t ordinal) {
    const auto before = table.ordinals_of(key);
    // Must be worked out before add_posting changes the table. A key under 2 bytes, or one whose
    // last ordinal is this one already, is accepted but adds no posting. Looking at the last
    // ordinal alone is enough because the loop below adds ordinals in ascending order.
    const bool fresh = key.size() >= 2 && (before.empty() || before.back() != ordinal);
    if (!add_posting(table, key, ordinal).ok()) std::abort();
    added += fresh;
  };
  for (std::uint32_t ordinal = 0; ordinal < 3; ++ordinal) {
    // If n and sorted are both "ab", the second add of each ordinal counts nothing, so three
    // rounds give 3 postings.
    add(n, ordinal);
    add(sorted, ordinal);
    for (const std::string& key : pairs) add(key, ordinal);
  }
  if (table.postings() != added) std::abort();
  // The ordered view: strictly ascending keys, every list strictly ascending,
  // the same keys and lists as the table.
  const SortedPostings ordered = sorted_postings(table);
  // An equal key count, strictly ascending keys and equal lists together rule out a lost or
  // doubled key.
  if (ordered.size() != table.key_count()) std::abort();
  std::uint64_t listed = 0;
  for (std::size_t rank = 0; rank < ordered.size(); ++rank) {
    if (rank > 0 && !(ordered.key(rank - 1) < ordered.key(rank))) std::abort();
    const auto ordinals = ordered.ordinals(rank);
    const auto stored = table.ordinals_of(ordered.key(rank));
    if (!std::equal(ordinals.begin(), ordinals.end(), stored.begin(), stored.end())) std::abort();
    listed += ordinals.size();
    for (std::size_t i = 1; i < ordinals.size(); ++i)
      if (ordinals[i - 1] >= ordinals[i]) std::abort();
  }
  if (listed != added) std::abort();
  return 0;
}
