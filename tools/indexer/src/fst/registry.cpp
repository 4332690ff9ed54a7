#include "fst/registry.hpp"

#include <utility>

namespace kesu::index::fst {
namespace {

constexpr std::uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;
constexpr std::uint64_t FNV_PRIME = 0x100000001B3ull;

}  // namespace

Registry::Registry() : cells_(BUCKETS * CELLS_PER_BUCKET) {}

std::uint64_t Registry::hash(const BuilderNode& node) {
  std::uint64_t h = FNV_OFFSET;
  auto mix = [&h](std::uint64_t x) { h = (h ^ x) * FNV_PRIME; };
  mix(node.is_final ? 1 : 0);
  mix(node.final_output);
  for (const auto& t : node.transitions) {
    mix(t.input);
    mix(t.output);
    mix(t.target);
  }
  return h;
}

Registry::Lookup Registry::find(const BuilderNode& node) {
  const std::uint64_t h = hash(node);
  const std::size_t first = static_cast<std::size_t>(h % BUCKETS) * CELLS_PER_BUCKET;
  Cell& a = cells_[first];
  Cell& b = cells_[first + 1];
  if (a.address != NONE_ADDRESS && a.hash == h && a.node == node) return {true, a.address, first};
  if (b.address != NONE_ADDRESS && b.hash == h && b.node == node) {
    std::swap(a, b);
    return {true, a.address, first};
  }
  b.node = node;  // reuses the dropped node's storage
  b.address = NONE_ADDRESS;
  b.hash = h;
  std::swap(a, b);
  return {false, NONE_ADDRESS, first};
}

}  // namespace kesu::index::fst
