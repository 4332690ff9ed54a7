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

  // Finds an equal node in its bucket (making it the bucket's most recently
  // used) or claims a cell for it in place of the bucket's least recently
  // used node.
  Lookup find(const BuilderNode& node);

  // Records the address of the node that `find` claimed `cell` for.
  void record(std::size_t cell, std::uint64_t address) { cells_[cell].address = address; }

  // 64-bit FNV-1a over the final flag, final output and every transition.
  static std::uint64_t hash(const BuilderNode& node);

 private:
  // A cached node and its address. Most nodes have one transition, kept in
  // the cell; the others keep their transitions in the list of the cell's
  // place.
  struct Cell {
    std::uint64_t address = NONE_ADDRESS;  // NONE: empty
    std::uint64_t final_output = 0;
    std::uint64_t one_output = 0;  // the one transition, when count is 1
    std::uint64_t one_target = 0;
    std::uint16_t count = 0;
    std::uint8_t one_input = 0;
    bool is_final = false;
  };
  // A bucket's view of its two cells, small enough that the table of all
  // buckets stays in the cache: a 15-bit tag of each cell's hash (0: never
  // used) and, in the top bit, which cell was used last. A lookup reads a
  // cell only when its tag matches, and a node that is not there is written
  // without reading any.
  using Tags = std::uint32_t;
  static constexpr unsigned TAG_BITS = 15;
  static constexpr Tags TAG_MASK = (Tags{1} << TAG_BITS) - 1;
  static constexpr unsigned RECENT_SHIFT = 31;

  static Tags tag_of(std::uint64_t hash) { return static_cast<Tags>(hash >> (64 - TAG_BITS)) | 1; }
  bool equal(std::size_t cell, const BuilderNode& node) const;
  void store(std::size_t cell, const BuilderNode& node);

  std::vector<Tags> tags_;
  std::vector<Cell> cells_;                             // bucket b's cells at 2b and 2b + 1
  std::vector<std::vector<BuilderTransition>> others_;  // by cell
};

}  // namespace kesu::index::fst
