// CRC-32C (Castagnoli) as the key map's footer uses it.
#pragma once

#include <cstdint>

#include "text.hpp"

namespace kesu::index::fst {

// Running CRC-32C: reflected polynomial 0x82F63B78; the state starts at 0 and
// already holds the final inversion, so updates chain and crc32c_update(0, x)
// is the checksum of x.
std::uint32_t crc32c_update(std::uint32_t state, platform::ByteSpan bytes);

inline std::uint32_t crc32c(platform::ByteSpan bytes) { return crc32c_update(0, bytes); }

// The stored form of a checksum: rotated right by 15 bits plus 0xA282EAD8.
inline std::uint32_t mask_checksum(std::uint32_t crc) {
  return ((crc >> 15) | (crc << 17)) + 0xA282EAD8u;
}

}  // namespace kesu::index::fst
