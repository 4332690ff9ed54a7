// Replacing a 64 KiB span at the start of a 256 MiB in-memory caller stream,
// growing and shrinking it by 4 KiB, so that almost the whole stream moves
// through the 1 MiB shift buffer; against a plain memmove of the same tail in
// the same run. Throughput counts the tail bytes moved.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "caller_stream_harness.hpp"
#include "media/staged_span.hpp"

namespace {

using kesu::media::replace_staged_span;
using kesu::media::testing::Bytes;
using kesu::media::testing::MemoryStream;

constexpr std::size_t STREAM_BYTES = 256 * 1024 * 1024;
constexpr std::size_t SPAN_BYTES = 64 * 1024;
constexpr std::size_t DELTA_BYTES = 4 * 1024;
constexpr std::size_t TAIL_BYTES = STREAM_BYTES - SPAN_BYTES;

Bytes filled(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + seed);
  return out;
}

// Times the replacement of the span by `new_length` bytes and undoes it
// untimed, so every iteration starts from the same 256 MiB stream.
void replace_span(benchmark::State& state, std::size_t new_length) {
  MemoryStream stream(filled(STREAM_BYTES, 1));
  stream.set_recording(false);
  const Bytes replacement = filled(new_length, 2);
  const Bytes original = stream.read_at(0, SPAN_BYTES);
  for (auto _ : state) {
    if (!replace_staged_span(stream.stream(), 0, SPAN_BYTES, replacement).ok()) {
      state.SkipWithError("replacement failed");
      break;
    }
    state.PauseTiming();
    if (!replace_staged_span(stream.stream(), 0, new_length, original).ok()) {
      state.SkipWithError("restore failed");
      break;
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TAIL_BYTES));
}

void BM_StagedSpanGrow(benchmark::State& state) { replace_span(state, SPAN_BYTES + DELTA_BYTES); }
void BM_StagedSpanShrink(benchmark::State& state) { replace_span(state, SPAN_BYTES - DELTA_BYTES); }

// The same tail moved by one memmove, alternating direction.
void BM_MemmoveTail(benchmark::State& state) {
  static Bytes buffer = filled(STREAM_BYTES + DELTA_BYTES, 3);
  bool grow = true;
  for (auto _ : state) {
    if (grow) {
      std::memmove(buffer.data() + SPAN_BYTES + DELTA_BYTES, buffer.data() + SPAN_BYTES,
                   TAIL_BYTES);
    } else {
      std::memmove(buffer.data() + SPAN_BYTES, buffer.data() + SPAN_BYTES + DELTA_BYTES,
                   TAIL_BYTES);
    }
    grow = !grow;
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TAIL_BYTES));
}

BENCHMARK(BM_MemmoveTail)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StagedSpanGrow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StagedSpanShrink)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
