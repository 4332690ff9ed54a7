// The MP4 path's report of an m4a whose item list holds 2,000 atoms (1,999
// freeform texts and one 4 MiB JPEG cover), from memory through the caller
// stream, beside python3-mutagen's load of the same bytes from memory in the
// same run. The file is made by ffmpeg and mutagen (bench/mp4_read_bench.py).
// Reports the time of one report, the heap it adds at its peak and the peak
// resident memory of each process. Wall times suffer on a busy machine; the
// CPU column (this program) and "cpu_ms" (the python process) do less so.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "caller_stream_harness.hpp"
#include "media/mp4_report.hpp"
#include "tag_bench_support.hpp"

namespace {

using kesu::bench::live_bytes;
using kesu::bench::peak_bytes;
using namespace kesu::media;
using namespace kesu::media::testing;
namespace fs = std::filesystem;

// Beside this source; the build names sources by absolute path.
const std::string SCRIPT = (fs::path(__FILE__).parent_path() / "mp4_read_bench.py").string();
constexpr std::size_t ATOMS = 2000;

const fs::path& bench_file() {
  static const fs::path path =
      fs::temp_directory_path() / ("mp4_read_bench_" + std::to_string(getpid()) + ".m4a");
  return path;
}

// Empty when ffmpeg or mutagen could not make the file.
const Bytes& file_bytes() {
  static const Bytes bytes = [] {
    const std::string command = "/usr/bin/python3 " + SCRIPT + " make " + bench_file().string();
    if (std::system(command.c_str()) != 0) return Bytes();
    std::ifstream in(bench_file(), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  return bytes;
}

void BM_Mp4Report(benchmark::State& state) {
  const Bytes& bytes = file_bytes();
  if (bytes.empty()) {
    state.SkipWithError("ffmpeg and python3-mutagen must be installed");
    return;
  }
  std::size_t peak = 0;
  for (auto _ : state) {
    // The host's copy of the file is not the reader's memory.
    state.PauseTiming();
    MemoryStream host(bytes, false);
    const std::size_t before = live_bytes.load();
    peak_bytes = before;
    state.ResumeTiming();
    auto report = edit_mp4(host.stream(), nullptr);
    peak = std::max(peak, peak_bytes.load() - before);
    if (!report.ok() || report->get("raw")->as_array().size() != 512) {
      state.SkipWithError("report failed");
      return;
    }
    benchmark::DoNotOptimize(report);
  }
  kesu::bench::set_memory_counters(state, peak, bytes.size());
  state.counters["atoms"] = double(ATOMS);
}
BENCHMARK(BM_Mp4Report)->Unit(benchmark::kMillisecond);

// The item-list read alone: the walk to "ilst", one read of it and the decode.
void BM_Mp4ReadTag(benchmark::State& state) {
  const Bytes& bytes = file_bytes();
  if (bytes.empty()) {
    state.SkipWithError("ffmpeg and python3-mutagen must be installed");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    MemoryStream host(bytes, false);
    state.ResumeTiming();
    auto atoms = read_mp4_tag(host.stream());
    if (!atoms.ok() || atoms->size() != ATOMS) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::DoNotOptimize(atoms);
  }
}
BENCHMARK(BM_Mp4ReadTag)->Unit(benchmark::kMillisecond);

// Each iteration is one python process timing `loads` loads of the bytes.
void BM_MutagenMp4Load(benchmark::State& state) {
  if (file_bytes().empty()) {
    state.SkipWithError("ffmpeg and python3-mutagen must be installed");
    return;
  }
  constexpr int LOADS = 5;
  double rss = 0;
  double cpu_ms = 0;
  for (auto _ : state) {
    const std::string command = "/usr/bin/python3 " + SCRIPT + " load " + bench_file().string() +
                                " " + std::to_string(LOADS);
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = 0;
    double cpu = 0;
    std::size_t atoms = 0;
    const bool read =
        pipe != nullptr && std::fscanf(pipe, "%lf %lf %lf %zu", &seconds, &cpu, &rss, &atoms) == 4;
    if (pipe != nullptr) pclose(pipe);
    if (!read || atoms != ATOMS) {
      state.SkipWithError("python3-mutagen must be installed");
      return;
    }
    state.SetIterationTime(seconds);
    cpu_ms += 1000.0 * cpu;
  }
  // The python process's own CPU time of one load: the figure to set beside
  // this program's CPU column on a busy machine.
  state.counters["cpu_ms"] = cpu_ms / double(state.iterations());
  state.counters["max_rss_MiB"] = rss;
  state.counters["atoms"] = double(ATOMS);
}
BENCHMARK(BM_MutagenMp4Load)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ignored;
  fs::remove(bench_file(), ignored);
  return 0;
}
