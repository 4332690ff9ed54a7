// Packed numbers of the key map: the low k bytes (1 to 8) of a u64, least
// significant first.
#pragma once

#include <cstdint>
#include <vector>

namespace kesu::index::fst {

// The smallest k with v < 256^k; 1 for 0.
inline unsigned pack_width(std::uint64_t v) {
  unsigned k = 1;
  while (k < 8 && (v >> (8 * k)) != 0) ++k;
  return k;
}

// Appends the low `width` bytes of `v`.
inline void append_packed(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads a number of `width` bytes (0 to 8; 0 gives 0) starting at `p`.
inline std::uint64_t read_packed(const std::uint8_t* p, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{p[i]} << (8 * i);
  return v;
}

inline void append_u64_le(std::vector<std::uint8_t>& out, std::uint64_t v) {
  append_packed(out, v, 8);
}

}  // namespace kesu::index::fst
