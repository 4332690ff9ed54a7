// Lookups of many keys in the key map, as an index open checks every postings
// row against it. Keys that come in ascending order share their prefixes, so
// each lookup starts where the path of the key before parts from it, and
// takes each further byte in one step over the node's bytes. Every answer is
// exactly that of Fst::get for the same key, corrupt-node addresses included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fst/fst.hpp"
#include "fst/key_walk.hpp"

namespace kesu::index {

// One key to look up: its bytes, which outlive the lookup.
using KeyBytes = fst::KeyBytes;

// What a lookup found: the key with its value, no such key, or a node that
// cannot be decoded.
enum class KeyMatch : std::uint8_t { kYes, kNo, kCorrupt };

// The answer for one key, as Fst::get gives it.
struct KeyAnswer {
  std::uint64_t value = 0;  // kYes: the key's value; kCorrupt: the node's address
  KeyMatch match = KeyMatch::kNo;
};

// Lookups in `fst`, which must outlive it, keeping the path of the key
// before. Copyable, so that each thread can have its own.
class SortedKeyLookup {
 public:
  explicit SortedKeyLookup(const fst::Fst& fst) : fst_(&fst) {}

  KeyAnswer find(KeyBytes key);

 private:
  const fst::Fst* fst_;
  // For i up to known_: the node that the first i bytes of key_ lead to,
  // and the outputs on the way there.
  struct Step {
    std::uint64_t address = 0;
    std::uint64_t output = 0;
  };
  std::vector<Step> path_;
  std::vector<std::uint8_t> key_;
  std::size_t known_ = 0;
};

// The answers of SortedKeyLookup::find for the keys of a run of rows, taken
// in row order, where each row after the first should hold the map's next
// key with the value `expected`: while they do, one walk over the map in
// byte order gives them (fst::KeyWalk), and from the first row where it
// cannot, lookups. The walk's answers are a lookup's only where held() says
// so once the run is over; else the run is to be taken again with lookups
// alone. Copyable, so that each thread can have its own.
class RowKeyCheck {
 public:
  explicit RowKeyCheck(const fst::Fst& fst) : lookup_(fst), walk_(fst) {}

  // The first row of a run, with the walk or (`walk` false) lookups alone.
  // The bytes of the row's key must stay in place while the run goes on.
  KeyAnswer first(KeyBytes key, bool walk = true);
  // The next row of the run.
  KeyAnswer next(KeyBytes key, std::uint64_t expected);
  // next() for the rows of keys[0, count) in turn, the first expected to
  // map to `first_expected`, the rest each to one more: how many had their
  // value, and where one had not, next()'s answer for it in `failed`.
  std::size_t next_run(const KeyBytes* keys, std::size_t count, std::uint64_t first_expected,
                       KeyAnswer& failed);
  // Once the run is over: whether the walk's answers were a lookup's.
  bool held();
  // Whether the walk still answers (for tests).
  bool walking() const { return walk_.on(); }

 private:
  SortedKeyLookup lookup_;
  fst::KeyWalk walk_;
  bool held_ = true;
};

}  // namespace kesu::index
