/*
 * Turns a raw query into track ordinals in two stages: search_index_keys gathers the matching
 * posting rows, and resolve_postings maps those rows to tracks. The raw query is checked before it
 * is normalised, and one with nothing left returns early, so neither query entry point searches
 * for an empty text. The bench entry point stops after the first stage and counts rows. Both
 * stages run inside wrappers that turn std::bad_alloc into the admission error, so their helpers
 * can allocate without handling it.
 */
#include "search/fuzzy_search.hpp"

#include <algorithm>
#include <new>

#include "fst/levenshtein.hpp"
#include "fst/prefix.hpp"
#include "common/resource_limits.hpp"
#include "tables/search_keys.hpp"

namespace kesu::index {

namespace {

using platform::fail;
using platform::Result;

platform::Error budget_exceeded() { return fail(std::string(SEARCH_BUDGET_EXCEEDED)); }

Result<void> check_query(std::string_view query) {
  // The size is that of the raw bytes: 1,024 pass and 1,025 fail, even when normalising would
  // shorten the text.
  if (query.size() > MAX_QUERY_BYTES || query.find('\0') != std::string_view::npos)
    return fail(std::string(ADMISSION_EXCEEDED));
  return {};
}

// Adds every pair the automaton's search reports; an exhausted budget ends
// the search.
template <fst::Automaton A>
Result<void> collect_hits(const OpenIndex& index, const A& automaton, const SearchBudget& budget,
                          SearchHits& hits) {
  auto stream = index.keys.search(automaton);
  for (;;) {
    KESU_ASSIGN_OR_RETURN(const bool more, stream.next());
    if (!more) break;
    KESU_RETURN_IF_ERROR(add_search_hit(hits, stream.value()));
  }
  // The stream ends in the same way when the keys run out and when the budget does; without this
  // test a search cut short would pass for a complete one.
  if (budget.exhausted) return budget_exceeded();
  return {};
}

Result<std::vector<std::uint64_t>> search_rows(const OpenIndex& index, std::string_view q,
                                               std::uint32_t distance, bool prefix_pass,
                                               bool fuzzy_pass) {
  SearchBudget budget;
  // Kept across the loop, so a row matched by several variants or by both passes counts once
  // towards the hit limit.
  SearchHits hits;
  // A larger distance is lowered, not refused: 7 searches as 3.
  const std::uint32_t d = std::min(distance, MAX_SEARCH_DISTANCE);
  for (const std::string& variant : query_variants(q)) {
    if (prefix_pass) {
      const fst::PrefixMatcher matcher(variant, budget);
      KESU_RETURN_IF_ERROR(collect_hits(index, matcher, budget, hits));
    }
    if (fuzzy_pass) {
      // The only refusal a normalised variant meets is the state limit.
      auto automaton = fst::LevenshteinAutomaton::build(variant, d, fst::LEVENSHTEIN_STATE_LIMIT);
      if (!automaton.ok()) return budget_exceeded();
      const fst::BudgetedLevenshtein budgeted(*automaton, budget);
      KESU_RETURN_IF_ERROR(collect_hits(index, budgeted, budget, hits));
    }
  }
  std::vector<std::uint64_t> rows(hits.begin(), hits.end());
  // The set has no order of its own; sorting makes the order in which resolve_rows meets the
  // tracks repeatable.
  std::sort(rows.begin(), rows.end());
  return rows;
}

Result<std::vector<std::uint32_t>> resolve_rows(const OpenIndex& index,
                                                std::span<const std::uint64_t> rows) {
  // One byte per track makes the test for a repeat a single lookup, however many ordinals were
  // already found.
  std::vector<std::uint8_t> seen(index.tracks.size(), 0);
  std::vector<std::uint32_t> ordinals;
  std::uint64_t visits = 0;
  for (const std::uint64_t row : rows) {
    if (row >= index.postings.size()) return fail(std::string(MISSING_INDEX_POSTING));
    for (const std::uint32_t ordinal : index.postings[row]) {
      // Counts repeated ordinals too, since the limit bounds the work done and not the size of the
      // result.
      if (++visits > MAX_POSTING_VISITS) return budget_exceeded();
      // Must come before seen is indexed with the ordinal.
      if (ordinal >= index.tracks.size()) return fail(std::string(MISSING_INDEX_TRACK));
      if (seen[ordinal] != 0) continue;
      seen[ordinal] = 1;
      ordinals.push_back(ordinal);
    }
  }
  // Rows holding {4, 9} and {4, 2} give 4, 9, 2 after four visits.
  return ordinals;
}

}  // namespace

std::vector<std::string> query_variants(std::string_view query) {
  std::vector<std::string> variants{std::string(query)};
  std::string sorted = sorted_token_key(query);
  // The sorted key also drops repeated words, so it can differ from a query whose words are
  // already in order: "a a" gives "a".
  if (sorted != query) variants.push_back(std::move(sorted));
  for (std::string& pair : token_pair_keys(query)) variants.push_back(std::move(pair));
  // std::unique removes only neighbours, so the sort must come first. For "b a" the sorted key and
  // the only pair are both "a b", which leaves two texts.
  std::sort(variants.begin(), variants.end());
  variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
  return variants;
}

Result<void> add_search_hit(SearchHits& hits, std::uint64_t row) {
  // Tested before the limit, so a known row is still accepted when the set is full.
  if (hits.contains(row)) return {};
  if (hits.size() >= MAX_SEARCH_HITS) return budget_exceeded();
  try {
    hits.insert(row);
  } catch (const std::bad_alloc&) {
    return fail(std::string(ADMISSION_EXCEEDED));
  }
  return {};
}

// The query must already be normalised, because it is matched as given as the first variant. With
// both passes off the result is empty.
Result<std::vector<std::uint64_t>> search_index_keys(const OpenIndex& index,
                                                     std::string_view normalized_query,
                                                     std::uint32_t distance, bool prefix_pass,
                                                     bool fuzzy_pass) {
  try {
    return search_rows(index, normalized_query, distance, prefix_pass, fuzzy_pass);
  } catch (const std::bad_alloc&) {
    return fail(std::string(ADMISSION_EXCEEDED));
  }
}

Result<std::vector<std::uint32_t>> resolve_postings(const OpenIndex& index,
                                                    std::span<const std::uint64_t> rows) {
  try {
    return resolve_rows(index, rows);
  } catch (const std::bad_alloc&) {
    return fail(std::string(ADMISSION_EXCEEDED));
  }
}

Result<std::vector<std::uint32_t>> search_tracks(const OpenIndex& index, std::string_view query,
                                                 std::uint32_t distance) {
  KESU_RETURN_IF_ERROR(check_query(query));
  const std::string normalized = normalize_search_text(query);
  if (normalized.empty()) return std::vector<std::uint32_t>();
  KESU_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> rows,
                        search_index_keys(index, normalized, distance, false, true));
  return resolve_postings(index, rows);
}

Result<std::uint64_t> search_tracks_bench(const OpenIndex& index, std::string_view query,
                                          std::uint32_t distance, bool prefix_only) {
  KESU_RETURN_IF_ERROR(check_query(query));
  const std::string normalized = normalize_search_text(query);
  if (normalized.empty()) return std::uint64_t{0};
  KESU_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> rows,
                        search_index_keys(index, normalized, distance, prefix_only, !prefix_only));
  return std::uint64_t{rows.size()};
}

}  // namespace kesu::index
