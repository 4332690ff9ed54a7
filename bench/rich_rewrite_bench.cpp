// Rewriting the largest tags the parser admits with a plan that changes one
// field: 16 MiB of 65,536 frames of 256 bytes each. Reports the time of one
// rewrite (the parse is done once, outside the loop) and the heap the rewrite
// holds at its peak (the parsed tag not counted), also as a multiple of the
// tag's size. Target: under 50 ms and a peak under 3 times the tag.
#include <benchmark/benchmark.h>

#include <string>

#include "tags/id3v2.hpp"
#include "json.hpp"
#include "tags/rich_rewrite.hpp"
#include "tags/rich_values.hpp"
#include "tag_bench_support.hpp"

namespace {

using kesu::bench::live_bytes;
using kesu::bench::peak_bytes;
using kesu::bench::set_memory_counters;
using kesu::bench::tag_of;
using kesu::platform::Json;
using kesu::platform::JsonObject;
using kesu::tags::append_id3_frame;
using kesu::tags::Bytes;

constexpr std::size_t FRAME_COUNT = 65536;
constexpr std::size_t BODY_BYTES = 246;  // 256 bytes a frame with its header

Bytes body_of(std::string_view start, char fill) {
  Bytes body(start.begin(), start.end());
  body.resize(BODY_BYTES, std::uint8_t(fill));
  return body;
}

// A title, then a rotation of user texts, pictures, lyrics, chapters, other
// text frames and private frames: every kind the rewrite walks past.
Bytes mixed_tag() {
  Bytes apic = body_of(std::string_view("\3image/png\0\3Cover\0", 18), 0);
  const Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                     'I',  'H', 'D', 'R', 0,    0,    0,    8,    0, 0, 0, 8};
  std::copy(png.begin(), png.end(), apic.begin() + 18);
  const Bytes text = body_of(std::string_view("\3Name\0Other", 11), 't');
  const Bytes txxx = body_of(std::string_view("\3MOOD\0", 6), 'm');
  const Bytes uslt = body_of(std::string_view("\3eng\0", 5), 'l');
  const Bytes priv = body_of(std::string_view("owner\0", 6), 'p');
  Bytes area;
  append_id3_frame(area, "TIT2", body_of(std::string_view("\3Title", 6), 'x'), 4);
  for (std::size_t i = 1; i < FRAME_COUNT; ++i) {
    switch (i % 6) {
      case 0:
        append_id3_frame(area, "TXXX", txxx, 4);
        break;
      case 1:
        append_id3_frame(area, "APIC", apic, 4);
        break;
      case 2:
        append_id3_frame(area, "USLT", uslt, 4);
        break;
      case 3: {
        const std::string id = "c" + std::to_string(i);
        Bytes chap = body_of(id, 0);
        std::fill(chap.begin() + id.size() + 9, chap.begin() + id.size() + 17, 0xFF);
        append_id3_frame(area, "CHAP", chap, 4);
        break;
      }
      case 4:
        append_id3_frame(area, "TCOM", text, 4);
        break;
      default:
        append_id3_frame(area, "PRIV", priv, 4);
        break;
    }
  }
  return tag_of(area);
}

// Every frame a user text, the first one the catalog's: a catalog edit must
// read each one to find the catalog's frames.
Bytes user_texts_tag() {
  Bytes area;
  append_id3_frame(area, "TXXX", body_of(std::string_view("\3CATALOGNUMBER\0", 15), 'C'), 4);
  const Bytes body = body_of(std::string_view("\3KARAOKE_PROVIDER\0", 18), 'S');
  for (std::size_t i = 1; i < FRAME_COUNT; ++i) append_id3_frame(area, "TXXX", body, 4);
  return tag_of(area);
}

void run(benchmark::State& state, const Bytes& bytes, std::string_view field) {
  auto tag = kesu::tags::parse_id3v2_tag(bytes);
  if (!tag.ok() || tag->frames.size() != FRAME_COUNT) {
    state.SkipWithError("parse failed");
    return;
  }
  JsonObject plan;
  plan.set(std::string(field), Json("A new value"));
  std::size_t peak = 0;
  std::size_t out_bytes = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes.load();
    peak_bytes = before;
    auto out = kesu::tags::apply_id3_edits(*tag, plan);
    peak = std::max(peak, peak_bytes.load() - before);
    if (!out.ok()) {
      state.SkipWithError(out.error().c_str());
      return;
    }
    out_bytes = out->size();
  }
  set_memory_counters(state, peak, bytes.size());
  state.counters["peak_per_tag"] = double(peak) / double(bytes.size());
  state.counters["out_MiB"] = double(out_bytes) / (1024.0 * 1024.0);
}

void BM_RewriteTitleOfMixedFrames(benchmark::State& state) {
  static const Bytes tag = mixed_tag();
  run(state, tag, "title");
}
BENCHMARK(BM_RewriteTitleOfMixedFrames)->Unit(benchmark::kMillisecond);

void BM_RewriteCatalogAmongUserTexts(benchmark::State& state) {
  static const Bytes tag = user_texts_tag();
  run(state, tag, "catalog");
}
BENCHMARK(BM_RewriteCatalogAmongUserTexts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
