#include "fst/registry.hpp"

#include <algorithm>
#include <utility>

namespace kesu::index::fst {
namespace {

constexpr std::uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;
constexpr std::uint64_t FNV_PRIME = 0x100000001B3ull;

}  // namespace

Registry::Registry() : buckets_(BUCKETS), nodes_(BUCKETS * CELLS_PER_BUCKET) {
  for (std::size_t b = 0; b < BUCKETS; ++b)
    for (std::size_t c = 0; c < CELLS_PER_BUCKET; ++c)
      buckets_[b].node[c] = static_cast<std::uint32_t>(b * CELLS_PER_BUCKET + c);
}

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

bool Registry::equal(const StoredNode& stored, const BuilderNode& node) {
  if (stored.is_final != node.is_final || stored.final_output != node.final_output ||
      stored.count != node.transitions.size())
    return false;
  if (stored.count == 1) return stored.one == node.transitions.front();
  return std::equal(stored.others.begin(), stored.others.end(), node.transitions.begin());
}

void Registry::store(StoredNode& stored, const BuilderNode& node) {
  stored.final_output = node.final_output;
  stored.is_final = node.is_final;
  stored.count = static_cast<std::uint32_t>(node.transitions.size());
  if (stored.count == 1) {
    stored.one = node.transitions.front();
  } else {
    stored.others.assign(node.transitions.begin(), node.transitions.end());  // keeps its storage
  }
}

Registry::Lookup Registry::find(const BuilderNode& node) {
  const std::uint64_t h = hash(node);
  const std::size_t bucket = static_cast<std::size_t>(h % BUCKETS);
  const std::size_t first = bucket * CELLS_PER_BUCKET;
  Bucket& b = buckets_[bucket];
  const auto move_second_to_front = [&b] {
    std::swap(b.hash[0], b.hash[1]);
    std::swap(b.address[0], b.address[1]);
    std::swap(b.node[0], b.node[1]);
  };
  if (b.address[0] != NONE_ADDRESS && b.hash[0] == h && equal(nodes_[b.node[0]], node))
    return {true, b.address[0], first};
  if (b.address[1] != NONE_ADDRESS && b.hash[1] == h && equal(nodes_[b.node[1]], node)) {
    move_second_to_front();
    return {true, b.address[0], first};
  }
  store(nodes_[b.node[1]], node);  // reuses the dropped node's storage
  b.address[1] = NONE_ADDRESS;
  b.hash[1] = h;
  move_second_to_front();
  return {false, NONE_ADDRESS, first};
}

}  // namespace kesu::index::fst
