// The key-map reader over arbitrary bytes: opening, a full traversal and
// lookups of what the traversal yields never crash or read outside the file;
// failures are messages. The lookups that an index open makes, one key after
// another, answer exactly as plain lookups do, and so does the open's walk
// over the keys in order wherever it settles.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fst/fst.hpp"
#include "fst/key_walk.hpp"
#include "fst/levenshtein.hpp"
#include "fst/prefix.hpp"
#include "fst/stream.hpp"
#include "tables/sorted_key_lookup.hpp"

using namespace kesu::index::fst;
using kesu::platform::Bytes;

namespace {

// Every key, on a step budget: a corrupt file can hold exponentially many paths.
struct Budgeted {
  using State = int;
  SearchBudget* budget;
  State start() const { return 0; }
  bool can_match(State) const { return !budget->exhausted; }
  bool is_match(State) const { return !budget->exhausted; }
  State next(State, std::uint8_t) const {
    budget->take_step();
    return 0;
  }
};

template <class A>
void drain(const Fst& fst, const A& automaton, std::vector<std::string>* keys) {
  Stream<A> stream(fst, automaton);
  for (;;) {
    auto more = stream.next();
    if (!more.ok()) {
      if (more.error().empty()) std::abort();
      return;
    }
    if (!*more) return;
    if (keys != nullptr && keys->size() < 64) keys->emplace_back(stream.key_text());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto fst = Fst::open(Bytes(data, data + size));
  if (!fst.ok()) {
    if (fst.error().empty()) std::abort();
    return 0;
  }
  SearchBudget budget{20'000, false};
  std::vector<std::string> keys;
  drain(*fst, Budgeted{&budget}, &keys);
  // The keys found, their beginnings, longer keys and a few bytes of the
  // input itself, in ascending order and then once more in reverse.
  std::vector<std::string> queries;
  for (const auto& key : keys) {
    queries.push_back(key);
    queries.push_back(key.substr(0, key.size() / 2));
    queries.push_back(key + "a");
  }
  for (std::size_t at = 0; at + 3 <= size && queries.size() < 256; at += 7)
    queries.emplace_back(reinterpret_cast<const char*>(data + at), 3);
  std::sort(queries.begin(), queries.end());
  const std::vector<std::string> ascending = queries;
  queries.insert(queries.end(), ascending.rbegin(), ascending.rend());
  kesu::index::SortedKeyLookup lookup(*fst);
  for (const auto& query : queries) {
    auto got = fst->get(query);
    if (!got.ok() && got.error().empty()) std::abort();
    const kesu::index::KeyAnswer answer =
        lookup.find({reinterpret_cast<const std::uint8_t*>(query.data()), query.size()});
    using kesu::index::KeyMatch;
    if (!got.ok()) {
      if (answer.match != KeyMatch::kCorrupt ||
          got.error() != Fst::corrupt_node_message(answer.value))
        std::abort();
    } else if (!got->has_value()) {
      if (answer.match != KeyMatch::kNo) std::abort();
    } else if (answer.match != KeyMatch::kYes || answer.value != **got) {
      std::abort();
    }
  }
  // The walk from each of a few keys on, over the queries in order.
  for (std::size_t from = 0; from < ascending.size(); from += 1 + ascending.size() / 3) {
    KeyWalk walk(*fst);
    std::vector<std::uint64_t> met;
    for (std::size_t i = from; i < ascending.size(); ++i) {
      const auto* key = reinterpret_cast<const std::uint8_t*>(ascending[i].data());
      std::uint64_t value = 0;
      if (!(i == from ? walk.start(key, ascending[i].size(), value)
                      : walk.next(key, ascending[i].size(), value)))
        break;
      met.push_back(value);
    }
    if (!walk.settle()) continue;
    for (std::size_t i = 0; i < met.size(); ++i) {
      auto got = fst->get(ascending[from + i]);
      if (!got.ok() || !got->has_value() || **got != met[i]) std::abort();
    }
  }
  SearchBudget prefix_budget{20'000, false};
  drain(*fst, PrefixMatcher(keys.empty() ? "a" : keys.front().substr(0, 2), prefix_budget),
        nullptr);
  auto lev = LevenshteinAutomaton::build("abc", 2);
  if (!lev.ok()) std::abort();
  SearchBudget lev_budget{20'000, false};
  drain(*fst, BudgetedLevenshtein(*lev, lev_budget), nullptr);
  return 0;
}
