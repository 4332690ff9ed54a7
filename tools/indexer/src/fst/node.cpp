/*
 * Turns a builder node into bytes and reads every node but the next-state kind back into a view. A
 * node is laid out to be read downwards from its last byte, the state byte, whose position is the
 * node's address; its fields are therefore appended in the reverse of the order in which the
 * decoder meets them. The upper bits of the state byte select the encoding. Encoder and decoder
 * must change together, since nothing but this shared order and the two width nibbles locates a
 * field.
 */
#include "fst/node.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "fst/pack.hpp"

namespace kesu::index::fst {
namespace {

using node_format::COMMON;
using node_format::LOW_BITS;
using node_format::STATE_FINAL;
using node_format::STATE_NEXT;
using node_format::STATE_ONE;

using node_format::INDEX_SIZE;
using node_format::INDEX_THRESHOLD;

// Delta 0 is free to stand for the empty state because a written target lies below `start`, making
// its delta at least 1.
std::uint64_t delta_of(std::uint64_t start, std::uint64_t target) {
  return target == EMPTY_ADDRESS ? 0 : start - target;
}

// Index 0 tells the reader to fetch the input from the byte below. For STATE_NEXT, 't' is the
// single byte 0xC1, while 'Z', not in the list, takes 0x5A then 0xC0.
void push_input(std::vector<std::uint8_t>& out, std::uint8_t state_base, std::uint8_t input) {
  const std::uint8_t index = COMMON.index_of[input];
  if (index == 0) out.push_back(input);
  out.push_back(static_cast<std::uint8_t>(state_base | index));
}

void encode_one(const BuilderTransition& t, std::uint64_t start, std::vector<std::uint8_t>& out) {
  const unsigned output_width = t.output == 0 ? 0 : pack_width(t.output);
  if (output_width != 0) append_packed(out, t.output, output_width);
  const std::uint64_t delta = delta_of(start, t.target);
  const unsigned delta_width = pack_width(delta);
  append_packed(out, delta, delta_width);
  out.push_back(static_cast<std::uint8_t>(delta_width << 4 | output_width));
  push_input(out, STATE_ONE, t.input);
}

void encode_any(const BuilderNode& node, std::uint64_t start, std::vector<std::uint8_t>& out) {
  const auto& ts = node.transitions;
  const std::size_t n = ts.size();
  // One width serves all deltas and one all outputs, the final output included, so the reader
  // reaches transition i by multiplication.
  unsigned delta_width = 0;
  unsigned output_width = pack_width(node.final_output);
  bool any_output = node.final_output != 0;
  for (const auto& t : ts) {
    delta_width = std::max(delta_width, pack_width(delta_of(start, t.target)));
    output_width = std::max(output_width, pack_width(t.output));
    any_output = any_output || t.output != 0;
  }
  if (!any_output) output_width = 0;

  if (output_width != 0) {
    if (node.is_final) append_packed(out, node.final_output, output_width);
    for (std::size_t i = n; i-- > 0;) append_packed(out, ts[i].output, output_width);
  }
  // Reverse order puts transition 0 highest: with three deltas of width 2, that of transition 2
  // starts four bytes below that of transition 0.
  for (std::size_t i = n; i-- > 0;) append_packed(out, delta_of(start, ts[i].target), delta_width);
  for (std::size_t i = n; i-- > 0;) out.push_back(ts[i].input);
  if (n > INDEX_THRESHOLD) {
    std::array<std::uint8_t, INDEX_SIZE> index;
    // 255 means absent below 256 transitions, as the reader rejects positions not under the count;
    // with all 256 present it is a real position.
    index.fill(255);
    for (std::size_t i = 0; i < n; ++i) index[ts[i].input] = static_cast<std::uint8_t>(i);
    out.insert(out.end(), index.begin(), index.end());
  }
  out.push_back(static_cast<std::uint8_t>(delta_width << 4 | output_width));
  std::uint8_t state = node.is_final ? STATE_FINAL : 0;
  if (n >= 1 && n <= LOW_BITS) {
    state |= static_cast<std::uint8_t>(n);
  } else {
    // Low bits of 0 announce this count byte. A count of 1 always fits the state byte, which frees
    // the value 1 to mean 256.
    out.push_back(n == 256 ? 1 : static_cast<std::uint8_t>(n));
  }
  out.push_back(state);
}

}  // namespace

void encode_node(const BuilderNode& node, std::uint64_t start, std::uint64_t last_address,
                 std::vector<std::uint8_t>& out) {
  if (node.transitions.size() == 1 && !node.is_final) {
    const BuilderTransition& t = node.transitions[0];
    // This form stores neither target nor output: the reader assumes output 0 and a target at
    // `start - 1`.
    if (t.target == last_address && t.output == 0) {
      push_input(out, STATE_NEXT, t.input);
    } else {
      encode_one(t, start, out);
    }
    return;
  }
  encode_any(node, start, out);
}

bool Node::decode_other(const std::uint8_t* data, std::size_t size, std::uint64_t version,
                        std::uint64_t address, Node& node) {
  // Set before any check, so after a false return `node` is partly overwritten and must not be
  // used.
  node.data_ = data;
  node.address_ = address;
  if (address == EMPTY_ADDRESS) {
    node.kind_ = Kind::kEmpty;
    node.start_ = EMPTY_ADDRESS;
    node.is_final_ = true;
    node.final_output_ = 0;
    node.count_ = 0;
    return true;
  }
  if (address >= size) return false;
  const std::uint8_t state = data[address];
  // decode() itself takes next-state nodes, so this is a one-transition node.
  if (state >= STATE_ONE) {
    node_detail::OneFields f;
    if (!node_detail::one_fields(data, address, state, f)) return false;
    node.input_ = f.input;
    node.is_final_ = false;
    node.final_output_ = 0;
    node.count_ = 1;
    node.deltas_top_ = f.deltas;
    node.outputs_top_ = f.start;
    node.kind_ = Kind::kOne;
    node.delta_width_ = static_cast<std::uint8_t>(f.delta_width);
    node.output_width_ = static_cast<std::uint8_t>(f.output_width);
    node.start_ = f.start;
    return true;
  }

  node_detail::AnyFields f;
  if (!node_detail::any_fields(data, version, address, state, f)) return false;
  node.kind_ = Kind::kAny;
  node.count_ = f.count;
  node.is_final_ = f.is_final;
  node.has_index_ = f.has_index;
  node.delta_width_ = static_cast<std::uint8_t>(f.delta_width);
  node.output_width_ = static_cast<std::uint8_t>(f.output_width);
  node.index_ = f.index;
  node.inputs_top_ = f.inputs_top;  // unused when there are no transitions
  node.deltas_top_ = f.deltas_top;
  node.outputs_top_ = f.outputs_top;
  node.start_ = f.start;
  // The final output occupies the node's lowest bytes, below the transition outputs.
  node.final_output_ =
      f.is_final && f.output_width != 0 ? read_packed(data + f.start, f.output_width) : 0;
  return true;
}

}  // namespace kesu::index::fst
