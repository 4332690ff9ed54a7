// A title edit on a 100 MB WMA file on disk, beside python3-mutagen's save of
// the same edit in the same run: once with a title that makes the header grow
// (the Data Object moves), once with a title of the same length (only the
// header is rewritten). Each iteration edits a fresh copy of the file; only
// the edit itself is timed (mutagen: load and save inside python).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../tools/kesu-inkwheel/tests/asf_builder.hpp"
#include "containers/asf/asf_editor.hpp"
#include "json_reader.hpp"

namespace {

using namespace kesu::containers;
using namespace kesu::containers::testing;
namespace fs = std::filesystem;

constexpr std::size_t AUDIO_BYTES = 100 * 1000 * 1000;

// The file is written on the first call and later calls only return its path, so the 100 MB stream
// is built once per process. The process id in the name keeps two runs at the same time apart.
const fs::path& source_file() {
  static const fs::path path = [] {
    const fs::path out =
        fs::temp_directory_path() / ("asf_editor_bench_" + std::to_string(getpid()));
    const Bytes stream =
        asf_stream({.children = {content_description({utf16z("Old"), {}, {}, {}, {}})},
                    .data = data_object(3, {0x01, 0x01}, AUDIO_BYTES)});
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before fresh_copy reads it.
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char*>(stream.data()),
               static_cast<std::streamsize>(stream.size()));
    return out;
  }();
  return path;
}

// The host side of a caller stream over one open file.
std::int64_t file_callback(void* context, std::int32_t op, std::int64_t offset,
                           std::uint8_t* buffer, std::uint64_t length) {
  std::FILE* file = static_cast<std::FILE*>(context);
  switch (static_cast<kesu::media::CallerStreamOp>(op)) {
    case kesu::media::CallerStreamOp::Read:
      return static_cast<std::int64_t>(std::fread(buffer, 1, length, file));
    case kesu::media::CallerStreamOp::Write:
      return static_cast<std::int64_t>(std::fwrite(buffer, 1, length, file));
    case kesu::media::CallerStreamOp::Seek: {
      // A seek passes its origin in length: 0 counts from the start, 1 from the end, anything else
      // from the current position. The answer is the new absolute position.
      const int whence = length == 0 ? SEEK_SET : length == 1 ? SEEK_END : SEEK_CUR;
      if (fseeko(file, offset, whence) != 0) return -1;
      return ftello(file);
    }
    case kesu::media::CallerStreamOp::Length: {
      // The position is saved and put back, so asking for the length does not move the caller's
      // next read or write.
      const off_t here = ftello(file);
      fseeko(file, 0, SEEK_END);
      const off_t end = ftello(file);
      fseeko(file, here, SEEK_SET);
      return end;
    }
    case kesu::media::CallerStreamOp::SetLength:
      // ftruncate works on the descriptor, below stdio's buffer. Bytes still buffered would be
      // written after the cut and could make the file longer again, so they go out first.
      std::fflush(file);
      return ftruncate(fileno(file), offset) == 0 ? 0 : -1;
    case kesu::media::CallerStreamOp::Flush:
      return std::fflush(file) == 0 ? 0 : -1;
  }
  return -1;
}

// Each call overwrites the same path, which undoes the previous edit and keeps one copy on disk at
// most.
fs::path fresh_copy() {
  const fs::path copy = source_file().string() + ".copy.wma";
  fs::copy_file(source_file(), copy, fs::copy_options::overwrite_existing);
  return copy;
}

// The title goes into the JSON text as it stands, so it must hold no quote or backslash. Opening
// and closing the file are timed along with the edit; fclose writes out what stdio still buffers.
void edit_title(benchmark::State& state, const char* title) {
  const auto plan = kesu::platform::parse_json(std::string("{\"title\":\"") + title + "\"}");
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path copy = fresh_copy();
    state.ResumeTiming();
    std::FILE* file = std::fopen(copy.c_str(), "r+b");
    const kesu::media::CallerStream stream{file_callback, file, true};
    const auto result = edit_asf(stream, &*plan);
    std::fclose(file);
    if (!result.ok()) state.SkipWithError(result.error().c_str());
  }
}

// Python starts its clock after the imports and leaves the elapsed seconds in a side file. That
// number becomes the iteration's time, so interpreter start and the file copy do not count.
void mutagen_title(benchmark::State& state, const char* title) {
  for (auto _ : state) {
    const fs::path copy = fresh_copy();
    const fs::path timing = copy.string() + ".time";
    const std::string command =
        "/usr/bin/python3 -c 'import sys,time; from mutagen.asf import ASF\n"
        "t=time.perf_counter(); f=ASF(sys.argv[1]); f[\"Title\"]=[sys.argv[2]]; f.save()\n"
        "open(sys.argv[3],\"w\").write(str(time.perf_counter()-t))' " +
        copy.string() + " '" + title + "' " + timing.string();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("python3-mutagen must be installed");
      return;
    }
    std::ifstream in(timing);
    double seconds = 0;
    in >> seconds;
    state.SetIterationTime(seconds);
  }
}

// 57 characters against the 3 of "Old": the title's UTF-16 text grows by 54 * 2 = 108 bytes.
constexpr char LONGER[] = "A title long enough to make the header grow by some bytes";

void BM_AsfTitleGrow(benchmark::State& state) { edit_title(state, LONGER); }
void BM_MutagenTitleGrow(benchmark::State& state) { mutagen_title(state, LONGER); }
void BM_AsfTitleSameSize(benchmark::State& state) { edit_title(state, "New"); }
void BM_MutagenTitleSameSize(benchmark::State& state) { mutagen_title(state, "New"); }

BENCHMARK(BM_AsfTitleGrow)->Unit(benchmark::kMillisecond)->Iterations(5);
// UseManualTime makes the library take the value from SetIterationTime; without it the whole loop
// body would be measured.
BENCHMARK(BM_MutagenTitleGrow)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_AsfTitleSameSize)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_MutagenTitleSameSize)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ignored;
  // If a filter ran no benchmark, this is the first call of source_file, which writes the file
  // just before it is removed. The error_code overloads keep a failed removal from throwing.
  fs::remove(source_file(), ignored);
  fs::remove(source_file().string() + ".copy.wma", ignored);
  fs::remove(source_file().string() + ".copy.wma.time", ignored);
  return 0;
}
