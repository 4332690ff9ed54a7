#include "tables/sorted_key_lookup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fst/fst.hpp"
#include "fst_test_util.hpp"

namespace kesu::index {
namespace {

using fst::testing::build_or_die;
using fst::testing::for_each_bit_flip;
using fst::testing::Pairs;
using fst::testing::varied_pairs;

// Fst::get's answer in the lookup's terms.
KeyAnswer answer_of_get(const fst::Fst& fst, const std::string& key) {
  const auto got = fst.get(key);
  if (!got.ok()) {
    const std::string prefix = "corrupt key map: bad node at address ";
    EXPECT_EQ(got.error().rfind(prefix, 0), 0u) << got.error();
    return {std::stoull(got.error().substr(prefix.size())), KeyMatch::kCorrupt};
  }
  if (!got->has_value()) return {0, KeyMatch::kNo};
  return {**got, KeyMatch::kYes};
}

// Looks every query up with one lookup, in the given order, and compares each
// answer with Fst::get's; the number of disagreements.
int disagreements(const platform::Bytes& bytes, const std::vector<std::string>& queries) {
  auto fst = fst::Fst::open(bytes);
  if (!fst.ok()) return 0;
  SortedKeyLookup lookup(*fst);
  int wrong = 0;
  for (const std::string& query : queries) {
    const KeyAnswer want = answer_of_get(*fst, query);
    const KeyAnswer got =
        lookup.find({reinterpret_cast<const std::uint8_t*>(query.data()), query.size()});
    const bool same =
        got.match == want.match && (want.match == KeyMatch::kNo || got.value == want.value);
    if (!same) ++wrong;
  }
  return wrong;
}

// The keys themselves, their prefixes and longer forms, in ascending order
// (as an open asks) and then in a shuffled order.
std::vector<std::string> sample_queries(const Pairs& pairs) {
  std::vector<std::string> queries;
  for (const auto& [key, value] : pairs) {
    queries.push_back(key);
    queries.push_back(key.substr(0, key.size() / 2));
    queries.push_back(key + "s");
  }
  queries.push_back("");
  std::sort(queries.begin(), queries.end());
  std::vector<std::string> shuffled = queries;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
  queries.insert(queries.end(), shuffled.begin(), shuffled.end());
  return queries;
}

TEST(SortedKeyLookup, AnswersAsGetOnAnIntactMap) {
  const Pairs pairs = varied_pairs();
  const platform::Bytes bytes = build_or_die(pairs);
  auto fst = fst::Fst::open(bytes);
  ASSERT_TRUE(fst.ok());
  SortedKeyLookup lookup(*fst);
  for (const auto& [key, value] : pairs) {
    const KeyAnswer got =
        lookup.find({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()});
    ASSERT_EQ(got.match, KeyMatch::kYes) << key;
    EXPECT_EQ(got.value, value) << key;
  }
  EXPECT_EQ(disagreements(bytes, sample_queries(pairs)), 0);
}

// Single-bit flips of every byte, read as each file version (which decides
// whether large nodes carry their input index): the lookup meets the same
// value, absence or corrupt node as Fst::get, key after key.
TEST(SortedKeyLookup, AnswersAsGetOnEveryBitFlip) {
  const Pairs pairs = varied_pairs();
  const platform::Bytes good = build_or_die(pairs);
  std::vector<std::string> queries = sample_queries(pairs);
  queries.resize(queries.size() / 2);  // the ascending half; the flips are many
  for_each_bit_flip(good, [&](const platform::Bytes& bytes, int version, std::size_t at, int bit) {
    ASSERT_EQ(disagreements(bytes, queries), 0)
        << "version " << version << " byte " << at << " bit " << bit;
  });
}

}  // namespace
}  // namespace kesu::index
