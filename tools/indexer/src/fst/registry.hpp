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
    buckets_[cell / CELLS_PER_BUCKET].address[0] = address;
  }

  // 64-bit FNV-1a over the final flag, final output and every transition.
  static std::uint64_t hash(const BuilderNode& node);

 private:
  // A bucket's cells, the most recently used first. Hashes and addresses sit
  // together so that most lookups read one small record; each cell names the
  // stored node it holds, so that reordering the cells moves no node.
  struct Bucket {
    std::uint64_t hash[CELLS_PER_BUCKET] = {};
    std::uint64_t address[CELLS_PER_BUCKET] = {NONE_ADDRESS, NONE_ADDRESS};  // NONE: empty
    std::uint32_t node[CELLS_PER_BUCKET] = {};
  };
  // A cached node; the one transition of most nodes is kept in place.
  struct StoredNode {
    std::uint64_t final_output = 0;
    std::uint32_t count = 0;
    bool is_final = false;
    BuilderTransition one;                  // when count is 1
    std::vector<BuilderTransition> others;  // when count is not 1
  };

  static bool equal(const StoredNode& stored, const BuilderNode& node);
  static void store(StoredNode& stored, const BuilderNode& node);

  std::vector<Bucket> buckets_;
  std::vector<StoredNode> nodes_;
};

}  // namespace kesu::index::fst
