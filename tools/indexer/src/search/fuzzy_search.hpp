// The fuzzy search over an open index: the query normalised like the keys,
// expanded into word-order variants, each matched against the key map by an
// automaton on one shared work budget, the matched rows turned into track
// ordinals through the postings. Every exhausted work limit reports "index
// search work budget exceeded".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fst/budget.hpp"
#include "search/index_open.hpp"
#include "result.hpp"

namespace kesu::index {

// Limits of one search.
inline constexpr std::size_t MAX_QUERY_BYTES = 1024;
inline constexpr std::uint32_t MAX_SEARCH_DISTANCE = 3;
inline constexpr std::size_t MAX_SEARCH_HITS = 500'000;
inline constexpr std::uint64_t MAX_POSTING_VISITS = 2'000'000;

inline constexpr std::string_view SEARCH_BUDGET_EXCEEDED = "index search work budget exceeded";
inline constexpr std::string_view MISSING_INDEX_POSTING = "missing index posting";
inline constexpr std::string_view MISSING_INDEX_TRACK = "missing index track";

// The work budget every automaton of one search draws on.
using SearchBudget = fst::SearchBudget;

// The distinct posting rows (key-map values) matched by one search.
using SearchHits = std::unordered_set<std::uint64_t>;

// The texts matched for a query: the query itself, its sorted-word key when
// that differs, and for 2 to 8 distinct words every word pair; in ascending
// byte order without repeats (1 to 30 texts).
std::vector<std::string> query_variants(std::string_view query);

// Adds `row` to the hits. Fails with "index search work budget exceeded" when
// a new row would be the 500,001st, and with "index resource admission
// exceeded" when memory runs out.
platform::Result<void> add_search_hit(SearchHits& hits, std::uint64_t row);

// The posting rows whose keys lie within `distance` (capped at 3) of a variant
// of `normalized_query` (fuzzy pass, Levenshtein automata of at most 10,000
// states) or begin with one (prefix pass), ascending. All variants and both
// passes share one budget of 8,000,000 steps. Fails with "index search work
// budget exceeded", the hit errors, or the map reader's corrupt-node message.
platform::Result<std::vector<std::uint64_t>> search_index_keys(const OpenIndex& index,
                                                               std::string_view normalized_query,
                                                               std::uint32_t distance,
                                                               bool prefix_pass, bool fuzzy_pass);

// The track ordinals of `rows` (ascending), each once, in the order of first
// appearance. Fails with "missing index posting" for a row beyond the
// postings, "missing index track" for an ordinal beyond the tracks, "index
// search work budget exceeded" past 2,000,000 posting entries visited, and
// "index resource admission exceeded" when memory runs out.
platform::Result<std::vector<std::uint32_t>> resolve_postings(const OpenIndex& index,
                                                              std::span<const std::uint64_t> rows);

// The tracks that match `query` (any UTF-8 text) within `distance`: the
// fuzzy pass over its normalised form, ordinals unsorted and distinct. A
// query of more than 1,024 bytes or holding a zero byte fails with "index
// resource admission exceeded" before it is normalised; one that normalises
// to nothing matches nothing. Otherwise the errors of search_index_keys and
// resolve_postings.
platform::Result<std::vector<std::uint32_t>> search_tracks(const OpenIndex& index,
                                                           std::string_view query,
                                                           std::uint32_t distance);

// The number of matched posting rows (keys, not tracks) for `query`: by the
// prefix pass alone, or by the fuzzy pass alone. Checks and errors as
// search_tracks; no ordinals are resolved.
platform::Result<std::uint64_t> search_tracks_bench(const OpenIndex& index, std::string_view query,
                                                    std::uint32_t distance, bool prefix_only);

}  // namespace kesu::index
