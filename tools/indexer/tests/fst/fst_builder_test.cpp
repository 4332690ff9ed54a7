/*
 * Pins down the bytes that the key map builder writes, then its refusals, its handling of sink
 * failures and the node registry. Most tests pass sorted pairs through build_or_die and compare
 * the finished bytes with golden values or with offsets counted back from the end. Tests of
 * failures drive a Builder by hand in the order it needs: create on a sink, insert in ascending
 * key order, then finish. The registry tests work below the builder, on nodes chosen to land in
 * the same bucket.
 */
#include <gtest/gtest.h>

#include <string>

#include "fst/bounded_sink.hpp"
#include "fst/builder.hpp"
#include "fst/crc32c.hpp"
#include "fst_test_util.hpp"

namespace kesu::index::fst {
namespace {

using testing::build_or_die;
using testing::hex;
using testing::Pairs;
using testing::read_u64;

// The 16 bytes that open each file here; the first eight are the format version, 3, in
// little-endian order.
constexpr std::string_view HEADER = "03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

struct GoldenFile {
  const char* name;
  Pairs pairs;
  std::string bytes;  // hex
};

// The worked files, byte for byte with their checksums.
TEST(FstBuilderTest, WorkedFilesMatchByteForByte) {
  // Each string is the header, the nodes, then a 20-byte footer of key count, root address and
  // checksum. An address names the last byte of a node: in the first case 16 header bytes and 8
  // node bytes put the root at 23, written as 17 in hex.
  const GoldenFile files[] = {
      {"a and b",
       {{"a", 0}, {"b", 1}},
       std::string(HEADER) + "01 00 00 00 62 61 11 02  02 00 00 00 00 00 00 00" +
           "17 00 00 00 00 00 00 00  5F 59 13 B2"},
      {"abc, abd, b",
       {{"abc", 0}, {"abd", 1}, {"b", 2}},
       std::string(HEADER) + "01 00 00 00 64 63 11 02  DA  02 00 00 01 62 61 11 02" +
           "03 00 00 00 00 00 00 00  20 00 00 00 00 00 00 00  8F 0C 6E EB"},
      {"ab and cb share the node of b",
       {{"ab", 0}, {"cb", 1}},
       std::string(HEADER) + "00 10 9A  01 00 01 01 63 61 11 02" +
           "02 00 00 00 00 00 00 00  1A 00 00 00 00 00 00 00  6F 4A E5 01"},
      {"aZ and b with a wide output",
       {{"aZ", 5}, {"b", 300}},
       std::string(HEADER) + "00 10 5A 80  2C 01 05 00 00 01 62 61 12 02" +
           "02 00 00 00 00 00 00 00  1D 00 00 00 00 00 00 00  6A 9A 9B 86"},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(build_or_die(f.pairs), hex(f.bytes));
  }
}

// The two worked files whose checksums are not listed: every other byte, and
// the checksum as the footer rule makes it.
TEST(FstBuilderTest, EmptyMapAndEmptyKeyFiles) {
  // With no keys, three node bytes follow the header, so the root is at 18 (12 in hex). The empty
  // key alone needs no node bytes, and its root address is 0.
  struct Case {
    const char* name;
    Pairs pairs;
    std::string body;  // without the checksum
  } cases[] = {
      {"no keys",
       {},
       std::string(HEADER) + "00 00 00  00 00 00 00 00 00 00 00  12 00 00 00 00 00 00 00"},
      {"the empty key only",
       {{"", 0}},
       std::string(HEADER) + "01 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = build_or_die(c.pairs);
    const auto body = hex(c.body);
    // Checked first because std::equal below reads body.size() bytes from the built file without a
    // bound of its own.
    ASSERT_EQ(bytes.size(), body.size() + 4);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), bytes.begin()));
    // The checksum is stored little-endian. Each byte is widened to 32 unsigned bits before the
    // shift, since shifting a promoted int by 24 could run into its sign bit.
    const std::uint32_t stored = static_cast<std::uint32_t>(bytes[body.size()]) |
                                 static_cast<std::uint32_t>(bytes[body.size() + 1]) << 8 |
                                 static_cast<std::uint32_t>(bytes[body.size() + 2]) << 16 |
                                 static_cast<std::uint32_t>(bytes[body.size() + 3]) << 24;
    // The checksum covers all bytes before it and is stored masked, not as the plain CRC.
    EXPECT_EQ(stored, mask_checksum(crc32c(body)));
  }
}

