// Sorting many texts into byte order (shorter first when one begins the
// other) without comparing their shared leading bytes over and over: texts
// are compared eight bytes at a time from a word copied next to their id, and
// only the texts that agree on those bytes are read further.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "large_pages.hpp"

namespace kesu::index {

namespace byte_order_detail {

// One text's id and its next eight bytes (big-endian, zero-padded); `rest`
// is the number of bytes left from there, capped at 9 so that "more than
// eight" sorts after every shorter rest with the same padded word.
struct SortItem {
  std::uint64_t word;
  std::uint32_t id;
  std::uint32_t rest;
};

inline void load_word(SortItem& item, std::string_view text, std::size_t depth) {
  const std::size_t left = text.size() > depth ? text.size() - depth : 0;
  std::uint64_t word = 0;
  if (left >= 8) {
    std::memcpy(&word, text.data() + depth, 8);
    word = __builtin_bswap64(word);
  } else {
    for (std::size_t i = 0; i < left; ++i)
      word |= std::uint64_t{static_cast<std::uint8_t>(text[depth + i])} << (56 - 8 * i);
  }
  item.word = word;
  item.rest = static_cast<std::uint32_t>(std::min<std::size_t>(left, 9));
}

// Sorts `items`, whose texts agree on their first `depth` bytes.
template <class TextOf>
void sort_items(std::span<SortItem> items, std::size_t depth, const TextOf& text_of) {
  if (items.size() < 2) return;
  // Skip the bytes the whole run shares: long shared beginnings (a media
  // root, a common word) cost one pass instead of one pass per eight bytes.
  const std::string_view first = text_of(items.front().id);
  std::size_t shared = first.size() > depth ? first.size() - depth : 0;
  for (std::size_t i = 1; i < items.size() && shared > 0; ++i) {
    const std::string_view text = text_of(items[i].id);
    const std::size_t left = text.size() > depth ? text.size() - depth : 0;
    std::size_t n = 0;
    const std::size_t most = std::min(shared, left);
    while (n < most && text[depth + n] == first[depth + n]) ++n;
    shared = n;
  }
  depth += shared;
  for (SortItem& item : items) load_word(item, text_of(item.id), depth);
  std::sort(items.begin(), items.end(), [](const SortItem& a, const SortItem& b) {
    return a.word != b.word ? a.word < b.word : a.rest < b.rest;
  });
  for (std::size_t i = 0; i < items.size();) {
    std::size_t j = i + 1;
    while (j < items.size() && items[j].word == items[i].word && items[j].rest == items[i].rest)
      ++j;
    // Equal words with more than eight bytes left: order by what follows.
    if (j - i > 1 && items[i].rest > 8) sort_items(items.subspan(i, j - i), depth + 8, text_of);
    i = j;
  }
}

}  // namespace byte_order_detail

// Orders `ids` so that `text_of(id)` (a std::string_view) ascends in byte
// order, a text that begins another first; equal texts end up side by side in
// no particular order. `text_of` must give the same text for an id each time.
template <class TextOf>
void sort_by_bytes(std::vector<std::uint32_t>& ids, const TextOf& text_of) {
  std::vector<byte_order_detail::SortItem,
              platform::LargeTableAllocator<byte_order_detail::SortItem>>
      items(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) items[i].id = ids[i];
  byte_order_detail::sort_items(std::span(items), 0, text_of);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = items[i].id;
}

// Sorts each of `runs` (begin, end) pairs of items in turn.
struct SortRunsInTurn {
  template <class SortRun>
  void operator()(const std::vector<std::uint32_t>& starts, const SortRun& sort_run) const {
    for (std::size_t r = 0; r + 1 < starts.size(); ++r) sort_run(r);
  }
};

// sort_by_bytes of ids whose texts are all different, for many texts: one
// counting pass over the first two bytes splits them into runs that are
// sorted apart, so that the comparisons of a sort stay within each run.
// `in_runs(starts, sort_run)` calls sort_run(r) once for every run r (its
// items from starts[r] to starts[r + 1]), in any order and on any threads,
// and returns once all have run.
template <class TextOf, class InRuns = SortRunsInTurn>
void sort_distinct_by_bytes(std::vector<std::uint32_t>& ids, const TextOf& text_of,
                            const InRuns& in_runs = {}) {
  constexpr std::size_t RADIX_MIN_TEXTS = 4096;
  constexpr std::size_t RUNS = 65536;
  if (ids.size() < RADIX_MIN_TEXTS) return sort_by_bytes(ids, text_of);
  // A text's run: its first two bytes, a missing byte as zero. "a" and
  // "a\0" share a run, and the sort of the run orders them.
  const auto run_of = [&text_of](std::uint32_t id) {
    const std::string_view text = text_of(id);
    const std::size_t high = text.empty() ? 0 : static_cast<std::uint8_t>(text[0]);
    const std::size_t low = text.size() < 2 ? 0 : static_cast<std::uint8_t>(text[1]);
    return high << 8 | low;
  };
  std::vector<std::uint32_t> starts(RUNS + 1, 0);
  for (const std::uint32_t id : ids) ++starts[run_of(id) + 1];
  for (std::size_t r = 0; r < RUNS; ++r) starts[r + 1] += starts[r];
  std::vector<byte_order_detail::SortItem,
              platform::LargeTableAllocator<byte_order_detail::SortItem>>
      items(ids.size());
  {
    std::vector<std::uint32_t> next(starts.begin(), starts.end() - 1);
    for (const std::uint32_t id : ids) items[next[run_of(id)]++].id = id;
  }
  in_runs(starts, [&](std::size_t r) {
    const std::size_t begin = starts[r];
    const std::size_t end = starts[r + 1];
    if (end - begin > 1)
      byte_order_detail::sort_items(std::span(items).subspan(begin, end - begin), 0, text_of);
  });
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = items[i].id;
}

}  // namespace kesu::index
