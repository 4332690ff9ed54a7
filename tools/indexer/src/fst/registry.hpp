// The builder's node registry: a fixed cache of written nodes, so that equal
// suffix nodes are written once while they stay cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fst/node.hpp"

namespace kesu::index::fst {

class Registry {
 public:
  static constexpr std::size_t BUCKETS = 10'000;
  static constexpr std::size_t CELLS_PER_BUCKET = 2;

  Registry();

  struct Lookup {
    bool found = false;
    std::uint64_t address = NONE_ADDRESS;  // when found
    std::size_t cell = 0;                  // when not found: where to record the address
  };

  // Finds an equal node in its bucket (moving it to the front) or claims the
  // front cell for it, dropping the bucket's older node.
  Lookup find(const BuilderNode& node);

  // Records the address of the node that `find` claimed `cell` for.
  void record(std::size_t cell, std::uint64_t address) {
    buckets_[cell / CELLS_PER_BUCKET].cells[0].address = address;
  }

  // 64-bit FNV-1a over the final flag, final output and every transition.
  static std::uint64_t hash(const BuilderNode& node);

 private:
  // A cached node with its hash and address. Most nodes have one transition,
  // kept in the cell, so that a lookup reads one small record; the others
  // keep their transitions in a list the cell names, so that reordering the
  // cells moves no list.
  struct Cell {
    std::uint64_t hash = 0;
    std::uint64_t address = NONE_ADDRESS;  // NONE: empty
    std::uint64_t final_output = 0;
    std::uint64_t one_output = 0;  // the one transition, when count is 1
    std::uint64_t one_target = 0;
    std::uint32_t others = 0;  // the list of transitions, when count is not 1
    std::uint16_t count = 0;
    std::uint8_t one_input = 0;
    bool is_final = false;
  };
  // The cells of a bucket, the most recently used first.
  struct alignas(32) Bucket {
    Cell cells[CELLS_PER_BUCKET];
  };

  bool equal(const Cell& cell, const BuilderNode& node) const;
  void store(Cell& cell, const BuilderNode& node);

  std::vector<Bucket> buckets_;
  std::vector<std::vector<BuilderTransition>> others_;
};

}  // namespace kesu::index::fst