// Keys are a byte i followed by 'x', so they ascend as the builder requires as long as n is at
// most 256; beyond that the first byte would repeat. The braces build the string from two
// characters, which keeps the NUL of key 0.
Pairs two_byte_keys(int n) {
  Pairs pairs;
  for (int i = 0; i < n; ++i) pairs.push_back({std::string{static_cast<char>(i), 'x'}, i});
  return pairs;
}

// Larger golden files: size, root address and the masked checksum (which
// covers every other byte).
TEST(FstBuilderTest, FurtherGoldenFiles) {
  // Going from 32 to 33 keys adds 259 bytes: 3 for the extra transition and 256 for the index that
  // the root now carries. The root address is the file size less 21 in all three cases.
  struct Case {
    const char* name;
    Pairs pairs;
    std::size_t size;
    std::uint64_t root;
    std::string checksum;
  } cases[] = {
      {"32 two-byte keys", two_byte_keys(32), 137, 116, "A9 76 51 E5"},
      {"33 two-byte keys: the first node with the index", two_byte_keys(33), 396, 375,
       "09 87 99 E6"},
      {"the seven keys of Foo Bar - Baz",
       {{"bar baz", 0},
        {"bar baz foo", 1},
        {"bar foo", 2},
        {"baz", 3},
        {"baz foo", 4},
        {"baz foo bar", 5},
        {"foo bar baz", 6}},
       110,
       89,
       "DD 65 F3 A8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = build_or_die(c.pairs);
    ASSERT_EQ(bytes.size(), c.size);
    // Offsets count back from the end: the checksum takes the last 4 bytes, the root address the 8
    // before it, and the key count the 8 before that.
    EXPECT_EQ(read_u64(bytes, c.size - 12), c.root);
    EXPECT_EQ(read_u64(bytes, c.size - 20), c.pairs.size());
    EXPECT_EQ(platform::Bytes(bytes.end() - 4, bytes.end()), hex(c.checksum));
  }
}

}  // namespace
}  // namespace kesu::index::fst

namespace kesu::index::fst {
namespace {

TEST(FstBuilderTest, RefusedKeysNameTheKeysAndLeaveTheBuilderUnchanged) {
  VectorSink sink;
  auto builder = Builder::create(sink);
  ASSERT_TRUE(builder.ok());
  ASSERT_TRUE(builder->insert("abc", 0).ok());
  // A repeated key is refused even though its value differs from the first one.
  const auto duplicate = builder->insert("abc", 7);
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error(), "duplicate key in key map: \"abc\"");
  // A key sorts before any longer key that it begins, so "ab" after "abc" is out of order.
  const auto smaller = builder->insert("ab", 7);
  ASSERT_FALSE(smaller.ok());
  EXPECT_EQ(smaller.error(), "key out of order in key map: \"ab\" after \"abc\"");
  // The second byte, 01, sorts below 'b', so this is an order error. The message lists the bytes
  // in hex because ff cannot occur in UTF-8. The temporary from hex() lives until the call
  // returns, so the span stays valid for it.
  const auto not_utf8 = builder->insert(platform::ByteSpan(hex("61 01 ff")), 7);
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error(), "key out of order in key map: bytes [61 01 ff] after \"abc\"");
  ASSERT_TRUE(builder->insert("abd", 1).ok());
  ASSERT_TRUE(builder->insert("b", 2).ok());
  ASSERT_TRUE(builder->finish().ok());
  // The file must equal one built without the refused keys, so a refusal may leave neither a node
  // nor a count behind.
  EXPECT_EQ(sink.bytes(), build_or_die({{"abc", 0}, {"abd", 1}, {"b", 2}}));
  EXPECT_EQ(builder->len(), 3u);
}

