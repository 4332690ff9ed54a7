#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "fst/fst.hpp"
#include "fst/map.hpp"
#include "fst/node.hpp"
#include "fst_test_util.hpp"

namespace kesu::index::fst {
namespace {

using testing::build_or_die;
using testing::for_each_bit_flip;
using testing::hex;
using testing::Pairs;
using testing::varied_pairs;

const Pairs SMALL = {{"abc", 0}, {"abd", 1}, {"b", 2}};

// Counts the steps of a traversal so that one over a corrupt file ends.
struct Bounded {
  using State = int;
  mutable std::uint64_t steps = 0;
  State start() const { return 0; }
  bool can_match(State) const { return steps < 100'000; }
  bool is_match(State) const { return true; }
  State next(State, std::uint8_t) const {
    ++steps;
    return 0;
  }
};

// Opens, streams everything and looks up `keys`; the first message, or empty.
std::string first_failure(const platform::Bytes& bytes, const Pairs& keys) {
  auto fst = Fst::open(bytes);
  if (!fst.ok()) return fst.error();
  Bounded bounded;
  Stream<Bounded> stream(*fst, bounded);
  for (;;) {
    auto more = stream.next();
    if (!more.ok()) return more.error();
    if (!*more) break;
  }
  for (const auto& [key, value] : keys) {
    auto got = fst->get(key);
    if (!got.ok()) return got.error();
  }
  return "";
}

TEST(FstReaderTest, OpeningRefusesShortFilesAndUnknownVersions) {
  const auto good = build_or_die(SMALL);
  struct Case {
    const char* name;
    platform::Bytes bytes;
    std::string message;
  } cases[] = {
      {"empty", {}, "invalid key map of 0 bytes"},
      {"35 bytes", platform::Bytes(good.begin(), good.begin() + 35), "invalid key map of 35 bytes"},
      {"version 0",
       [&] {
         auto b = good;
         b[0] = 0;
         return b;
       }(),
       "unsupported key map version 0 (expected 3)"},
      {"version 4",
       [&] {
         auto b = good;
         b[0] = 4;
         return b;
       }(),
       "unsupported key map version 4 (expected 3)"},
      {"version above 2^32",
       [&] {
         auto b = good;
         b[0] = 3;
         b[4] = 1;
         return b;
       }(),
       "unsupported key map version 4294967299 (expected 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fst = Fst::open(c.bytes);
    ASSERT_FALSE(fst.ok());
    EXPECT_EQ(fst.error(), c.message);
  }
}

TEST(FstReaderTest, RootAddressZeroOnlyInA36ByteVersion3File) {
  const auto empty_key = build_or_die({{"", 0}});
  ASSERT_EQ(empty_key.size(), 36u);
  auto fst = Fst::open(empty_key);
  ASSERT_TRUE(fst.ok());
  EXPECT_EQ(fst->len(), 1u);
  EXPECT_EQ(*fst->get(""), std::optional<std::uint64_t>(0));
  EXPECT_EQ(*fst->get("a"), std::nullopt);

  // Four bytes more before the footer.
  auto longer = empty_key;
  longer.insert(longer.begin() + 16, 4, 0);
  auto refused = Fst::open(longer);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "invalid key map of 40 bytes");

  // The same 36 bytes as version 2: its footer ends at the file end.
  auto v2 = empty_key;
  v2[0] = 2;
  for (int i = 0; i < 4; ++i) v2[32 + i] = 0;  // root address of version 2
  auto refused_v2 = Fst::open(v2);
  ASSERT_FALSE(refused_v2.ok());
  EXPECT_EQ(refused_v2.error(), "invalid key map of 36 bytes");
}

TEST(FstReaderTest, WrongChecksumOpensAndReads) {
  auto bytes = build_or_die(SMALL);
  bytes.back() ^= 0xFF;
  auto map = Map::open(bytes);
  ASSERT_TRUE(map.ok());
  for (const auto& [key, value] : SMALL) EXPECT_EQ(*map->get(key), std::optional(value));
}

TEST(FstReaderTest, VersionsOneAndTwoHaveNoChecksum) {
  Pairs pairs;  // 40 keys, so the root carries the index in version 2 only
  for (int i = 0; i < 40; ++i) pairs.push_back({std::string(1, static_cast<char>('A' + i)), i});
  auto v3 = build_or_die(pairs);
  auto v2 = platform::Bytes(v3.begin(), v3.end() - 4);
  v2[0] = 2;
  auto map = Map::open(v2);
  ASSERT_TRUE(map.ok());
  EXPECT_EQ(map->as_fst().stored_checksum(), std::nullopt);
  auto all = map->stream().collect();
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(*all, pairs);
  for (const auto& [key, value] : pairs) EXPECT_EQ(*map->get(key), std::optional(value));

  // Version 1 reads a node of 40 transitions without the index, so the
  // bytes of a version-1 file come from a version-1 writer; a file of only
  // small nodes reads the same.
  auto small = build_or_die(SMALL);
  auto v1 = platform::Bytes(small.begin(), small.end() - 4);
  v1[0] = 1;
  auto map1 = Map::open(v1);
  ASSERT_TRUE(map1.ok());
  EXPECT_EQ(*map1->stream().collect(), SMALL);
}

TEST(FstReaderTest, LookupsFindOnlyWholeKeys) {
  const auto map = testing::open_or_die(build_or_die(SMALL));
  EXPECT_EQ(map.len(), 3u);
  struct Case {
    const char* key;
    std::optional<std::uint64_t> value;
  } cases[] = {{"abc", 0},
               {"abd", 1},
               {"b", 2},
               {"", std::nullopt},
               {"a", std::nullopt},
               {"ab", std::nullopt},
               {"abcd", std::nullopt},
               {"c", std::nullopt},
               {"ba", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto got = map.get(c.key);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, c.value);
  }
}

TEST(FstReaderTest, NodesDecodeAsWritten) {
  // The root of abc/abd/b: two transitions, the first to the next-state node.
  auto fst = Fst::open(build_or_die(SMALL));
  ASSERT_TRUE(fst.ok());
  auto root = fst->root();
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root->address(), 32u);
  EXPECT_EQ(root->start(), 25u);
  EXPECT_FALSE(root->is_final());
  ASSERT_EQ(root->len(), 2u);
  const Transition a = root->transition(0);
  EXPECT_EQ(a.input, 'a');
  EXPECT_EQ(a.output, 0u);
  EXPECT_EQ(a.target, 24u);
  const Transition b = root->transition(1);
  EXPECT_EQ(b.input, 'b');
  EXPECT_EQ(b.output, 2u);
  EXPECT_EQ(b.target, EMPTY_ADDRESS);
  EXPECT_EQ(root->find_input('b'), std::optional<std::size_t>(1));
  EXPECT_EQ(root->find_input('c'), std::nullopt);
  auto next = fst->node(24);
  ASSERT_TRUE(next.ok());
  ASSERT_EQ(next->len(), 1u);
  EXPECT_EQ(next->transition(0).input, 'b');
  EXPECT_EQ(next->transition(0).target, 23u);
  auto empty = fst->node(EMPTY_ADDRESS);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->is_final());
  EXPECT_EQ(empty->len(), 0u);
}

// The message names the node that cannot be decoded; where a transition
// points before the file, the node that holds it; the root as the footer
// names it.
TEST(FstReaderTest, NodesReachingOutsideTheFileFailWithAMessage) {
  struct Case {
    const char* name;
    std::string nodes;  // hex, placed after the header; the root is the last byte
    const char* address;
  } cases[] = {
      // A single-transition node (at 20) whose delta (0x20) points below the
      // file start.
      {"delta past the start", "01 20 10 61 80", "20"},
      // A multi-transition node claiming 5 transitions of 8-byte deltas.
      {"fields below the file start", "80 05", "17"},
      // A pack size of 9 bytes.
      {"impossible width", "00 90 9A", "18"},
      // No nodes; the root address lies beyond the file end.
      {"root beyond the file end", "", "65536"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Bytes bytes = hex("03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    auto nodes = hex(c.nodes);
    bytes.insert(bytes.end(), nodes.begin(), nodes.end());
    const std::uint64_t root = nodes.empty() ? 0x10000 : bytes.size() - 1;
    for (int i = 0; i < 8; ++i) bytes.push_back(i == 0 ? 1 : 0);
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(root >> (8 * i)));
    for (int i = 0; i < 4; ++i) bytes.push_back(0);
    auto fst = Fst::open(bytes);
    ASSERT_TRUE(fst.ok());
    const std::string message = std::string("corrupt key map: bad node at address ") + c.address;
    EXPECT_EQ(first_failure(bytes, {{"t", 0}}), message);
    EXPECT_EQ(first_failure(bytes, {{"a", 0}}), message);
  }
}

// Over single-bit flips of a real file read as each version, every corrupt
// node that a lookup or a search meets is named by a byte of the file (the
// root as the footer names it aside), as the node that holds a transition
// whose target lies before the file is named in place of that target; at
// least some flips make such a target.
TEST(FstReaderTest, CorruptNodeMessagesNameAByteOfTheFile) {
  const Pairs pairs = varied_pairs();
  const platform::Bytes good = build_or_die(pairs);
  const std::string prefix = "corrupt key map: bad node at address ";
  int before_the_file = 0;
  for_each_bit_flip(good, [&](const platform::Bytes& bytes, int version, std::size_t at, int bit) {
    auto fst = Fst::open(bytes);
    if (!fst.ok()) return;
    const auto named = [&](const std::string& failure) {
      if (failure.empty()) return;
      ASSERT_EQ(failure.rfind(prefix, 0), 0u) << failure;
      const std::uint64_t address = std::stoull(failure.substr(prefix.size()));
      EXPECT_TRUE(address < bytes.size() || address == fst->root_address())
          << "version " << version << " byte " << at << " bit " << bit << ": " << failure;
      // The node named either fails to decode or holds a transition that
      // points before the file.
      Node node;
      if (address < bytes.size() && fst->decode(address, node)) {
        bool before = false;
        for (std::size_t i = 0; i < node.len(); ++i)
          before = before || node.transition(i).target == INVALID_TARGET;
        EXPECT_TRUE(before) << "version " << version << " byte " << at << " bit " << bit;
        before_the_file += before ? 1 : 0;
      }
    };
    named(first_failure(bytes, {}));
    // Every fifth key's lookup: the flips are many.
    for (std::size_t k = at % 5; k < pairs.size(); k += 5) {
      auto got = fst->get(pairs[k].first);
      named(got.ok() ? std::string() : got.error());
    }
  });
  EXPECT_GT(before_the_file, 0);
}

// Cuts and single-bit flips of a real file: never a crash or a read outside
// the file; every cut fails with a message.
TEST(FstReaderTest, TruncatedAndBitFlippedFilesFailWithAMessage) {
  Pairs pairs;
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) pairs.push_back({"k" + std::to_string(rng() % 100000), 0});
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  for (std::size_t i = 0; i < pairs.size(); ++i) pairs[i].second = i * 3;
  const auto good = build_or_die(pairs);
  ASSERT_EQ(first_failure(good, pairs), "");

  for (std::size_t cut = 1; cut < good.size(); ++cut) {
    const platform::Bytes bytes(good.begin(), good.end() - cut);
    EXPECT_NE(first_failure(bytes, pairs), "") << "cut " << cut;
  }
  // Bit flips may change a value instead of failing; the root address's
  // high bits always fail.
  int failures = 0;
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      auto bytes = good;
      bytes[at] ^= static_cast<std::uint8_t>(1 << bit);
      if (!first_failure(bytes, pairs).empty()) ++failures;
    }
  }
  EXPECT_GT(failures, 0);
  for (std::size_t at = good.size() - 12 + 3; at < good.size() - 4; ++at) {
    auto bytes = good;
    bytes[at] ^= 0x80;
    EXPECT_NE(first_failure(bytes, pairs), "") << "byte " << at;
  }
}

}  // namespace
}  // namespace kesu::index::fst
