#include "fst/key_walk.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fst/fst.hpp"
#include "fst_test_util.hpp"

namespace kesu::index::fst {
namespace {

using testing::build_or_die;
using testing::for_each_bit_flip;
using testing::Pairs;
using testing::varied_pairs;

// The bytes of `text`, which stay in place while the walk holds them.
const std::uint8_t* bytes_of(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// What the walk claims for keys[from, ...): the value of each key it met,
// until it ended; and whether it settled then.
struct Claims {
  std::vector<std::uint64_t> values;
  bool settled = false;
};

Claims walk_from(const Fst& fst, const std::vector<std::string>& keys, std::size_t from) {
  Claims claims;
  KeyWalk walk(fst);
  for (std::size_t i = from; i < keys.size(); ++i) {
    std::uint64_t value = 0;
    const bool met = i == from ? walk.start(bytes_of(keys[i]), keys[i].size(), value)
                               : walk.next(bytes_of(keys[i]), keys[i].size(), value);
    if (!met) break;
    claims.values.push_back(value);
  }
  claims.settled = walk.settle();
  return claims;
}

std::vector<std::string> keys_of(const Pairs& pairs) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : pairs) keys.push_back(key);
  return keys;
}

TEST(KeyWalk, MeetsEveryKeyOfAnIntactMapFromAnyKeyOn) {
  const Pairs pairs = varied_pairs();
  const platform::Bytes bytes = build_or_die(pairs);
  auto fst = Fst::open(bytes);
  ASSERT_TRUE(fst.ok());
  const std::vector<std::string> keys = keys_of(pairs);
  // The first key, keys inside runs that share long beginnings, the keys
  // below the node of 41 transitions, the last.
  for (const std::size_t from : {std::size_t{0}, std::size_t{1}, keys.size() / 3, keys.size() / 2,
                                 keys.size() - 41, keys.size() - 1}) {
    const Claims claims = walk_from(*fst, keys, from);
    ASSERT_EQ(claims.values.size(), keys.size() - from) << "from " << keys[from];
    for (std::size_t i = 0; i < claims.values.size(); ++i)
      EXPECT_EQ(claims.values[i], pairs[from + i].second) << keys[from + i];
    EXPECT_TRUE(claims.settled);
  }
}

// After "ab", "abc" with the map's keys a, ab, abc, abd, b, ba: the walk goes
// on only with the key the map holds next, and stays ended after a refusal.
TEST(KeyWalk, EndsAtAnyKeyButTheMapsNext) {
  const Pairs pairs = {{"a", 0}, {"ab", 1}, {"abc", 2}, {"abd", 3}, {"b", 4}, {"ba", 5}};
  const platform::Bytes bytes = build_or_die(pairs);
  auto fst = Fst::open(bytes);
  ASSERT_TRUE(fst.ok());
  struct Case {
    const char* next;
    bool met;
  } cases[] = {
      {"abd", true},   {"b", false},  // abd skipped
      {"abc", false},                 // the same key again
      {"ab", false},   {"a", false},  // back, or a beginning of the last
      {"abcd", false},                // a longer key the map does not hold
      {"abca", false}, {"abcz", false}, {"abe", false}, {"ac", false}, {"c", false},
  };
  for (const Case& c : cases) {
    KeyWalk walk(*fst);
    std::uint64_t value = 0;
    ASSERT_TRUE(walk.start(bytes_of("ab"), 2, value));
    ASSERT_TRUE(walk.next(bytes_of("abc"), 3, value));
    const std::string next = c.next;
    EXPECT_EQ(walk.next(bytes_of(next), next.size(), value), c.met) << c.next;
    EXPECT_EQ(walk.on(), c.met) << c.next;
    if (c.met) {
      EXPECT_EQ(value, 3u);
    } else {
      EXPECT_FALSE(walk.next(bytes_of("abd"), 3, value)) << c.next;
    }
  }
  // A start at a key the map does not hold, or a beginning of one.
  KeyWalk walk(*fst);
  std::uint64_t value = 0;
  EXPECT_FALSE(walk.start(bytes_of("abe"), 3, value));
  EXPECT_FALSE(walk.start(bytes_of(""), 0, value));
  EXPECT_FALSE(walk.on());
}

// A lookup of an input that a node holds twice takes the later transition;
// a walk that took the earlier one for a key must not settle: whether the
// walk meets the later one next or not, and rows in order or not.
TEST(KeyWalk, DoesNotSettleWhereANodeTakesAnInputTwice) {
  struct Case {
    const char* name;
    Pairs pairs;
    std::string stored;  // the node's inputs as stored, last transition's first
    std::string damaged;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"the later transition not met",
       {{"ab", 0}, {"ac", 1}, {"ad", 2}},
       "dcb",
       "ccb",
       {"ab", "ac", "ad"}},
      {"the later transition met after a row out of order",
       {{"a", 0}, {"aa", 1}, {"ab", 2}, {"ac", 3}},
       "cba",
       "bab",
       {"a", "ab", "aa", "ab"}},
  };
  for (const Case& c : cases) {
    platform::Bytes bytes = build_or_die(c.pairs);
    const auto at = std::search(bytes.begin(), bytes.end(), c.stored.begin(), c.stored.end());
    ASSERT_NE(at, bytes.end()) << c.name;
    std::copy(c.damaged.begin(), c.damaged.end(), at);
    auto fst = Fst::open(bytes);
    ASSERT_TRUE(fst.ok());
    const Claims claims = walk_from(*fst, c.rows, 0);
    bool wrong = false;
    for (std::size_t i = 0; i < claims.values.size(); ++i) {
      auto got = fst->get(c.rows[i]);
      wrong = wrong || !got.ok() || !got->has_value() || **got != claims.values[i];
    }
    EXPECT_TRUE(wrong) << c.name;  // the damage reaches the walk's way
    EXPECT_FALSE(claims.settled) << c.name;
  }
}

// Single-bit flips of every byte, read as each file version: wherever the
// walk settles, each key it met has the value a lookup finds.
TEST(KeyWalk, WhatASettledWalkMetIsWhatLookupsFind) {
  const Pairs pairs = varied_pairs();
  const platform::Bytes good = build_or_die(pairs);
  const std::vector<std::string> keys = keys_of(pairs);
  int unsettled = 0;
  for_each_bit_flip(good, [&](const platform::Bytes& bytes, int version, std::size_t at, int bit) {
    auto fst = Fst::open(bytes);
    if (!fst.ok()) return;
    for (const std::size_t from : {std::size_t{0}, keys.size() / 2}) {
      const Claims claims = walk_from(*fst, keys, from);
      if (!claims.settled) {
        ++unsettled;
        continue;
      }
      for (std::size_t i = 0; i < claims.values.size(); ++i) {
        auto got = fst->get(keys[from + i]);
        ASSERT_TRUE(got.ok() && got->has_value() && **got == claims.values[i])
            << "version " << version << " byte " << at << " bit " << bit << " key "
            << keys[from + i];
      }
    }
  });
  EXPECT_GT(unsettled, 0);
}

}  // namespace
}  // namespace kesu::index::fst
