#include "fst/key_walk.hpp"

#include <bit>
#include <cstring>
#include <new>

namespace kesu::index::fst {

namespace {

using node_detail::AnyFields;
using node_format::COMMON;
using node_format::INDEX_THRESHOLD;
using node_format::LOW_BITS;
using node_format::STATE_FINAL;
using node_format::STATE_NEXT;
using node_format::STATE_ONE;

// A transition's target as the reader finds it (node_detail::target_from),
// without a branch on the delta, which takes all sizes.
inline std::uint64_t target_of(std::uint64_t start, std::uint64_t delta) {
  static_assert(INVALID_TARGET == ~std::uint64_t{0} && EMPTY_ADDRESS == 0);
  const std::uint64_t past = std::uint64_t{0} - static_cast<std::uint64_t>(delta > start);
  const std::uint64_t kept = std::uint64_t{0} - static_cast<std::uint64_t>(delta != 0);
  return ((start - delta) | past) & kept;
}

// The same for a delta of at most four bytes in a file below 4 GiB: one
// that points before the file gives an address past it, which the walk
// refuses as it refuses INVALID_TARGET.
inline std::uint64_t short_target_of(std::uint64_t start, std::uint64_t delta) {
  return delta == 0 ? EMPTY_ADDRESS : start - delta;
}

constexpr std::uint64_t PACKED_MASKS[9] = {0,
                                           0xFF,
                                           0xFFFF,
                                           0xFFFFFF,
                                           0xFFFFFFFF,
                                           0xFFFFFFFFFF,
                                           0xFFFFFFFFFFFF,
                                           0xFFFFFFFFFFFFFF,
                                           ~std::uint64_t{0}};

// The eight bytes at `p` as a little-endian number.
inline std::uint64_t word_at(const std::uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, 8);
    return word;
  }
  return read_packed(p, 8);
}

// Whether a[0, n) and b[0, n) are equal: eight bytes at a time, the last
// eight once more where the rest is shorter than that, and shorter runs in
// two overlapping loads of four, two or one.
[[gnu::always_inline]] inline bool same_beginning(const std::uint8_t* a, const std::uint8_t* b,
                                                  std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    const auto differ = [&](std::size_t at, std::size_t width) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a + at, width);
      std::memcpy(&y, b + at, width);
      return x != y;
    };
    if (n >= 8) {
      if (n <= 16)
        return ((word_at(a) ^ word_at(b)) | (word_at(a + n - 8) ^ word_at(b + n - 8))) == 0;
      for (std::size_t at = 0; at + 8 < n; at += 8)
        if (differ(at, 8)) return false;
      return !differ(n - 8, 8);
    }
    if (n >= 4) return !differ(0, 4) && !differ(n - 4, 4);
    if (n >= 2) return !differ(0, 2) && !differ(n - 2, 2);
    return n == 0 || a[0] == b[0];
  }
  return std::memcmp(a, b, n) == 0;
}

// A packed number of `width` bytes (0 to 8) at `p`, where eight bytes from
// `p` lie inside the file.
inline std::uint64_t packed_in(const std::uint8_t* p, unsigned width) {
  return word_at(p) & PACKED_MASKS[width];
}

// The same anywhere in the file: byte by byte within its last eight.
inline std::uint64_t packed_at(const std::uint8_t* p, unsigned width,
                               const std::uint8_t* file_end) {
  if (file_end - p >= 8) return packed_in(p, width);
  return read_packed(p, width);
}

// The walk's tables, by input byte, state byte or pack-size byte.
struct WalkTables {
  // The state byte of a next-state node on each input that the state byte
  // holds; above every byte for the others, which take a byte more. The
  // state byte of a node of one transition on such an input differs from
  // it in STATE_FINAL alone.
  std::uint16_t next_state_of[256] = {};
  // For a pack-size byte, in the widths the walk reads in one load (deltas
  // of up to four bytes: every map below 4 GiB; 0 where the walk leaves the
  // node to lookups): the width of a delta; that of a delta where there is
  // no output, as a node of one transition mostly has; and of an output.
  std::uint8_t delta_width[256] = {};
  std::uint8_t bare_delta_width[256] = {};
  std::uint8_t output_width[256] = {};
  // The bytes of one transition of a node of any number (input, delta and
  // output); more than any file holds where the walk leaves the node to
  // lookups.
  std::uint64_t any_transition[256] = {};
  // The widths' masks.
  std::uint64_t delta_mask[256] = {};
  std::uint64_t output_mask[256] = {};
};

constexpr std::uint64_t REFUSED_FIELDS = std::uint64_t{1} << 40;

