/*
 * Looks a node up in the two-cell bucket its hash picks and, on a miss, writes it over the less
 * recently used cell. The bucket's tag word rules out cells whose tag differs before their
 * contents are compared. A claimed cell has no address until record() supplies one, and equal()
 * rejects it until then, so a node can be found again only after its address is recorded.
 */
#include "fst/registry.hpp"

#include <algorithm>

namespace kesu::index::fst {
namespace {

constexpr std::uint64_t FNV_OFFSET = 0xCBF29CE484222325ull;
constexpr std::uint64_t FNV_PRIME = 0x100000001B3ull;

}  // namespace

Registry::Registry()
    : tags_(BUCKETS), cells_(BUCKETS * CELLS_PER_BUCKET), others_(BUCKETS * CELLS_PER_BUCKET) {}

// Takes each number whole, with one multiplication per 64-bit value, so the results differ from
// FNV-1a run over single bytes.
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

bool Registry::equal(std::size_t at, const BuilderNode& node) const {
  const Cell& cell = cells_[at];
  // Equal tags do not prove equal nodes, so the fields are compared too. The count test must stay
  // ahead of std::equal below, which reads as many node transitions as the list holds.
  if (cell.address == NONE_ADDRESS || cell.is_final != node.is_final ||
      cell.final_output != node.final_output || cell.count != node.transitions.size())
    return false;
  if (cell.count == 1) {
    const BuilderTransition& t = node.transitions.front();
    return cell.one_input == t.input && cell.one_output == t.output && cell.one_target == t.target;
  }
  const std::vector<BuilderTransition>& list = others_[at];
  return std::equal(list.begin(), list.end(), node.transitions.begin());
}

void Registry::store(std::size_t at, const BuilderNode& node) {
  Cell& cell = cells_[at];
  cell.address = NONE_ADDRESS;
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
    others_[at].assign(node.transitions.begin(), node.transitions.end());
  }
}

Registry::Lookup Registry::find(const BuilderNode& node) {
  const std::uint64_t h = hash(node);
  const std::size_t bucket = static_cast<std::size_t>(h % BUCKETS);
  Tags& tags = tags_[bucket];
  // A real tag has its low bit set, so the 0 of a never-used cell cannot match it.
  const Tags tag = tag_of(h);
  // The most recently used cell first, as the order of the bucket is.
  const unsigned recent = tags >> RECENT_SHIFT;
  const unsigned older = recent ^ 1;
  const auto tag_at = [tags](unsigned slot) { return (tags >> (TAG_BITS * slot)) & TAG_MASK; };
  const std::size_t first = bucket * CELLS_PER_BUCKET;
  if (tag_at(recent) == tag && equal(first + recent, node))
    return {true, cells_[first + recent].address, first + recent};
  if (tag_at(older) == tag && equal(first + older, node)) {
    tags = (tags & ~(Tags{1} << RECENT_SHIFT)) | Tags{older} << RECENT_SHIFT;
    return {true, cells_[first + older].address, first + older};
  }
  // A fresh tag word of 0 reads as slot 0 used last, so the first node goes to slot 1 and the next
  // miss to slot 0.
  store(first + older, node);
  const Tags kept = tag_at(recent) << (TAG_BITS * recent);
  tags = kept | tag << (TAG_BITS * older) | Tags{older} << RECENT_SHIFT;
  return {false, NONE_ADDRESS, first + older};
}

}  // namespace kesu::index::fst
