/*
 * Tests the automaton that accepts texts within a given edit distance of a query, on its own and
 * as a filter for map searches. A plain table-based edit distance serves as the reference: random
 * texts and whole random maps must give the same answers both ways. The automaton reads bytes
 * while the reference counts characters, so the texts mix characters of one to four bytes. The
 * random generators have fixed seeds, which makes a failure repeatable. Later tests cover the
 * state limit, refused input and a search that runs out of its step budget.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fst/levenshtein.hpp"
#include "fst/map.hpp"
#include "fst_test_util.hpp"
#include "text.hpp"

namespace kesu::index::fst {
namespace {

using testing::build_or_die;
using testing::open_or_die;
using testing::Pairs;

// Edit distance over Unicode scalar values: insertion, deletion and
// substitution cost 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto x = platform::decode_utf8(a);
  const auto y = platform::decode_utf8(b);
  std::vector<std::size_t> row(y.size() + 1);
  // Turning an empty text into the first j characters of b takes j insertions.
  for (std::size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= x.size(); ++i) {
    // One row is reused for the whole table, so the value up and to the left must be saved before
    // it is overwritten. For "ab" against "b" the rows run 0 1, then 1 1, then 2 1, giving
    // distance 1.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[y.size()];
}

// Characters of the random texts: ASCII, and a few of two, three and four
// bytes, two of which share their lead byte.
const std::vector<std::string> ALPHABET = {
    "a", "b", "c", " ", "\xC3\xA9", "\xC3\xA8", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};

// Yields 0 to max_chars characters from the first `alphabet` entries; passing 4 therefore keeps
// the text to ASCII.
std::string random_text(std::mt19937_64& rng, std::size_t max_chars, std::size_t alphabet) {
  std::string s;
  const std::size_t n = rng() % (max_chars + 1);
  for (std::size_t i = 0; i < n; ++i) s += ALPHABET[rng() % alphabet];
  return s;
}

bool accepts(const LevenshteinAutomaton& a, std::string_view text) {
  auto s = a.start();
  for (const char c : text) {
    s = a.next(s, static_cast<std::uint8_t>(c));
    // Stopping here is right only if can_match never gives up on a prefix that could still lead to
    // a match; the comparison with the reference would show it.
    if (!a.can_match(s)) return false;
  }
  return a.is_match(s);
}

TEST(FstLevenshteinTest, AcceptsExactlyTheTextsWithinTheDistance) {
  std::mt19937_64 rng(21);
  for (int round = 0; round < 300; ++round) {
    const std::size_t alphabet = round % 2 == 0 ? 4 : ALPHABET.size();
    const std::string query = random_text(rng, 7, alphabet);
    // Even rounds test ASCII at distances 0 and 2, odd rounds the full alphabet at 1 and 3.
    const std::uint32_t d = round % 4;
    auto a = LevenshteinAutomaton::build(query, d);
    ASSERT_TRUE(a.ok()) << a.error();
    for (int t = 0; t < 200; ++t) {
      const std::string text = random_text(rng, 10, alphabet);
      ASSERT_EQ(accepts(*a, text), edit_distance(text, query) <= d)
          << "query \"" << query << "\" text \"" << text << "\" d " << d;
    }
  }
}

TEST(FstLevenshteinTest, MapSearchEqualsABruteForceFilter) {
  std::mt19937_64 rng(22);
  for (int round = 0; round < 40; ++round) {
    const std::size_t alphabet = round % 2 == 0 ? 4 : ALPHABET.size();
    // The set sorts the keys and drops duplicates, both of which the builder insists on.
    std::set<std::string> keys;
    for (int i = 0; i < 2000; ++i) keys.insert(random_text(rng, 8, alphabet));
    Pairs pairs;
    for (const auto& k : keys) pairs.push_back({k, pairs.size()});
    const auto map = open_or_die(build_or_die(pairs));
    for (int q = 0; q < 8; ++q) {
      const std::string query = random_text(rng, 6, alphabet);
      for (std::uint32_t d = 0; d <= 3; ++d) {
        auto a = LevenshteinAutomaton::build(query, d);
        ASSERT_TRUE(a.ok()) << a.error();
        auto got = map.search(*a).collect();
        ASSERT_TRUE(got.ok());
        Pairs expected;
        for (const auto& p : pairs) {
          // Filtering in key order means the comparison below also checks the order of the search
          // results.
          if (edit_distance(p.first, query) <= d) expected.push_back(p);
        }
        ASSERT_EQ(*got, expected) << "query \"" << query << "\" d " << d;
      }
    }
  }
}

// Bytes that are not UTF-8: a stray continuation byte belongs to the
// character before it; a character cut short counts as one character.
TEST(FstLevenshteinTest, KeysThatAreNotUtf8) {
  // The literal is split because a hex escape takes in all hex digits that follow, and 'a' is one.
  auto a = LevenshteinAutomaton::build(
      "\xC3\xA9"
      "a",
      1);
  ASSERT_TRUE(a.ok());
  EXPECT_TRUE(accepts(*a,
                      "\xC3"
                      "a"));
  EXPECT_TRUE(accepts(*a,
                      "\xC3\xA9"
                      "a\x80"));
  // The cut character costs one substitution and the extra 'b' one insertion, 2 in all against a
  // limit of 1.
  EXPECT_FALSE(accepts(*a,
                       "\xC3"
                       "ab"));
}

TEST(FstLevenshteinTest, DistanceZeroMatchesTheQueryOnly) {
  const auto map = open_or_die(build_or_die({{"bar", 0}, {"baz", 1}, {"baz foo", 2}, {"bazz", 3}}));
  auto a = LevenshteinAutomaton::build("baz", 0);
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*map.search(*a).collect(), (Pairs{{"baz", 1}}));
  // One state per query position.
  EXPECT_EQ(a->state_count(), 4u);
}

TEST(FstLevenshteinTest, StateLimitRefusesLargerAutomata) {
  const std::string query = "the quick brown fox jumps over the lazy dog";
  auto unlimited = LevenshteinAutomaton::build(query, 2, 1'000'000);
  ASSERT_TRUE(unlimited.ok());
  // The real count is measured under a generous limit so that the boundary can be tested on both
  // sides: exactly this many states pass, one fewer is refused.
  const std::size_t states = unlimited->state_count();
  EXPECT_TRUE(LevenshteinAutomaton::build(query, 2, states).ok());
  auto refused = LevenshteinAutomaton::build(query, 2, states - 1);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            "Levenshtein automaton exceeds " + std::to_string(states - 1) + " states");

  // A long query at distance 3 passes the 10,000 states; at distance 0 it is
  // a chain of one state per character.
  std::string long_query;
  for (int i = 0; i < 30; ++i) long_query += "karaoke night ";
  auto big = LevenshteinAutomaton::build(long_query, 3);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "Levenshtein automaton exceeds 10000 states");
  auto chain = LevenshteinAutomaton::build(long_query, 0);
  ASSERT_TRUE(chain.ok());
  // 30 repeats of 14 ASCII characters are 420 bytes, so the chain has 421 states.
  EXPECT_EQ(chain->state_count(), long_query.size() + 1);
}

TEST(FstLevenshteinTest, RefusesInvalidQueriesAndDistances) {
  auto bad = LevenshteinAutomaton::build("a\xFF", 1);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid utf-8 sequence of 1 bytes from index 1");
  auto far = LevenshteinAutomaton::build("abc", 255);
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error(), "Levenshtein distance 255 is above 254");
  EXPECT_TRUE(LevenshteinAutomaton::build("abc", 254).ok());
}

TEST(FstLevenshteinTest, BudgetedAutomatonMatchesNothingOnceExhausted) {
  Pairs pairs;
  // All fifty keys differ from "ab10" in at most two digits, so the full search returns each of
  // them and any cut-off loses matches.
  for (int i = 0; i < 50; ++i) pairs.push_back({"ab" + std::to_string(10 + i), i});
  const auto map = open_or_die(build_or_die(pairs));
  auto inner = LevenshteinAutomaton::build("ab10", 2);
  ASSERT_TRUE(inner.ok());
  const auto unbudgeted = map.search(*inner).collect();
  ASSERT_TRUE(unbudgeted.ok());

  SearchBudget plenty;
  BudgetedLevenshtein budgeted(*inner, plenty);
  EXPECT_EQ(*map.search(budgeted).collect(), *unbudgeted);
  // The budget counts down during the search, so the difference is the number of steps this search
  // needs.
  const std::uint64_t steps = SEARCH_STEP_BUDGET - plenty.remaining;

  // One step short of what is needed. Running out is not reported as an error: collect succeeds
  // with fewer results, and the exhausted flag is what tells a caller that they are incomplete.
  SearchBudget tight{steps - 1, false};
  BudgetedLevenshtein starved(*inner, tight);
  auto got = map.search(starved).collect();
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(tight.exhausted);
  EXPECT_LT(got->size(), unbudgeted->size());
}

}  // namespace
}  // namespace kesu::index::fst
