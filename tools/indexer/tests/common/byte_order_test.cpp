/*
 * Checks the sorts of ids by the bytes of their texts against the order of std::string. A helper
 * numbers the texts, has the numbers sorted through a lookup from id to text, and turns them back
 * into texts to compare. The input goes from a fixed table of edge cases to random texts with
 * repeats, then to a large set without repeats for the distinct sort.
 */
#include "common/byte_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kesu::index {
namespace {

std::vector<std::string> sorted_copy(std::vector<std::string> texts, bool distinct = false) {
  std::vector<std::uint32_t> ids(texts.size());
  std::iota(ids.begin(), ids.end(), 0u);
  // The views point into `texts`, which must stay unchanged until the sort returns; only the ids
  // move.
  const auto text_of = [&texts](std::uint32_t id) { return std::string_view(texts[id]); };
  if (distinct) {
    sort_distinct_by_bytes(ids, text_of);
  } else {
    sort_by_bytes(ids, text_of);
  }
  std::vector<std::string> out;
  for (const std::uint32_t id : ids) out.push_back(texts[id]);
  return out;
}

TEST(ByteOrder, PrefixesAndEdgeBytes) {
  const std::vector<std::string> texts = {
      "abcdefgh",
      "abcdefg",
      std::string("abcdefgh\0", 9),
      "abcdefghi",
      std::string("ab\0c", 4),
      "ab",
      "",
      "\xFF",
      "\x7F",
      "abcdefgh"
      "abcdefgh"
      "x",
      "abcdefghabcdefgh",
      "b",
      "a",
      std::string("a\0", 2),
      "abcdefgh",
  };
  // std::string compares bytes as unsigned and puts the shorter text first on a shared beginning:
  // "a" before "a\0", "abcdefgh\0" before "abcdefghabcdefgh", "\x7F" before "\xFF".
  std::vector<std::string> expected = texts;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_copy(texts), expected);
}

TEST(ByteOrder, RandomTextsWithLongSharedBeginnings) {
  std::mt19937 rng(7);
  const std::string stems[] = {"", "/media/library/pop/", std::string(40, 'k') + " ",
                               "catalog artist "};
  std::vector<std::string> texts;
  for (int i = 0; i < 5000; ++i) {
    std::string text = stems[rng() % 4];
    const std::size_t length = rng() % 24;
    // The literal holds seven characters, the zero byte among them, so an index of 0 to 6 cannot
    // reach its terminator.
    for (std::size_t j = 0; j < length; ++j) text.push_back("ab z\0\xFF/"[rng() % 7]);
    texts.push_back(text);
  }
  std::vector<std::string> expected = texts;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_copy(texts), expected);
}

// Enough distinct texts for the split by first bytes: empty, one byte, the
// first two bytes zero or 0xFF, shared beginnings longer than eight bytes.
TEST(ByteOrder, ManyDistinctTexts) {
  std::mt19937 rng(11);
  const std::string stems[] = {"", "a", std::string("a\0", 2), "\xFF\xFF", "the river and the "};
  std::set<std::string> distinct = {"", "a", std::string("\0", 1), std::string("a\0", 2), "\xFF"};
  while (distinct.size() < 20000) {
    std::string text = stems[rng() % 5];
    const std::size_t length = rng() % 12;
    for (std::size_t j = 0; j < length; ++j) text.push_back("ab z\0\xFF"[rng() % 6]);
    distinct.insert(text);
  }
  std::vector<std::string> texts(distinct.begin(), distinct.end());
  std::shuffle(texts.begin(), texts.end(), rng);
  // The set already iterates in byte order, so only the copy in `texts` needs the shuffle.
  const std::vector<std::string> expected(distinct.begin(), distinct.end());
  EXPECT_EQ(sorted_copy(texts, /*distinct=*/true), expected);
}

}  // namespace
}  // namespace kesu::index
