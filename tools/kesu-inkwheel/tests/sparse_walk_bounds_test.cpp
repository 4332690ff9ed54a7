// Every chunk, box, block, page and object walk ends after a bounded number
// of host calls, however long the file: a 3 GiB file of zeros behind each
// container's magic (sparse, so no disk is used) is read through the host
// entry over a host that counts its calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "adapter_request.hpp"
#include "containers/asf/asf_layout.hpp"
#include "file_caller_stream.hpp"
#include "json_reader.hpp"
#include "media/mp4_boxes.hpp"
#include "media/ogg_reader.hpp"
#include "media_package_builders.hpp"
#include "mp4_builders.hpp"
#include "package_edit_builders.hpp"
#include "scratch_dir.hpp"

namespace kesu::media {
namespace {

using namespace kesu::media::testing;
using platform::Json;

constexpr std::uint64_t SPARSE_BYTES = std::uint64_t{3} << 30;
// A few host calls for each of 65,536 headers and the reads around them.
constexpr std::uint64_t CALL_BOUND = 4 * 65536;

// Serves `inner` and counts the calls; refuses every call past the bound, so
// that a walk without a limit ends at once instead of after minutes.
class CountingHost {
 public:
  explicit CountingHost(const CallerStream& inner) : inner_(inner) {}
  CallerStream stream() { return {&CountingHost::callback, this, false}; }
  std::uint64_t calls() const { return calls_; }
  std::uint64_t writes() const { return writes_; }

 private:
  static std::int64_t callback(void* context, std::int32_t op, std::int64_t offset,
                               std::uint8_t* buffer, std::uint64_t length) {
    auto& self = *static_cast<CountingHost*>(context);
    if (++self.calls_ > CALL_BOUND) return -1;
    if (op == static_cast<std::int32_t>(CallerStreamOp::Write)) ++self.writes_;
    return self.inner_.callback(self.inner_.context, op, offset, buffer, length);
  }

