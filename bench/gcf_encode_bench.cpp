// encode_gcf on the four ~64 MiB JSON shapes (wide object, records, long
// string, numbers), beside the compact JSON writer on the same values.
// Counters: MB/s of the value's compact JSON (10^6 bytes), the sizes of both
// texts, GCF against JSON, and the peak memory the call adds to the process
// (VmHWM after a reset, less the resident size before it). The texts are
// written without a byte limit: two of the shapes come out a little over
// 64 MiB (the long string already as JSON).
//
//   python3 bench/gen_json_shapes.py build/bench-data
//   build/release/bench/gcf_encode_bench --benchmark_counters_tabular=true
//
// KESU_BENCH_DATA names another folder of the shapes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "generic.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "peak_memory.hpp"

namespace {

using kesu::bench::peak_mib;
using kesu::gcf::encode_gcf;
using kesu::platform::Json;

const char* const SHAPES[] = {"wide_object", "records", "long_string", "numbers"};

struct Corpus {
  Json value;
  std::uint64_t json_bytes = 0;
  bool loaded = false;
};

const Corpus& corpus(int shape) {
  static Corpus corpora[4];
  Corpus& c = corpora[shape];
  if (c.loaded) return c;
  const char* dir = std::getenv("KESU_BENCH_DATA");
  const std::string path =
      std::string(dir != nullptr ? dir : "build/bench-data") + "/" + SHAPES[shape] + ".json";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing %s: run python3 bench/gen_json_shapes.py first\n", path.c_str());
    std::exit(1);
  }
  std::stringstream text;
  text << in.rdbuf();
  auto value = kesu::platform::parse_json(text.str());
  if (!value.ok()) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), value.error().c_str());
    std::exit(1);
  }
  c.value = std::move(value).value();
  c.json_bytes = kesu::platform::compact_json_size(c.value);
  c.loaded = true;
  return c;
}

void report(benchmark::State& state, const Corpus& c, std::uint64_t out_bytes, double peak) {
  state.SetLabel(SHAPES[state.range(0)]);
  state.counters["MB/s"] = benchmark::Counter(
      static_cast<double>(c.json_bytes) / 1e6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["json_MiB"] = static_cast<double>(c.json_bytes) / (1 << 20);
  state.counters["out_MiB"] = static_cast<double>(out_bytes) / (1 << 20);
  state.counters["out/json"] = static_cast<double>(out_bytes) / static_cast<double>(c.json_bytes);
  state.counters["peak_MiB"] = peak;
}

void BM_GcfEncode(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  std::uint64_t out_bytes = 0;
  const double peak = peak_mib([&] {
    auto text = encode_gcf(c.value);
    if (text.ok()) out_bytes = text->size();
    benchmark::DoNotOptimize(text);
  });
  for (auto _ : state) {
    auto text = encode_gcf(c.value);
    if (!text.ok()) state.SkipWithError(text.error().c_str());
    benchmark::DoNotOptimize(text);
  }
  report(state, c, out_bytes, peak);
}

void BM_JsonWrite(benchmark::State& state) {
  const Corpus& c = corpus(static_cast<int>(state.range(0)));
  const double peak =
      peak_mib([&] { benchmark::DoNotOptimize(kesu::platform::to_compact_json(c.value)); });
  for (auto _ : state) benchmark::DoNotOptimize(kesu::platform::to_compact_json(c.value));
  report(state, c, c.json_bytes, peak);
}

void settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

}  // namespace

// Each GCF run next to the JSON run of the same value, so that the load of a
// shared machine hits both alike.
BENCHMARK(BM_GcfEncode)->Arg(0)->Apply(settings);
BENCHMARK(BM_JsonWrite)->Arg(0)->Apply(settings);
BENCHMARK(BM_GcfEncode)->Arg(1)->Apply(settings);
BENCHMARK(BM_JsonWrite)->Arg(1)->Apply(settings);
BENCHMARK(BM_GcfEncode)->Arg(2)->Apply(settings);
BENCHMARK(BM_JsonWrite)->Arg(2)->Apply(settings);
BENCHMARK(BM_GcfEncode)->Arg(3)->Apply(settings);
BENCHMARK(BM_JsonWrite)->Arg(3)->Apply(settings);

BENCHMARK_MAIN();
