// The key map: build speed and size, exact lookups, and Levenshtein automata
// (build time, states, search time) over a map of a million keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fst/builder.hpp"
#include "fst/levenshtein.hpp"
#include "fst/map.hpp"

using namespace kesu::index::fst;

namespace {

// Keys like the index's: two to four lower-case words of one to three
// syllables, sorted and unique, held in one buffer as a sorted key table
// holds them.
struct KeySet {
  std::string bytes;
  // ends[i] is the offset just past key i, so a key needs no separator or stored length. With the
  // keys "la lo" and "ve", bytes is "la love" and ends is {5, 7}; key 1 is the 2 bytes from offset
  // 5.
  std::vector<std::size_t> ends;
  std::size_t size() const { return ends.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends[i - 1];
    // The view is made before substr, so the result points into bytes and not into a temporary
    // string. It stays valid only while the KeySet lives unchanged.
    return std::string_view(bytes).substr(begin, ends[i] - begin);
  }
};

// The fixed seed gives the same keys on every run. A sixteenth more than asked is drawn to make up
// for duplicates: for 1,000,000 keys, 1,062,500 are drawn, so up to 62,500 may drop out before the
// set falls short.
KeySet make_keys(std::size_t count) {
  static const char* const SYLLABLES[] = {
      "la", "lo", "ve", "so", "ng", "da", "nc", "in", "qu", "ee", "ca", "ro", "li", "ne", "ba",
      "by", "mi", "ss", "yo", "ur", "he", "ar", "to", "ni", "gh", "ta", "ke", "me", "ho", "me",
      "ri", "ve", "rs", "ki", "ma", "sa", "de", "ra", "mo", "nu", "pa", "pe", "ti", "tu", "ko",
      "ku", "be", "bo", "du", "fa", "fe", "fi", "fo", "ga", "ge", "go", "ja", "jo", "za", "zo",
      "wa", "wi", "ya", "xe", "ce", "ci", "co", "cu", "an", "en", "on", "un", "al", "el", "ol"};
  constexpr std::size_t N = sizeof(SYLLABLES) / sizeof(SYLLABLES[0]);
  std::mt19937_64 rng(42);
  std::vector<std::string> keys;
  keys.reserve(count + count / 8);
  while (keys.size() < count + count / 16) {
    std::string key;
    const int words = 2 + static_cast<int>(rng() % 3);
    for (int w = 0; w < words; ++w) {
      if (w != 0) key += ' ';
      const int syllables = 1 + static_cast<int>(rng() % 3);
      for (int s = 0; s < syllables; ++s) key += SYLLABLES[rng() % N];
    }
    keys.push_back(std::move(key));
  }
  // unique removes only neighbouring duplicates, so the sort has to come first.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // The minimum keeps resize from padding a short set with empty keys. What is cut off is the end
  // of the sorted order.
  keys.resize(std::min(keys.size(), count));
  KeySet set;
  for (const auto& k : keys) {
    set.bytes += k;
    set.ends.push_back(set.bytes.size());
  }
  return set;
}

// Key sets are kept until the process ends. A std::map does not move its nodes when another size
// is added, so references returned earlier, and views into their keys, stay valid.
const KeySet& keys_of(std::size_t count) {
  static std::map<std::size_t, KeySet> cache;
  auto it = cache.find(count);
  if (it == cache.end()) it = cache.emplace(count, make_keys(count)).first;
  return it->second;
}

// Each key's value is its index in the sorted set. A failed insert or finish aborts the run, and
// the bytes are taken from the sink only after finish has succeeded.
kesu::platform::Bytes build(const KeySet& keys) {
  VectorSink sink;
  auto builder = Builder::create(sink);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (!builder->insert(keys[i], i).ok()) std::abort();
  }
  if (!builder->finish().ok()) std::abort();
  return sink.take();
}

// Built once and shared by the lookup and search benchmarks, which both fetch it before their
// timed loops.
const Map& million_key_map() {
  static const Map map = [] {
    auto m = Map::open(build(keys_of(1'000'000)));
    if (!m.ok()) std::abort();
    return std::move(m).value();
  }();
  return map;
}

