// One read-only request through the adapter's C entry, as the indexer makes
// it for every m4a, FLAC and Ogg track: a small tagged file in memory, the
// report text, and that text parsed back as the indexer's result callback
// does. Beside it, the indexer's ID3 route for an MP3's leading tag (parse
// and provider frame), the cost the adapter formats are compared with.
#include <benchmark/benchmark.h>

#include <string>

#include "adapter/media_adapter.h"
#include "caller_stream_harness.hpp"
#include "tags/id3v2.hpp"
#include "json_reader.hpp"
#include "media_package_builders.hpp"
#include "mp4_builders.hpp"
#include "tags/providers.hpp"

namespace {

using namespace kesu::media::testing;
using kesu::platform::Bytes;

Bytes flac() {
  return flac_file(
      {{4, vorbis_comment_block(
               "Lavf", {{"TITLE", "Song"}, {"ARTIST", "Singer"}, {"KARAOKE_PROVIDER", "sf"}})},
       {1, Bytes(8192, 0)}});
}

Bytes m4a() {
  return mp4_file(join({text_item("\xA9nam", "Song"),
                        text_item("\xA9"
                                  "ART",
                                  "Singer"),
                        freeform_item("com.apple.iTunes", "KARAOKE_PROVIDER", {"sf"})}));
}

void capture(const std::uint8_t* text, std::size_t length, std::uintptr_t, std::uintptr_t,
             void* context) {
  static_cast<std::string*>(context)->assign(reinterpret_cast<const char*>(text), length);
}

void run_request(benchmark::State& state, const Bytes& file, bool parse) {
  MemoryStream host(file);
  host.set_recording(false);
  std::string text;
  for (auto _ : state) {
    host.set_position(0);
    run_media_adapter(host.stream().callback, host.stream().context, nullptr, 0, &capture, &text);
    if (parse) {
      auto report = kesu::platform::parse_json(text);
      benchmark::DoNotOptimize(report);
    }
    benchmark::DoNotOptimize(text);
  }
  state.counters["reportBytes"] = static_cast<double>(text.size());
}

void BM_AdapterFlac(benchmark::State& state) { run_request(state, flac(), false); }
void BM_AdapterFlacAndParse(benchmark::State& state) { run_request(state, flac(), true); }
void BM_AdapterM4a(benchmark::State& state) { run_request(state, m4a(), false); }
void BM_AdapterM4aAndParse(benchmark::State& state) { run_request(state, m4a(), true); }

void BM_Id3RouteMp3(benchmark::State& state) {
  const Bytes tag = id3v2_tag({{"KARAOKE_PROVIDER", "SF"}});
  for (auto _ : state) {
    auto parsed = kesu::tags::parse_id3v2_tag(tag);
    auto code = kesu::tags::read_karaoke_provider(*parsed);
    benchmark::DoNotOptimize(code);
  }
}

BENCHMARK(BM_AdapterFlac);
BENCHMARK(BM_AdapterFlacAndParse);
BENCHMARK(BM_AdapterM4a);
BENCHMARK(BM_AdapterM4aAndParse);
BENCHMARK(BM_Id3RouteMp3);

}  // namespace

BENCHMARK_MAIN();
