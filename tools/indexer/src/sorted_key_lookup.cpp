/*
 * Looks up a key in an automaton by following one transition per byte and summing the outputs on
 * the way. The path of the last key stays in key_, addresses_ and outputs_, so the next call
 * resumes where the two keys part. Keys may come in any order, but sorted ones share the longest
 * prefixes. Each call rewrites that path, so calls on one object must not overlap.
 */
#include "sorted_key_lookup.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kesu::index {

// After "river road", the key "river rose" resumes at addresses_[8] and follows two bytes.
KeyAnswer SortedKeyLookup::find(KeyBytes key) {
  const std::uint8_t* const data = fst_->bytes().data();
  const std::size_t size = fst_->bytes().size();
  const std::uint64_t version = fst_->version();
  KeyAnswer answer;
  if (addresses_.empty()) {
    addresses_.push_back(fst_->root_address());
    outputs_.push_back(0);
  }
  // The paths grow only to the longest key so far.
  if (addresses_.size() < key.size + 1) {
    addresses_.resize(key.size + 1);
    outputs_.resize(key.size + 1);
    key_.resize(key.size);
  }
  const std::size_t known = std::min(key.size, known_);
  std::size_t i = 0;
  // The bytes shared with the key before, eight at a time.
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= known; i += 8) {
      std::uint64_t a = 0;
      std::uint64_t b = 0;
      std::memcpy(&a, key.data + i, 8);
      std::memcpy(&b, key_.data() + i, 8);
      if (a != b) {
        // In little-endian order the lowest differing bit lies in the first differing byte: bit 26
        // gives 26 / 8 = 3.
        i += static_cast<std::size_t>(std::countr_zero(a ^ b)) / 8;
        break;
      }
    }
  }
  while (i < known && key.data[i] == key_[i]) ++i;
  std::uint64_t address = addresses_[i];
  std::uint64_t output = outputs_[i];
  // Cut back before the walk, so that a miss leaves only the steps that succeeded to be reused.
  known_ = i;
  for (; i < key.size; ++i) {
    const std::uint8_t byte = key.data[i];
    // Most nodes below a shared prefix are next-state nodes, one or two
    // bytes each, one below the other: read in place.
    std::uint8_t state = 0;
    if (address != fst::EMPTY_ADDRESS && address < size &&
        (state = data[address]) >= fst::node_format::STATE_NEXT) {
      const std::uint8_t index = state & fst::node_format::LOW_BITS;
      std::uint64_t top = address;
      const std::uint8_t input =
          index != 0 ? fst::node_format::COMMON.input_of[index] : data[--top];
      if (input != byte) return answer;
      // The target lies directly beneath this node: from 100 it is 99, or 98 when the input takes
      // a byte of its own. No output is added.
      address = top == 0 ? fst::INVALID_TARGET : top - 1;
    } else {
      std::uint64_t added = 0;
      std::uint64_t target = 0;
      const fst::Node::Step step =
          fst::Node::follow(data, size, version, address, byte, added, target);
      if (step == fst::Node::Step::kCorrupt) {
        answer.match = KeyMatch::kCorrupt;
        answer.value = address;
        return answer;
      }
      if (step == fst::Node::Step::kNone) return answer;
      output += added;
      address = target;
    }
    key_[i] = byte;
    addresses_[i + 1] = address;
    outputs_[i + 1] = output;
    known_ = i + 1;
  }
  bool is_final = false;
  std::uint64_t final_output = 0;
  if (!fst::Node::finality(data, size, version, address, is_final, final_output)) {
    answer.match = KeyMatch::kCorrupt;
    answer.value = address;
    return answer;
  }
  if (!is_final) return answer;
  answer.match = KeyMatch::kYes;
  // final_output counts only for a key ending here, so it stays out of outputs_, which longer keys
  // build on.
  answer.value = output + final_output;
  return answer;
}

}  // namespace kesu::index
