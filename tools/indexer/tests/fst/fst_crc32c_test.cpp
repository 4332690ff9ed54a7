/*
 * Checks the CRC-32C used for key map files against published values, its incremental form at each
 * split of a text, and the masking applied before a checksum is stored.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fst/crc32c.hpp"

namespace kesu::index::fst {
namespace {

TEST(FstCrc32cTest, KnownVectors) {
  // The check value of CRC-32C and the test vectors of RFC 3720 (iSCSI).
  EXPECT_EQ(crc32c(platform::as_bytes("123456789")), 0xE3069283u);
  EXPECT_EQ(crc32c(platform::Bytes(32, 0x00)), 0x8A9136AAu);
  EXPECT_EQ(crc32c(platform::Bytes(32, 0xFF)), 0x62A8AB43u);
  platform::Bytes ascending(32);
  for (int i = 0; i < 32; ++i) ascending[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(crc32c(ascending), 0x46DD794Eu);
  EXPECT_EQ(crc32c({}), 0u);
}

TEST(FstCrc32cTest, UpdatesChainAcrossAnySplit) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += static_cast<char>(i * 37 + 11);
  const auto whole = crc32c(platform::as_bytes(text));
  // The bounds include 0 and the full length, so an empty first or second part must leave the
  // running value intact.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    const auto first = crc32c_update(0, platform::as_bytes(std::string_view(text).substr(0, cut)));
    EXPECT_EQ(crc32c_update(first, platform::as_bytes(std::string_view(text).substr(cut))), whole);
  }
}

TEST(FstCrc32cTest, MaskRotatesRightBy15AndAddsTheConstant) {
  EXPECT_EQ(mask_checksum(0), 0xA282EAD8u);
  // Bit 15 rotates down to bit 0 and adds 1; below, bit 0 wraps round to bit 17, which is
  // 0x00020000.
  EXPECT_EQ(mask_checksum(0x00008000u), 0xA282EAD9u);
  EXPECT_EQ(mask_checksum(0x00000001u), 0x00020000u + 0xA282EAD8u);
}

}  // namespace
}  // namespace kesu::index::fst
