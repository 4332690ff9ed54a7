// Inspecting the largest tags the parser admits: 16 MiB of 65,536 frames of
// 256 bytes each, in three mixes. Reports the time of one inspection (the parse
// is done once, outside the loop), the heap the inspection holds at its peak
// (the parsed tag not counted) and the size of the report as compact JSON.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tags/id3v2.hpp"
#include "json_writer.hpp"
#include "tags/rich.hpp"
#include "tag_bench_support.hpp"

namespace {

using kesu::bench::live_bytes;
using kesu::bench::peak_bytes;
using kesu::bench::set_memory_counters;
using kesu::bench::tag_of;
using kesu::tags::append_id3_frame;
using kesu::tags::Bytes;

constexpr std::size_t FRAME_COUNT = 65536;
constexpr std::size_t BODY_BYTES = 246;  // 256 bytes a frame with its header

Bytes body_of(std::initializer_list<std::string_view> parts, char fill) {
  Bytes body;
  for (std::string_view part : parts) body.insert(body.end(), part.begin(), part.end());
  body.resize(BODY_BYTES, std::uint8_t(fill));
  return body;
}

// Every frame one user text item: the custom list and the TXXX reading.
Bytes custom_items_tag() {
  Bytes area;
  const Bytes body = body_of({std::string_view("\3KARAOKE_PROVIDER\0", 18)}, 'S');
  for (std::size_t i = 0; i < FRAME_COUNT; ++i) append_id3_frame(area, "TXXX", body, 4);
  return tag_of(area);
}

// Every frame an artist frame of 41 values: 2.7 million values for one field.
Bytes field_values_tag() {
  Bytes area;
  std::string values;
  while (values.size() + 6 <= BODY_BYTES - 1) values += std::string("Name\0", 5) + "x";
  const Bytes body = body_of({std::string_view("\3", 1), values}, 'y');
  for (std::size_t i = 0; i < FRAME_COUNT; ++i) append_id3_frame(area, "TPE1", body, 4);
  return tag_of(area);
}

// A rotation of field frames (some flagged), user texts, pictures, lyrics and
// chapters: every part of the report at once, pictures in full Base64.
Bytes mixed_tag() {
  const Bytes png = [] {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                 'I',  'H', 'D', 'R', 0,    0,    0,    8,    0, 0, 0, 8};
    out.resize(BODY_BYTES - 17, 0x42);
    return out;
  }();
  Bytes apic = {3, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 3, 'C', 'o', 'v', 0};
  apic.insert(apic.end(), png.begin(), png.end());
  apic.resize(BODY_BYTES);
  const Bytes text = body_of({std::string_view("\3Title\0Other", 12)}, 't');
  const Bytes txxx = body_of({std::string_view("\3MOOD\0", 6)}, 'm');
  const Bytes uslt = body_of({std::string_view("\3eng\0", 5)}, 'l');
  Bytes area;
  for (std::size_t i = 0; i < FRAME_COUNT; ++i) {
    switch (i % 8) {
      case 0:
        append_id3_frame(area, "TIT2", text, 4);
        break;
      case 1: {
        append_id3_frame(area, "TCOM", text, 4);
        area[area.size() - BODY_BYTES - 1] = 0x40;  // a flagged field frame: one warning each
        break;
      }
      case 2:
      case 3:
        append_id3_frame(area, "TXXX", txxx, 4);
        break;
      case 4:
        append_id3_frame(area, "APIC", apic, 4);
        break;
      case 5:
        append_id3_frame(area, "USLT", uslt, 4);
        break;
      case 6: {
        const std::string id = "c" + std::to_string(i);
        Bytes chap(id.begin(), id.end());
        chap.push_back(0);
        for (int k = 0; k < 8; ++k) chap.push_back(0);
        for (int k = 0; k < 8; ++k) chap.push_back(0xFF);
        chap.resize(BODY_BYTES, 0);  // zero padding of the subframe area
        append_id3_frame(area, "CHAP", chap, 4);
        break;
      }
      default:
        append_id3_frame(area, "TPE1", text, 4);
        break;
    }
  }
  return tag_of(area);
}

void run(benchmark::State& state, const Bytes& bytes) {
  auto tag = kesu::tags::parse_id3v2_tag(bytes);
  if (!tag.ok() || tag->frames.size() != FRAME_COUNT) {
    state.SkipWithError("parse failed");
    return;
  }
  std::size_t peak = 0;
  std::size_t report_bytes = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes.load();
    peak_bytes = before;
    const kesu::tags::TagInspection inspection = kesu::tags::inspect_id3_tag(*tag);
    peak = std::max(peak, peak_bytes.load() - before);
    state.PauseTiming();
    report_bytes = kesu::platform::compact_json_size(inspection);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  set_memory_counters(state, peak, bytes.size());
  state.counters["report_MiB"] = double(report_bytes) / (1024.0 * 1024.0);
}

void BM_InspectCustomItems(benchmark::State& state) {
  static const Bytes tag = custom_items_tag();
  run(state, tag);
}
BENCHMARK(BM_InspectCustomItems)->Unit(benchmark::kMillisecond);

void BM_InspectFieldValues(benchmark::State& state) {
  static const Bytes tag = field_values_tag();
  run(state, tag);
}
BENCHMARK(BM_InspectFieldValues)->Unit(benchmark::kMillisecond);

void BM_InspectMixedFrames(benchmark::State& state) {
  static const Bytes tag = mixed_tag();
  run(state, tag);
}
BENCHMARK(BM_InspectMixedFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
