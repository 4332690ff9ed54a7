// A media file that is one long chain of empty chunks costs provider
// detection a bounded number of host calls and file reads under every
// adapter extension:
// "RIFF", size 0xFFFFFFFF, "WAVE" and then 3 GiB of zeros (sparse), with or
// without a run of empty chunks before them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "media_fixture.hpp"
#include "walk/provider_detection.hpp"

namespace kesu::index {
namespace {

using namespace testing;

constexpr std::uint64_t SPARSE_BYTES = std::uint64_t{3} << 30;
// A few host calls for each of 65,536 chunk headers.
constexpr std::uint64_t CALL_BOUND = 4 * 65536;

struct Counter {
  CallerStreamCallback inner = nullptr;
  void* context = nullptr;
  std::uint64_t calls = 0;
};
Counter counter;

// Counts the adapter's calls of the indexer's stream; refuses those past the
// bound, so that a walk without a limit ends at once.
std::int64_t counting_stream(void* context, std::int32_t op, std::int64_t offset,
                             std::uint8_t* buffer, std::uint64_t length) {
  (void)context;
  if (++counter.calls > CALL_BOUND) return -1;
  return counter.inner(counter.context, op, offset, buffer, length);
}

void counting_adapter(CallerStreamCallback stream, void* context, const std::uint8_t* plan,
                      std::size_t plan_length, AdapterResultCallback result, void* result_context) {
  counter.inner = stream;
  counter.context = context;
  builtin_media_adapter()(&counting_stream, &counter, plan, plan_length, result, result_context);
}

// The read calls this process has made so far (Linux), or nothing.
std::optional<std::uint64_t> read_calls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscr:") return value;
  return std::nullopt;
}

// Detection of the file at `path` is undecided within `most_calls` host calls
// of the adapter and `most_reads` file reads, where the system counts them.
void expect_undecided_within(const std::string& path, std::uint64_t most_calls,
                             std::uint64_t most_reads) {
  counter = Counter{};
  const auto reads_before = read_calls();
  EXPECT_EQ(detect_track_provider(path, &counting_adapter), ProviderVerdict::undecided());
  const auto reads_after = read_calls();
  EXPECT_LE(counter.calls, most_calls);
  if (reads_before && reads_after) {
    EXPECT_LE(*reads_after - *reads_before, most_reads);
  }
}

// A ".flac" of "fLaC" and zeros is no FLAC, refused within a few calls
// whatever its size; behind a STREAMINFO block, a run of empty blocks costs a
// read a page, not a read a block header.
TEST(ProviderWalkBounds, FlacOfZerosOrEmptyBlocksCostsAFewReadsAPage) {
  TempDir dir;
  constexpr std::uint64_t PAGE = 4096;
  constexpr std::uint64_t FEW = 16;
  Bytes empty_blocks = cat({bytes_of("fLaC"), Bytes{0, 0, 0, 34}, Bytes(34, 0)});
  for (int i = 0; i < 70'000; ++i) empty_blocks.insert(empty_blocks.end(), {1, 0, 0, 0});
  struct Shape {
    const char* name;
    Bytes head;
    std::uint64_t size;
    std::uint64_t most_reads;
  };
  const Shape shapes[] = {
      {"zeros 64 KiB", bytes_of("fLaC"), 64 * 1024 + 4, FEW},
      {"zeros 1 MiB", bytes_of("fLaC"), 1024 * 1024 + 4, FEW},
      {"zeros 3 GiB", bytes_of("fLaC"), SPARSE_BYTES, FEW},
      {"empty blocks", empty_blocks, empty_blocks.size(), FEW + empty_blocks.size() / PAGE},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string path = dir.write("hostile.flac", shape.head);
    std::filesystem::resize_file(path, shape.size);
    // A seek and a read a page.
    expect_undecided_within(path, 2 * shape.most_reads, shape.most_reads);
    std::filesystem::remove(path);
  }
}

TEST(ProviderWalkBounds, EmptyChunkChainCostsBoundedHostCallsUnderEveryAdapterExtension) {
  TempDir dir;
  const Bytes riff = cat({bytes_of("RIFF"), Bytes(4, 0xFF), bytes_of("WAVE")});
  // Zeros, and 70,000 empty chunks of a valid id before them.
  Bytes chain = riff;
  const Bytes empty_chunk = cat({bytes_of("JUNK"), Bytes(4, 0)});
  for (int i = 0; i < 70'000; ++i)
    chain.insert(chain.end(), empty_chunk.begin(), empty_chunk.end());
  for (const Bytes& head : {riff, chain}) {
    for (const std::string_view extension : ADAPTER_EXTENSIONS) {
      SCOPED_TRACE(std::string(extension) + (head.size() > riff.size() ? " chain" : " zeros"));
      const std::string path = dir.write("sparse." + std::string(extension), head);
      std::filesystem::resize_file(path, SPARSE_BYTES);
      expect_undecided_within(path, CALL_BOUND, CALL_BOUND);
      std::filesystem::remove(path);
    }
  }
}

// A WAV of 200,000 empty chunks before its audio, and its twin of the same
// size with one data chunk: the chunk headers come a window at a time, so
// detection and the adapter behind it cost a few dozen reads either way, not
// one a chunk.
TEST(ProviderWalkBounds, ChunkHeadersAreReadAWindowAtATime) {
  TempDir dir;
  constexpr std::size_t EMPTY_CHUNKS = 200'000;
  constexpr std::uint64_t READ_BOUND = 64;
  const Bytes fmt = {'f',  'm',  't', ' ', 16,   0,    0, 0, 1, 0, 1,  0,
                     0x40, 0x1F, 0,   0,   0x80, 0x3E, 0, 0, 2, 0, 16, 0};
  const auto wav = [&](std::size_t empty_chunks, std::uint32_t audio) {
    Bytes out = cat({bytes_of("RIFF"), Bytes(4, 0), bytes_of("WAVE"), fmt});
    const Bytes empty_chunk = cat({bytes_of("JUNK"), Bytes(4, 0)});
    for (std::size_t i = 0; i < empty_chunks; ++i)
      out.insert(out.end(), empty_chunk.begin(), empty_chunk.end());
    out.insert(out.end(), {'d', 'a', 't', 'a', std::uint8_t(audio), std::uint8_t(audio >> 8),
                           std::uint8_t(audio >> 16), std::uint8_t(audio >> 24)});
    out.resize(out.size() + audio, 0);
    const auto riff = static_cast<std::uint32_t>(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(riff >> (8 * i));
    return out;
  };
  const Bytes hostile = wav(EMPTY_CHUNKS, 64);
  const Bytes clean = wav(0, static_cast<std::uint32_t>(EMPTY_CHUNKS * 8 + 64));
  ASSERT_EQ(hostile.size(), clean.size());
  for (const auto& [name, bytes] :
       {std::pair{"hostile.wav", hostile}, std::pair{"clean.wav", clean}}) {
    SCOPED_TRACE(name);
    expect_undecided_within(dir.write(name, bytes), READ_BOUND, READ_BOUND);
  }
}

// A box of `type` with a 32-bit size.
Bytes mp4_box(std::string_view type, const Bytes& payload) {
  const auto size = static_cast<std::uint32_t>(8 + payload.size());
  return cat({Bytes{std::uint8_t(size >> 24), std::uint8_t(size >> 16), std::uint8_t(size >> 8),
                    std::uint8_t(size)},
              bytes_of(type), payload});
}

// An M4A whose moov holds 100,000 empty udta boxes, and its twin of the same
// size whose moov holds one free box of those bytes: the adapter reads the box
// headers a page at a time, so detection costs a read a page up to the
// 65,537th header, where the walk fails, not one a box.
TEST(ProviderWalkBounds, BoxHeadersAreReadAPageAtATime) {
  TempDir dir;
  constexpr std::size_t EMPTY_BOXES = 100'000;
  constexpr std::uint64_t PAGE = 4096;
  constexpr std::uint64_t FEW = 16;
  const auto m4a = [](const Bytes& fillers) {
    const Bytes ftyp = mp4_box("ftyp", cat({bytes_of("M4A "), Bytes(4, 0), bytes_of("M4A isom")}));
    const Bytes item = mp4_box(
        "\xA9nam", mp4_box("data", cat({Bytes{0, 0, 0, 1}, Bytes(4, 0), bytes_of("Song")})));
    const Bytes meta = mp4_box("meta", cat({Bytes(4, 0), mp4_box("ilst", item)}));
    return cat(
        {ftyp, mp4_box("mdat", Bytes(64, 0x55)),
         mp4_box("moov", cat({mp4_box("mvhd", Bytes(100, 0)), fillers, mp4_box("udta", meta)}))});
  };
  Bytes udtas;
  for (std::size_t i = 0; i < EMPTY_BOXES; ++i) {
    const Bytes one = mp4_box("udta", {});
    udtas.insert(udtas.end(), one.begin(), one.end());
  }
  const Bytes hostile = m4a(udtas);
  const Bytes clean = m4a(mp4_box("free", Bytes(EMPTY_BOXES * 8 - 8, 0)));
  ASSERT_EQ(hostile.size(), clean.size());
  for (const auto& [name, bytes, most_reads] :
       {std::tuple{"hostile.m4a", hostile, FEW + hostile.size() / PAGE},
        std::tuple{"clean.m4a", clean, FEW}}) {
    SCOPED_TRACE(name);
    // A seek and a read a page.
    expect_undecided_within(dir.write(name, bytes), 2 * most_reads, most_reads);
  }
}

}  // namespace
}  // namespace kesu::index
