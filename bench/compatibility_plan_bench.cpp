// The compatibility plan of the largest tags: 65,536 frames in 16 MiB. One
// tag of custom texts with distinct descriptions converts whole from version
// 2.3 to 2.4; one whose custom texts all hold two values goes to version 2.3
// and every frame is an issue. Reports the time of one plan and the heap it
// holds at its peak beyond the parsed source tag (target: under 1 s and under
// four times the tag size).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "review/compatibility_plan.hpp"
#include "tag_bench_support.hpp"

namespace {

using kesu::bench::live_bytes;
using kesu::bench::peak_bytes;
using kesu::bench::set_memory_counters;
using kesu::tags::Bytes;

constexpr std::size_t FRAME_COUNT = 65536;
constexpr std::size_t FRAME_BYTES = 256;

// TXXX frames of FRAME_BYTES each in `version`: Latin-1, a numbered
// description (or one shared description) and one or two values.
Bytes custom_text_tag(std::uint8_t version, bool two_values) {
  Bytes area;
  area.reserve(FRAME_COUNT * FRAME_BYTES);
  const std::size_t body_size = FRAME_BYTES - kesu::tags::ID3_HEADER_BYTES;
  for (std::size_t i = 0; i < FRAME_COUNT; ++i) {
    char description[16];
    std::snprintf(description, sizeof description, "D%05zu", i);
    Bytes body(body_size, 'v');
    body[0] = 0;
    std::copy(description, description + 6, body.begin() + 1);
    body[7] = 0;
    if (two_values) body[body_size / 2] = 0;
    const Bytes frame = kesu::tags::build_id3_frame("TXXX", body, 0, version);
    area.insert(area.end(), frame.begin(), frame.end());
  }
  Bytes tag = kesu::bench::tag_of(area);
  tag[3] = version;
  return tag;
}

void run(benchmark::State& state, const Bytes& bytes, unsigned version, bool want_ready) {
  auto tag = kesu::tags::parse_id3v2_tag(bytes);
  if (!tag.ok() || tag->frames.size() != FRAME_COUNT) {
    state.SkipWithError(tag.ok() ? "frame count" : tag.error().c_str());
    return;
  }
  kesu::platform::JsonObject plan;
  plan.set("version", kesu::platform::Json(version));
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes.load();
    peak_bytes = before;
    auto result = kesu::review::apply_compatibility_plan(*tag, plan);
    if (!result.ok() || result->report.get("ready")->as_bool() != want_ready) {
      state.SkipWithError(result.ok() ? "unexpected readiness" : result.error().c_str());
      return;
    }
    peak = std::max(peak, peak_bytes.load() - before);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  set_memory_counters(state, peak, bytes.size());
}

void BM_ConvertWholeTagV23ToV24(benchmark::State& state) {
  static const Bytes tag = custom_text_tag(3, false);
  run(state, tag, 4, true);
}
BENCHMARK(BM_ConvertWholeTagV23ToV24)->Unit(benchmark::kMillisecond);

void BM_EveryFrameAnIssueV24ToV23(benchmark::State& state) {
  static const Bytes tag = custom_text_tag(4, true);
  run(state, tag, 3, false);
}
BENCHMARK(BM_EveryFrameAnIssueV24ToV23)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
