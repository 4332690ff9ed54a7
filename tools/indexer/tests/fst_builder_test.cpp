/*
 * Pins the exact bytes the map builder writes, so that a change to the file format cannot pass
 * unnoticed. Small maps are compared whole with hex listings, the two degenerate maps have their
 * checksum recomputed, and larger ones are checked by size, key count, root address and checksum.
 * In each file the nodes follow a 16-byte header, and a 20-byte footer closes it: key count, root
 * address, then the masked checksum, all little-endian.
 */
#include <gtest/gtest.h>

#include <string>

#include "fst/builder.hpp"
#include "fst/crc32c.hpp"
#include "fst_test_util.hpp"

namespace kesu::index::fst {
namespace {

using testing::build_or_die;
using testing::hex;
using testing::Pairs;
using testing::read_u64;

// The first byte is the file version; the checksum at the end belongs to version 3. The header
// fills addresses 0 to 15, so the first node byte is at 16.
constexpr std::string_view HEADER = "03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

struct GoldenFile {
  const char* name;
  Pairs pairs;
  std::string bytes;  // hex
};

// The worked files, byte for byte with their checksums.
TEST(FstBuilderTest, WorkedFilesMatchByteForByte) {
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
    // hex() skips whatever is not a hex digit, so the spacing in the listings only groups fields.
    EXPECT_EQ(build_or_die(f.pairs), hex(f.bytes));
  }
}

// The two worked files whose checksums are not listed: every other byte, and
// the checksum as the footer rule makes it.
TEST(FstBuilderTest, EmptyMapAndEmptyKeyFiles) {
  // With no keys there is still a 3-byte root, whose last byte is at 16 + 3 - 1 = 18, or 0x12. The
  // empty key alone needs no node bytes: the count is 1 and the root address 0.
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
    ASSERT_EQ(bytes.size(), body.size() + 4);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), bytes.begin()));
    // Each byte is widened before its shift, since a byte of 0x80 or more moved up by 24 would not
    // fit a signed int.
    const std::uint32_t stored = static_cast<std::uint32_t>(bytes[body.size()]) |
                                 static_cast<std::uint32_t>(bytes[body.size() + 1]) << 8 |
                                 static_cast<std::uint32_t>(bytes[body.size() + 2]) << 16 |
                                 static_cast<std::uint32_t>(bytes[body.size() + 3]) << 24;
    EXPECT_EQ(stored, mask_checksum(crc32c(body)));
  }
}

// The distinct first bytes give the root n transitions. Keys come out in byte order, as the
// builder gets them elsewhere, and n must stay at or below 256 or first bytes repeat.
Pairs two_byte_keys(int n) {
  Pairs pairs;
  for (int i = 0; i < n; ++i) pairs.push_back({std::string{static_cast<char>(i), 'x'}, i});
  return pairs;
}

// Larger golden files: size, root address and the masked checksum (which
// covers every other byte).
TEST(FstBuilderTest, FurtherGoldenFiles) {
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
    // Counted from the end: 4 checksum bytes, 8 for the root, 8 for the count. The root address is
    // that of the root node's last byte, so it equals size - 21, as in 137 - 21 = 116.
    EXPECT_EQ(read_u64(bytes, c.size - 12), c.root);
    EXPECT_EQ(read_u64(bytes, c.size - 20), c.pairs.size());
    EXPECT_EQ(platform::Bytes(bytes.end() - 4, bytes.end()), hex(c.checksum));
  }
}

}  // namespace
}  // namespace kesu::index::fst
