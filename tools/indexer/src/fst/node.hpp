// The node codec of the key map: the three node encodings written by the
// builder and their decoding by the reader, with every read kept inside the
// file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "fst/pack.hpp"

namespace kesu::index::fst {

// Address of the empty final state (never written; final, no transitions,
// final output 0).
inline constexpr std::uint64_t EMPTY_ADDRESS = 0;
// The builder's "target not known yet"; no node has it (it lies in the header).
inline constexpr std::uint64_t NONE_ADDRESS = 1;

// The target of a transition whose delta points before the file: no node has
// it, so decoding it fails.
inline constexpr std::uint64_t INVALID_TARGET = ~std::uint64_t{0};

namespace node_format {

// Inputs written into the state byte as their index (1-based) in this list.
inline constexpr std::string_view COMMON_INPUTS =
    "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";
static_assert(COMMON_INPUTS.size() == 63);

inline constexpr std::uint8_t STATE_NEXT = 0xC0;
inline constexpr std::uint8_t STATE_ONE = 0x80;
inline constexpr std::uint8_t STATE_FINAL = 0x40;
inline constexpr std::uint8_t LOW_BITS = 0x3F;
// Nodes with more transitions than this carry the 256-byte input index
// (from version 2 on).
inline constexpr std::size_t INDEX_THRESHOLD = 32;
inline constexpr std::size_t INDEX_SIZE = 256;

struct CommonTables {
  std::uint8_t index_of[256] = {};  // 0: not common
  std::uint8_t input_of[64] = {};
};

constexpr CommonTables make_common_tables() {
  CommonTables t{};
  for (std::size_t i = 0; i < COMMON_INPUTS.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(COMMON_INPUTS[i]);
    t.index_of[b] = static_cast<std::uint8_t>(i + 1);
    t.input_of[i + 1] = b;
  }
  return t;
}

inline constexpr CommonTables COMMON = make_common_tables();

}  // namespace node_format

// A transition as the builder holds it.
struct BuilderTransition {
  std::uint8_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t target = 0;
  bool operator==(const BuilderTransition&) const = default;
};

// A node as the builder holds it before it is written; transitions in
// ascending input order.
struct BuilderNode {
  bool is_final = false;
  std::uint64_t final_output = 0;
  std::vector<BuilderTransition> transitions;
  bool operator==(const BuilderNode&) const = default;
};

// Appends the encoding of `node` to `out`. `start` is the address of the
// node's first byte (deltas are measured from it); `last_address` is the
// address of the node written just before, which selects the next-state
// encoding.
void encode_node(const BuilderNode& node, std::uint64_t start, std::uint64_t last_address,
                 std::vector<std::uint8_t>& out);

// One transition as the reader sees it. A target outside the file is left for
// the decoding of the target to refuse.
struct Transition {
  std::uint8_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t target = 0;
};

// A decoded node: a view into the file bytes, valid while they live.
class Node {
 public:
  // Decodes the node whose state byte is at `address` into `node`. False when
  // the node's bytes do not lie inside `data[0, size)` or a width field is
  // impossible. `version` decides whether large nodes carry the input index.
  static bool decode(const std::uint8_t* data, std::size_t size, std::uint64_t version,
                     std::uint64_t address, Node& node);

  std::uint64_t address() const { return address_; }
  // Offset of the node's lowest byte (equal to the address for the empty final state).
  std::uint64_t start() const { return start_; }
  bool is_final() const { return is_final_; }
  std::uint64_t final_output() const { return final_output_; }
  // Number of transitions (0 to 256).
  std::size_t len() const { return count_; }
  // Transition i (i < len()), in ascending input order.
  Transition transition(std::size_t i) const;
  // Position of the transition on `input`, if any.
  std::optional<std::size_t> find_input(std::uint8_t input) const {
    const std::size_t i = find_input_position(input);
    if (i == count_) return std::nullopt;
    return i;
  }
  // The same as a plain position: len() when there is none. Cheaper to hand
  // back than an optional in a loop over many keys.
  std::size_t find_input_position(std::uint8_t input) const;

