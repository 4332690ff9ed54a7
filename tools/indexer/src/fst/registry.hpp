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
  void record(std::size_t cell, std::uint64_t address) { cells_[cell].address = address; }

  // 64-bit FNV-1a over the final flag, final output and every transition.
  static std::uint64_t hash(const BuilderNode& node);

 private:
  struct Cell {
    std::uint64_t address = NONE_ADDRESS;  // NONE_ADDRESS: empty
    std::uint64_t hash = 0;  // of `node`; compared first, to skip most node comparisons
    BuilderNode node;
  };
  std::vector<Cell> cells_;
};

}  // namespace kesu::index::fst
