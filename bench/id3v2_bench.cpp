// Parsing the largest tags the parser admits: 16 MiB of 65,536 small frames,
// and one 8 MiB picture. Reports throughput and the heap the parse holds at
// its peak (the input itself not counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tags/id3v2.hpp"
#include "tags/rich_values.hpp"
#include "tag_bench_support.hpp"

namespace {

using kesu::bench::live_bytes;
using kesu::bench::peak_bytes;
using kesu::bench::set_memory_counters;
using kesu::bench::tag_of;
using kesu::tags::append_id3_frame;
using kesu::tags::Bytes;
using kesu::tags::encode_id3_text;
using kesu::tags::parse_id3v2_tag;

// 65,536 frames of 256 bytes each: exactly 16 MiB of frames, core frames first.
Bytes many_frames_tag() {
  Bytes area;
  const char* const core[] = {"TIT2", "TPE1", "TALB", "TDRC", "TRCK", "TCON"};
  for (const char* id : core) {
    Bytes body = encode_id3_text(std::string(245, 'x'), 4);
    append_id3_frame(area, id, body, 4);
  }
  Bytes txxx = {3};
  for (const char c : std::string("KARAOKE_PROVIDER")) txxx.push_back(std::uint8_t(c));
  txxx.push_back(0);
  txxx.resize(246, 'S');
  while (area.size() < kesu::tags::MAX_TAG_BYTES) append_id3_frame(area, "TXXX", txxx, 4);
  return tag_of(area);
}

// A title and one APIC of 8 MiB picture data.
Bytes big_picture_tag() {
  Bytes area;
  append_id3_frame(area, "TIT2", encode_id3_text("Song", 4), 4);
  Bytes apic = {3};
  for (const char c : std::string("image/png")) apic.push_back(std::uint8_t(c));
  apic.insert(apic.end(), {0, 3, 'C', 0});
  apic.resize(apic.size() + kesu::tags::MAX_PICTURE_BYTES, 0x5A);
  append_id3_frame(area, "APIC", apic, 4);
  return tag_of(area);
}

void run(benchmark::State& state, const Bytes& tag, std::size_t expected_frames) {
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes.load();
    peak_bytes = before;
    auto parsed = parse_id3v2_tag(tag);
    if (!parsed.ok() || parsed->frames.size() != expected_frames) {
      state.SkipWithError("parse failed");
      return;
    }
    benchmark::DoNotOptimize(parsed->frames.data());
    peak = std::max(peak, peak_bytes.load() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * tag.size()));
  set_memory_counters(state, peak, tag.size());
}

void BM_Parse65536SmallFrames(benchmark::State& state) {
  static const Bytes tag = many_frames_tag();
  run(state, tag, 65536);
}
BENCHMARK(BM_Parse65536SmallFrames)->Unit(benchmark::kMillisecond);

void BM_Parse8MiBPicture(benchmark::State& state) {
  static const Bytes tag = big_picture_tag();
  run(state, tag, 2);
}
BENCHMARK(BM_Parse8MiBPicture)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