// Fails every write once `capacity` bytes would be exceeded.
class CappedSink final : public ByteSink {
 public:
  explicit CappedSink(std::size_t capacity) : capacity_(capacity) {}
  platform::Result<void> write_all(platform::ByteSpan bytes) override {
    // A write is stored whole or not at all. The sink itself does not remember a failure, so a
    // later, smaller write could still fit; when the builder keeps failing, that comes from its
    // own state.
    if (bytes_.size() + bytes.size() > capacity_) return platform::fail("sink is full");
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  const platform::Bytes& bytes() const { return bytes_; }

 private:
  std::size_t capacity_;
  platform::Bytes bytes_;
};

TEST(FstBuilderTest, SinkFailureEndsTheBuildWithItsMessage) {
  Pairs pairs;
  // Starting at 1000 gives all numbers four digits, so numeric order is also byte order.
  for (int i = 0; i < 200; ++i) pairs.push_back({"key" + std::to_string(1000 + i), i});
  const std::size_t full = build_or_die(pairs).size();
  // Too small for the header; fails during the inserts; fails in finish.
  for (const std::size_t capacity : {std::size_t{8}, full / 2, full - 1}) {
    SCOPED_TRACE(capacity);
    CappedSink sink(capacity);
    auto builder = Builder::create(sink);
    // With 8 bytes of room the 16-byte header does not fit, so create already fails and there is
    // no builder to test further.
    if (!builder.ok()) {
      EXPECT_EQ(builder.error(), "sink is full");
      continue;
    }
    std::string failure;
    for (const auto& [key, value] : pairs) {
      auto r = builder->insert(key, value);
      if (!r.ok()) {
        failure = r.error();
        break;
      }
    }
    // Called even when an insert has failed. Its own error matters just when all inserts passed,
    // as happens if the missing room first shows while the last nodes and the footer are written.
    auto finished = builder->finish();
    if (failure.empty()) {
      ASSERT_FALSE(finished.ok());
      failure = finished.error();
    }
    EXPECT_EQ(failure, "sink is full");
    // A failed builder keeps failing.
    auto again = builder->insert("zzz", 1);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "sink is full");
  }
  // The other side of the boundary: exactly the needed capacity succeeds, while one byte less
  // failed above.
  CappedSink exact(full);
  auto builder = Builder::create(exact);
  ASSERT_TRUE(builder.ok());
  for (const auto& [key, value] : pairs) ASSERT_TRUE(builder->insert(key, value).ok());
  ASSERT_TRUE(builder->finish().ok());
  EXPECT_EQ(exact.bytes(), build_or_die(pairs));
}

// A root with n one-byte keys 0..n-1: where its count lives and whether it
// carries the index.
TEST(FstBuilderTest, WideNodesKeepTheirCountAndIndexAsSpecified) {
  // Counts up to 63 sit in the state byte itself. From 64 on the state byte holds 0 and the count
  // moves to the byte before it, where 256 does not fit and is written as 1. That is unambiguous,
  // because a real count of 1 would be in the state byte.
  struct Case {
    int n;
    std::uint8_t state;  // the root's state byte
    int count_byte;      // -1: none
  } cases[] = {
      {32, 0x20, -1}, {33, 0x21, -1}, {63, 0x3F, -1}, {64, 0x00, 64}, {256, 0x00, 1},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    Pairs pairs;
    for (int i = 0; i < c.n; ++i) pairs.push_back({std::string(1, static_cast<char>(i)), i});
    const auto bytes = build_or_die(pairs);
    const std::uint64_t root = read_u64(bytes, bytes.size() - 12);
    // The root is written last, so its final byte lies directly before the 20-byte footer.
    EXPECT_EQ(root, bytes.size() - 21);
    EXPECT_EQ(bytes[root], c.state);
    if (c.count_byte >= 0) {
      EXPECT_EQ(bytes[root - 1], c.count_byte);
    }
    // Outputs 0..n-1 need one byte each, deltas are all 0 (to the empty
    // final state) and take one byte each.
    const std::size_t index = c.n > 32 ? 256 : 0;
    // Input, output and delta take 3 bytes per key, plus the index above 32 keys, one byte for the
    // widths, the state byte and possibly the count byte. For 33 keys that is 99 + 256 + 2 = 357,
    // for 256 keys 768 + 256 + 3 = 1027.
    const std::size_t expected = c.n * 3 + index + 1 + 1 + (c.count_byte >= 0 ? 1 : 0);
    EXPECT_EQ(bytes.size(), 16 + expected + 20);
    auto map = testing::open_or_die(bytes);
    for (const auto& [key, value] : pairs) {
      auto got = map.get(key);
      ASSERT_TRUE(got.ok());
      EXPECT_EQ(*got, std::optional<std::uint64_t>(value));
    }
    // An absent key is a successful lookup with no value, not an error.
    EXPECT_EQ(*map.get("xx"), std::nullopt);
  }
}

