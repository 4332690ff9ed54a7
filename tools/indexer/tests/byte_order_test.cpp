/*
 * Checks sort_by_bytes against std::sort on std::string, which orders by unsigned byte values with
 * a shorter prefix first. A helper sorts a list of ids and rebuilds the texts from it, so a wrong
 * order or a lost or repeated id makes the lists differ. Hand-picked edge cases come first, then
 * seeded random ones.
 */
#include "byte_order.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace kesu::index {
namespace {

std::vector<std::string> sorted_copy(std::vector<std::string> texts) {
  std::vector<std::uint32_t> ids(texts.size());
  std::iota(ids.begin(), ids.end(), 0u);
  sort_by_bytes(ids, [&texts](std::uint32_t id) { return std::string_view(texts[id]); });
  std::vector<std::string> out;
  for (const std::uint32_t id : ids) out.push_back(texts[id]);
  return out;
}

TEST(ByteOrder, PrefixesAndEdgeBytes) {
  // The explicit lengths keep embedded NUL bytes, which a plain literal would cut off. Lengths of
  // 7, 8, 9, 16 and 17 and a repeated text are included.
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
    // The modulus 7 reaches the seven listed bytes, NUL and 0xFF among them, but not the literal's
    // terminator.
    for (std::size_t j = 0; j < length; ++j) text.push_back("ab z\0\xFF/"[rng() % 7]);
    texts.push_back(text);
  }
  std::vector<std::string> expected = texts;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sorted_copy(texts), expected);
}

}  // namespace
}  // namespace kesu::index