  // What decode() and then find_input_position() and transition() would
  // give for the node at `address` and `input`, without a Node: the
  // transition's output and target (kFollowed), no transition on `input`
  // (kNone), or a node that decode() refuses (kCorrupt). Lookups of many
  // keys take this step once a key byte.
  enum class Step : std::uint8_t { kFollowed, kNone, kCorrupt };
  static Step follow(const std::uint8_t* data, std::size_t size, std::uint64_t version,
                     std::uint64_t address, std::uint8_t input, std::uint64_t& output,
                     std::uint64_t& target);
  // What decode() would give for whether the node at `address` is final,
  // and its final output: false when decode() refuses it.
  static bool finality(const std::uint8_t* data, std::size_t size, std::uint64_t version,
                       std::uint64_t address, bool& is_final, std::uint64_t& final_output);

 private:
  enum class Kind : std::uint8_t { kEmpty, kNext, kOne, kAny };
  static constexpr std::size_t SHORT_INPUT_SCAN = 16;

  // Whether `address` holds a next-state node's state byte.
  static bool is_next_state(const std::uint8_t* data, std::size_t size, std::uint64_t address);
  // decode() for every node but the next-state one, which walks meet most.
  static bool decode_other(const std::uint8_t* data, std::size_t size, std::uint64_t version,
                           std::uint64_t address, Node& node);
  std::uint64_t target_of(std::uint64_t delta) const;

  const std::uint8_t* data_ = nullptr;
  std::uint64_t address_ = EMPTY_ADDRESS;
  std::uint64_t start_ = EMPTY_ADDRESS;
  std::uint64_t final_output_ = 0;
  // kOne: the delta and output positions; kAny: position of t[0]'s input, of
  // the lowest byte of t[0]'s delta and of t[0]'s output.
  std::uint64_t inputs_top_ = 0;
  std::uint64_t deltas_top_ = 0;
  std::uint64_t outputs_top_ = 0;
  std::uint64_t index_ = 0;  // kAny with an index: position of its byte 0
  std::uint32_t count_ = 0;
  Kind kind_ = Kind::kEmpty;
  bool is_final_ = true;
  bool has_index_ = false;
  std::uint8_t input_ = 0;  // kNext and kOne
  std::uint8_t delta_width_ = 0;
  std::uint8_t output_width_ = 0;
};

// Inline: walks over all keys decode a node once a key byte.
inline bool Node::is_next_state(const std::uint8_t* data, std::size_t size, std::uint64_t address) {
  return address != EMPTY_ADDRESS && address < size && data[address] >= node_format::STATE_NEXT;
}

inline std::uint64_t Node::target_of(std::uint64_t delta) const {
  if (delta == 0) return EMPTY_ADDRESS;
  return delta <= start_ ? start_ - delta : INVALID_TARGET;
}

inline Transition Node::transition(std::size_t i) const {
  switch (kind_) {
    case Kind::kNext:
      return {input_, 0, start_ == 0 ? INVALID_TARGET : start_ - 1};
    case Kind::kOne:
      return {input_, read_packed(data_ + outputs_top_, output_width_),
              target_of(read_packed(data_ + deltas_top_, delta_width_))};
    case Kind::kAny: {
      const std::uint8_t input = data_[inputs_top_ - i];
      const std::uint64_t delta =
          read_packed(data_ + (deltas_top_ - i * delta_width_), delta_width_);
      const std::uint64_t output =
          output_width_ == 0
              ? 0
              : read_packed(data_ + (outputs_top_ - i * output_width_), output_width_);
      return {input, output, target_of(delta)};
    }
    case Kind::kEmpty:
      break;
  }
  return {};
}

inline std::size_t Node::find_input_position(std::uint8_t input) const {
  switch (kind_) {
    case Kind::kNext:
    case Kind::kOne:
      return input == input_ ? 0 : count_;
    case Kind::kAny: {
      if (has_index_) {
        const std::size_t i = data_[index_ + input];
        return i < count_ ? i : count_;
      }
      // The lowest stored input is that of the last transition.
      if (count_ == 0) return count_;
      const std::uint8_t* lowest = data_ + (inputs_top_ + 1 - count_);
      // Most nodes have few transitions: a plain loop beats the call.
      if (count_ <= SHORT_INPUT_SCAN) {
        for (std::size_t j = 0; j < count_; ++j)
          if (lowest[j] == input) return count_ - 1 - j;
        return count_;
      }
      const void* found = std::memchr(lowest, input, count_);
      if (found == nullptr) return count_;
      return count_ - 1 -
             static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - lowest);
    }
    case Kind::kEmpty:
      break;
  }
  return count_;
}

