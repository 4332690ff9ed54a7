// The ASF reader and header writer at their bounds, through the in-memory
// caller stream: a header of 65,536 objects and attributes, a header of
// nearly 16 MiB in a few large values, and 65,536 objects after the header.
// Reports the time of one parse (or one serialisation) and the heap it holds
// at its peak (the stream not counted).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tools/kesu-inkwheel/tests/asf_builder.hpp"
#include "../tools/kesu-inkwheel/tests/caller_stream_harness.hpp"
#include "containers/asf/asf_fields.hpp"
#include "containers/asf/asf_writer.hpp"
#include "tag_bench_support.hpp"

namespace {

using kesu::bench::live_bytes;
using kesu::bench::peak_bytes;
using kesu::bench::set_memory_counters;
using namespace kesu::containers;
using namespace kesu::containers::testing;

// File Properties, one Extended Content Description and 65,534 descriptors.
Bytes many_attributes_stream() {
  std::vector<Bytes> entries;
  for (int i = 0; i < 65534; ++i)
    entries.push_back(descriptor(utf16z("Custom" + std::to_string(i)), 0, utf16z("value")));
  return asf_stream({.children = {attribute_list(ASF_EXTENDED_CONTENT_DESCRIPTION_GUID, entries)}});
}

// Four Metadata Library values of 4 MiB less a little, inside a Header
// Extension: a header just under 16 MiB.
Bytes large_values_stream() {
  std::vector<Bytes> records;
  for (int i = 0; i < 4; ++i)
    records.push_back(record(utf16z("WM/Picture"), 1, Bytes(4 * 1024 * 1024 - 200, 0x42)));
  return asf_stream(
      {.children = {header_extension({attribute_list(ASF_METADATA_LIBRARY_GUID, records)})}});
}

Bytes many_trailing_stream() {
  const Bytes empty = object(asf_guid("33000890-E5B1-11CF-89F4-00A0C90349CB"), {});
  return asf_stream({.trailing = std::vector<Bytes>(65535, empty)});
}

void parse(benchmark::State& state, const Bytes& stream) {
  kesu::media::testing::MemoryStream host(stream, false);
  host.set_recording(false);
  std::size_t peak = 0;
  std::size_t header = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes.load();
    peak_bytes = before;
    const auto layout = parse_asf(host.stream());
    peak = std::max(peak, peak_bytes.load() - before);
    if (!layout.ok()) state.SkipWithError(layout.error().c_str());
    header = layout.ok() ? layout->header_bytes.size() : 0;
  }
  set_memory_counters(state, peak, header);
}

void serialize(benchmark::State& state, const Bytes& stream) {
  kesu::media::testing::MemoryStream host(stream, false);
  const auto layout = parse_asf(host.stream());
  if (!layout.ok()) {
    state.SkipWithError(layout.error().c_str());
    return;
  }
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes.load();
    peak_bytes = before;
    const auto bytes = serialize_asf_header(layout->objects, layout->reserved);
    peak = std::max(peak, peak_bytes.load() - before);
    if (!bytes.ok() || *bytes != layout->header_bytes) state.SkipWithError("round trip differs");
  }
  set_memory_counters(state, peak, layout->header_bytes.size());
}

void BM_AsfParseManyAttributes(benchmark::State& state) {
  static const Bytes stream = many_attributes_stream();
  parse(state, stream);
}
BENCHMARK(BM_AsfParseManyAttributes)->Unit(benchmark::kMillisecond);

void BM_AsfSerializeManyAttributes(benchmark::State& state) {
  static const Bytes stream = many_attributes_stream();
  serialize(state, stream);
}
BENCHMARK(BM_AsfSerializeManyAttributes)->Unit(benchmark::kMillisecond);

// All 22 field value lists over the largest attribute count.
void BM_AsfFieldValueLists(benchmark::State& state) {
  static const Bytes stream = many_attributes_stream();
  kesu::media::testing::MemoryStream host(stream, false);
  const auto layout = parse_asf(host.stream());
  for (auto _ : state) {
    for (const AsfFieldRow& row : ASF_FIELD_TABLE)
      benchmark::DoNotOptimize(read_asf_value_list(layout->objects, row.attribute, row.numeric));
  }
}
BENCHMARK(BM_AsfFieldValueLists)->Unit(benchmark::kMillisecond);

void BM_AsfParseLargeValues(benchmark::State& state) {
  static const Bytes stream = large_values_stream();
  parse(state, stream);
}
BENCHMARK(BM_AsfParseLargeValues)->Unit(benchmark::kMillisecond);

void BM_AsfSerializeLargeValues(benchmark::State& state) {
  static const Bytes stream = large_values_stream();
  serialize(state, stream);
}
BENCHMARK(BM_AsfSerializeLargeValues)->Unit(benchmark::kMillisecond);

void BM_AsfParseManyTrailingObjects(benchmark::State& state) {
  static const Bytes stream = many_trailing_stream();
  parse(state, stream);
}
BENCHMARK(BM_AsfParseManyTrailingObjects)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
