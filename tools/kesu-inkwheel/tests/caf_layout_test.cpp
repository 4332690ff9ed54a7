// The CAF reader over hand-built files on the in-memory host: container
// bounds and refusals, the open-ended audio size, Information chunks and the
// notes that make the metadata read only.
#include "containers/caf/caf_layout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "caf_fixtures.hpp"
#include "caller_stream_harness.hpp"

namespace kesu::containers {
namespace {

using media::testing::MemoryStream;
using namespace testing;

Result<CafLayout> parse_bytes(const Bytes& bytes) {
  // The host is opened as not writable, so a layout comes from reading alone. It is gone once this
  // function returns, so whatever the tests inspect afterwards has to live in the returned layout
  // itself.
  MemoryStream host(bytes, false);
  return parse_caf(host.stream());
}

// Success collapses to "ok" and a refusal to its message, so a table row can expect either one as
// a plain string. The parsed contents are left to the later tests.
std::string outcome(const Result<CafLayout>& result) { return result.ok() ? "ok" : result.error(); }

// The declared size is given apart from the payload, so the header can disagree with the bytes
// behind it. A 16-byte audio chunk follows: with a 4-byte payload, 20 bytes are left after this
// header, and the table's size of 5 + 16 = 21 runs one byte past the end.
Bytes with_size_field(std::string type, std::size_t payload, std::uint64_t size) {
  return caf_file({desc_chunk(), {std::move(type), Bytes(payload, 0), size}, data_chunk()});
}

struct ParseCase {
  const char* name;
  Bytes bytes;
  std::string expected;
};

// Where a limit has two sides, rows sit on both: 68 and 67 bytes, 64 and 65 channels, 65536 and
// 65537 entries. Refusals compare the exact message, so a row also fixes which check answers
// first.
TEST(CafLayout, AcceptsAndRefuses) {
  // The smallest double above zero shows that the lower bound of the rate is "greater than 0" and
  // not some small minimum.
  const double tiny = std::numeric_limits<double>::denorm_min();
  Bytes minimal = caf_file({desc_chunk(), data_chunk()});
  // One byte less than the smallest accepted file. The audio chunk now also claims a byte that is
  // not there, but the length refusal has to come first.
  Bytes short_by_one(minimal.begin(), minimal.end() - 1);
  Bytes short_desc = desc_payload();
  short_desc.pop_back();
  Bytes trailing_eleven = minimal;
  // A chunk header takes 12 bytes, so the 11 left after the last chunk can't hold one. They are
  // refused rather than skipped as padding.
  trailing_eleven.insert(trailing_eleven.end(), 11, 0);
  const ParseCase cases[] = {
      {"68-byte minimal file", minimal, "ok"},
      {"67 bytes", short_by_one, MSG_CAF_LENGTH},
      {"version 2", caf_file({desc_chunk(), data_chunk()}, 0, 2), MSG_CAF_HEADER},
      {"version 0", caf_file({desc_chunk(), data_chunk()}, 0, 0), MSG_CAF_HEADER},
      {"rate 768000", caf_file({desc_chunk({768000.0}), data_chunk()}), "ok"},
      {"smallest positive rate", caf_file({desc_chunk({tiny}), data_chunk()}), "ok"},
      {"rate 0", caf_file({desc_chunk({0.0}), data_chunk()}), MSG_CAF_RATE_CHANNELS},
      {"rate -44100", caf_file({desc_chunk({-44100.0}), data_chunk()}), MSG_CAF_RATE_CHANNELS},
      {"rate 768000.5", caf_file({desc_chunk({768000.5}), data_chunk()}), MSG_CAF_RATE_CHANNELS},
      {"rate infinity", caf_file({desc_chunk({INFINITY}), data_chunk()}), MSG_CAF_RATE_CHANNELS},
      {"rate NaN", caf_file({desc_chunk({std::nan("")}), data_chunk()}), MSG_CAF_RATE_CHANNELS},
      {"0 channels", caf_file({desc_chunk({44100, 4, 1, 0}), data_chunk()}), MSG_CAF_RATE_CHANNELS},
      {"65 channels", caf_file({desc_chunk({44100, 4, 1, 65}), data_chunk()}),
       MSG_CAF_RATE_CHANNELS},
      {"64 channels", caf_file({desc_chunk({44100, 4, 1, 64}), data_chunk()}), "ok"},
      {"description of 31 bytes", caf_file({chunk_of("desc", short_desc), data_chunk(8)}),
       MSG_CAF_DESC_FIRST},
      {"description of 33 bytes",
       caf_file({[] {
                   CafChunkSpec d = desc_chunk();
                   // One byte over the 32 that a description takes. Together with the 31-byte row
                   // this pins the size as exact, not as a minimum.
                   d.payload.push_back(0);
                   return d;
                 }(),
                 data_chunk()}),
       MSG_CAF_DESC_FIRST},
      {"data first", caf_file({data_chunk(40), desc_chunk()}), MSG_CAF_DESC_FIRST},
      {"second description", caf_file({desc_chunk(), desc_chunk(), data_chunk()}),
       MSG_CAF_AMBIGUOUS_DESC},
      {"open-ended audio", caf_file({desc_chunk(), data_chunk(100, ~std::uint64_t{0})}), "ok"},
      {"all-ones size on free", with_size_field("free", 4, ~std::uint64_t{0}),
       MSG_CAF_NEGATIVE_EXTENT},
      {"negative size", with_size_field("free", 4, std::uint64_t{1} << 63),
       MSG_CAF_NEGATIVE_EXTENT},
      {"size past the end", with_size_field("free", 4, 5 + 16), MSG_CAF_TRUNCATED_CHUNK},
      {"11 bytes left", trailing_eleven, MSG_CAF_CHUNK_BOUNDS},
      {"3-byte audio",
       caf_file({desc_chunk(), chunk_of("data", Bytes(3, 0)), chunk_of("free", Bytes(8, 0))}),
       MSG_CAF_ONE_DATA},
      {"two audio chunks", caf_file({desc_chunk(), data_chunk(), data_chunk()}), MSG_CAF_ONE_DATA},
      {"no audio", caf_file({desc_chunk(), chunk_of("free", Bytes(4, 0))}), MSG_CAF_NO_DATA},
      {"variable bytes per packet", caf_file({desc_chunk({44100, 0, 4096, 2}), data_chunk()}),
       MSG_CAF_VARIABLE_PACKETS},
      {"variable frames per packet", caf_file({desc_chunk({44100, 4, 0, 2}), data_chunk()}),
       MSG_CAF_VARIABLE_PACKETS},
      {"variable packets with a table",
       caf_file({desc_chunk({44100, 0, 4096, 2}), pakt_chunk(), data_chunk()}), "ok"},
      {"packet table of 23 bytes",
       caf_file({desc_chunk(), chunk_of("pakt", Bytes(23, 0)), data_chunk()}), MSG_CAF_PAKT},
      {"two packet tables", caf_file({desc_chunk(), pakt_chunk(), pakt_chunk(), data_chunk()}),
       MSG_CAF_PAKT},
      {"negative packets", caf_file({desc_chunk(), pakt_chunk(-1), data_chunk()}),
       MSG_CAF_PAKT_COUNTS},
      {"negative remainder", caf_file({desc_chunk(), pakt_chunk(1, 1, 0, -1), data_chunk()}),
       MSG_CAF_PAKT_COUNTS},
      {"count 65536",
       caf_file({desc_chunk(), info_chunk(CafPairs(65536, {"k", ""})), data_chunk()}), "ok"},
      {"count 65537",
       caf_file({desc_chunk(), info_chunk(CafPairs(65537, {"k", ""})), data_chunk()}),
       MSG_CAF_INFO_BOUNDS},
      {"count past the strings",
       caf_file({desc_chunk(), info_chunk({{"a", "b"}}, 2), data_chunk()}),
       MSG_CAF_STRING_TERMINATOR},
      {"3-byte Information", caf_file({desc_chunk(), chunk_of("info", Bytes(3, 0)), data_chunk()}),
       MSG_CAF_INFO_COUNT_TRUNCATED},
      {"empty key", caf_file({desc_chunk(), info_chunk({{"", "x"}}), data_chunk()}),
       MSG_CAF_EMPTY_KEY},
      {"fault in a later Information chunk",
       caf_file({desc_chunk(), info_chunk({{"a", "b"}}), info_chunk({{"", ""}}), data_chunk()}),
       MSG_CAF_EMPTY_KEY},
      {"Information over 16 MiB together",
       caf_file({desc_chunk(), chunk_of("info", info_payload({{"a", std::string(8 << 20, 'x')}})),
                 chunk_of("info", info_payload({{"b", std::string(8 << 20, 'y')}})), data_chunk()}),
       MSG_CAF_INFO_TOTAL},
  };
  // EXPECT keeps the loop going after a mismatch, and the name tells which row failed.
  for (const ParseCase& c : cases) EXPECT_EQ(outcome(parse_bytes(c.bytes)), c.expected) << c.name;
}

TEST(CafLayout, MinimalFileHasOnlyThePictureNote) {
  const Bytes minimal = caf_file({desc_chunk(), data_chunk()});
  // 8 bytes of file header, 12 + 32 for the description chunk and 12 + 4 for the audio chunk make
  // 68. The offset and size checked below rest on this sum.
  ASSERT_EQ(minimal.size(), 68u);
  auto layout = parse_bytes(minimal);
  ASSERT_TRUE(layout.ok()) << layout.error();
  EXPECT_FALSE(layout->info_index);
  EXPECT_EQ(layout->notes, std::vector<std::string>{NOTE_CAF_NO_PICTURE});
  // The picture note appears here without read_only, so having a note does not by itself lock the
  // metadata.
  EXPECT_FALSE(layout->read_only);
  ASSERT_EQ(layout->chunks.size(), 2u);
  // The offset is that of the chunk header, 8 + 12 + 32 = 52, while the size counts the payload
  // without the 12 header bytes.
  EXPECT_EQ(layout->chunks[1].offset, 52u);
  EXPECT_EQ(layout->chunks[1].size, 4u);
}

TEST(CafLayout, OpenEndedAudioRunsToTheEnd) {
  auto layout = parse_bytes(caf_file({desc_chunk(), data_chunk(100, ~std::uint64_t{0})}));
  ASSERT_TRUE(layout.ok()) << layout.error();
  // The layout holds the resolved extent, not the all-ones marker: 100 audio bytes plus the 4-byte
  // edit count that opens the payload of an audio chunk.
  EXPECT_EQ(layout->chunks.back().size, 104u);
}

TEST(CafLayout, StreamLengthBounds) {
  // Only the length is asked for beyond 4 GiB; at exactly 4 GiB the walk runs.
  const Bytes head = caf_file({desc_chunk(), data_chunk(0, ~std::uint64_t{0})});
  for (std::uint64_t extra : {std::uint64_t{0}, std::uint64_t{1}}) {
    MemoryStream host(head, false);
    // Growing the store allocates no pages, so the 4 GiB stream stays cheap. The added zeros fall
    // inside the open-ended audio chunk; behind a chunk of fixed size they would be walked as
    // further chunk headers.
    host.resize(MAX_CAF_FILE_BYTES + extra);
    auto layout = parse_caf(host.stream());
    EXPECT_EQ(outcome(layout), extra == 0 ? "ok" : MSG_CAF_LENGTH);
    // Only the accepted length yields a layout; the refused result has no value to look into.
    if (extra == 0) {
      // The audio payload starts at 52 + 12 = 64 and runs to the end, which gives 4294967296 - 64
      // = 4294967232 bytes.
      EXPECT_EQ(layout->chunks.back().size, MAX_CAF_FILE_BYTES - 52 - 12);
    }
  }
}

TEST(CafLayout, InformationEntriesAndTrailingBytes) {
  auto layout = parse_bytes(
      caf_file({desc_chunk(), chunk_of("free", Bytes(4, 0)),
                info_chunk({{"title", "Song"}, {"artist", ""}}, {}, std::string_view("\0\0\0", 3)),
                data_chunk(8)}));
  ASSERT_TRUE(layout.ok()) << layout.error();
  // The index counts chunks of all types: description 0, free 1, Information 2.
  EXPECT_EQ(layout->info_index, std::optional<std::size_t>(2));
  // Entries keep their file order, and an empty value is a valid entry although an empty key is
  // refused.
  const std::vector<CafInfoEntry> expected = {{"title", "Song"}, {"artist", ""}};
  EXPECT_EQ(layout->entries, expected);
  // Parsing stops after the two counted entries, so the three zero bytes are kept as they are
  // instead of being read as more strings. They don't make the layout read only.
  EXPECT_EQ(layout->trailing, Bytes(3, 0));
  EXPECT_FALSE(layout->read_only);
}

TEST(CafLayout, NotesAndReadOnly) {
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte.
  const std::string bad_utf8 = "\xC3\x28";
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<std::string> notes;
  };
  // Notes are compared in order and with repeats: three Information chunks give the same note
  // twice, once for each chunk after the first. File flags take precedence over bad entries, so
  // the duplicate key with flags expects no NOTE_CAF_BAD_ENTRIES.
  const Case cases[] = {
      {"second Information chunk",
       caf_file({desc_chunk(), info_chunk({{"title", "A"}}), info_chunk({}), data_chunk()}),
       {NOTE_CAF_MULTIPLE_INFO, NOTE_CAF_NO_PICTURE}},
      {"three Information chunks",
       caf_file({desc_chunk(), info_chunk({}), info_chunk({}), info_chunk({}), data_chunk()}),
       {NOTE_CAF_MULTIPLE_INFO, NOTE_CAF_MULTIPLE_INFO, NOTE_CAF_NO_PICTURE}},
      {"duplicate key",
       caf_with_info({{"title", "A"}, {"title", "B"}}),
       {NOTE_CAF_BAD_ENTRIES, NOTE_CAF_NO_PICTURE}},
      {"invalid value",
       caf_with_info({{"title", bad_utf8}}),
       {NOTE_CAF_BAD_ENTRIES, NOTE_CAF_NO_PICTURE}},
      {"invalid key",
       caf_with_info({{bad_utf8, "x"}}),
       {NOTE_CAF_BAD_ENTRIES, NOTE_CAF_NO_PICTURE}},
      {"duplicate key with file flags",
       caf_with_info({{"title", "A"}, {"title", "B"}}, 1),
       {NOTE_CAF_FILE_FLAGS, NOTE_CAF_NO_PICTURE}},
      {"MIDI",
       caf_file({desc_chunk(), chunk_of("midi", Bytes(2, 0)), data_chunk()}),
       {NOTE_CAF_MIDI, NOTE_CAF_NO_PICTURE}},
      {"MIDI and flags",
       caf_file({desc_chunk(), data_chunk(), chunk_of("midi", {})}, 0x8000),
       {NOTE_CAF_FILE_FLAGS, NOTE_CAF_MIDI, NOTE_CAF_NO_PICTURE}},
  };
  for (const Case& c : cases) {
    auto layout = parse_bytes(c.bytes);
    ASSERT_TRUE(layout.ok()) << c.name << ": " << layout.error();
    EXPECT_EQ(layout->notes, c.notes) << c.name;
    // The first note decides the expectation: MIDI alone leaves the layout writable, while MIDI
    // with flags lists the flags first and is read only. A row therefore needs at least one note,
    // and a row that starts with the picture note would not fit this rule.
    EXPECT_EQ(layout->read_only, c.notes.front() != NOTE_CAF_MIDI) << c.name;
  }
  // The first Information chunk is the one kept.
  auto layout = parse_bytes(caf_file(
      {desc_chunk(), info_chunk({{"title", "A"}}), info_chunk({{"x", "y"}}), data_chunk()}));
  ASSERT_TRUE(layout.ok());
  EXPECT_EQ(layout->entries, (std::vector<CafInfoEntry>{{"title", "A"}}));
}

TEST(CafLayout, CStrings) {
  const Bytes payload = {'a', 0, 0, 'b'};
  std::size_t cursor = 0;
  // Each successful read takes one string and moves the cursor past its terminator: from 0 to 2
  // for "a", then to 3 for the empty string.
  EXPECT_EQ(*read_caf_cstring(payload, cursor), "a");
  EXPECT_EQ(*read_caf_cstring(payload, cursor), "");
  EXPECT_EQ(cursor, 3u);
  // The last byte has no zero behind it, so the read fails instead of returning "b".
  EXPECT_EQ(read_caf_cstring(payload, cursor).error(), MSG_CAF_STRING_TERMINATOR);
  // 5 lies beyond the 4-byte payload, which has a message of its own. Setting the cursor by hand
  // keeps this step independent of where the failed read left it.
  cursor = 5;
  EXPECT_EQ(read_caf_cstring(payload, cursor).error(), MSG_CAF_TRUNCATED_STRING);
}

TEST(CafLayout, ReadsOnlyHeadersAndMetadata) {
  // Audio and unknown chunks are skipped by offset: one 12-byte read each.
  const Bytes bytes = caf_file({desc_chunk(), chunk_of("free", Bytes(5000, 0)),
                                info_chunk({{"title", "A"}}), data_chunk(100000)});
  MemoryStream host(bytes, false);
  ASSERT_TRUE(parse_caf(host.stream()).ok());
  // Sums the lengths asked for, not those delivered, so a request larger than needed shows up in
  // full.
  std::uint64_t read_bytes = 0;
  for (const auto& call : host.calls())
    if (call.op == media::CallerStreamOp::Read) read_bytes += call.length_or_whence;
  // The file header, four chunk headers and the description make 88 bytes, and the Information
  // payload comes on top. Reading the free chunk would add 5000 and the audio more than 100000.
  EXPECT_EQ(read_bytes, 8 + 4 * 12 + 32 + info_payload({{"title", "A"}}).size());
}

}  // namespace
}  // namespace kesu::containers