namespace node_detail {

// read_packed(p, width) where eight bytes from `p` lie inside the file, in
// one load; the plain loop at the file's top.
inline std::uint64_t read_packed_in(const std::uint8_t* p, unsigned width,
                                    const std::uint8_t* file_end) {
  if constexpr (std::endian::native == std::endian::little) {
    if (file_end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      return width >= 8 ? word : word & ((std::uint64_t{1} << (8 * width)) - 1);
    }
  }
  return read_packed(p, width);
}

// The fields of a node of one transition (a state byte from STATE_ONE up),
// as decode() reads them; false where it refuses the node. A next-state
// node's target lies just below `start`; a one-transition node's delta at
// `deltas` and its output at `start`.
struct OneFields {
  std::uint8_t input = 0;
  bool next = false;
  unsigned delta_width = 0;
  unsigned output_width = 0;
  std::uint64_t deltas = 0;
  std::uint64_t start = 0;
};

inline bool one_fields(const std::uint8_t* data, std::uint64_t address, std::uint8_t state,
                       OneFields& f) {
  std::uint64_t top = address;
  const std::uint8_t index = state & node_format::LOW_BITS;
  f.input = node_format::COMMON.input_of[index];
  if (index == 0) {
    if (top < 1) return false;
    f.input = data[--top];
  }
  f.next = state >= node_format::STATE_NEXT;
  if (f.next) {
    f.start = top;
    return true;
  }
  if (top < 1) return false;
  const std::uint8_t sizes = data[--top];
  f.delta_width = sizes >> 4;
  f.output_width = sizes & 0x0F;
  if (f.delta_width == 0 || f.delta_width > 8 || f.output_width > 8) return false;
  if (f.delta_width + f.output_width > top) return false;
  f.deltas = top - f.delta_width;
  f.start = f.deltas - f.output_width;
  return true;
}

// The fields of a node with any number of transitions, as decode_other()
// reads them; false where it refuses the node.
struct AnyFields {
  std::uint32_t count = 0;
  unsigned delta_width = 0;
  unsigned output_width = 0;
  bool is_final = false;
  bool has_index = false;
  std::uint64_t index = 0;
  std::uint64_t inputs_top = 0;
  std::uint64_t deltas_top = 0;
  std::uint64_t outputs_top = 0;
  std::uint64_t start = 0;
};

inline bool any_fields(const std::uint8_t* data, std::uint64_t version, std::uint64_t address,
                       std::uint8_t state, AnyFields& f) {
  std::uint64_t top = address;
  std::uint32_t n = state & node_format::LOW_BITS;
  if (n == 0) {
    if (top < 1) return false;
    const std::uint8_t count = data[--top];
    n = count == 1 ? 256 : count;
  }
  if (top < 1) return false;
  const std::uint8_t sizes = data[--top];
  f.delta_width = sizes >> 4;
  f.output_width = sizes & 0x0F;
  if (f.delta_width > 8 || f.output_width > 8 || (n > 0 && f.delta_width == 0)) return false;
  f.is_final = (state & node_format::STATE_FINAL) != 0;
  f.has_index = version >= 2 && n > node_format::INDEX_THRESHOLD;
  const std::uint64_t index_bytes = f.has_index ? node_format::INDEX_SIZE : 0;
  const std::uint64_t final_bytes = f.is_final ? f.output_width : 0;
  const std::uint64_t body =
      index_bytes + std::uint64_t{n} * (1 + f.delta_width + f.output_width) + final_bytes;
  if (body > top) return false;
  f.count = n;
  top -= index_bytes;
  f.index = top;
  f.inputs_top = top - 1;
  top -= n;
  f.deltas_top = top - f.delta_width;
  top -= std::uint64_t{n} * f.delta_width;
  f.outputs_top = top - f.output_width;
  top -= std::uint64_t{n} * f.output_width;
  top -= final_bytes;
  f.start = top;
  return true;
}

inline std::uint64_t target_from(std::uint64_t start, std::uint64_t delta) {
  if (delta == 0) return EMPTY_ADDRESS;
  return delta <= start ? start - delta : INVALID_TARGET;
}

}  // namespace node_detail

