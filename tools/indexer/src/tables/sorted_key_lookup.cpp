#include "tables/sorted_key_lookup.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kesu::index {

KeyAnswer SortedKeyLookup::find(KeyBytes key) {
  const std::uint8_t* const data = fst_->bytes().data();
  const std::size_t size = fst_->bytes().size();
  const std::uint64_t version = fst_->version();
  KeyAnswer answer;
  if (path_.empty()) path_.push_back({fst_->root_address(), 0});
  // The path grows only to the longest key so far; either may be the
  // longer where growing the other ran out of memory.
  if (path_.size() < key.size + 1) path_.resize(key.size + 1);
  if (key_.size() < key.size) key_.resize(key.size);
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
        i += static_cast<std::size_t>(std::countr_zero(a ^ b)) / 8;
        break;
      }
    }
  }
  while (i < known && key.data[i] == key_[i]) ++i;
  std::uint64_t address = path_[i].address;
  std::uint64_t output = path_[i].output;
  known_ = i;
  for (; i < key.size; ++i) {
    const std::uint8_t byte = key.data[i];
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
    // A target before the file: the node that holds the transition is
    // named, as Fst::get names it.
    if (target == fst::INVALID_TARGET) {
      answer.match = KeyMatch::kCorrupt;
      answer.value = address;
      return answer;
    }
    output += added;
    address = target;
    key_[i] = byte;
    path_[i + 1] = {address, output};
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
  answer.value = output + final_output;
  return answer;
}

KeyAnswer RowKeyCheck::first(KeyBytes key, bool walk) {
  held_ = true;
  const KeyAnswer answer = lookup_.find(key);
  std::uint64_t value = 0;
  // The walk starts only where it meets what the lookup found.
  if (!walk || !walk_.start(key.data, key.size, value) || answer.match != KeyMatch::kYes ||
      value != answer.value)
    walk_.stop();
  return answer;
}

KeyAnswer RowKeyCheck::next(KeyBytes key, std::uint64_t expected) {
  if (walk_.on()) {
    std::uint64_t value = 0;
    if (walk_.next(key.data, key.size, value) && value == expected) return {value, KeyMatch::kYes};
    // The lookups decide from here on, once the walk so far holds.
    held_ = walk_.settle();
    walk_.stop();
  }
  return lookup_.find(key);
}

std::size_t RowKeyCheck::next_run(const KeyBytes* keys, std::size_t count,
                                  std::uint64_t first_expected, KeyAnswer& failed) {
  std::size_t met = 0;
  if (walk_.on()) {
    met = walk_.next_run(keys, count, first_expected);
    if (met == count) return count;
    held_ = walk_.settle();
    walk_.stop();
  }
  for (; met < count; ++met) {
    const KeyAnswer answer = lookup_.find(keys[met]);
    if (answer.match != KeyMatch::kYes || answer.value != first_expected + met) {
      failed = answer;
      return met;
    }
  }
  return count;
}

bool RowKeyCheck::held() {
  if (walk_.on()) {
    held_ = walk_.settle();
    walk_.stop();
  }
  return held_;
}

}  // namespace kesu::index