// Two nodes that fall into the same bucket.
std::pair<BuilderNode, BuilderNode> colliding_nodes(std::uint64_t seed) {
  BuilderNode a{true, seed, {{'a', 0, 0}}};
  const std::uint64_t bucket = Registry::hash(a) % Registry::BUCKETS;
  // Tries successive final outputs until one hashes to the bucket of a. Nothing else bounds the
  // loop; it relies on the hash spreading the outputs over the buckets.
  for (std::uint64_t out = seed + 1;; ++out) {
    BuilderNode b{true, out, {{'a', 0, 0}}};
    if (Registry::hash(b) % Registry::BUCKETS == bucket) return {a, b};
  }
}

TEST(FstRegistryTest, BucketKeepsTheTwoMostRecentlyUsedNodes) {
  auto [a, b] = colliding_nodes(1);
  BuilderNode c = b;
  // A third node in the same bucket.
  const std::uint64_t bucket = Registry::hash(a) % Registry::BUCKETS;
  // Starting above the output of b keeps the three nodes distinct, since they differ in nothing
  // but their final output.
  for (std::uint64_t out = b.final_output + 1;; ++out) {
    c.final_output = out;
    if (Registry::hash(c) % Registry::BUCKETS == bucket) break;
  }
  Registry r;
  // A lookup that misses returns the cell to fill, so find has to come before record and its cell
  // must be used before the next lookup changes the bucket.
  auto claim = [&r](const BuilderNode& n, std::uint64_t address) {
    const auto l = r.find(n);
    EXPECT_FALSE(l.found);
    r.record(l.cell, address);
  };
  claim(a, 100);
  claim(b, 200);                       // bucket: b, a
  EXPECT_EQ(r.find(a).address, 100u);  // found in the second cell; now a, b
  claim(c, 300);                       // c, a; b dropped
  EXPECT_TRUE(r.find(a).found);
  EXPECT_TRUE(r.find(c).found);
  EXPECT_FALSE(r.find(b).found);
}

TEST(FstRegistryTest, HashIsFnv1aOverTheNodeFields) {
  // h = (h ^ x) * prime over: final flag, final output, then input, output,
  // target of each transition.
  std::uint64_t h = 0xCBF29CE484222325ull;
  // Each field is folded in as a whole 64-bit value, not byte by byte, and the product wraps
  // modulo 2^64. The values are those of the node below, with 0x61 for 'a'.
  for (const std::uint64_t x : {1ull, 7ull, 0x61ull, 2ull, 40ull}) h = (h ^ x) * 0x100000001B3ull;
  EXPECT_EQ(Registry::hash(BuilderNode{true, 7, {{'a', 2, 40}}}), h);
}

}  // namespace
}  // namespace kesu::index::fst


namespace kesu::index::fst {
namespace {

TEST(FstBuilderTest, BuildIntoTheBoundedBufferStopsAtItsCap) {
  const Pairs pairs = {{"abc", 0}, {"abd", 1}, {"b", 2}};
  const auto expected = build_or_die(pairs);
  // The file fits exactly in the first round and lacks one byte in the second. The inserts must
  // pass in both, since the shortfall shows only when finish writes the end of the file.
  for (const std::size_t room : {expected.size(), expected.size() - 1}) {
    SCOPED_TRACE(room);
    BoundedBuffer buffer;
    // Fill the buffer so that only `room` bytes are left.
    ASSERT_TRUE(buffer.write_all(platform::Bytes(BoundedBuffer::CAPACITY - room, 0)).ok());
    BoundedBufferSink sink(buffer);
    auto builder = Builder::create(sink);
    ASSERT_TRUE(builder.ok());
    for (const auto& [key, value] : pairs) ASSERT_TRUE(builder->insert(key, value).ok());
    auto finished = builder->finish();
    if (room == expected.size()) {
      ASSERT_TRUE(finished.ok());
      // The buffer begins with the filler zeros, so just its last bytes are the built file.
      const auto tail =
          platform::Bytes(buffer.bytes().end() - expected.size(), buffer.bytes().end());
      EXPECT_EQ(tail, expected);
    } else {
      ASSERT_FALSE(finished.ok());
      EXPECT_EQ(finished.error(), "index resource admission exceeded");
      EXPECT_LE(buffer.size(), BoundedBuffer::CAPACITY);
    }
  }
}

}  // namespace
}  // namespace kesu::index::fst
