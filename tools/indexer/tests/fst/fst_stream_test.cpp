/*
 * Builds key maps in memory and checks what streams, automaton searches and lookups read back from
 * them. Random pairs make a full round trip with the input itself as the expected output, while a
 * logging automaton and a prefix matcher show which branches a search enters. The other tests
 * cover how a traversal ends early: running out of steps shows in the caller's budget, whereas a
 * path that is too deep or a damaged node fails the stream.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "fst/map.hpp"
#include "fst/prefix.hpp"
#include "fst_test_util.hpp"

namespace kesu::index::fst {
namespace {

using testing::build_or_die;
using testing::open_or_die;
using testing::Pairs;

// The set drops repeated draws and keeps keys in unsigned byte order, the order a full stream must
// return. The loop ends only at count distinct keys, so count must not exceed what the alphabet
// and max_len can form: "ab" with length 4 gives 1 + 2 + 4 + 8 + 16 = 31, exactly what one case
// asks for.
Pairs random_pairs(std::mt19937_64& rng, std::size_t count, std::size_t max_len,
                   std::string_view alphabet) {
  std::set<std::string> keys;
  while (keys.size() < count) {
    std::string key(rng() % (max_len + 1), ' ');
    for (char& c : key) c = alphabet[rng() % alphabet.size()];
    keys.insert(key);
  }
  Pairs pairs;
  // About a third of the values span all 64 bits and the rest stay below 1000, so wide and narrow
  // values mix.
  for (const auto& k : keys) pairs.push_back({k, rng() % 3 == 0 ? rng() : rng() % 1000});
  return pairs;
}

// A failed ASSERT leaves only this function, so a caller that loops over cases still runs the next
// one.
void expect_round_trip(const Pairs& pairs) {
  const auto map = open_or_die(build_or_die(pairs));
  ASSERT_EQ(map.len(), pairs.size());
  auto all = map.stream().collect();
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(*all, pairs);
  for (const auto& [key, value] : pairs) {
    auto got = map.get(key);
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(*got, std::optional(value)) << key;
  }
}

TEST(FstStreamTest, RandomKeySetsRoundTrip) {
  std::mt19937_64 rng(11);
  const std::string binary = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
  }();
  struct Case {
    std::size_t count, max_len;
    std::string alphabet;
  } cases[] = {{0, 0, "a"},     {1, 0, "a"},        {1, 5, "ab"},      {31, 4, "ab"},
               {500, 8, "abc"}, {2000, 12, binary}, {3000, 3, binary}, {5000, 20, "etaoin shrdlu"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    expect_round_trip(random_pairs(rng, c.count, c.max_len, c.alphabet));
  }
}

TEST(FstStreamTest, AMillionKeysRoundTrip) {
  std::mt19937_64 rng(12);
  expect_round_trip(random_pairs(rng, 1'000'000, 16, "abcdefghijklmnopqrstuvwxyz 0123456789"));
}

// Logs what the traversal asks: an automaton whose states are the key so far;
// it cannot match below "b" and matches every state.
struct Recorder {
  using State = std::string;
  mutable std::vector<std::string> asked;
  State start() const { return ""; }
  bool can_match(const State& s) const { return s != "b"; }
  bool is_match(const State&) const { return true; }
  State next(const State& s, std::uint8_t byte) const {
    asked.push_back(s + static_cast<char>(byte));
    return s + static_cast<char>(byte);
  }
};

TEST(FstStreamTest, TraversalAsksOncePerTransitionAndStopsBelowStatesThatCannotMatch) {
  const auto map = open_or_die(
      build_or_die({{"", 9}, {"a", 1}, {"ab", 2}, {"b", 3}, {"ba", 4}, {"bb", 5}, {"c", 6}}));
  Recorder recorder;
  auto stream = map.search(recorder);
  auto got = stream.collect();
  ASSERT_TRUE(got.ok());
  // "b" itself is reported: its node is final and its state matches.
  EXPECT_EQ(*got, (Pairs{{"", 9}, {"a", 1}, {"ab", 2}, {"b", 3}, {"c", 6}}));
  // "ba" and "bb" are absent because can_match refuses "b" before its transitions are tried. The
  // log is read from this object, so the search must work on it and not on a copy.
  EXPECT_EQ(recorder.asked, (std::vector<std::string>{"a", "ab", "b", "c"}));
}

TEST(FstStreamTest, PrefixMatcherReportsTheKeysThatBeginWithTheVariant) {
  std::mt19937_64 rng(13);
  const auto pairs = random_pairs(rng, 3000, 6, "abc ");
  const auto map = open_or_die(build_or_die(pairs));
  // The empty variant lets every key through; "abcabca" has 7 bytes where keys have at most 6, so
  // its expected list is empty.
  for (const std::string variant : {"", "a", "ab", "abc", "c a", "cccccc", "abcabca"}) {
    SCOPED_TRACE(variant);
    SearchBudget budget;
    PrefixMatcher matcher(variant, budget);
    auto got = map.search(matcher).collect();
    ASSERT_TRUE(got.ok());
    Pairs expected;
    for (const auto& p : pairs) {
      if (p.first.starts_with(variant)) expected.push_back(p);
    }
    EXPECT_EQ(*got, expected);
    EXPECT_FALSE(budget.exhausted);
  }
}

// The steps a full prefix search takes pass with exactly that budget; one
// step fewer exhausts it, and the stream then reports nothing more.
TEST(FstStreamTest, ExhaustedBudgetEndsTheTraversal) {
  Pairs pairs;
  // Counting from 100 keeps three digits in each key, so numeric order is also key order; with 0
  // to 99, "ab10" would sort before "ab2".
  for (int i = 0; i < 100; ++i) pairs.push_back({"ab" + std::to_string(100 + i), i});
  const auto map = open_or_die(build_or_die(pairs));
  SearchBudget full;
  PrefixMatcher all("ab", full);
  ASSERT_EQ(map.search(all).collect()->size(), 100u);
  const std::uint64_t steps = SEARCH_STEP_BUDGET - full.remaining;

  SearchBudget exact{steps, false};
  PrefixMatcher m1("ab", exact);
  EXPECT_EQ(map.search(m1).collect()->size(), 100u);
  EXPECT_EQ(exact.remaining, 0u);
  // Spending the last step is not exhaustion; the flag tells a finished search from a cut one when
  // remaining is 0 in both.
  EXPECT_FALSE(exact.exhausted);

  SearchBudget short_one{steps - 1, false};
  PrefixMatcher m2("ab", short_one);
  auto got = map.search(m2).collect();
  // A cut search still returns ok with the leading keys, so callers must check the budget to know
  // that the list is incomplete.
  ASSERT_TRUE(got.ok());
  EXPECT_TRUE(short_one.exhausted);
  EXPECT_LT(got->size(), 100u);
  EXPECT_EQ(*got, Pairs(pairs.begin(), pairs.begin() + got->size()));
}

// No index key is longer than 65,536 bytes, so a deeper path marks a damaged
// map; the stack never grows past that depth.
TEST(FstStreamTest, PathsDeeperThanTheLongestKeyFailTheStream) {
  const std::string longest(MAX_STREAM_DEPTH, 'k');
  const auto fits = open_or_die(build_or_die({{"a", 1}, {longest, 7}}));
  auto all = fits.stream().collect();
  ASSERT_TRUE(all.ok()) << all.error();
  EXPECT_EQ(*all, (Pairs{{"a", 1}, {longest, 7}}));

  const auto deep = open_or_die(build_or_die({{"a", 1}, {longest + "k", 7}}));
  auto stream = deep.stream();
  ASSERT_TRUE(*stream.next());
  EXPECT_EQ(stream.key_text(), "a");
  auto next = stream.next();
  ASSERT_FALSE(next.ok());
  EXPECT_TRUE(next.error().starts_with("corrupt key map: bad node at address ")) << next.error();
  SearchBudget budget;
  PrefixMatcher matcher("kk", budget);
  auto prefixed = deep.search(matcher).collect();
  ASSERT_FALSE(prefixed.ok());
  EXPECT_EQ(prefixed.error(), next.error());
  // Lookups do not use the stack.
  EXPECT_EQ(deep.get(longest + "k").value(), std::optional<std::uint64_t>(7));
}

TEST(FstStreamTest, CorruptNodeFailsTheStreamAndItStaysFailed) {
  auto bytes = build_or_die({{"abc", 0}, {"abd", 1}, {"b", 2}});
  // The root sits at address 32 and leads through the node at 24 to "abc", the first key, so the
  // very first next() meets the damage. The stored checksum stays as it was and the map still
  // opens.
  bytes[24] = 0x80 | 5;  // the next-state node becomes a single-transition node without fields
  bytes[23] = 0xF0;      // with a pack size of 15-byte deltas
  const auto map = open_or_die(bytes);
  auto stream = map.stream();
  auto first = stream.next();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error(), "corrupt key map: bad node at address 24");
  auto again = stream.next();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), first.error());
}

}  // namespace
}  // namespace kesu::index::fst
