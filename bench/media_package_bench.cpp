// The package path over in-memory files: probe, read and report of 1,000
// small tagged files of each type the package reports on (files/s), and of
// one FLAC whose picture block is as large as a block can be (about 16 MiB),
// and of MPEG files with an ID3v2 tag alone against ID3v2, APEv2 and ID3v1.
// Reports the peak heap one file adds beside the file's metadata size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "caller_stream_harness.hpp"
#include "id3v1_trailer_builder.hpp"
#include "media/ape_tag_codec.hpp"
#include "media/generic_report.hpp"
#include "media/ogg_reader.hpp"
#include "media/package_reader.hpp"
#include "media_package_builders.hpp"
#include "tag_bench_support.hpp"

namespace {

using kesu::bench::live_bytes;
using kesu::bench::peak_bytes;
using namespace kesu::media;
using namespace kesu::media::testing;

constexpr std::size_t FILES = 1000;
// The length field of a FLAC block header has 24 bits, so 16,777,215 bytes is the most a block can
// carry.
constexpr std::uint32_t LARGEST_FLAC_BLOCK = (1u << 24) - 1;

// Only the title depends on n, so the files of one run differ while staying almost the same size.
std::vector<std::pair<std::string, std::string>> comments(std::size_t n) {
  return {{"TITLE", "Song " + std::to_string(n)},
          {"ARTIST", "Singer"},
          {"ALBUM", "Album"},
          {"DATE", "1999"},
          {"TRACKNUMBER", "7"},
          {"TRACKTOTAL", "12"},
          {"GENRE", "Pop"},
          {"KARAOKE_PROVIDER", "SF"}};
}

Bytes id3_tag(std::size_t n) {
  return id3v2_tag({{"KARAOKE_PROVIDER", "SF"}, {"CATALOGNUMBER", "C" + std::to_string(n)}});
}

// The second copy starts exactly size bytes after the first, so size has to agree with the frame
// length the header itself states. A size below the header's length would cut the header.
Bytes two_frames(const Bytes& header, std::size_t size) {
  Bytes frame = header;
  frame.resize(size, 0);
  Bytes out = frame;
  out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// Builds the n-th small file of a type. The comment block is made for every type but used by FLAC
// and the Ogg types; the others carry their metadata in an ID3v2 tag.
Bytes file_of(FileType type, std::size_t n) {
  const Bytes block = vorbis_comment_block("bench", comments(n));
  // Makes a stream of two packets: the identification, zero-filled to 30 bytes, and the comment
  // block behind the prefix its codec puts before it.
  auto ogg = [&](std::string_view id, std::string_view prefix) {
    Bytes first(id.begin(), id.end());
    first.resize(30, 0);
    Bytes second(prefix.begin(), prefix.end());
    second.insert(second.end(), block.begin(), block.end());
    return ogg_stream({first, second}, [](const Bytes& page) { return ogg_crc(page); });
  };
  Bytes out;
  switch (type) {
    case FileType::Flac:
      return flac_file({{4, block}, {6, flac_picture(3, "image/png", "", Bytes(512, 1))}});
    case FileType::Vorbis:
      return ogg(std::string_view("\x01vorbis", 7), std::string_view("\x03vorbis", 7));
    case FileType::Opus:
      return ogg("OpusHead", "OpusTags");
    case FileType::Speex:
      // Speex has no prefix, so its second packet is the bare comment block.
      return ogg("Speex   ", "");
    case FileType::Mpeg:
      // The tag goes first and the audio frames follow it directly.
      out = id3_tag(n);
      for (std::uint8_t b : two_frames({0xFF, 0xFB, 0x90, 0x00}, 417)) out.push_back(b);
      return out;
    case FileType::Aac:
      out = id3_tag(n);
      for (std::uint8_t b : two_frames({0xFF, 0xF1, 0x50, 0x80, 0x04, 0x1F, 0xFC}, 32))
        out.push_back(b);
      return out;
    case FileType::Wav: {
      // The payload of a LIST chunk opens with its list type, so "INFO" must come before the INAM
      // chunk.
      Bytes info;
      put_text(info, "INFO");
      const Bytes name = riff_chunk("INAM", Bytes{'S', 'o', 'n', 'g', 0});
      info.insert(info.end(), name.begin(), name.end());
      return wav_file({riff_chunk("id3 ", id3_tag(n)), riff_chunk("LIST", info)});
    }
    case FileType::Aiff: {
      // The chunks are gathered first because the FORM header in front of them states their total
      // size, which includes the four bytes of "AIFF".
      Bytes body;
      put_text(body, "AIFF");
      for (const Bytes& chunk :
           {riff_chunk("NAME", Bytes{'S', 'o', 'n', 'g'}), riff_chunk("ID3 ", id3_tag(n))}) {
        Bytes big = chunk;  // the same layout with a big-endian size
        const auto size = static_cast<std::uint32_t>(chunk.size() - 8 - (chunk.size() % 2));
        // Overwrites bytes 4 to 7 with the highest byte first, by shifts of 24, 16, 8 and 0. A
        // chunk of 12 bytes has size 12 - 8 - 0 = 4, stored as 0, 0, 0, 4.
        for (int i = 0; i < 4; ++i) big[4 + i] = static_cast<std::uint8_t>(size >> (8 * (3 - i)));
        body.insert(body.end(), big.begin(), big.end());
      }
      put_text(out, "FORM");
      put_be32(out, static_cast<std::uint32_t>(body.size()));
      out.insert(out.end(), body.begin(), body.end());
      return out;
    }
    // A type without a case above gives an empty file, so a new type in the benchmark list needs
    // its case here.
    default:
      return out;
  }
}

// Runs one file through probe, read and report and returns the most heap this added, in bytes. A
// failed read marks the benchmark as skipped and returns 0, which leaves the caller's maximum as
// it was.
double report_peak(const Bytes& bytes, benchmark::State& state) {
  MemoryStream host(bytes, false);
  host.set_recording(false);
  CallerStreamReader reader(host.stream());
  // Taken after the stream and the reader exist, so what they already hold is not counted. The
  // peak is set back to this level, or an earlier file's higher peak would be reported again.
  const std::size_t before = live_bytes.load();
  peak_bytes = before;
  auto read = probe_and_read_package_file(reader);
  if (!read.ok()) {
    state.SkipWithError(read.error().c_str());
    return 0;
  }
  // The report gets a pointer into read, or null when the file gave no Vorbis comments, so read
  // has to stay alive through this call.
  auto report = build_generic_report(read->file, read->vorbis ? &*read->vorbis : nullptr);
  if (!report.ok()) state.SkipWithError(report.error().c_str());
  benchmark::DoNotOptimize(report);
  // read and report are both still alive here, so the peak covers the two together.
  return double(peak_bytes.load() - before);
}

void BM_ProbeAndReport(benchmark::State& state) {
  const auto type = static_cast<FileType>(state.range(0));
  // All files are built before the timed loop, which then measures only report_peak.
  std::vector<Bytes> files;
  for (std::size_t n = 0; n < FILES; ++n) files.push_back(file_of(type, n));
  double peak = 0;
  // One iteration handles all 1,000 files; the peak is the largest of any single file, not their
  // sum.
  for (auto _ : state)
    for (const Bytes& file : files) peak = std::max(peak, report_peak(file, state));
  state.SetLabel(std::string(file_type_name(type)));
  // The rate multiplies the count by the number of iterations before dividing by the time, so it
  // gives files, not passes, per second.
  state.counters["files_per_s"] =
      benchmark::Counter(double(FILES), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_heap_KiB"] = peak / 1024.0;
}
// The argument is the numeric value of the FileType, which the benchmark casts back.
BENCHMARK(BM_ProbeAndReport)
    ->Arg(static_cast<int>(FileType::Aac))
    ->Arg(static_cast<int>(FileType::Aiff))
    ->Arg(static_cast<int>(FileType::Flac))
    ->Arg(static_cast<int>(FileType::Mpeg))
    ->Arg(static_cast<int>(FileType::Opus))
    ->Arg(static_cast<int>(FileType::Vorbis))
    ->Arg(static_cast<int>(FileType::Speex))
    ->Arg(static_cast<int>(FileType::Wav))
    ->Unit(benchmark::kMillisecond);

// An MPEG file with its leading tag and, when `all_three`, an APEv2 tag and
// an ID3v1 trailer behind the frames.
Bytes mpeg_with_tags(std::size_t n, bool all_three) {
  // The bytes up to here are the same for both variants, so the difference in time comes from the
  // tags behind the frames.
  Bytes out = file_of(FileType::Mpeg, n);
  if (!all_three) return out;
  kesu::containers::ApeTag ape;
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"Title", "Song " + std::to_string(n)}, {"Artist", "Singer"}, {"Track", "7/12"}})
    ape.items.push_back(
        *kesu::containers::new_ape_item(key, kesu::containers::ApeValue::text(value)));
  const Bytes tag = *kesu::containers::encode_ape_tag(ape);
  out.insert(out.end(), tag.begin(), tag.end());
  // An ID3v1 tag is found by its place at the very end of a file, so it has to come after the
  // APEv2 tag.
  const Bytes trailer =
      kesu::testing::Id3v1Trailer().title("Song").artist("Singer").track(7).genre(13).bytes;
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// Arg 0: ID3v2 alone; 1: all three tags (the target is at most 1.2 times 0).
void BM_MpegTags(benchmark::State& state) {
  // Both arguments use the same count of files and the same loop, which makes their rates directly
  // comparable.
  const bool all_three = state.range(0) != 0;
  std::vector<Bytes> files;
  for (std::size_t n = 0; n < FILES; ++n) files.push_back(mpeg_with_tags(n, all_three));
  double peak = 0;
  for (auto _ : state)
    for (const Bytes& file : files) peak = std::max(peak, report_peak(file, state));
  state.SetLabel(all_three ? "ID3v2+APEv2+ID3v1" : "ID3v2");
  state.counters["files_per_s"] =
      benchmark::Counter(double(FILES), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_heap_KiB"] = peak / 1024.0;
}
BENCHMARK(BM_MpegTags)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Measures how the heap grows with the metadata when one picture fills a whole block.
void BM_FlacLargestPicture(benchmark::State& state) {
  // The eight 32-bit fields take 32 bytes, the type name 9 and the empty description none. The
  // picture data is thus 16,777,215 - 41 = 16,777,174 bytes, and the block is exactly full.
  const std::size_t header = 32 + 9;  // picture fields and "image/png"
  const Bytes file =
      flac_file({{6, flac_picture(3, "image/png", "", Bytes(LARGEST_FLAC_BLOCK - header, 0x42))}});
  double peak = 0;
  for (auto _ : state) peak = std::max(peak, report_peak(file, state));
  state.counters["metadata_MiB"] = double(LARGEST_FLAC_BLOCK) / (1024.0 * 1024.0);
  state.counters["peak_heap_MiB"] = peak / (1024.0 * 1024.0);
  // A value of 1 means that the peak equals the size of the block; 2 would be room for two copies
  // of it.
  state.counters["peak_per_metadata"] = peak / double(LARGEST_FLAC_BLOCK);
}
BENCHMARK(BM_FlacLargestPicture)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