  CallerStream inner_;
  std::uint64_t calls_ = 0;
  std::uint64_t writes_ = 0;
};

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// An Opus identification page, then empty pages of a second logical stream:
// a page walk that never meets a comment packet.
Bytes ogg_foreign_pages(std::size_t count) {
  Bytes out =
      ogg_stream({cat({text_bytes("OpusHead"), Bytes{1, 2, 0, 0, 0x80, 0xBB, 0, 0}, Bytes(3, 0)})},
                 [](ByteSpan page) { return ogg_crc(page); });
  Bytes page = text_bytes("OggS");
  page.resize(27, 0);
  page[14] = 2;  // serial 2, sequence 0, no segments
  const std::uint32_t sum = ogg_crc(page);
  for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<std::uint8_t>(sum >> (8 * i));
  for (std::size_t i = 0; i < count; ++i) out.insert(out.end(), page.begin(), page.end());
  return out;
}

// `header` `count` times after `head`.
Bytes repeated(Bytes head, const Bytes& header, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) head.insert(head.end(), header.begin(), header.end());
  return head;
}

struct SparseCase {
  const char* name;
  Bytes head;
  // The error the read ends with, or "ok" for an inspection that succeeds.
  std::string outcome;
};

std::vector<SparseCase> sparse_cases() {
  const Bytes all_sizes = {0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes wav_form = cat({text_bytes("RIFF"), all_sizes, text_bytes("WAVE")});
  const Bytes aiff_form = cat({text_bytes("FORM"), all_sizes, text_bytes("AIFF")});
  const Bytes aifc_form = cat({text_bytes("FORM"), all_sizes, text_bytes("AIFC")});
  const Bytes fmt =
      riff_chunk("fmt ", Bytes{1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0});
  const Bytes comm =
      be_chunk("COMM", Bytes{0, 1, 0, 0, 0, 4, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
  const Bytes wav = cat({wav_form, fmt});
  const Bytes aiff = cat({aiff_form, comm});
  const Bytes empty_chunk = cat({text_bytes("JUNK"), Bytes(4, 0)});
  const Bytes mp4 =
      cat({Bytes{0, 0, 0, 20}, text_bytes("ftypM4A "), Bytes(4, 0), text_bytes("M4A ")});
  const containers::AsfGuid& asf = containers::ASF_HEADER_GUID;
  return {
      // Zero bytes are no chunk id: the chunks end there, after the format
      // chunk, or before it, and the stream is no audio file.
      {"wav", wav, "ok"},
      {"aiff", aiff, "ok"},
      {"aifc", cat({aifc_form, comm}), "ok"},
      {"wav without fmt", wav_form, "failed to fill whole buffer"},
      {"aiff without COMM", aiff_form, "failed to fill whole buffer"},
      {"aifc without COMM", aifc_form, "failed to fill whole buffer"},
      {"wav empty chunks", repeated(wav, empty_chunk, 70'000), "WAV chunk count exceeds bounds"},
      {"aiff empty chunks", repeated(aiff, empty_chunk, 70'000), "AIFF chunk count exceeds bounds"},
      // Zeros are no STREAMINFO block: no FLAC.
      {"flac", text_bytes("fLaC"), "Unrecognised audio file type"},
      {"flac empty blocks",
       repeated(cat({text_bytes("fLaC"), Bytes{0, 0, 0, 34}, Bytes(34, 0)}), Bytes{1, 0, 0, 0},
                70'000),
       "FLAC metadata holds more than 65536 blocks"},
      {"ogg", ogg_foreign_pages(300'000), "Ogg page count exceeds bounds"},
      {"mp4", mp4, "ok"},
      {"mp4 free boxes", repeated(mp4, cat({Bytes{0, 0, 0, 8}, text_bytes("free")}), 70'000),
       "MP4 box bounds exceeded or truncated header"},
      {"dsf", text_bytes("DSD "), "Invalid DSF chunk headers"},
      {"dsdiff", cat({text_bytes("FRM8"), Bytes(8, 0xFF), text_bytes("DSD ")}),
       "Invalid DFF chunk header/extent"},
      {"caf", cat({text_bytes("caff"), Bytes{0, 1, 0, 0}}),
       "CAF description must be first and 32 bytes"},
      {"asf", Bytes(asf.begin(), asf.end()), "ASF header exceeds bounds or missing Data object"},
      {"ape", ape_stream(), "ok"},
      {"musepack", musepack_stream(), "ok"},
      {"wavpack", wavpack_stream(), "ok"},
      {"tak", text_bytes("tBaK"), "Missing TAK stream metadata/audio"},
      {"tak empty blocks", repeated(text_bytes("tBaK"), Bytes{5, 0, 0, 0}, 70'000),
       "Missing TAK stream metadata/audio"},
  };
}

TEST(SparseWalkBoundsTest, EveryReaderEndsWithinBoundedHostCallsOnThreeGibOfZeros) {
  tags::testing::ScratchDir dir("sparse_walk");
  ASSERT_FALSE(dir.path().empty());
  for (const SparseCase& c : sparse_cases()) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.path() / c.name;
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(c.head.data()),
                static_cast<std::streamsize>(c.head.size()));
      ASSERT_TRUE(out.good());
    }
    std::filesystem::resize_file(path, SPARSE_BYTES);
    FileCallerStream file(path.string(), false);
    ASSERT_TRUE(file.is_open());
    CountingHost host(file.stream());
    const std::string text = run_adapter_request(host.stream(), std::nullopt);
    EXPECT_LE(host.calls(), CALL_BOUND) << text;
    const auto report = platform::parse_json(text);
    ASSERT_TRUE(report.ok()) << text;
    const Json* error = report->get("error");
    EXPECT_EQ(error != nullptr && error->is_string() ? error->as_string() : "ok", c.outcome)
        << text.substr(0, 200);
    std::filesystem::remove(path);
  }
}

TEST(SparseWalkBoundsTest, NewTagForWavWhoseChunksEndInZerosIsRefusedBeforeAnyWrite) {
  // The container claims the whole file; its chunks end at the zeros after
  // "data", where no reader would find a chunk written at the container end.
  Bytes head =
      riff_chunk("fmt ", Bytes{1, 0, 1, 0, 0x44, 0xAC, 0, 0, 0x88, 0x58, 1, 0, 2, 0, 16, 0});
  head = cat({text_bytes("RIFF"), Bytes(4, 0xFF), text_bytes("WAVE"), head,
              riff_chunk("data", Bytes(8, 1))});
  tags::testing::ScratchDir dir("sparse_walk");
  ASSERT_FALSE(dir.path().empty());
  const std::filesystem::path path = dir.path() / "zeros.wav";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()),
              static_cast<std::streamsize>(head.size()));
    ASSERT_TRUE(out.good());
  }
  std::filesystem::resize_file(path, SPARSE_BYTES);
  FileCallerStream file(path.string(), true);
  ASSERT_TRUE(file.is_open());
  CountingHost host(file.stream());
  const std::string text = run_adapter_request(host.stream(), std::string(R"({"title":"x"})"));
  EXPECT_EQ(text, R"({"ok":false,"error":"No place for the ID3v2 tag"})");
  EXPECT_LE(host.calls(), CALL_BOUND);
  EXPECT_EQ(host.writes(), 0u);
  EXPECT_EQ(std::filesystem::file_size(path), SPARSE_BYTES);
}

// A LIST/INFO chunk with the title "x" after `fillers` empty chunks.
Bytes wav_after_fillers(std::size_t fillers) {
  std::vector<Bytes> chunks(fillers, riff_chunk("JUNK", {}));
  chunks.push_back(riff_chunk("LIST", cat({text_bytes("INFOINAM"), Bytes{2, 0, 0, 0, 'x', 0}})));
  return wav_file(chunks);
}

TEST(SparseWalkBoundsTest, WavWalkReadsSixtyFiveThousandFiveHundredThirtySixChunks) {
  // "fmt ", the fillers, the INFO chunk and "data".
  const auto at_limit = package_report_of(wav_after_fillers(65536 - 3));
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit->get("fields")->get("title")->as_string(), "x");
  const auto over = package_report_of(wav_after_fillers(65536 - 2));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "WAV chunk count exceeds bounds");
}

// The walk reads its chunk headers a window at a time: a file of 65,532 empty
// chunks costs a few dozen host reads, inspected or edited, like its twin of
// the same size whose one chunk holds those bytes; not one read a chunk.
TEST(SparseWalkBoundsTest, ChunkHeadersAreReadAWindowAtATime) {
  constexpr std::size_t FILLERS = 65536 - 4;  // room for a new chunk
  constexpr std::size_t READ_BOUND = 40;
  const Bytes info = riff_chunk("LIST", cat({text_bytes("INFOINAM"), Bytes{2, 0, 0, 0, 'x', 0}}));
  const Bytes id3 = be_chunk("ID3 ", sample_id3_tag(0));
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"WAV of empty chunks", wav_after_fillers(FILLERS)},
      {"WAV twin", wav_file({riff_chunk("JUNK", Bytes(FILLERS * 8 - 8, 0)), info})},
      {"AIFF of empty chunks", aiff_file(std::vector<Bytes>(FILLERS, be_chunk("JUNK", {})))},
      {"AIFF twin", aiff_file({be_chunk("JUNK", Bytes(FILLERS * 8 - 8, 0)), id3})},
  };
  for (const Case& c : cases) {
    for (const bool edit : {false, true}) {
      MemoryStream host(c.file, edit);
      const std::string text = run_adapter_request(
          host, edit ? std::optional<std::string>(R"({"title":"y"})") : std::nullopt);
      EXPECT_TRUE(text.find(R"("ok":true)") != std::string::npos) << c.name << text.substr(0, 200);
      const auto reads = std::ranges::count(host.calls(), CallerStreamOp::Read, &Call::op);
      EXPECT_LE(static_cast<std::size_t>(reads), READ_BOUND) << c.name << (edit ? " edit" : "");
      std::cout << c.name << (edit ? " edit: " : ": ") << reads << " reads of "
                << host.calls().size() << " host calls\n";
    }
  }
}

// ftyp, moov of mvhd, `count` empty boxes of `type` (or, without a type, a
// free box of their bytes) and udta > meta > ilst with a title, then mdat.
Bytes mp4_after_empty_boxes(std::size_t count, std::string_view type) {
  const Bytes fillers =
      type.empty() ? box("free", Bytes(count * 8 - 8, 0)) : repeated({}, box(type, {}), count);
  const Bytes meta = box("meta", join({Bytes(4, 0), box("ilst", text_item("\xA9nam", "x"))}));
  return join({ftyp_box(),
               box("moov", join({box("mvhd", Bytes(100, 0)), fillers, box("udta", meta)})),
               box("mdat", Bytes(64, 0x55))});
}

// The box walks read their headers a page at a time: the 100,000 empty udta
// boxes of a moov cost a read a page up to the 65,537th header, where the
// walk fails; 65,000 empty boxes before the item list, inspected or edited,
// cost a read a page for each walk over them (the native walk, the item-list
// reader, the readback after an edit), as their twin of the same size costs
// a few reads.
TEST(SparseWalkBoundsTest, BoxHeadersAreReadAPageAtATime) {
  constexpr std::size_t PAGE = 4096;
  constexpr std::size_t FEW = 32;
  struct Case {
    const char* name;
    Bytes file;
    std::string outcome;
    std::size_t walks;  // over the udta boxes, per inspection and per edit
  };
  const Case cases[] = {
      {"100,000 empty udta", mp4_after_empty_boxes(100'000, "udta"), MSG_MP4_BOX_BOUNDS, 1},
      {"65,000 empty free", mp4_after_empty_boxes(65'000, "free"), "ok", 2},
      {"twin", mp4_after_empty_boxes(65'000, ""), "ok", 0},
  };
  for (const Case& c : cases) {
    for (const bool edit : {false, true}) {
      if (edit && c.outcome != "ok") continue;
      MemoryStream host(c.file, edit);
      const std::string text = run_adapter_request(
          host, edit ? std::optional<std::string>(R"({"title":"y"})") : std::nullopt);
      const auto report = platform::parse_json(text);
      ASSERT_TRUE(report.ok()) << text;
      const Json* error = report->get("error");
      EXPECT_EQ(error != nullptr && error->is_string() ? error->as_string() : "ok", c.outcome)
          << c.name;
      const auto reads = std::ranges::count(host.calls(), CallerStreamOp::Read, &Call::op);
      const std::size_t walks = c.walks + (edit && c.walks > 0 ? 1 : 0);
      EXPECT_LE(static_cast<std::size_t>(reads), FEW + walks * c.file.size() / PAGE)
          << c.name << (edit ? " edit" : "");
      std::cout << c.name << (edit ? " edit: " : ": ") << reads << " reads of "
                << host.calls().size() << " host calls\n";
    }
  }
}

}  // namespace
}  // namespace kesu::media
