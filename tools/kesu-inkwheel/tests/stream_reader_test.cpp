/*
 * Drives a CallerStreamReader over an in-memory host and checks both the results and the calls
 * that reached the host. The usual path is pattern bytes into a MemoryStream, host.stream() into
 * the reader, then one or more reads or seeks. The host's trace grows across operations, so an
 * expected call list covers everything since the test began or since clear_trace(). The last test
 * puts a LimitedReader between caller and reader.
 */
#include "media/stream_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caller_stream_harness.hpp"

namespace kesu::media {
namespace {

using testing::Bytes;
using testing::Call;
using testing::MemoryStream;
using testing::over_count_at;
using testing::read_call;
using testing::seek_call;

// Bytes run 1, 8, 15, 22 and wrap modulo 256; no value repeats within 256 positions, so a short
// read from the wrong offset shows up in a comparison.
Bytes pattern(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return out;
}

TEST(CallerStreamReader, VectoredReadFillsTheFirstNonEmptyBuffer) {
  MemoryStream host(pattern(10));
  CallerStreamReader reader(host.stream());
  Bytes a, b(4), c(8);
  const std::vector<std::span<std::uint8_t>> buffers = {a, b, c};
  // The host holds 10 bytes, yet the call stops after b's 4: it issues one host read and does not
  // go on to c.
  ASSERT_EQ(*reader.read_vectored(buffers), 4u);
  EXPECT_EQ(b, Bytes(pattern(4)));
  EXPECT_EQ(c, Bytes(8, 0));
  // The host writes straight into the caller's memory, with no buffer in between.
  EXPECT_EQ(host.trace()[0].buffer, b.data());

  // Every buffer empty, or none at all: one read of count 0 still reaches the host.
  const std::vector<std::span<std::uint8_t>> empty = {a, a};
  EXPECT_EQ(*reader.read_vectored(empty), 0u);
  EXPECT_EQ(*reader.read_vectored({}), 0u);
  EXPECT_EQ(host.calls(), (std::vector<Call>{read_call(4), read_call(0), read_call(0)}));
  EXPECT_FALSE(CallerStreamReader::is_read_vectored());
}

TEST(CallerStreamReader, ReadToEndAppendsUntilAReadDeliversNothing) {
  const Bytes data = pattern(20000);
  MemoryStream host(data);
  CallerStreamReader reader(host.stream());
  Bytes out = {9};
  ASSERT_EQ(*reader.read_to_end(out), 20000u);
  Bytes expected = {9};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(out, expected);
  // The requests match the larger of 8192 and the bytes delivered so far: 8192 and 8192 arrive
  // whole, the 16384 request brings the remaining 3616, and the one for 20000 gets nothing, which
  // ends the loop. The 9 already in the vector counts neither here nor in the result.
  EXPECT_EQ(host.calls(), (std::vector<Call>{read_call(8192), read_call(8192), read_call(16384),
                                             read_call(20000)}));
}

TEST(CallerStreamReader, ReadToEndKeepsWhatArrivedBeforeAFailure) {
  MemoryStream host(pattern(10));
  host.set_read_chunk(4);
  // Indexes count from 0: two reads deliver 4 bytes each, then the third reports an impossible
  // count, leaving 8 bytes in the output.
  host.inject(over_count_at(2));
  CallerStreamReader reader(host.stream());
  Bytes out;
  EXPECT_EQ(reader.read_to_end(out).error(), MSG_INVALID_READ_COUNT);
  EXPECT_EQ(out, pattern(8));
}

TEST(CallerStreamReader, ReadToTextRequiresUtf8) {
  struct Case {
    Bytes stream;
    std::string expected;  // the text after the call, or the message
    bool ok;
  };
  const std::vector<Case> cases = {
      {{'a', 0xC3, 0xA9}, "> a\xC3\xA9", true},
      {{'a', 0xC3}, "stream did not contain valid UTF-8", false},
      {{0xFF}, "stream did not contain valid UTF-8", false},
      {{}, "> ", true},
  };
  for (const Case& c : cases) {
    MemoryStream host(c.stream);
    CallerStreamReader reader(host.stream());
    // Text present before the call must survive both outcomes. In the second case even the valid
    // 'a' is dropped, since the stream is accepted or rejected as a whole.
    std::string text = "> ";
    const auto result = reader.read_to_text(text);
    ASSERT_EQ(result.ok(), c.ok);
    EXPECT_EQ(c.ok ? text : result.error(), c.expected);
    if (!c.ok) {
      EXPECT_EQ(text, "> ") << "bytes not UTF-8 are removed again";
    }
  }
}

TEST(CallerStreamReader, CursorIsZeroFilledOnceThenReadWhole) {
  MemoryStream host(pattern(3));
  CallerStreamReader reader(host.stream());
  Bytes memory(8, 0xAA);
  ReadCursor cursor(memory);
  ASSERT_TRUE(reader.read_into_cursor(cursor).ok());
  EXPECT_EQ(cursor.filled(), 3u);
  EXPECT_EQ(cursor.initialized(), 8u);
  EXPECT_EQ(memory, (Bytes{1, 8, 15, 0, 0, 0, 0, 0}));

  // Initialised memory is not filled again.
  Bytes kept(4, 0xAA);
  host.set_position(1);
  // The second argument declares all 4 bytes initialised, so the two the host does not reach keep
  // 0xAA instead of turning to zero.
  ReadCursor warm(kept, 4);
  ASSERT_TRUE(reader.read_into_cursor(warm).ok());
  EXPECT_EQ(kept, (Bytes{8, 15, 0xAA, 0xAA}));
  EXPECT_EQ(host.calls(), (std::vector<Call>{read_call(8), read_call(4)}));
}

TEST(CallerStreamReader, ExactCursorReadRepeatsUntilFull) {
  MemoryStream host(pattern(10));
  host.set_read_chunk(4);
  CallerStreamReader reader(host.stream());
  Bytes memory(9);
  ReadCursor cursor(memory);
  ASSERT_TRUE(reader.read_exact_into_cursor(cursor).ok());
  EXPECT_EQ(memory, pattern(9));
  EXPECT_EQ(host.calls(), (std::vector<Call>{read_call(9), read_call(5), read_call(1)}));

  // A full cursor makes no call; one that meets the end fails.
  ASSERT_TRUE(reader.read_exact_into_cursor(cursor).ok());
  Bytes more(4);
  ReadCursor tail(more);
  // One byte of the 10 is left: the request for 4 delivers it, the next for 3 delivers nothing.
  // Those two calls bring the total from 3 to 5, and the byte that arrived stays counted as
  // filled.
  EXPECT_EQ(reader.read_exact_into_cursor(tail).error(), MSG_FILL_BUFFER);
  EXPECT_EQ(tail.filled(), 1u);
  EXPECT_EQ(host.calls().size(), 5u);
}

TEST(CallerStreamReader, SeekSlots) {
  MemoryStream host(pattern(10));
  CallerStreamReader reader(host.stream());
  // 2^63 is one above the largest signed 64-bit offset. It is refused before the host is called,
  // so the trace below starts with the seek to 6.
  EXPECT_EQ(reader.seek(SeekFrom::from_start(std::uint64_t{1} << 63)).error(),
            MSG_NUMBER_TOO_LARGE);
  EXPECT_EQ(*reader.seek(SeekFrom::from_start(6)), 6u);
  ASSERT_TRUE(reader.seek_relative(-2).ok());
  EXPECT_EQ(*reader.position(), 4u);
  EXPECT_EQ(*reader.length(), 10u);
  ASSERT_TRUE(reader.rewind().ok());
  ASSERT_TRUE(reader.seek(SeekFrom::from_end(0)).ok());
  // The position is already the end, so length() skips the seek back that it made earlier from 4,
  // while length_seeking_back() still seeks to 10. In the trace the second number is the origin: 0
  // start, 1 end, 2 current.
  EXPECT_EQ(*reader.length(), 10u);
  EXPECT_EQ(*reader.length_seeking_back(), 10u);
  EXPECT_EQ(host.calls(),
            (std::vector<Call>{seek_call(6, 0), seek_call(-2, 2), seek_call(0, 2), seek_call(0, 2),
                               seek_call(0, 1), seek_call(4, 0), seek_call(0, 0), seek_call(0, 1),
                               seek_call(0, 2), seek_call(0, 1), seek_call(0, 2), seek_call(0, 1),
                               seek_call(10, 0)}));
  // Slot 6 and slot 11 make the same calls as the direct operations.
  host.clear_trace();
  // Both rounds must start from the same position, because the seek back after measuring the
  // length carries it as an argument.
  host.set_position(3);
  Bytes four(4);
  ASSERT_TRUE(reader.read_exact(four).ok());
  ASSERT_TRUE(reader.length().ok());
  const std::vector<Call> slots = host.calls();
  host.clear_trace();
  host.set_position(3);
  const CallerStream stream = host.stream();
  ASSERT_TRUE(read_exact_caller_stream(stream, four).ok());
  ASSERT_TRUE(caller_stream_len_by_seek(stream).ok());
  EXPECT_EQ(host.calls(), slots);
}

TEST(CallerStreamLimitedReader, ClipsReadsAndStopsWithoutCallingTheHost) {
  MemoryStream host(pattern(10));
  CallerStreamReader inner(host.stream());
  LimitedReader limited(inner, 5);
  Bytes out(8);
  EXPECT_EQ(*limited.read(out), 5u);
  EXPECT_EQ(limited.remaining(), 0u);
  EXPECT_EQ(*limited.read(out), 0u);
  EXPECT_EQ(host.calls(), (std::vector<Call>{read_call(5)}));

  LimitedReader exact(inner, 3);
  Bytes four(4);
  // The limit hands over 3 bytes and is then spent, so the fourth byte fails without a second host
  // call.
  EXPECT_EQ(exact.read_exact(four).error(), MSG_FILL_BUFFER);
  EXPECT_EQ(host.calls(), (std::vector<Call>{read_call(5), read_call(3)}));

  // The inner reader's count checks hold through the limit.
  host.inject(over_count_at(2));
  LimitedReader checked(inner, 2);
  EXPECT_EQ(checked.read(out).error(), MSG_INVALID_READ_COUNT);
}

}  // namespace
}  // namespace kesu::media
