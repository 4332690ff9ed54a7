// One walk over the key map's keys in byte order, for a caller that holds
// the keys it expects in that order (an index open's postings rows): each
// step checks that the map's next key is the one expected and gives its
// value, in one pass over the map instead of a lookup a key. A step is taken
// only where a lookup of the same key follows the same transitions
// (Fst::get), so a key the walk meets has the value a lookup gives it; any
// step it cannot take that way (another key next, a node it cannot decode)
// ends the walk, and the caller asks lookups from there on.
//
// A lookup of an input in a node without an index takes the last transition
// on it, so the walk's transitions are a lookup's as long as each node's
// inputs ascend. That is tested as the walk goes from one transition of a
// node to the next, and for the rest of the nodes on its path by settle();
// until settle() holds, the walk's answers stand only if it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fst/fst.hpp"
#include "fst/node.hpp"

namespace kesu::index::fst {

// One key the walk is to meet: its bytes, which outlive the step.
struct KeyBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

class KeyWalk {
 public:
  // A walk over `fst`, which must outlive it. Copyable, so that each thread
  // can have its own.
  explicit KeyWalk(const Fst& fst);

  // Starts the walk at `key`, following the transitions a lookup follows:
  // true with the key's value when the map holds it, else false (the walk
  // stays ended). The bytes of the last key the walk met must stay in place
  // until the next call.
  bool start(const std::uint8_t* key, std::size_t size, std::uint64_t& value);
  // Moves on to the map's key after the last one: true with its value when
  // it is `key`, else false, which ends the walk until the next start().
  bool next(const std::uint8_t* key, std::size_t size, std::uint64_t& value);
  // next() for keys[0, count) in turn, as long as each is met with the
  // value `first_value` plus its position: how many were. The walk goes on
  // after the last of them met, and at one met with another value.
  std::size_t next_run(const KeyBytes* keys, std::size_t count, std::uint64_t first_value);
  // Whether the walk goes on.
  bool on() const { return on_; }
  // Ends the walk until the next start().
  void stop() { on_ = false; }
  // Whether every node on the path of the last key met takes each of its
  // remaining inputs on a transition of its own, as far as the walk has not
  // tested that yet: then every answer since start() is a lookup's.
  bool settle() const;

 private:
  // A node on the path to the last key with a transition after the one
  // that key took: where further keys part from it.
  // Where its next transition's fields lie, so that a key takes it up in
  // a few reads; they fit in 32 bits, as the walk reads only maps below
  // 4 GiB.
  struct Branch {
    std::uint64_t output = 0;      // of the transitions above it
    std::uint64_t delta_mask = 0;  // the widths' masks
    std::uint64_t output_mask = 0;
    std::uint32_t next_input = 0;  // the next transition's input
    std::uint32_t next_delta = 0;  // its delta's lowest byte
    std::uint32_t next_output = 0;
    std::uint32_t start = 0;
    std::uint32_t index = 0;     // with an index: where its byte 0 lies
    std::uint32_t depth = 0;     // the bytes of the key above it
    std::uint16_t left = 0;      // transitions from the next one on
    std::uint16_t position = 0;  // of the next transition
    std::uint8_t delta_width = 0;
    std::uint8_t output_width = 0;
    bool has_index = false;
  };
  // What a descent takes on a node of a kind it leaves out of line: the
  // target (past the file where it cannot take the node) and the outputs
  // above it.
  struct Taken {
    std::uint64_t address = 0;
    std::uint64_t output = 0;
  };

  // Follows key[0, size) from the node at `address` as a lookup does,
  // keeping its branches and where it ends.
  bool seek(std::uint64_t address, const std::uint8_t* key, std::size_t size);
  // next() but for its test of on().
  bool step(const std::uint8_t* key, std::size_t size);
  // Follows key[key, key_end) from the node at `address` (the outputs
  // above it summed in `output`) along each node's first transition to a
  // final node, passing none.
  bool descend(std::uint64_t address, std::uint64_t output, const std::uint8_t* key,
               const std::uint8_t* key_end);
  // A descent at the key's end, `depth` bytes into it, on the node at
  // `address`: whether it is final, and then its value.
  bool end_at(std::uint64_t address, std::uint64_t output, std::size_t depth);
  // end_at() on a node of any other number of transitions.
  bool end_at_other(std::uint64_t address, std::uint64_t output, std::size_t depth);
  // The last key ends at the final node of fields `f`, `depth` bytes into
  // it, with the outputs `output` above it: its value, and where the next
  // key goes on.
  void end_on(const node_detail::AnyFields& f, std::uint64_t output, std::size_t depth);
  // A descent, `depth` bytes into the key, on a node of any kind but the
  // common ones: its first transition on the key's byte taken.
  Taken take_other(std::uint64_t address, std::uint64_t output, std::size_t depth);
  // Keeps a node of `count` transitions at `depth` as a branch, its
  // transition `position` taken: where its fields lie, as AnyFields names
  // them. There is room for it.
  void keep_branch(std::uint64_t output, std::uint64_t inputs_top, std::uint64_t deltas_top,
                   std::uint64_t outputs_top, std::uint64_t start, std::uint64_t index,
                   std::size_t depth, std::uint32_t position, std::uint32_t count,
                   unsigned delta_width, unsigned output_width, bool has_index);
  // Room for `size` branches; false when there is no memory for it.
  bool grow_branches(std::size_t size);
  bool end() {
    on_ = false;
    return false;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t word_last_;  // nodes from here on are left to lookups
  std::uint64_t version_;
  std::uint64_t root_;
  // The first branch_count_ hold the branches, the shallowest first.
  std::vector<Branch> branches_;
  std::size_t branch_count_ = 0;
  std::size_t branch_room_ = 0;         // branches_.size()
  const std::uint8_t* last_ = nullptr;  // the last key, the caller's
  std::size_t last_size_ = 0;
  // The last key's value, and whether its node has transitions; then the
  // next key takes the first: its input (above every byte where a lookup
  // would not take it), the outputs to its target and the target.
  std::uint64_t value_ = 0;
  bool extends_ = false;
  std::uint16_t next_input_ = 0;
  std::uint64_t next_output_ = 0;
  std::uint64_t next_target_ = 0;
  const std::uint8_t* key_begin_ = nullptr;  // of the key being walked
  bool on_ = false;
};

}  // namespace kesu::index::fst
