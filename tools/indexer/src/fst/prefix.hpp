// PrefixMatcher: matches every key that begins with a given text, on a search
// budget.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fst/budget.hpp"

namespace kesu::index::fst {

// States: running at position p (0 <= p < L, the bytes before p matched),
// done (the whole text matched; stays done), dead. The budget must outlive
// the matcher.
class PrefixMatcher {
 public:
  // p < L: running at p; L: done; L + 1: dead.
  using State = std::uint64_t;

  PrefixMatcher(std::string_view variant, SearchBudget& budget)
      : variant_(variant), budget_(&budget) {}

  State start() const { return 0; }
  bool can_match(State s) const { return !budget_->exhausted && s != dead(); }
  bool is_match(State s) const { return !budget_->exhausted && s == done(); }
  // With no step left: marks the budget exhausted and returns the start state.
  State next(State s, std::uint8_t byte) const {
    if (!budget_->take_step()) return start();
    if (s >= done()) return s;
    return static_cast<std::uint8_t>(variant_[s]) == byte ? s + 1 : dead();
  }

 private:
  State done() const { return variant_.size(); }
  State dead() const { return variant_.size() + 1; }

  std::string variant_;
  SearchBudget* budget_;
};

}  // namespace kesu::index::fst
