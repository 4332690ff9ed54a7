#include "fst/registry.hpp"

#include <algorithm>
#include <utility>

namespace kesu::index::fst {
namespace {

constexpr std::uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;
constexpr std::uint64_t FNV_PRIME = 0x100000001B3ull;

}  // namespace

Registry::Registry() : buckets_(BUCKETS), others_(BUCKETS * CELLS_PER_BUCKET) {
  for (std::size_t b = 0; b < BUCKETS; ++b)
    for (std::size_t c = 0; c < CELLS_PER_BUCKET; ++c)
      buckets_[b].cells[c].others = static_cast<std::uint32_t>(b * CELLS_PER_BUCKET + c);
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

bool Registry::equal(const Cell& cell, const BuilderNode& node) const {
  if (cell.is_final != node.is_final || cell.final_output != node.final_output ||
      cell.count != node.transitions.size())
    return false;
  if (cell.count == 1) {
    const BuilderTransition& t = node.transitions.front();
    return cell.one_input == t.input && cell.one_output == t.output && cell.one_target == t.target;
  }
  const std::vector<BuilderTransition>& list = others_[cell.others];
  return std::equal(list.begin(), list.end(), node.transitions.begin());
}

void Registry::store(Cell& cell, const BuilderNode& node) {
  cell.final_output = node.final_output;
  cell.is_final = node.is_final;
  // A node has at most one transition per input byte.
  cell.count = static_cast<std::uint16_t>(node.transitions.size());
  if (cell.count == 1) {
    const BuilderTransition& t = node.transitions.front();
    cell.one_input = t.input;
    cell.one_output = t.output;
    cell.one_target = t.target;
  } else {
    // Keeps the dropped node's storage.
    others_[cell.others].assign(node.transitions.begin(), node.transitions.end());
  }
}

Registry::Lookup Registry::find(const BuilderNode& node) {
  const std::uint64_t h = hash(node);
  const std::size_t bucket = static_cast<std::size_t>(h % BUCKETS);
  const std::size_t first = bucket * CELLS_PER_BUCKET;
  Cell* const cells = buckets_[bucket].cells;
  if (cells[0].address != NONE_ADDRESS && cells[0].hash == h && equal(cells[0], node))
    return {true, cells[0].address, first};
  if (cells[1].address != NONE_ADDRESS && cells[1].hash == h && equal(cells[1], node)) {
    std::swap(cells[0], cells[1]);
    return {true, cells[0].address, first};
  }
  store(cells[1], node);  // reuses the dropped node's storage
  cells[1].address = NONE_ADDRESS;
  cells[1].hash = h;
  std::swap(cells[0], cells[1]);
  return {false, NONE_ADDRESS, first};
}

}  // namespace kesu::index::fst