inline bool Node::decode(const std::uint8_t* data, std::size_t size, std::uint64_t version,
                         std::uint64_t address, Node& node) {
  if (!is_next_state(data, size, address)) return decode_other(data, size, version, address, node);
  node_detail::OneFields f;
  if (!node_detail::one_fields(data, address, data[address], f)) return false;
  node.data_ = data;
  node.address_ = address;
  node.kind_ = Kind::kNext;
  node.start_ = f.start;
  node.input_ = f.input;
  node.is_final_ = false;
  node.final_output_ = 0;
  node.count_ = 1;
  return true;
}

[[gnu::always_inline]] inline Node::Step Node::follow(const std::uint8_t* data, std::size_t size,
                                                      std::uint64_t version, std::uint64_t address,
                                                      std::uint8_t input, std::uint64_t& output,
                                                      std::uint64_t& target) {
  if (address == EMPTY_ADDRESS) return Step::kNone;
  if (address >= size) return Step::kCorrupt;
  const std::uint8_t* const end = data + size;
  const std::uint8_t state = data[address];
  if (state >= node_format::STATE_ONE) {
    node_detail::OneFields f;
    if (!node_detail::one_fields(data, address, state, f)) return Step::kCorrupt;
    if (f.input != input) return Step::kNone;
    if (f.next) {
      output = 0;
      target = f.start == 0 ? INVALID_TARGET : f.start - 1;
      return Step::kFollowed;
    }
    output =
        f.output_width == 0 ? 0 : node_detail::read_packed_in(data + f.start, f.output_width, end);
    target = node_detail::target_from(
        f.start, node_detail::read_packed_in(data + f.deltas, f.delta_width, end));
    return Step::kFollowed;
  }
  node_detail::AnyFields f;
  if (!node_detail::any_fields(data, version, address, state, f)) return Step::kCorrupt;
  std::size_t i = f.count;
  if (f.has_index) {
    i = data[f.index + input];
    if (i >= f.count) return Step::kNone;
  } else {
    if (f.count == 0) return Step::kNone;
    // The lowest stored input is that of the last transition.
    const std::uint8_t* const lowest = data + (f.inputs_top + 1 - f.count);
    for (std::size_t j = 0; j < f.count; ++j) {
      if (lowest[j] == input) {
        i = f.count - 1 - j;
        break;
      }
    }
    if (i == f.count) return Step::kNone;
  }
  const std::uint64_t delta =
      node_detail::read_packed_in(data + (f.deltas_top - i * f.delta_width), f.delta_width, end);
  output = f.output_width == 0
               ? 0
               : node_detail::read_packed_in(data + (f.outputs_top - i * f.output_width),
                                             f.output_width, end);
  target = node_detail::target_from(f.start, delta);
  return Step::kFollowed;
}

inline bool Node::finality(const std::uint8_t* data, std::size_t size, std::uint64_t version,
                           std::uint64_t address, bool& is_final, std::uint64_t& final_output) {
  is_final = false;
  final_output = 0;
  if (address == EMPTY_ADDRESS) {
    is_final = true;
    return true;
  }
  if (address >= size) return false;
  const std::uint8_t state = data[address];
  if (state >= node_format::STATE_ONE) {
    node_detail::OneFields f;
    return node_detail::one_fields(data, address, state, f);
  }
  node_detail::AnyFields f;
  if (!node_detail::any_fields(data, version, address, state, f)) return false;
  is_final = f.is_final;
  if (f.is_final && f.output_width != 0)
    final_output = node_detail::read_packed_in(data + f.start, f.output_width, data + size);
  return true;
}

}  // namespace kesu::index::fst
