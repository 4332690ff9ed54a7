// What the key map's search asks of an automaton, and the automaton that
// matches every key.
#pragma once

#include <concepts>
#include <cstdint>

namespace kesu::index::fst {

// An automaton over key bytes: a start state, whether a state can still lead
// to a match (the search does not descend below one that cannot), whether it
// is a match, and the state after one byte. `next` may change state outside
// the automaton (a work budget), so the search calls it exactly once per
// transition it follows.
template <class A>
concept Automaton = std::copyable<typename A::State> &&
    requires(const A& a, const typename A::State& s, std::uint8_t byte) {
  { a.start() } -> std::same_as<typename A::State>;
  { a.can_match(s) } -> std::convertible_to<bool>;
  { a.is_match(s) } -> std::convertible_to<bool>;
  { a.next(s, byte) } -> std::same_as<typename A::State>;
};

// Matches every key: a search with it yields the whole map in key order.
struct AlwaysMatch {
  struct State {};
  State start() const { return {}; }
  bool can_match(State) const { return true; }
  bool is_match(State) const { return true; }
  State next(State, std::uint8_t) const { return {}; }
};

}  // namespace kesu::index::fst
