// The node codec of the key map: the three node encodings written by the
// builder and their decoding by the reader, with every read kept inside the
// file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kesu::index::fst {

// Address of the empty final state (never written; final, no transitions,
// final output 0).
inline constexpr std::uint64_t EMPTY_ADDRESS = 0;
// The builder's "target not known yet"; no node has it (it lies in the header).
inline constexpr std::uint64_t NONE_ADDRESS = 1;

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
  std::optional<std::size_t> find_input(std::uint8_t input) const;

 private:
  enum class Kind : std::uint8_t { kEmpty, kNext, kOne, kAny };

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

}  // namespace kesu::index::fst
