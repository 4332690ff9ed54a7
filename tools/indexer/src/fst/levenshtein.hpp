// The Levenshtein automaton: a deterministic automaton over key bytes that
// matches every key within an edit distance of a query. Distances count
// Unicode scalar values (insertion, deletion, substitution cost 1; no
// transposition) of valid UTF-8 keys. In other bytes, a stray continuation
// byte belongs to the character before it and a character cut short counts
// as one character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fst/budget.hpp"
#include "result.hpp"

namespace kesu::index::fst {

// The fuzzy search's limit on the states of one automaton.
inline constexpr std::size_t LEVENSHTEIN_STATE_LIMIT = 10'000;
// The largest distance the builder takes.
inline constexpr std::uint32_t LEVENSHTEIN_MAX_DISTANCE = 254;

class LevenshteinAutomaton {
 public:
  using State = std::uint32_t;
  // The one state that cannot match; it is not counted among the states.
  static constexpr State DEAD = 0;

  // Builds the automaton for `query` (valid UTF-8) and `distance`. Fails with
  // "Levenshtein automaton exceeds N states" when it would need more than
  // `state_limit` states, with "Levenshtein distance D is above 254", or with
  // the UTF-8 check's message.
  static platform::Result<LevenshteinAutomaton> build(
      std::string_view query, std::uint32_t distance,
      std::size_t state_limit = LEVENSHTEIN_STATE_LIMIT);

  State start() const { return start_; }
  bool can_match(State s) const { return s != DEAD; }
  bool is_match(State s) const { return matches_[s] != 0; }
  State next(State s, std::uint8_t byte) const { return table_[s * classes_ + class_of_[byte]]; }

  // Live states: one per distinct edit-distance row the query's prefixes can
  // have (capped at distance + 1), plus one per such row and partial
  // multi-byte query character when the query is not ASCII.
  std::size_t state_count() const { return matches_.size() - 1; }

 private:
  LevenshteinAutomaton() = default;
  friend class LevenshteinBuilder;

  std::array<std::uint16_t, 256> class_of_{};
  std::size_t classes_ = 1;
  std::vector<State> table_;           // (states + 1) x classes_
  std::vector<std::uint8_t> matches_;  // per state, the dead state first
  State start_ = DEAD;
};

// A Levenshtein automaton that draws one step from a search budget per
// transition; once the budget is exhausted it matches nothing. Both the
// automaton and the budget must outlive it.
class BudgetedLevenshtein {
 public:
  using State = LevenshteinAutomaton::State;

  BudgetedLevenshtein(const LevenshteinAutomaton& inner, SearchBudget& budget)
      : inner_(&inner), budget_(&budget) {}

  State start() const { return inner_->start(); }
  bool can_match(State s) const { return !budget_->exhausted && inner_->can_match(s); }
  bool is_match(State s) const { return !budget_->exhausted && inner_->is_match(s); }
  // With no step left: marks the budget exhausted and returns the start state.
  State next(State s, std::uint8_t byte) const {
    if (!budget_->take_step()) return inner_->start();
    return inner_->next(s, byte);
  }

 private:
  const LevenshteinAutomaton* inner_;
  SearchBudget* budget_;
};

}  // namespace kesu::index::fst
