#include "fst/key_walk.hpp"

#include <bit>
#include <cstring>
#include <new>

namespace kesu::index::fst {

namespace {

using node_detail::AnyFields;
using node_detail::read_packed_in;
using node_format::COMMON;
using node_format::LOW_BITS;
using node_format::STATE_NEXT;
using node_format::STATE_ONE;

// A transition's target as the reader finds it (node_detail::target_from),
// without a branch on the delta, which takes all sizes.
std::uint64_t target_of(std::uint64_t start, std::uint64_t delta) {
  static_assert(INVALID_TARGET == ~std::uint64_t{0} && EMPTY_ADDRESS == 0);
  const std::uint64_t past = std::uint64_t{0} - static_cast<std::uint64_t>(delta > start);
  const std::uint64_t kept = std::uint64_t{0} - static_cast<std::uint64_t>(delta != 0);
  return ((start - delta) | past) & kept;
}

// The length of the common beginning of a[0, a_size) and b[0, b_size),
// eight bytes at a time, the last eight of the shorter once more where the
// rest is shorter than that.
std::size_t common_prefix(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b,
                          std::size_t b_size) {
  const std::size_t shorter = a_size < b_size ? a_size : b_size;
  if constexpr (std::endian::native == std::endian::little) {
    if (shorter >= 8) {
      std::size_t at = 0;
      for (;;) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + at, 8);
        std::memcpy(&y, b + at, 8);
        if (x != y) return at + static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
        if (at + 8 == shorter) return shorter;
        at = at + 16 <= shorter ? at + 8 : shorter - 8;
      }
    }
  }
  std::size_t i = 0;
  while (i < shorter && a[i] == b[i]) ++i;
  return i;
}

// A packed number of `width` bytes (0 to 8) at `p`, in one load where eight
// bytes from `p` lie inside the file.
inline std::uint64_t packed_at(const std::uint8_t* p, unsigned width,
                               const std::uint8_t* file_end) {
  static constexpr std::uint64_t MASKS[9] = {0,
                                             0xFF,
                                             0xFFFF,
                                             0xFFFFFF,
                                             0xFFFFFFFF,
                                             0xFFFFFFFFFF,
                                             0xFFFFFFFFFFFF,
                                             0xFFFFFFFFFFFFFF,
                                             ~std::uint64_t{0}};
  if constexpr (std::endian::native == std::endian::little) {
    if (file_end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      return word & MASKS[width];
    }
  }
  return read_packed(p, width);
}

}  // namespace

KeyWalk::KeyWalk(const Fst& fst)
    : data_(fst.bytes().data()),
      size_(fst.bytes().size()),
      version_(fst.version()),
      root_(fst.root_address()) {}

template <KeyWalk::Way kWay>
[[gnu::always_inline]] inline bool KeyWalk::descend(std::uint64_t address, std::uint64_t output,
                                                    std::size_t depth, const std::uint8_t* key,
                                                    std::size_t size, std::uint64_t& value) {
  // The members in locals: the branches' stores could alias them.
  const std::uint8_t* const data = data_;
  const std::uint64_t last_address = size_ - 1;
  const std::uint64_t version = version_;
  const std::uint8_t* const file_end = data + size_;
  bool may_be_final = kWay != Way::kFirst;
  for (;; ++depth) {
    // One test for both the empty final state and an address past the file.
    if (address - 1 >= last_address) {
      if (address != EMPTY_ADDRESS || depth != size) return false;
      end_address_ = address;
      end_output_ = output;
      end_count_ = 0;
      value = output;
      return true;
    }
    const std::uint8_t state = data[address];
    if (state >= STATE_ONE) {
      // A node of one transition, not final: its input is common (in the
      // state byte) or the byte below the state byte.
      if (depth == size) return false;
      const unsigned index = state & LOW_BITS;
      const unsigned stored = index == 0 ? 1 : 0;  // COMMON.input_of[0] is 0
      const auto input =
          static_cast<std::uint8_t>(COMMON.input_of[index] | (data[address - 1] & (0u - stored)));
      if (input != key[depth]) return false;
      const std::uint64_t top = address - stored;  // the input's lowest byte
      if (state >= STATE_NEXT) {
        // The common case: to the node just below, output 0 (none where
        // that lies before the file, which the next turn refuses).
        address = top - 1;
      } else {
        if (top == 0) return false;
        const std::uint8_t sizes = data[top - 1];
        const unsigned delta_width = sizes >> 4;
        const unsigned output_width = sizes & 0x0F;
        if (delta_width - 1 > 7 || output_width > 8 || delta_width + output_width > top - 1)
          return false;
        const std::uint64_t deltas = top - 1 - delta_width;
        const std::uint64_t start = deltas - output_width;
        output += packed_at(data + start, output_width, file_end);
        address = target_of(start, packed_at(data + deltas, delta_width, file_end));
      }
    } else {
      AnyFields f;
      if (!node_detail::any_fields(data, version, address, state, f)) return false;
      if (depth == size) {
        if (!f.is_final) return false;
        end_address_ = address;
        end_output_ = output;
        end_count_ = f.count;
        value = output + packed_at(data + f.start, f.output_width, file_end);
        return true;
      }
      // A final node on the way is a key between the last one and this.
      if ((f.is_final && !may_be_final) || f.count == 0) return false;
      const std::uint8_t input = key[depth];
      std::uint32_t position = 0;
      if constexpr (kWay == Way::kSeek) {
        // The lookup's transition: the one the index names, or the last on
        // the input.
        position = f.has_index ? data[f.index + input] : f.count;
        if (!f.has_index) {
          const std::uint8_t* const lowest = data + (f.inputs_top + 1 - f.count);
          for (std::uint32_t j = 0; j < f.count; ++j) {
            if (lowest[j] == input) {
              position = f.count - 1 - j;
              break;
            }
          }
        }
        if (position >= f.count) return false;
      } else {
        if (data[f.inputs_top] != input || (f.has_index && data[f.index + input] != 0))
          return false;
      }
      if (f.count > 1) {
        Branch& branch = branches_.emplace_back();
        branch.output = output;
        branch.inputs_top = f.inputs_top;
        branch.deltas_top = f.deltas_top;
        branch.outputs_top = f.outputs_top;
        branch.start = f.start;
        branch.index = f.index;
        branch.depth = static_cast<std::uint32_t>(depth);
        branch.position = position;
        branch.count = f.count;
        branch.delta_width = static_cast<std::uint8_t>(f.delta_width);
        branch.output_width = static_cast<std::uint8_t>(f.output_width);
        branch.has_index = f.has_index;
      }
      output +=
          packed_at(data + (f.outputs_top - position * f.output_width), f.output_width, file_end);
      address = target_of(f.start, packed_at(data + (f.deltas_top - position * f.delta_width),
                                             f.delta_width, file_end));
    }
    if constexpr (kWay != Way::kSeek) may_be_final = false;
  }
}