constexpr WalkTables make_walk_tables() {
  WalkTables t{};
  for (unsigned b = 0; b < 256; ++b) {
    const std::uint8_t index = COMMON.index_of[b];
    t.next_state_of[b] = index == 0 ? 0x100 : static_cast<std::uint16_t>(STATE_NEXT | index);
    const unsigned delta_width = b >> 4;
    const unsigned output_width = b & 0x0F;
    const bool walked = delta_width >= 1 && delta_width <= 4 && output_width <= 8;
    t.delta_width[b] = static_cast<std::uint8_t>(walked ? delta_width : 0);
    t.bare_delta_width[b] =
        static_cast<std::uint8_t>(walked && output_width == 0 ? delta_width : 0);
    t.output_width[b] = static_cast<std::uint8_t>(walked ? output_width : 0);
    t.any_transition[b] = walked ? 1 + delta_width + output_width : REFUSED_FIELDS;
    t.delta_mask[b] = PACKED_MASKS[walked ? delta_width : 0];
    t.output_mask[b] = PACKED_MASKS[walked ? output_width : 0];
  }
  return t;
}

constexpr WalkTables TABLES = make_walk_tables();

// The bytes of the header, where no node lies: the walk reads no node whose
// state byte lies in them but the empty final state.
constexpr std::uint64_t HEADER_BYTES = 16;
// Below this much from the file's end a node's fields are read byte by
// byte; an intact map ends in its root and a footer of 20 bytes.
constexpr std::uint64_t WORD_READ_MARGIN = 8;
// The walk reads a map below this size; any other it leaves to lookups.
constexpr std::uint64_t MAX_WALKED_BYTES = std::uint64_t{1} << 32;

// The empty final state, an address past the file or in its header, or a
// node whose fields may lie in the file's last bytes (which only a damaged
// map holds, and where the walk leaves the node to lookups): with
// `word_last` the file's size less WORD_READ_MARGIN.
inline bool off_the_nodes(std::uint64_t address, std::uint64_t word_last) {
  return address - HEADER_BYTES >= word_last - HEADER_BYTES;
}

}  // namespace

KeyWalk::KeyWalk(const Fst& fst)
    : data_(fst.bytes().data()),
      size_(fst.bytes().size()),
      word_last_(size_ - WORD_READ_MARGIN),
      version_(fst.version()),
      root_(fst.root_address()) {}

