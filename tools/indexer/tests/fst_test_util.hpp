// Helpers shared by the key-map tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fst/builder.hpp"
#include "fst/map.hpp"
#include "text.hpp"

namespace kesu::index::fst::testing {

using Pairs = std::vector<std::pair<std::string, std::uint64_t>>;

inline platform::Bytes build_or_die(const Pairs& pairs) {
  auto bytes = build_fst(pairs);
  if (!bytes.ok()) throw std::runtime_error(bytes.error());
  return std::move(bytes).value();
}

inline Map open_or_die(platform::Bytes bytes) {
  auto map = Map::open(std::move(bytes));
  if (!map.ok()) throw std::runtime_error(map.error());
  return std::move(map).value();
}

// "01 0a ff" -> bytes.
inline platform::Bytes hex(std::string_view text) {
  platform::Bytes out;
  int nibbles = 0;
  std::uint8_t b = 0;
  for (const char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    b = static_cast<std::uint8_t>(b << 4 | v);
    if (++nibbles == 2) {
      out.push_back(b);
      nibbles = 0;
      b = 0;
    }
  }
  return out;
}

inline std::uint64_t read_u64(const platform::Bytes& bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | bytes[at + i];
  return v;
}

// Keys with long shared beginnings and endings, nodes of one, a few and more
// than 32 transitions, and values that put outputs on many transitions.
inline Pairs varied_pairs() {
  std::vector<std::string> keys;
  std::mt19937 rng(11);
  const char* words[] = {"solvar", "solvenar",  "rytenma", "varneri",
                         "anan",   "shupongri", "a",       "ab"};
  for (int i = 0; i < 120; ++i) {
    std::string key = words[rng() % 8];
    const int more = static_cast<int>(rng() % 3);
    for (int w = 0; w < more; ++w) key += std::string(" ") + words[rng() % 8];
    if (rng() % 4 == 0) key += " " + std::to_string(rng() % 1000);
    keys.push_back(key);
  }
  for (int c = 0; c < 40; ++c)
    keys.push_back(std::string("x") + static_cast<char>(' ' + c) + "end");
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  Pairs pairs;
  for (std::size_t i = 0; i < keys.size(); ++i) pairs.push_back({keys[i], i});
  return pairs;
}

// Calls flipped(bytes, version, at, bit) for single-bit flips of every byte
// of `good` read as each file version (which decides whether large nodes
// carry their input index), half the bits of each byte: the even ones of
// even bytes, the odd ones of odd bytes. The flips are many, so callers
// keep their work on each small.
template <class Flipped>
void for_each_bit_flip(const platform::Bytes& good, Flipped flipped) {
  for (std::uint8_t version = 1; version <= 3; ++version) {
    platform::Bytes base = good;
    base[0] = version;
    if (version < 3) base.resize(base.size() - 4);  // no checksum before version 3
    for (std::size_t at = 0; at < base.size(); ++at) {
      for (int bit = static_cast<int>(at % 2); bit < 8; bit += 2) {
        platform::Bytes bytes = base;
        bytes[at] ^= static_cast<std::uint8_t>(1 << bit);
        flipped(bytes, version, at, bit);
      }
    }
  }
}

}  // namespace kesu::index::fst::testing
