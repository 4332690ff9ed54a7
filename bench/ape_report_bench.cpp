// The APEv2 report and artwork edit over the largest tags an editor writes:
// items, keys and 9 bytes an item adding up to at most 16,777,152 bytes, and
// pictures of at most 16 MiB in all. Reports the time of one report or edit,
// the heap it holds at its peak (the tag not counted) and the report's size as
// compact JSON.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "containers/ape/ape_artwork.hpp"
#include "containers/ape/ape_report.hpp"
#include "json_writer.hpp"
#include "tag_bench_support.hpp"

namespace {

using kesu::bench::live_bytes;
using kesu::bench::peak_bytes;
using kesu::bench::set_memory_counters;
using namespace kesu::containers;

constexpr std::size_t MAX_ITEM_BYTES = 16'777'152;
constexpr std::size_t ITEM_COUNT = 65536;
constexpr std::size_t ITEM_OVERHEAD = 9;

std::size_t item_bytes(const ApeTag& tag) {
  std::size_t total = 0;
  for (const ApeItem& item : tag.items)
    total += item.key.size() + item.value.bytes.size() + ITEM_OVERHEAD;
  return total;
}

// 65,536 custom items of 255 bytes each: the custom and raw bounds, and 22
// field lookups over every item.
ApeTag custom_items_tag() {
  ApeTag tag;
  for (std::size_t i = 0; i < ITEM_COUNT; ++i) {
    std::string key = "Custom" + std::to_string(100000 + i);
    const std::size_t value_size = 255 - ITEM_OVERHEAD - key.size();
    tag.items.push_back({std::move(key), ApeValue::text(std::string(value_size, 'v')), false});
  }
  return tag;
}

// One title of nearly 16 MiB holding 2.8 million values.
ApeTag field_values_tag() {
  std::string values;
  const std::size_t size = MAX_ITEM_BYTES - ITEM_OVERHEAD - 5;
  while (values.size() + 6 <= size) values += std::string("Name\0", 5) + "x";
  ApeTag tag;
  tag.items.push_back({"Title", ApeValue::text(values), false});
  return tag;
}

// 21 PNG pictures of 16 MiB in all, each a valid header and filler.
ApeTag pictures_tag() {
  ApeTag tag;
  const std::size_t value_size = MAX_APE_ARTWORK_BYTES / APE_COVER_ART_KEYS.size();
  for (std::string_view key : APE_COVER_ART_KEYS) {
    Bytes value = {'C', 'o', 'v', 0,   0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0,
                   0,   13,  'I', 'H', 'D',  'R', 0,   0,   1,    0,    0,    0,    1, 0};
    value.resize(value_size, 0x42);
    tag.items.push_back({std::string(key), ApeValue::binary(std::move(value)), false});
  }
  return tag;
}

void report(benchmark::State& state, const ApeTag& tag) {
  std::size_t peak = 0;
  std::size_t report_bytes = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes.load();
    peak_bytes = before;
    const ApeReport built = build_ape_report(tag, ApeFileType::kApe);
    peak = std::max(peak, peak_bytes.load() - before);
    state.PauseTiming();
    report_bytes = kesu::platform::compact_json_size(built);
    state.ResumeTiming();
  }
  const std::size_t bytes = item_bytes(tag);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  set_memory_counters(state, peak, bytes);
  state.counters["report_MiB"] = double(report_bytes) / (1024.0 * 1024.0);
}

void BM_ApeReportCustomItems(benchmark::State& state) {
  static const ApeTag tag = custom_items_tag();
  report(state, tag);
}
BENCHMARK(BM_ApeReportCustomItems)->Unit(benchmark::kMillisecond);

void BM_ApeReportFieldValues(benchmark::State& state) {
  static const ApeTag tag = field_values_tag();
  report(state, tag);
}
BENCHMARK(BM_ApeReportFieldValues)->Unit(benchmark::kMillisecond);

void BM_ApeReportPictures(benchmark::State& state) {
  static const ApeTag tag = pictures_tag();
  report(state, tag);
}
BENCHMARK(BM_ApeReportPictures)->Unit(benchmark::kMillisecond);

// The report's own pictures in reverse order: every picture kept, all moved.
void BM_ApeArtworkKeepReversed(benchmark::State& state) {
  static const ApeTag tag = pictures_tag();
  Json::Array plan;
  for (ApeArtworkEntry& entry : collect_ape_artwork(tag)) plan.push_back(std::move(entry.record));
  std::reverse(plan.begin(), plan.end());
  const Json artwork(std::move(plan));
  std::size_t peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ApeTag working = tag;
    const std::size_t before = live_bytes.load();
    peak_bytes = before;
    state.ResumeTiming();
    auto changed = apply_ape_artwork_edit(working, artwork);
    peak = std::max(peak, peak_bytes.load() - before);
    if (!changed.ok() || !*changed) state.SkipWithError("edit refused");
  }
  set_memory_counters(state, peak, item_bytes(tag));
}
BENCHMARK(BM_ApeArtworkKeepReversed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
