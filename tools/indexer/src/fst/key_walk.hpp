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
  // Whether the walk goes on.
  bool on() const { return on_; }
  // Ends the walk until the next start().
  void stop() { on_ = false; }
  // Whether every node on the path of the last key met takes each of its
  // remaining inputs on a transition of its own, as far as the walk has not
  // tested that yet: then every answer since start() is a lookup's.
  bool settle() const;

 private:
  // A node of two or more transitions on the path to the last key: where
  // further keys part from it.
  struct Branch {
    std::uint64_t output = 0;  // of the transitions above it
    std::uint64_t inputs_top = 0;
    std::uint64_t deltas_top = 0;
    std::uint64_t outputs_top = 0;
    std::uint64_t start = 0;
    std::uint64_t index = 0;     // with an index: where its byte 0 lies
    std::uint32_t depth = 0;     // the bytes of the key above it
    std::uint32_t position = 0;  // of the transition the last key took
    std::uint32_t count = 0;
    std::uint8_t delta_width = 0;
    std::uint8_t output_width = 0;
    bool has_index = false;
  };

  // How descend() takes the nodes on its way: the transition a lookup
  // takes, anywhere (kSeek); or each node's first, the key passing no final
  // node but (kAfterLast) the last key's own.
  enum class Way : std::uint8_t { kSeek, kFirst, kAfterLast };
  // Follows key[depth, size) from the node at `address` (the outputs above
  // it summed in `output`) to a final node, keeping its branches and where
  // it ends.
  template <Way kWay>
  bool descend(std::uint64_t address, std::uint64_t output, std::size_t depth,
               const std::uint8_t* key, std::size_t size, std::uint64_t& value);
  bool end() {
    on_ = false;
    return false;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t version_;
  std::uint64_t root_;
  std::vector<Branch> branches_;
  const std::uint8_t* last_ = nullptr;  // the last key, the caller's
  std::size_t last_size_ = 0;
  // The node the last key ends at: its address, the outputs above it and
  // its number of transitions.
  std::uint64_t end_address_ = 0;
  std::uint64_t end_output_ = 0;
  std::uint32_t end_count_ = 0;
  bool on_ = false;
};

}  // namespace kesu::index::fst