void BM_Build(benchmark::State& state) {
  // Fetched before the loop, so making the keys is not part of the build time.
  const auto& keys = keys_of(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  const std::size_t key_bytes = keys.bytes.size();
  for (auto _ : state) {
    auto out = build(keys);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["keys/s"] = benchmark::Counter(
      static_cast<double>(keys.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes/key"] = static_cast<double>(bytes) / keys.size();
  // The average raw key length, the figure to hold bytes/key against.
  state.counters["key_bytes/key"] = static_cast<double>(key_bytes) / keys.size();
}
BENCHMARK(BM_Build)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build)->Arg(10'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ExactLookup(benchmark::State& state) {
  const Map& map = million_key_map();
  const auto& keys = keys_of(1'000'000);
  std::mt19937_64 rng(7);
  std::vector<std::string_view> probe(4096);
  // The random picks are made up front, so the loop times lookups alone, and each probe is a key
  // of the map.
  for (auto& p : probe) p = keys[rng() % keys.size()];
  std::size_t i = 0;
  for (auto _ : state) {
    // 4096 is a power of two, so the mask wraps the index: after probe 4095, 4096 & 4095 is 0
    // again.
    auto v = map.get(probe[i++ & 4095]);
    benchmark::DoNotOptimize(v);
  }
  state.counters["lookups/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExactLookup);

// Typical queries of two and three words. The first two are keys of the
// benchmark map, so that searches find something.
const std::vector<std::string>& queries() {
  static const std::vector<std::string> q = [] {
    const auto& keys = keys_of(1'000'000);
    std::string two, three;
    // The scan starts a third of the way into the sorted keys and takes the first two-word key of
    // at least 9 bytes and the first three-word key of at least 14, counting words by their
    // spaces.
    for (std::size_t i = keys.size() / 3; two.empty() || three.empty(); ++i) {
      const std::string_view key = keys[i];
      const auto spaces = std::count(key.begin(), key.end(), ' ');
      if (spaces == 1 && two.empty() && key.size() >= 9) two = key;
      if (spaces == 2 && three.empty() && key.size() >= 14) three = key;
    }
    // The benchmarks pick queries by position, so the order matters: the search runs use entries 0
    // to 3, the build runs all eight.
    return std::vector<std::string>{two,
                                    three,
                                    "dancing queen",
                                    "love song",
                                    "bohemian rhapsody",
                                    "sweet caroline diamond",
                                    "dancing queen abba",
                                    "i will always love you"};
  }();
  return q;
}

void BM_LevenshteinBuild(benchmark::State& state) {
  const std::string& query = queries()[static_cast<std::size_t>(state.range(0))];
  const auto d = static_cast<std::uint32_t>(state.range(1));
  std::size_t states = 0;
  for (auto _ : state) {
    auto a = LevenshteinAutomaton::build(query, d);
    if (!a.ok()) {
      state.SkipWithError(a.error().c_str());
      return;
    }
    states = a->state_count();
    benchmark::DoNotOptimize(states);
  }
  state.SetLabel("\"" + query + "\"");
  state.counters["states"] = static_cast<double>(states);
}
// Eight queries times three distances give 24 runs; the first argument is the query, the second
// the distance.
BENCHMARK(BM_LevenshteinBuild)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

void BM_LevenshteinSearch(benchmark::State& state) {
  const Map& map = million_key_map();
  const std::string& query = queries()[static_cast<std::size_t>(state.range(0))];
  const auto d = static_cast<std::uint32_t>(state.range(1));
  // Built once outside the loop, so the timing covers the search and not the automaton.
  auto a = LevenshteinAutomaton::build(query, d);
  if (!a.ok()) std::abort();
  std::size_t matches = 0;
  std::uint64_t steps = 0;
  for (auto _ : state) {
    // A fresh budget for each iteration, because the search uses it up. The steps reported are the
    // full budget less what remains, which is the cost of one search.
    SearchBudget budget;
    BudgetedLevenshtein budgeted(*a, budget);
    auto stream = map.search(budgeted);
    // Reset here so that the counter shows the matches of one search, not the sum over all
    // iterations.
    matches = 0;
    for (;;) {
      auto more = stream.next();
      if (!more.ok()) std::abort();
      if (!*more) break;
      ++matches;
    }
    steps = SEARCH_STEP_BUDGET - budget.remaining;
  }
  state.SetLabel("\"" + query + "\"");
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_LevenshteinSearch)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2, 3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
