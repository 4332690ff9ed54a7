// Normalising the largest legacy tags: 65,536 frames in about 16 MiB, as a
// v2.2 tag, as a whole-tag unsynchronised v2.3 tag and as a v2.4 tag whose
// frames are each grouped, length-indicated and unsynchronised. Reports the
// time of one normalisation and the heap it holds at its peak (the input not
// counted); the result owns a copy of the source and the target frames.
#include <benchmark/benchmark.h>

#include <string>

#include "tags/legacy.hpp"
#include "tag_bench_support.hpp"

namespace {

using kesu::bench::live_bytes;
using kesu::bench::peak_bytes;
using kesu::bench::set_memory_counters;
using kesu::tags::Bytes;

constexpr std::size_t FRAME_COUNT = 65536;
constexpr std::size_t FRAME_BYTES = 256;

void put_syncsafe(Bytes& out, std::size_t n) {
  for (int k = 3; k >= 0; --k) out.push_back(std::uint8_t((n >> (7 * k)) & 0x7F));
}

Bytes tag_of(std::uint8_t version, std::uint8_t flags, const Bytes& area) {
  Bytes tag = {'I', 'D', '3', version, 0, flags};
  put_syncsafe(tag, area.size());
  tag.insert(tag.end(), area.begin(), area.end());
  return tag;
}

// Text bodies with a sync pattern (FF E0 once escaped) every 16 bytes.
Bytes text_body(std::size_t size) {
  Bytes body(size, 'a');
  body[0] = 0;
  for (std::size_t i = 8; i + 1 < size; i += 16) body[i] = 0xFF, body[i + 1] = 0xE0;
  return body;
}

Bytes escaped(const Bytes& plain) {
  Bytes out;
  out.reserve(plain.size() + plain.size() / 8);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    out.push_back(plain[i]);
    if (plain[i] == 0xFF && (i + 1 == plain.size() || plain[i + 1] == 0 || plain[i + 1] >= 0xE0))
      out.push_back(0);
  }
  return out;
}

Bytes v22_tag() {
  const Bytes body(FRAME_BYTES - 6, 'a');
  Bytes area;
  for (std::size_t i = 0; i < FRAME_COUNT; ++i) {
    area.insert(area.end(),
                {'T', 'T', '2', 0, std::uint8_t(body.size() >> 8), std::uint8_t(body.size())});
    area.insert(area.end(), body.begin(), body.end());
  }
  return tag_of(2, 0, area);
}

Bytes v23_unsynchronised_tag() {
  // Escapes grow each frame by 15 bytes; keep the stored tag within 16 MiB.
  const Bytes body = text_body(FRAME_BYTES - 10 - 15);
  Bytes area;
  for (std::size_t i = 0; i < FRAME_COUNT; ++i) {
    area.insert(area.end(), {'T', 'X', 'X', 'X', 0, 0, std::uint8_t(body.size() >> 8),
                             std::uint8_t(body.size()), 0, 0});
    area.insert(area.end(), body.begin(), body.end());
  }
  return tag_of(3, 0x80, escaped(area));
}

Bytes v24_flagged_frames_tag() {
  const Bytes body = text_body(FRAME_BYTES - 10 - 5 - 15);
  Bytes plain = {7};  // grouping identity
  put_syncsafe(plain, body.size());
  plain.insert(plain.end(), body.begin(), body.end());
  const Bytes stored = escaped(plain);
  Bytes area;
  for (std::size_t i = 0; i < FRAME_COUNT; ++i) {
    area.insert(area.end(), {'T', 'X', 'X', 'X'});
    put_syncsafe(area, stored.size());
    area.insert(area.end(), {0, 0x43});
    area.insert(area.end(), stored.begin(), stored.end());
  }
  return tag_of(4, 0, area);
}

void run(benchmark::State& state, const Bytes& bytes) {
  std::size_t peak = 0;
  for (auto _ : state) {
    const std::size_t before = live_bytes.load();
    peak_bytes = before;
    auto normal = kesu::tags::parse_legacy_id3_tag(bytes);
    if (!normal.ok() || normal->target.frames.size() != FRAME_COUNT) {
      state.SkipWithError(normal.ok() ? "frame count" : normal.error().c_str());
      return;
    }
    peak = std::max(peak, peak_bytes.load() - before);
    benchmark::DoNotOptimize(normal);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  set_memory_counters(state, peak, bytes.size());
}

void BM_NormalizeV22(benchmark::State& state) {
  static const Bytes tag = v22_tag();
  run(state, tag);
}
BENCHMARK(BM_NormalizeV22)->Unit(benchmark::kMillisecond);

void BM_NormalizeUnsynchronisedV23(benchmark::State& state) {
  static const Bytes tag = v23_unsynchronised_tag();
  run(state, tag);
}
BENCHMARK(BM_NormalizeUnsynchronisedV23)->Unit(benchmark::kMillisecond);

void BM_NormalizeFlaggedFramesV24(benchmark::State& state) {
  static const Bytes tag = v24_flagged_frames_tag();
  run(state, tag);
}
BENCHMARK(BM_NormalizeFlaggedFramesV24)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
