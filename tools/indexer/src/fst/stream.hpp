// The key map's search: an ordered stream of (key, value) pairs whose keys an
// automaton matches.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fst/automaton.hpp"
#include "fst/fst.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::index::fst {

// The deepest path a search follows: the longest key an index holds. A map
// with a longer path is damaged, and following it would only grow the stack.
inline constexpr std::size_t MAX_STREAM_DEPTH = 65'536;

// Visits the map's transitions depth-first in ascending byte order from the
// root. At each transition out of a node whose state can match it asks the
// automaton for the next state; it does not descend below a state that
// cannot match; it reports a key when its node is final and the state there
// is a match (the empty key: the root is final and the start state matches).
// The map and the automaton must outlive the stream.
template <Automaton A>
class Stream {
 public:
  Stream(const Fst& fst, const A& automaton) : fst_(&fst), automaton_(&automaton) {}
  Stream(const Fst& fst, const A&& automaton) = delete;

  // Moves to the next reported pair: true with key() and value() set, false at
  // the end. Fails with the reader's corrupt-node message (also for a node
  // below MAX_STREAM_DEPTH bytes of key), naming the address Fst::get()
  // names, then stays failed.
  platform::Result<bool> next() {
    if (!error_.empty()) return platform::fail(error_);
    if (!started_) {
      started_ = true;
      Frame root;
      root.state = automaton_->start();
      if (!fst_->decode(fst_->root_address(), root.node)) return corrupt(fst_->root_address());
      stack_.push_back(root);
      if (root.node.is_final() && automaton_->is_match(root.state)) {
        value_ = root.node.final_output();
        return true;
      }
    }
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next_transition >= top.node.len() || !automaton_->can_match(top.state)) {
        stack_.pop_back();
        if (!key_.empty()) key_.pop_back();
        continue;
      }
      const Transition t = top.node.transition(top.next_transition++);
      Frame child;
      child.output = top.output + t.output;
      child.state = automaton_->next(top.state, t.input);
      const bool matches = automaton_->is_match(child.state);
      // Nothing at or below a state that neither matches nor can match: the
      // traversal would only push and pop it, so its node is not decoded.
      if (!matches && !automaton_->can_match(child.state)) continue;
      const std::uint64_t named = Fst::named_address(top.node.address(), t.target);
      if (key_.size() >= MAX_STREAM_DEPTH) return corrupt(named);
      if (!fst_->decode(t.target, child.node)) return corrupt(named);
      key_.push_back(t.input);
      const bool report = child.node.is_final() && matches;
      if (report) value_ = child.output + child.node.final_output();
      stack_.push_back(std::move(child));
      if (report) return true;
    }
    return false;
  }

  // The current key (valid until the next call of next()).
  platform::ByteSpan key() const { return key_; }
  std::string_view key_text() const { return platform::as_text(key_); }
  std::uint64_t value() const { return value_; }

  // Reads the rest of the stream into a list.
  platform::Result<std::vector<std::pair<std::string, std::uint64_t>>> collect() {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    for (;;) {
      KESU_ASSIGN_OR_RETURN(const bool more, next());
      if (!more) return out;
      out.emplace_back(std::string(key_text()), value_);
    }
  }

 private:
  struct Frame {
    Node node;
    std::size_t next_transition = 0;
    std::uint64_t output = 0;
    typename A::State state{};
  };

  platform::Error corrupt(std::uint64_t address) {
    error_ = Fst::corrupt_node_message(address);
    return platform::fail(error_);
  }

  const Fst* fst_;
  const A* automaton_;
  std::vector<Frame> stack_;
  std::vector<std::uint8_t> key_;
  std::uint64_t value_ = 0;
  bool started_ = false;
  std::string error_;
};

}  // namespace kesu::index::fst