bool KeyWalk::start(const std::uint8_t* key, std::size_t size, std::uint64_t& value) {
  on_ = false;
  branches_.clear();
  try {
    if (!descend<Way::kSeek>(root_, 0, 0, key, size, value)) return end();
  } catch (const std::bad_alloc&) {
    return end();
  }
  last_ = key;
  last_size_ = size;
  on_ = true;
  return true;
}

bool KeyWalk::next(const std::uint8_t* key, std::size_t size, std::uint64_t& value) {
  if (!on_) return false;
  const std::size_t last = last_size_;
  const std::size_t shared = common_prefix(last_, last, key, size);
  if (shared == size) return end();  // not after the last key
  std::size_t kept = branches_.size();
  bool found = false;
  try {
    if (shared == last) {
      // A longer key: the first below the last key's node.
      found = end_count_ != 0 &&
              descend<Way::kAfterLast>(end_address_, end_output_, last, key, size, value);
    } else if (end_count_ == 0) {
      // The next key parts from the last one at the deepest branch that has
      // a transition after the one taken; that must be where this one does.
      while (!branches_.empty() && branches_.back().depth > shared) {
        const Branch& below = branches_.back();
        if (below.position + 1 != below.count) return end();
        branches_.pop_back();
      }
      if (branches_.empty() || branches_.back().depth != shared) return end();
      Branch& branch = branches_.back();
      const std::uint32_t position = branch.position + 1;
      const std::uint8_t input = key[shared];
      const std::uint8_t* const data = data_;
      // The inputs must ascend, so that a lookup takes each on its own
      // transition; with an index, the index must name it.
      if (position >= branch.count || data[branch.inputs_top - position] != input ||
          (branch.has_index ? data[branch.index + input] != position
                            : input <= data[branch.inputs_top - branch.position]))
        return end();
      branch.position = position;
      const std::uint8_t* const file_end = data + size_;
      const std::uint64_t output =
          branch.output + packed_at(data + (branch.outputs_top - position * branch.output_width),
                                    branch.output_width, file_end);
      const std::uint64_t target = target_of(
          branch.start, packed_at(data + (branch.deltas_top - position * branch.delta_width),
                                  branch.delta_width, file_end));
      kept = branches_.size();
      found = descend<Way::kFirst>(target, output, shared + 1, key, size, value);
    }
  } catch (const std::bad_alloc&) {
    found = false;
  }
  if (!found) {
    // No answer took the branches of the failed descent.
    if (branches_.size() > kept) branches_.resize(kept);
    return end();
  }
  last_ = key;
  last_size_ = size;
  return true;
}

bool KeyWalk::settle() const {
  for (const Branch& branch : branches_) {
    if (branch.has_index) continue;  // each transition taken was the index's
    for (std::uint32_t i = branch.position + 1; i < branch.count; ++i)
      if (data_[branch.inputs_top - i] <= data_[branch.inputs_top - (i - 1)]) return false;
  }
  return true;
}

}  // namespace kesu::index::fst
