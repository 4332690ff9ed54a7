/*
 * Feeds DSF byte images to parse_dsf and checks the layout, the warnings or the error message that
 * comes back. Inputs start from build_dsf: either the DsfSpec is changed first, and the builder
 * works out sizes and pointer unless told otherwise, or header bytes are overwritten afterwards,
 * so that one field disagrees with the rest. The table test also runs edit_dsf without a plan on
 * the same stream, which must agree with the parse on errors and read-only state. The other tests
 * cover where the tag is found and the upper bounds on file length and metadata size.
 */
#include "containers/dsf/dsf_layout.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "caller_stream_harness.hpp"
#include "containers/dsf/dsf_report.hpp"
#include "dsf_builder.hpp"
#include "tag_builder.hpp"

namespace kesu::containers {
namespace {

using media::testing::MemoryStream;
using platform::Json;
using tags::testing::TagBuilder;
using testing::build_dsf;
using testing::DsfSpec;

using platform::Bytes;
using Texts = std::vector<std::string>;

Bytes title_tag(std::uint8_t version = 4) {
  return TagBuilder(version).text("TIT2", 3, tags::testing::bytes_of("T")).build();
}

// The tag is set before change runs, so a case can clear, shorten or corrupt it. build_dsf
// computes the sizes and the pointer later, from whatever the case leaves behind.
DsfSpec with(std::function<void(DsfSpec&)> change) {
  DsfSpec spec;
  spec.tag = title_tag();
  change(spec);
  return spec;
}

// Writes the low width bytes of value in little-endian order: 11 with width 8 becomes 0B and seven
// zeros. The vector comes in by value, so the shared good file stays intact between cases. The
// caller must keep at + width within the vector and width at most 8, the size of value.
Bytes patched(Bytes bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

struct LayoutCase {
  std::string name;
  Bytes file;
  std::string message;  // empty: parses
  // Compared as a whole list, so order counts. A nonempty list also means that layout and report
  // must be read-only.
  Texts warnings;
};

TEST(DsfLayout, TableOfFiles) {
  const Bytes good = build_dsf(with([](DsfSpec&) {}));
  // The default spec needs one block per channel, so its data chunk is 12 + 2 * 4096 = 8204 bytes
  // long and ends at 8284.
  const std::uint64_t data_end = 80 + testing::dsf_data_size(DsfSpec{});
  // Patch offsets count from the file start: the fmt chunk begins at 28, the data chunk at 80. A
  // data size of good.size() - 79 thus ends one byte past the file. Rounding up to blocks adds
  // 32767 to the sample count: 2^64 - 1 - 32766 wraps to zero and is an overflow, while one less
  // reaches 2^64 - 1, still fits, and fails on the padded size instead.
  const std::vector<LayoutCase> cases = {
      {"plain with tag", good, "", {}},
      {"91 bytes", Bytes(good.begin(), good.begin() + 91), MSG_DSF_SIZE, {}},
      {"bad DSD id", patched(good, 0, 'X', 1), MSG_DSF_CHUNKS, {}},
      {"DSD size 29", patched(good, 4, 29, 8), MSG_DSF_CHUNKS, {}},
      {"fmt size 51", patched(good, 32, 51, 8), MSG_DSF_CHUNKS, {}},
      {"bad data id", patched(good, 80, 'x', 1), MSG_DSF_CHUNKS, {}},
      {"format id 1", patched(good, 44, 1, 4), MSG_DSF_AUDIO, {}},
      {"0 channels", patched(good, 52, 0, 4), MSG_DSF_AUDIO, {}},
      {"7 channels", patched(good, 52, 7, 4), MSG_DSF_AUDIO, {}},
      {"frequency 0", patched(good, 56, 0, 4), MSG_DSF_AUDIO, {}},
      {"frequency 50,000,001", patched(good, 56, 50'000'001, 4), MSG_DSF_AUDIO, {}},
      {"bits 2", patched(good, 60, 2, 4), MSG_DSF_AUDIO, {}},
      {"block 4095", patched(good, 72, 4095, 4), MSG_DSF_AUDIO, {}},
      {"no samples", patched(good, 64, 0, 8), MSG_DSF_AUDIO, {}},
      {"data size 11", patched(good, 84, 11, 8), MSG_DSF_DATA_EXTENT, {}},
      {"data past end", patched(good, 84, good.size() - 79, 8), MSG_DSF_DATA_EXTENT, {}},
      {"sample overflow",
       patched(good, 64, ~std::uint64_t{0} - 32766, 8),
       MSG_DSF_SAMPLE_OVERFLOW,
       {}},
      {"largest sample count",
       patched(good, 64, ~std::uint64_t{0} - 32767, 8),
       MSG_DSF_PADDED_DATA,
       {}},
      {"stereo 1,000,000 samples",
       build_dsf(with([](DsfSpec& s) { s.samples = 1'000'000; })),
       "",
       {}},
      {"stereo 1,000,000 samples, data one byte more",
       build_dsf(with([](DsfSpec& s) {
         // 1,000,000 samples round up to 31 blocks per channel, and 12 + 2 * 31 * 4096 = 253,964.
         // One byte more still lies inside the file, so the mismatch with the sample count is what
         // gets reported.
         s.samples = 1'000'000;
         s.data_size = 253'965;
         s.tail = Bytes(1, 0);
       })),
       MSG_DSF_PADDED_DATA,
       {}},
      {"8 bits per sample", build_dsf(with([](DsfSpec& s) { s.bits = 8; })), "", {}},
      {"no pointer, nothing after", build_dsf(with([](DsfSpec& s) { s.tag.clear(); })), "", {}},
      {"no pointer, bytes after",
       build_dsf(with([](DsfSpec& s) {
         // Without a tag the builder writes a zero pointer, so nothing in the header accounts for
         // the three bytes that follow.
         s.tag.clear();
         s.tail = Bytes(3, 0);
       })),
       "",
       {WARN_DSF_UNMODELED}},
      {"pointer inside data", patched(good, 20, data_end - 1, 8), MSG_DSF_POINTER, {}},
      {"pointer 9 bytes before end", patched(good, 20, good.size() - 9, 8), MSG_DSF_POINTER, {}},
      {"pointer 10 bytes before end, zeros",
       build_dsf(with([](DsfSpec& s) { s.tag = Bytes(10, 0); })),
       MSG_DSF_NOT_ID3,
       {}},
      {"pointer past the data end",
       build_dsf(with([](DsfSpec& s) {
         // Four zero bytes fill the tag slot and the real tag sits in the tail, so the pointer is
         // set by hand to skip them. The file still parses, with a warning for the gap.
         s.tail = title_tag();
         s.tag = Bytes(4, 0);
         s.pointer = 80 + testing::dsf_data_size(s) + 4;
       })),
       "",
       {WARN_DSF_UNMODELED}},
      {"tag then zeros", build_dsf(with([](DsfSpec& s) { s.tail = Bytes(100, 0); })), "", {}},
      {"tag then a nonzero byte",
       build_dsf(with([](DsfSpec& s) {
         // The case above accepts a tail of zeros; one nonzero byte after zeros is enough for the
         // warning.
         s.tail = {0, 0, 1};
       })),
       "",
       {WARN_DSF_TRAILING}},
      {"truncated tag",
       build_dsf(with([](DsfSpec& s) { s.tag.resize(s.tag.size() - 1); })),
       MSG_DSF_TRUNCATED_ID3,
       {}},
      {"tag with bad version",
       build_dsf(with([](DsfSpec& s) { s.tag[3] = 5; })),
       "Unsupported ID3 version/revision",
       {}},
      {"wrong total size",
       build_dsf(with([](DsfSpec& s) { s.total_size = 5; })),
       "",
       {WARN_DSF_SIZE}},
      {"version 2", build_dsf(with([](DsfSpec& s) { s.version = 2; })), "", {WARN_DSF_VERSION}},
      {"reserved 1", build_dsf(with([](DsfSpec& s) { s.reserved = 1; })), "", {WARN_DSF_VERSION}},
      {"type 5, 4 channels",
       build_dsf(with([](DsfSpec& s) {
         // Type 5 goes with 4 channels, so the type number is not the channel count; the next case
         // pairs it with 5 and gets the warning.
         s.channel_type = 5;
         s.channels = 4;
       })),
       "",
       {}},
      {"type 5, 5 channels",
       build_dsf(with([](DsfSpec& s) {
         s.channel_type = 5;
         s.channels = 5;
       })),
       "",
       {WARN_DSF_CHANNEL_TYPE}},
      {"type 0",
       build_dsf(with([](DsfSpec& s) { s.channel_type = 0; })),
       "",
       {WARN_DSF_CHANNEL_TYPE}},
      {"type 8",
       build_dsf(with([](DsfSpec& s) { s.channel_type = 8; })),
       "",
       {WARN_DSF_CHANNEL_TYPE}},
      {"every warning",
       build_dsf(with([](DsfSpec& s) {
         s.total_size = 1;
         s.version = 0;
         s.channel_type = 9;
         // Clearing the tag makes the one-byte tail count as unmodeled rather than trailing. The
         // expected list also pins the order of the four warnings.
         s.tag.clear();
         s.tail = {1};
       })),
       "",
       {WARN_DSF_SIZE, WARN_DSF_VERSION, WARN_DSF_CHANNEL_TYPE, WARN_DSF_UNMODELED}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream host(c.file, false);
    const platform::Result<DsfLayout> layout = parse_dsf(host.stream());
    // The adapter's call for a stream that begins "DSD ".
    const platform::Result<Json> report = edit_dsf(host.stream(), std::nullopt);
    if (!c.message.empty()) {
      ASSERT_FALSE(layout.ok());
      EXPECT_EQ(layout.error(), c.message);
      ASSERT_FALSE(report.ok());
      EXPECT_EQ(report.error(), c.message);
      // A failed result holds no layout, so the checks below must not run.
      continue;
    }
    ASSERT_TRUE(layout.ok()) << layout.error();
    EXPECT_EQ(layout->warnings, c.warnings);
    EXPECT_EQ(layout->read_only, !c.warnings.empty());
    EXPECT_EQ(layout->file_length, c.file.size());
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(*report->get("sourceReadOnly"), Json(!c.warnings.empty()));
    EXPECT_EQ(host.bytes(), c.file);
  }
}

TEST(DsfLayout, PlacesTheTag) {
  // The five zero bytes count towards metadata_bytes but not towards tag_size.
  DsfSpec spec = with([](DsfSpec& s) { s.tail = Bytes(5, 0); });
  const Bytes file = build_dsf(spec);
  MemoryStream host(file, false);
  const platform::Result<DsfLayout> layout = parse_dsf(host.stream());
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_EQ(layout->metadata_offset, 80 + testing::dsf_data_size(spec));
  EXPECT_EQ(layout->tag_size, spec.tag.size());
  EXPECT_EQ(layout->metadata_bytes.size(), spec.tag.size() + 5);

  // The sample count is unchanged, so the data ends at the same place. The offset must still name
  // that end although the header's pointer is now zero.
  spec.tag.clear();
  spec.tail.clear();
  MemoryStream bare(build_dsf(spec), false);
  const platform::Result<DsfLayout> none = parse_dsf(bare.stream());
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(none->metadata_offset, 80 + testing::dsf_data_size(spec));
  EXPECT_EQ(none->tag_size, 0u);
  EXPECT_TRUE(none->metadata_bytes.empty());
}

// A sparse stream: the data chunk covers everything up to the tag.
Bytes header_for_length(std::uint64_t length, std::uint64_t data_size) {
  DsfSpec spec;
  spec.channels = 1;
  spec.channel_type = 1;
  Bytes head = build_dsf(spec);
  head.resize(92);
  // With one channel a 4096-byte block holds 32768 one-bit samples, so this count fills the blocks
  // exactly and agrees with data_size.
  head = patched(head, 64, (data_size - 12) / 4096 * 32768, 8);
  head = patched(head, 12, length, 8);
  return patched(head, 84, data_size, 8);
}

TEST(DsfLayout, FourGibBound) {
  const std::uint64_t four_gib = std::uint64_t{1} << 32;
  // 80 + 12 + blocks fill the file but for 4 bytes.
  const std::uint64_t data_size = 12 + (four_gib - 92 - 4096) / 4096 * 4096;
  for (std::uint64_t length : {four_gib, four_gib + 1}) {
    SCOPED_TRACE(length);
    MemoryStream host(header_for_length(length, data_size), false);
    host.resize(length);
    const platform::Result<DsfLayout> layout = parse_dsf(host.stream());
    if (length == four_gib) {
      ASSERT_TRUE(layout.ok()) << layout.error();
      // The blocks take 2^32 - 8192 bytes, so the data chunk ends 8100 bytes before the 4 GiB
      // mark. The pointer is zero, which leaves those bytes unaccounted for and gives this one
      // warning.
      EXPECT_EQ(layout->warnings, Texts{WARN_DSF_UNMODELED});
    } else {
      ASSERT_FALSE(layout.ok());
      EXPECT_EQ(layout.error(), MSG_DSF_SIZE);
    }
  }
}

TEST(DsfLayout, MetadataBound) {
  // Tag and tail together come to exactly DSF_MAX_METADATA_BYTES, then to one byte more.
  for (std::uint64_t extra : {std::uint64_t{0}, std::uint64_t{1}}) {
    DsfSpec spec =
        with([&](DsfSpec& s) { s.tail = Bytes(DSF_MAX_METADATA_BYTES - s.tag.size() + extra, 0); });
    MemoryStream host(build_dsf(spec), false);
    const platform::Result<DsfLayout> layout = parse_dsf(host.stream());
    if (extra == 0) {
      ASSERT_TRUE(layout.ok()) << layout.error();
    } else {
      ASSERT_FALSE(layout.ok());
      EXPECT_EQ(layout.error(), MSG_DSF_METADATA_SIZE);
      // Only one read has happened by then, so an oversized metadata area is turned down without a
      // further read to fetch it.
      EXPECT_EQ(host.count_of(media::CallerStreamOp::Read), 1u);
    }
  }
}

}  // namespace
}  // namespace kesu::containers
