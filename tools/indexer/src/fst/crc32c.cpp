/*
 * Computes a running CRC-32C eight bytes at a time from tables built once on first use, then
 * finishes the remainder bytewise.
 */
#include "fst/crc32c.hpp"

#include <array>
#include <cstddef>

namespace kesu::index::fst {
namespace {

constexpr std::uint32_t POLYNOMIAL = 0x82F63B78u;

// Slicing-by-8 tables: tables[k][b] is the CRC of byte b followed by k zero bytes.
using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

Tables make_tables() {
  Tables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int i = 0; i < 8; ++i) c = (c & 1) ? (c >> 1) ^ POLYNOMIAL : c >> 1;
    t[0][b] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    // Each table extends the one before by one more zero byte.
    for (std::uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}

}  // namespace

std::uint32_t crc32c_update(std::uint32_t state, platform::ByteSpan bytes) {
  static const Tables t = make_tables();
  // Undoes the final inversion held in the state so that a further block can continue from it.
  std::uint32_t c = ~state;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n >= 8) {
    // Assembling the word from single bytes gives the same result on any byte order. Earlier bytes
    // use higher tables because more bytes follow them: `p[0]` has seven after it, `p[7]` none.
    const std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                  std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return ~c;
}

}  // namespace kesu::index::fst