bool KeyWalk::grow_branches(std::size_t size) {
  try {
    branches_.resize(std::max(branches_.size() * 2, size + 16));
    branch_room_ = branches_.size();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

inline void KeyWalk::keep_branch(std::uint64_t output, std::uint64_t inputs_top,
                                 std::uint64_t deltas_top, std::uint64_t outputs_top,
                                 std::uint64_t start, std::uint64_t index, std::size_t depth,
                                 std::uint32_t position, std::uint32_t count, unsigned delta_width,
                                 unsigned output_width, bool has_index) {
  Branch& branch = branches_[branch_count_++];
  const std::uint32_t next = position + 1;
  branch.output = output;
  branch.next_input = static_cast<std::uint32_t>(inputs_top - next);
  branch.next_delta = static_cast<std::uint32_t>(deltas_top - next * delta_width);
  branch.next_output = static_cast<std::uint32_t>(outputs_top - next * output_width);
  branch.start = static_cast<std::uint32_t>(start);
  branch.index = static_cast<std::uint32_t>(index);
  branch.depth = static_cast<std::uint32_t>(depth);
  branch.left = static_cast<std::uint16_t>(count - next);
  branch.delta_width = static_cast<std::uint8_t>(delta_width);
  branch.output_width = static_cast<std::uint8_t>(output_width);
  branch.delta_mask = PACKED_MASKS[delta_width];
  branch.output_mask = PACKED_MASKS[output_width];
  branch.position = static_cast<std::uint16_t>(next);
  branch.has_index = has_index;
}

bool KeyWalk::seek(std::uint64_t address, const std::uint8_t* key, std::size_t size) {
  if (branch_room_ < size + 1 && !grow_branches(size + 1)) return false;
  const std::uint8_t* const data = data_;
  const std::uint8_t* const file_end = data + size_;
  std::uint64_t output = 0;
  for (std::size_t depth = 0;; ++depth) {
    // The empty final state, or a node off those the walk reads.
    if (off_the_nodes(address, word_last_)) {
      if (address != EMPTY_ADDRESS || depth != size) return false;
      value_ = output;
      extends_ = false;
      return true;
    }
    const std::uint8_t state = data[address];
    if (state >= STATE_ONE) {
      if (depth == size) return false;
      node_detail::OneFields f;
      if (!node_detail::one_fields(data, address, state, f) || f.input != key[depth]) return false;
      if (f.next) {
        address = f.start - 1;  // none where that lies before the file
      } else {
        output += packed_at(data + f.start, f.output_width, file_end);
        address = target_of(f.start, packed_at(data + f.deltas, f.delta_width, file_end));
      }
      continue;
    }
    AnyFields f;
    if (!node_detail::any_fields(data, version_, address, state, f)) return false;
    if (depth == size) {
      if (!f.is_final || f.delta_width > 4) return false;
      end_on(f, output, depth);
      return true;
    }
    // The lookup's transition: the one the index names, or the last on the
    // input.
    const std::uint8_t input = key[depth];
    std::uint32_t position = f.has_index ? data[f.index + input] : f.count;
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
    // A branch is taken up again with the reads of a descent.
    if (position + 1 < f.count) {
      if (f.delta_width > 4) return false;
      keep_branch(output, f.inputs_top, f.deltas_top, f.outputs_top, f.start, f.index, depth,
                  position, f.count, f.delta_width, f.output_width, f.has_index);
    }
    output +=
        packed_at(data + (f.outputs_top - position * f.output_width), f.output_width, file_end);
    address = target_of(f.start, packed_at(data + (f.deltas_top - position * f.delta_width),
                                           f.delta_width, file_end));
  }
}

void KeyWalk::end_on(const AnyFields& f, std::uint64_t output, std::size_t depth) {
  const std::uint8_t* const data = data_;
  value_ = output + packed_in(data + f.start, f.output_width);
  extends_ = f.count != 0;
  if (!extends_) return;
  // The next key is the first below this node, on its first transition,
  // which a lookup takes where the index names it; the node is a branch
  // where it has more.
  const std::uint8_t input = data[f.inputs_top];
  next_input_ = f.has_index && data[f.index + input] != 0 ? 0x100 : input;
  next_output_ = output + packed_in(data + f.outputs_top, f.output_width);
  next_target_ = short_target_of(f.start, packed_in(data + f.deltas_top, f.delta_width));
  if (f.count > 1)
    keep_branch(output, f.inputs_top, f.deltas_top, f.outputs_top, f.start, f.index, depth, 0,
                f.count, f.delta_width, f.output_width, f.has_index);
}

bool KeyWalk::end_at(std::uint64_t address, std::uint64_t output, std::size_t depth) {
  if (address < HEADER_BYTES) return false;
  const std::uint8_t* const data = data_;
  const unsigned state = data[address];
  if ((state & (STATE_ONE | STATE_FINAL)) != STATE_FINAL) return false;
  const unsigned count = state & LOW_BITS;
  if (count - 1 >= INDEX_THRESHOLD) return end_at_other(address, output, depth);
  // The common final node: 1 to 32 transitions counted in the state byte,
  // no input index. Below the pack-size byte: the inputs, the deltas, the
  // outputs and the final output, t[0] at the top of each.
  const unsigned sizes = data[address - 1];
  const unsigned output_width = TABLES.output_width[sizes];
  const std::uint64_t fields = count * TABLES.any_transition[sizes] + output_width;
  if (fields > address - 1) return false;
  const unsigned delta_width = TABLES.delta_width[sizes];
  const std::uint64_t start = address - 1 - fields;
  const std::uint64_t deltas_top = address - 1 - count - delta_width;
  const std::uint64_t outputs_top = start + std::uint64_t{count} * output_width;
  const std::uint64_t output_mask = TABLES.output_mask[sizes];
  value_ = output + (word_at(data + start) & output_mask);
  extends_ = true;
  next_input_ = data[address - 2];
  next_output_ = output + (word_at(data + outputs_top) & output_mask);
  next_target_ = short_target_of(start, word_at(data + deltas_top) & TABLES.delta_mask[sizes]);
  if (count > 1)
    keep_branch(output, address - 2, deltas_top, outputs_top, start, 0, depth, 0, count,
                delta_width, output_width, false);
  return true;
}

bool KeyWalk::end_at_other(std::uint64_t address, std::uint64_t output, std::size_t depth) {
  AnyFields f;
  if (!node_detail::any_fields(data_, version_, address, data_[address], f) || f.delta_width > 4)
    return false;
  end_on(f, output, depth);
  return true;
}

KeyWalk::Taken KeyWalk::take_other(std::uint64_t address, std::uint64_t output, std::size_t depth) {
  constexpr Taken REFUSED = {INVALID_TARGET, 0};
  const std::uint8_t* const data = data_;
  if (address < HEADER_BYTES) return REFUSED;
  const std::uint8_t state = data[address];
  const std::uint8_t input = key_begin_[depth];
  if (state >= STATE_ONE) {
    node_detail::OneFields f;
    if (!node_detail::one_fields(data, address, state, f) || f.input != input || f.delta_width > 4)
      return REFUSED;
    if (f.next) return {f.start - 1, output};
    return {short_target_of(f.start, packed_in(data + f.deltas, f.delta_width)),
            output + packed_in(data + f.start, f.output_width)};
  }
  AnyFields f;
  if (!node_detail::any_fields(data, version_, address, state, f) || f.delta_width > 4)
    return REFUSED;
  // A final node on the way is a key between the last one and this.
  if (f.is_final || f.count == 0) return REFUSED;
  if (data[f.inputs_top] != input || (f.has_index && data[f.index + input] != 0)) return REFUSED;
  if (f.count > 1)
    keep_branch(output, f.inputs_top, f.deltas_top, f.outputs_top, f.start, f.index, depth, 0,
                f.count, f.delta_width, f.output_width, f.has_index);
  return {short_target_of(f.start, packed_in(data + f.deltas_top, f.delta_width)),
          output + packed_in(data + f.outputs_top, f.output_width)};
}

[[gnu::always_inline]] inline bool KeyWalk::descend(std::uint64_t address, std::uint64_t output,
                                                    const std::uint8_t* key,
                                                    const std::uint8_t* const key_end) {
  const std::uint8_t* const data = data_;
  const std::uint64_t word_last = word_last_;
  const std::uint8_t* const key_last = key_end - 1;
  for (;;) {
    // `address` is a transition's target.
    if (off_the_nodes(address, word_last)) {
      if (address != EMPTY_ADDRESS || key != key_end) return false;
      value_ = output;
      extends_ = false;
      return true;
    }
    // The most common node: a next-state node whose input the state byte
    // holds, one byte with the next node just below. A run of them ends at
    // address 1 (whose byte, the version's second, is 0) or 0 (the
    // version's lowest, 1 to 3) at the latest, as no such node has either.
    // The next most common, a node of one transition on such an input,
    // differs from it in its state byte's STATE_NEXT bit alone.
    unsigned differ = 0;
    for (;;) {
      // Two at a time where the key has two more bytes: a node whose state
      // byte is a next-state one lies above the header's first two bytes.
      if (key < key_last) {
        do {
          differ = data[address] ^ TABLES.next_state_of[key[0]];
          if (differ != 0) break;
          differ = data[address - 1] ^ TABLES.next_state_of[key[1]];
          if (differ != 0) {
            --address;
            ++key;
            break;
          }
          address -= 2;
          key += 2;
        } while (key < key_last);
        if (differ != 0) break;
      }
      if (key == key_end)
        return end_at(address, output, static_cast<std::size_t>(key - key_begin_));
      differ = data[address] ^ TABLES.next_state_of[*key];
      if (differ != 0) break;
      --address;
      ++key;
    }
    if (differ == (STATE_NEXT ^ STATE_ONE)) {
      // A node of one transition on the key's input, which the state byte
      // holds: [output] [delta] [pack sizes] [state]. Its state byte lies
      // above the header's first eight bytes (for the same reason), so that
      // a delta of up to four bytes just below the pack sizes lies inside
      // the file where there is no output, as mostly.
      const unsigned sizes = data[address - 1];
      const unsigned width = TABLES.bare_delta_width[sizes];
      if (width != 0) {
        ++key;
        const std::uint64_t start = address - 1 - width;
        address = short_target_of(start, word_at(data + start) & TABLES.delta_mask[sizes]);
        continue;
      }
    }
    const unsigned state = data[address];
    const unsigned input = *key;
    if (state == STATE_NEXT) {
      // A next-state node whose input lies below its state byte.
      if (address < HEADER_BYTES || data[address - 1] != input) return false;
      ++key;
      address -= 2;
      continue;
    }
    if (state < STATE_ONE && (state & LOW_BITS) - 1u < INDEX_THRESHOLD) {
      // The common node of any number of transitions: 1 to 32 counted in
      // the state byte, no input index, not final (a final node on the way
      // is a key between the last one and this). Below the pack-size byte:
      // the inputs, the deltas and the outputs, t[0] at the top of each.
      const unsigned count = state & LOW_BITS;
      if ((state & STATE_FINAL) != 0 || address < HEADER_BYTES || data[address - 2] != input)
        return false;
      const unsigned sizes = data[address - 1];
      const std::uint64_t fields = count * TABLES.any_transition[sizes];
      if (fields > address - 1) return false;
      const unsigned delta_width = TABLES.delta_width[sizes];
      const unsigned output_width = TABLES.output_width[sizes];
      const std::uint64_t start = address - 1 - fields;
      const std::uint64_t deltas_top = address - 1 - count - delta_width;
      const std::uint64_t outputs_top = start + std::uint64_t{count - 1} * output_width;
      if (count > 1)
        keep_branch(output, address - 2, deltas_top, outputs_top, start, 0,
                    static_cast<std::size_t>(key - key_begin_), 0, count, delta_width, output_width,
                    false);
      ++key;
      output += word_at(data + outputs_top) & TABLES.output_mask[sizes];
      address = short_target_of(start, word_at(data + deltas_top) & TABLES.delta_mask[sizes]);
      continue;
    }
    // Any other node, out of line.
    const Taken taken = take_other(address, output, static_cast<std::size_t>(key - key_begin_));
    ++key;
    address = taken.address;
    output = taken.output;
  }
}

bool KeyWalk::start(const std::uint8_t* key, std::size_t size, std::uint64_t& value) {
  on_ = false;
  branch_count_ = 0;
  if (size_ >= MAX_WALKED_BYTES || !seek(root_, key, size)) return end();
  last_ = key;
  last_size_ = size;
  value = value_;
  on_ = true;
  return true;
}

[[gnu::always_inline]] inline bool KeyWalk::step(const std::uint8_t* key, std::size_t size) {
  // Room for a branch at each byte of the key.
  if (branch_room_ < size + 1 && !grow_branches(size + 1)) return end();
  std::uint64_t address = 0;
  std::uint64_t output = 0;
  std::size_t depth = 0;  // where the key parts from the last one
  const std::uint8_t* const data = data_;
  if (extends_) {
    // The last key's node has transitions: the next key is the first below
    // it, on its first transition.
    depth = last_size_;
    if (size <= depth || !same_beginning(key, last_, depth) || key[depth] != next_input_)
      return end();
    address = next_target_;
    output = next_output_;
  } else {
    // The next key parts from the last one at the deepest branch (each has
    // a transition after the one taken); that must be where this one does.
    if (branch_count_ == 0) return end();
    Branch& branch = branches_[branch_count_ - 1];
    depth = branch.depth;
    if (size <= depth || !same_beginning(key, last_, depth)) return end();
    const std::uint8_t input = key[depth];
    // The inputs must ascend, so that a lookup takes each on its own
    // transition; with an index, the index must name it.
    if (data[branch.next_input] != input ||
        (branch.has_index ? data[branch.index + input] != branch.position
                          : input <= data[branch.next_input + 1]))
      return end();
    // Its node lies where a descent reads a node's fields in whole words,
    // its deltas of at most four bytes.
    output = branch.output + (word_at(data + branch.next_output) & branch.output_mask);
    address = short_target_of(branch.start, word_at(data + branch.next_delta) & branch.delta_mask);
    // A branch whose last transition is taken is one no longer.
    if (--branch.left == 0) {
      --branch_count_;
    } else {
      branch.next_input -= 1;
      branch.next_delta -= branch.delta_width;
      branch.next_output -= branch.output_width;
      branch.position += 1;
    }
  }
  const std::size_t kept = branch_count_;
  key_begin_ = key;
  if (!descend(address, output, key + depth + 1, key + size)) {
    // No answer took the branches of the failed descent.
    branch_count_ = kept;
    return end();
  }
  last_ = key;
  last_size_ = size;
  return true;
}

bool KeyWalk::next(const std::uint8_t* key, std::size_t size, std::uint64_t& value) {
  if (!on_ || !step(key, size)) return false;
  value = value_;
  return true;
}

std::size_t KeyWalk::next_run(const KeyBytes* keys, std::size_t count, std::uint64_t first_value) {
  if (!on_) return 0;
  for (std::size_t i = 0; i < count; ++i)
    if (!step(keys[i].data, keys[i].size) || value_ != first_value + i) return i;
  return count;
}

bool KeyWalk::settle() const {
  for (std::size_t b = 0; b < branch_count_; ++b) {
    const Branch& branch = branches_[b];
    if (branch.has_index) continue;  // each transition taken was the index's
    // Each input from the next one on above the one before it.
    std::uint64_t at = branch.next_input;
    for (std::uint32_t i = 0; i < branch.left; ++i, --at)
      if (data_[at] <= data_[at + 1]) return false;
  }
  return true;
}

}  // namespace kesu::index::fst
