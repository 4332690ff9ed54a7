// decode_gcf on ~64 MiB documents against parse_json on the compact JSON of
// the same values, and a graph-profile document against the generic document
// of the value it decodes to. Counters: MB/s of the input text (10^6 bytes), the input
// size, and the peak memory the call adds to the process (VmHWM after a
// reset, less the resident size before it).
//
//   build/release/bench/gcf_decode_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "decode.hpp"
#include "generic.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "peak_memory.hpp"

namespace {

using kesu::bench::peak_mib;
using kesu::gcf::decode_gcf;
using kesu::platform::parse_json;

constexpr std::size_t TARGET_BYTES = 64u << 20;

// Uniform track records; three of the seven columns are constants.
std::string records_document() {
  std::string text =
      "GCF profile=generic\n## tracks [?]{id,title,artist,provider=SF,kind=track,"
      "year,duration=215.5}\n";
  for (std::uint64_t i = 0; text.size() < TARGET_BYTES; ++i) {
    text += std::to_string(100000 + i) + "|Song Title " + std::to_string(i) + "|Artist " +
            std::to_string(i % 997) + "|" + std::to_string(1960 + i % 60) + "\n";
  }
  return text;
}

// The same kind of records gathered under one subheader per provider.
std::string grouped_document() {
  std::string text =
      "GCF profile=generic\n## tracks [?]{@id,title,artist,provider,kind=track} group=provider\n";
  std::uint64_t id = 0;
  for (std::uint64_t group = 0; text.size() < TARGET_BYTES; ++group) {
    text += "provider=P" + std::to_string(group) + " [1000]\n";
    for (int k = 0; k < 1000; ++k, ++id) {
      text += std::to_string(100000 + id) + "|Song Title " + std::to_string(id) + "|Artist " +
              std::to_string(id % 997) + "\n";
    }
  }
  return text;
}

// Members that are inline lists of 4096 numbers and words each.
std::string inline_lists_document() {
  std::string text = "GCF profile=generic\n";
  for (std::uint64_t member = 0; text.size() < TARGET_BYTES; ++member) {
    text += "list" + std::to_string(member) + "[4096]: ";
    for (int k = 0; k < 4096; ++k) {
      if (k > 0) text += ',';
      text += k % 2 == 0 ? std::to_string(member * 4096 + k) : "w" + std::to_string(k);
    }
    text += '\n';
  }
  return text;
}

// A code graph: symbols under rotating distance sections, then three edges
// per symbol.
std::string graph_document() {
  std::string text = "GCF profile=graph tool=ctx budget=200000 tokens=123456 pack_root=/src\n";
  const char* const sections[] = {"## targets\n", "## related\n", "## extended\n"};
  const char* const kinds[] = {"fn", "type", "method", "iface", "svc"};
  std::uint64_t symbols = 0;
  for (std::uint64_t block = 0; text.size() < TARGET_BYTES; ++block) {
    text += sections[block % 3];
    const std::uint64_t first = symbols;
    for (int k = 0; k < 200; ++k, ++symbols) {
      text += "@" + std::to_string(symbols) + " " + kinds[symbols % 5] + " app::module" +
              std::to_string(block) + "::item_" + std::to_string(k) + " 0." +
              std::to_string(symbols % 1000) + " static\n";
    }
    text += "## edges\n";
    for (std::uint64_t id = first; id < symbols; ++id) {
      for (std::uint64_t step = 1; step <= 3; ++step) {
        text += "@" + std::to_string(id) + "<@" + std::to_string(first + (id + step) % 200) +
                (step == 3 ? " calls stale\n" : " calls\n");
      }
    }
  }
  return text;
}

struct Corpus {
  std::string gcf;
  std::string json;
};

const Corpus& corpus(int kind) {
  static Corpus corpora[5];
  Corpus& c = corpora[kind];
  if (c.gcf.empty()) {
    if (kind == 4) {
      auto generic = kesu::gcf::encode_gcf(*parse_json(corpus(3).json));
      if (!generic.ok()) std::abort();
      c.gcf = std::move(*generic);
    } else {
      c.gcf = kind == 0   ? records_document()
              : kind == 1 ? grouped_document()
              : kind == 2 ? inline_lists_document()
                          : graph_document();
    }
    auto value = decode_gcf(c.gcf);
    if (!value.ok()) {
      std::fprintf(stderr, "fixture does not decode: %s\n", value.error().c_str());
      std::abort();
    }
    c.json = kesu::platform::to_compact_json(*value);
  }
  return c;
}

const char* const KIND_NAMES[] = {"records", "grouped", "inline_lists", "graph",
                                  "graph_value_as_generic"};

void report(benchmark::State& state, std::size_t bytes, double peak) {
  state.SetLabel(KIND_NAMES[state.range(0)]);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
  state.counters["input_MiB"] = static_cast<double>(bytes) / (1 << 20);
  state.counters["peak_MiB"] = peak;
}

void BM_GcfDecode(benchmark::State& state) {
  const std::string& text = corpus(static_cast<int>(state.range(0))).gcf;
  const double peak = peak_mib([&] { benchmark::DoNotOptimize(decode_gcf(text, 1ull << 40)); });
  for (auto _ : state) {
    auto value = decode_gcf(text, 1ull << 40);
    if (!value.ok()) state.SkipWithError(value.error().c_str());
    benchmark::DoNotOptimize(value);
  }
  report(state, text.size(), peak);
}

void BM_JsonParse(benchmark::State& state) {
  const std::string& text = corpus(static_cast<int>(state.range(0))).json;
  const double peak = peak_mib([&] { benchmark::DoNotOptimize(parse_json(text)); });
  for (auto _ : state) {
    auto value = parse_json(text);
    if (!value.ok()) state.SkipWithError(value.error().c_str());
    benchmark::DoNotOptimize(value);
  }
  report(state, text.size(), peak);
}

// Two long symbol names and 64 MiB of edge lines joining them, under a
// 64 MiB limit: refused once the decoded value passes it.
void BM_GraphLimit(benchmark::State& state) {
  const std::string name(1 << 16, 'n');
  std::string text =
      "GCF profile=graph\n@1 fn " + name + "a 1 p\n@2 fn " + name + "b 1 p\n## edges\n";
  while (text.size() < TARGET_BYTES) text += "@1<@2 calls\n";
  const auto run = [&] {
    auto value = decode_gcf(text, TARGET_BYTES);
    if (value.ok() || value.error() != kesu::gcf::DECODED_INPUT_EXCEEDS_LIMIT) std::abort();
  };
  const double peak = peak_mib(run);
  for (auto _ : state) run();
  state.SetLabel("graph_over_limit");
  state.counters["input_MiB"] = static_cast<double>(text.size()) / (1 << 20);
  state.counters["peak_MiB"] = peak;
}

void settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

}  // namespace

// Each GCF run next to the JSON run of the same data, so that the load of a
// shared machine hits both alike.
BENCHMARK(BM_GcfDecode)->Arg(0)->Apply(settings);
BENCHMARK(BM_JsonParse)->Arg(0)->Apply(settings);
BENCHMARK(BM_GcfDecode)->Arg(1)->Apply(settings);
BENCHMARK(BM_JsonParse)->Arg(1)->Apply(settings);
BENCHMARK(BM_GcfDecode)->Arg(2)->Apply(settings);
BENCHMARK(BM_JsonParse)->Arg(2)->Apply(settings);

BENCHMARK(BM_GcfDecode)->Arg(3)->Apply(settings);
BENCHMARK(BM_GcfDecode)->Arg(4)->Apply(settings);
BENCHMARK(BM_JsonParse)->Arg(3)->Apply(settings);
BENCHMARK(BM_GraphLimit)->Apply(settings);

BENCHMARK_MAIN();
