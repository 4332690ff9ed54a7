// The work budget that the fuzzy search's automata draw on: one step per
// transition the key map's traversal asks about.
#pragma once

#include <cstdint>

namespace kesu::index::fst {

// Steps of one search call.
inline constexpr std::uint64_t SEARCH_STEP_BUDGET = 8'000'000;

// Shared by every automaton of one search call. Once exhausted, the budgeted
// automata match nothing more, so the traversal winds up.
struct SearchBudget {
  std::uint64_t remaining = SEARCH_STEP_BUDGET;
  bool exhausted = false;

  // Takes one step: false (and exhausted from now on) when none is left.
  bool take_step() {
    if (remaining == 0) {
      exhausted = true;
      return false;
    }
    --remaining;
    return true;
  }
};

}  // namespace kesu::index::fst
