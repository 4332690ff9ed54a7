// Little-endian fields for the container builders that share a namespace.
#pragma once

#include <cstdint>
#include <vector>

namespace kesu::containers::testing {

inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace kesu::containers::testing
