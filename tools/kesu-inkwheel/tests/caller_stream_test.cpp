/*
 * Checks what each caller-stream operation asks of its host: which callback calls it makes, in
 * what order and with what arguments, and what value or error text it gives back. A table row
 * describes a ten-byte in-memory host, runs an operation on it and states the expected outcome and
 * call list. run_cases builds the host, its position and its faults anew for every row, so rows
 * pass no host state on. Separate tests cover what a row cannot show, such as buffer addresses,
 * the bytes moved and the state after a failure.
 */
#include "media/caller_stream.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "caller_stream_harness.hpp"

namespace kesu::media {
namespace {

using testing::Bytes;
using testing::Call;
using testing::cancel_at;
using testing::fail_at;
using testing::Fault;
using testing::flush_call;
using testing::length_call;
using testing::MemoryStream;
using testing::over_count_at;
using testing::read_call;
using testing::refuse_at;
using testing::seek_call;
using testing::set_length_call;
using testing::short_at;
using testing::write_call;

// One more than INT64_MAX, so the smallest length or position that does not fit the signed 64-bit
// offset of the callback.
constexpr std::uint64_t TWO_POW_63 = std::uint64_t{1} << 63;

// Each byte is the digit of its own offset, so data copied to the wrong place shows. The numbers
// in the rows follow from the length of 10: -8 from the end gives 2, and a read of 16 at position
// 4 gives 6.
const Bytes TEN = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

// "ok", "=<value>" or the message of a result.
std::string outcome(const platform::Result<void>& r) { return r.ok() ? "ok" : r.error(); }
// The "=" keeps a value apart from an error text, so one string comparison covers success and
// failure. Result<void> goes to the overload above, which is preferred because it is not a
// template.
template <class T>
std::string outcome(const platform::Result<T>& r) {
  return r.ok() ? "=" + std::to_string(*r) : r.error();
}

// A ten-byte host: writable or not, its position, its faults.
struct Host {
  bool writable = true;
  std::uint64_t position = 0;
  // Injected in this order. A fault names the zero-based index of the call it hits, so short_at(1,
  // 1) acts on the second call.
  std::vector<Fault> faults;

  // The setters return the same object so that a row can chain them. The chain starts on the
  // temporary from host(), and the row copies the result before that temporary dies.
  Host& read_only() {
    writable = false;
    return *this;
  }
  Host& at(std::uint64_t p) {
    position = p;
    return *this;
  }
  Host& fault(const Fault& f) {
    faults.push_back(f);
    return *this;
  }
};
Host host() { return Host{}; }

// One row: a host, what is asked of it, and what it must see.
struct TraceCase {
  const char* name;
  Host host;
  // Receives the stream alone, so whatever a row observes has to come through the result or the
  // recorded calls.
  std::function<std::string(const CallerStream&)> run;
  // In the form outcome() gives: "ok", "=10" or a message.
  std::string expected;
  // The whole list of calls in order. An empty list means that the operation must finish or refuse
  // without touching the host.
  std::vector<Call> trace;
};

// Compares the full call list besides the result, so an extra, missing or reordered call fails the
// row even if the result is right. EXPECT lets the later rows run, and the name tells which row
// failed.
void run_cases(const std::vector<TraceCase>& cases) {
  for (const TraceCase& c : cases) {
    MemoryStream host(TEN, c.host.writable);
    host.set_position(c.host.position);
    for (const Fault& f : c.host.faults) host.inject(f);
    const CallerStream stream = host.stream();
    // The operation runs inside this check, so it has to stay ahead of the trace comparison.
    EXPECT_EQ(c.run(stream), c.expected) << c.name;
    EXPECT_EQ(host.calls(), c.trace) << c.name;
  }
}

// Shared by the reading rows and reset to 16 zeros before each use, so that no bytes are left over
// from an earlier row.
Bytes buffer16;

std::string read16(const CallerStream& s) {
  buffer16.assign(16, 0);
  return outcome(read_caller_stream(s, buffer16));
}
// Cannot succeed on ten bytes: the first call brings 10, the second asks for the missing 6 and
// gets 0, and that ends the loop with MSG_FILL_BUFFER.
std::string read_exact16(const CallerStream& s) {
  buffer16.assign(16, 0);
  return outcome(read_exact_caller_stream(s, buffer16));
}
// With n = 0 the rows expect success and no call, even on a read-only stream; with n = 4 such a
// stream refuses, also without a call.
std::string write_n(const CallerStream& s, std::size_t n) {
  const Bytes bytes(n, 'x');
  return outcome(write_all_caller_stream(s, bytes));
}

// Zero lengths differ by operation: a plain read of 0 still reaches the host, while read exactly
// and write all of 0 do not. A host that claims more than was asked, such as 20 for 16, is an
// error, and in read exactly the claim is measured against what is still missing, not against the
// full buffer.
TEST(CallerStreamOps, CallbackSequences) {
  run_cases({
      {"seek from the start to 2^63 makes no call",
       host(),
       [](const CallerStream& s) {
         // As a signed offset this value would turn negative, so the refusal has to come before
         // the callback.
         return outcome(seek_caller_stream(s, SeekFrom::from_start(TWO_POW_63)));
       },
       MSG_NUMBER_TOO_LARGE,
       {}},
      {"seek from the start to 2^63 - 1 reaches the host",
       host(),
       [](const CallerStream& s) {
         // The last value that fits. It lies far beyond the ten bytes, yet the host accepts it,
         // since a seek past the end is allowed.
         return outcome(seek_caller_stream(s, SeekFrom::from_start(TWO_POW_63 - 1)));
       },
       "=9223372036854775807",
       {seek_call(INT64_MAX, 0)}},
      {"seek -8 from the end",
       host(),
       [](const CallerStream& s) { return outcome(seek_caller_stream(s, SeekFrom::from_end(-8))); },
       "=2",
       {seek_call(-8, 1)}},
      {"seek -3 from the current position",
       host().at(5),
       [](const CallerStream& s) {
         // The second number of seek_call is the origin: 0 for the start, 1 for the end, 2 for the
         // current position. Here 5 - 3 = 2. Asking for the position is a seek by 0 from origin 2.
         return outcome(seek_caller_stream(s, SeekFrom::from_current(-3)));
       },
       "=2",
       {seek_call(-3, 2)}},
      {"position",
       host().at(7),
       [](const CallerStream& s) { return outcome(caller_stream_position(s)); },
       "=7",
       {seek_call(0, 2)}},
      {"rewind",
       host().at(7),
       [](const CallerStream& s) { return outcome(rewind_caller_stream(s)); },
       "ok",
       {seek_call(0, 0)}},
      {"length",
       host(),
       [](const CallerStream& s) { return outcome(caller_stream_length(s)); },
       "=10",
       {length_call()}},
      {"flush",
       host().read_only(),
       [](const CallerStream& s) { return outcome(flush_caller_stream(s)); },
       "ok",
       {flush_call()}},
      {"read of 16 answered with 20",
       host().fault(over_count_at(0, 4)),
       read16,
       MSG_INVALID_READ_COUNT,
       {read_call(16)}},
      {"write of 16 answered with 20",
       host().fault(over_count_at(0, 4)),
       [](const CallerStream& s) { return write_n(s, 16); },
       MSG_INVALID_WRITE_COUNT,
       {write_call(16)}},
      {"read is one call, short at the end", host().at(4), read16, "=6", {read_call(16)}},
      {"read of count 0 reaches the host",
       host(),
       [](const CallerStream& s) { return outcome(read_caller_stream(s, {})); },
       "=0",
       {read_call(0)}},
      {"write of 10 of which the host takes 3",
       host().fault(short_at(0, 3)),
       [](const CallerStream& s) { return write_n(s, 10); },
       "ok",
       {write_call(10), write_call(7)}},
      {"write the host takes none of",
       host().fault(refuse_at(0)),
       [](const CallerStream& s) { return write_n(s, 10); },
       MSG_WRITE_BUFFER,
       {write_call(10)}},
      {"write of 0 bytes on a read-only stream",
       host().read_only(),
       [](const CallerStream& s) { return write_n(s, 0); },
       "ok",
       {}},
      {"write on a read-only stream",
       host().read_only(),
       [](const CallerStream& s) { return write_n(s, 4); },
       MSG_READ_ONLY_STREAM,
       {}},
      {"read exactly 16 from 10 bytes",
       host(),
       read_exact16,
       MSG_FILL_BUFFER,
       {read_call(16), read_call(6)}},
      {"read exactly asks for what is still missing",
       host().at(2).fault(short_at(0, 5)).fault(short_at(1, 1)),
       [](const CallerStream& s) {
         // From position 2 the host gives 5, then 1, then 2 bytes, so the calls ask for 8, 3 and
         // 2. The buffer is full after the third, and no further call may follow.
         Bytes out(8);
         return outcome(read_exact_caller_stream(s, out));
       },
       "ok",
       {read_call(8), read_call(3), read_call(2)}},
      {"read exactly of 0 bytes makes no call",
       host(),
       [](const CallerStream& s) { return outcome(read_exact_caller_stream(s, {})); },
       "ok",
       {}},
      {"read exactly answered with more than missing",
       host().fault(short_at(0, 4)).fault(over_count_at(1)),
       read_exact16,
       MSG_INVALID_READ_COUNT,
       {read_call(16), read_call(12)}},
      {"length by seek from the end: two seeks",
       host().at(10),
       [](const CallerStream& s) { return outcome(caller_stream_len_by_seek(s)); },
       "=10",
       {seek_call(0, 2), seek_call(0, 1)}},
      {"length by seek from elsewhere: three seeks",
       host().at(4),
       [](const CallerStream& s) { return outcome(caller_stream_len_by_seek(s)); },
       "=10",
       {seek_call(0, 2), seek_call(0, 1), seek_call(4, 0)}},
      {"length seeking back from the end: three seeks",
       host().at(10),
       [](const CallerStream& s) { return outcome(caller_stream_len_by_seek_back(s)); },
       "=10",
       {seek_call(0, 2), seek_call(0, 1), seek_call(10, 0)}},
      {"set length on a read-only stream, same length",
       host().read_only(),
       [](const CallerStream& s) { return outcome(set_caller_stream_len(s, 10)); },
       MSG_READ_ONLY_STREAM,
       {}},
      {"set length to 2^63",
       host(),
       [](const CallerStream& s) { return outcome(set_caller_stream_len(s, TWO_POW_63)); },
       MSG_NUMBER_TOO_LARGE,
       {}},
      {"set length on a read-only stream is refused before the bound",
       host().read_only(),
       [](const CallerStream& s) { return outcome(set_caller_stream_len(s, TWO_POW_63)); },
       MSG_READ_ONLY_STREAM,
       {}},
      {"set length",
       host(),
       [](const CallerStream& s) { return outcome(set_caller_stream_len(s, 4)); },
       "ok",
       {set_length_call(4)}},
      // A negative answer to any operation is the one failure text.
      {"failed read", host().fault(fail_at(0)), read16, MSG_STREAM_FAILED, {read_call(16)}},
      {"failed read exactly",
       host().fault(fail_at(0)),
       read_exact16,
       MSG_STREAM_FAILED,
       {read_call(16)}},
      {"failed write",
       host().fault(fail_at(0)),
       [](const CallerStream& s) { return write_n(s, 3); },
       MSG_STREAM_FAILED,
       {write_call(3)}},
      {"failed seek",
       host().fault(fail_at(0)),
       [](const CallerStream& s) {
         // 3 is well within the bound, so the error can only come from the host's answer.
         return outcome(seek_caller_stream(s, SeekFrom::from_start(3)));
       },
       MSG_STREAM_FAILED,
       {seek_call(3, 0)}},
      {"failed position",
       host().fault(fail_at(0)),
       [](const CallerStream& s) { return outcome(caller_stream_position(s)); },
       MSG_STREAM_FAILED,
       {seek_call(0, 2)}},
      {"failed length",
       host().fault(fail_at(0)),
       [](const CallerStream& s) { return outcome(caller_stream_length(s)); },
       MSG_STREAM_FAILED,
       {length_call()}},
      {"failed set length",
       host().fault(fail_at(0)),
       [](const CallerStream& s) { return outcome(set_caller_stream_len(s, 2)); },
       MSG_STREAM_FAILED,
       {set_length_call(2)}},
      {"failed flush",
       host().fault(fail_at(0)),
       [](const CallerStream& s) { return outcome(flush_caller_stream(s)); },
       MSG_STREAM_FAILED,
       {flush_call()}},
      {"a failure is not retried: the write loop stops at the failing call",
       host().fault(short_at(0, 2)).fault(fail_at(1)),
       [](const CallerStream& s) { return write_n(s, 10); },
       MSG_STREAM_FAILED,
       {write_call(10), write_call(8)}},
      {"length by seek failing at the first seek",
       host().at(4).fault(fail_at(0)),
       [](const CallerStream& s) { return outcome(caller_stream_len_by_seek(s)); },
       MSG_STREAM_FAILED,
       {seek_call(0, 2)}},
  });
}

// write_call() records a length but no address, so this test compares the pointers: after 3 of 10
// bytes are taken, the next call must start at byte 3 of the caller's own buffer.
TEST(CallerStreamOps, SecondWriteStartsAtTheFirstByteNotTaken) {
  MemoryStream host(Bytes{}, true);
  host.inject(short_at(0, 3));
  const Bytes bytes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(write_all_caller_stream(host.stream(), bytes).ok());
  // ASSERT, because the next lines index into the trace.
  ASSERT_EQ(host.trace().size(), 2u);
  EXPECT_EQ(host.trace()[0].buffer, bytes.data());
  EXPECT_EQ(host.trace()[1].buffer, bytes.data() + 3);
  EXPECT_EQ(host.bytes(), bytes);
}

// With reads capped at 4, ten bytes arrive as 4, 4 and 2, so the calls must write at offsets 0, 4
// and 8 of the output.
TEST(CallerStreamOps, ReadExactFillsFromTheFirstMissingByte) {
  MemoryStream host(TEN);
  host.set_read_chunk(4);
  Bytes out(10);
  ASSERT_TRUE(read_exact_caller_stream(host.stream(), out).ok());
  EXPECT_EQ(out, TEN);
  ASSERT_EQ(host.trace().size(), 3u);
  EXPECT_EQ(host.trace()[1].buffer, out.data() + 4);
  EXPECT_EQ(host.trace()[2].buffer, out.data() + 8);
}

// From position 4 the length takes three seeks, and the last one restores the position. If that
// one fails, the error wins over the length already found, and a caller cannot count on the old
// position.
TEST(CallerStreamOps, FailedSeekBackLeavesTheHostAtTheEnd) {
  MemoryStream host(TEN);
  host.set_position(4);
  // Calls 0 and 1 ask for the position and go to the end; call 2 is the way back to 4.
  host.inject(fail_at(2));
  EXPECT_EQ(outcome(caller_stream_len_by_seek(host.stream())), MSG_STREAM_FAILED);
  EXPECT_EQ(host.position(), 10u);
}

// The first length succeeds, the two later operations fail. All three appear in the trace, so the
// failure is kept by the host and the operations still ask it each time.
TEST(CallerStreamOps, CancelledHostFailsEveryLaterCall) {
  MemoryStream host(TEN);
  host.inject(cancel_at(1));
  const CallerStream stream = host.stream();
  EXPECT_TRUE(caller_stream_length(stream).ok());
  EXPECT_EQ(outcome(caller_stream_length(stream)), MSG_STREAM_FAILED);
  EXPECT_EQ(outcome(caller_stream_position(stream)), MSG_STREAM_FAILED);
  EXPECT_EQ(host.calls(), (std::vector<Call>{length_call(), length_call(), seek_call(0, 2)}));
}

// The media stream adds nothing: each operation is the caller-stream call.
TEST(CallerStreamMediaStream, CallbackSequences) {
  run_cases({
      {"read",
       host(),
       [](const CallerStream& s) {
         // Built inside the row, so a call made while constructing the media stream would show up
         // in the trace as well.
         MediaStream m(s);
         buffer16.assign(16, 0);
         return outcome(read_media_stream(m, buffer16));
       },
       "=10",
       {read_call(16)}},
      {"write all",
       host().fault(short_at(0, 3)),
       [](const CallerStream& s) {
         // Of 5 bytes the host takes 3, and the second call offers the other 2.
         MediaStream m(s);
         const Bytes bytes(5, 'x');
         return outcome(write_all_media_stream(m, bytes));
       },
       "ok",
       {write_call(5), write_call(2)}},
      {"write all on a read-only stream",
       host().read_only(),
       [](const CallerStream& s) {
         MediaStream m(s);
         const Bytes bytes(5, 'x');
         return outcome(write_all_media_stream(m, bytes));
       },
       MSG_READ_ONLY_STREAM,
       {}},
      {"seek guard",
       host(),
       [](const CallerStream& s) {
         MediaStream m(s);
         return outcome(seek_media_stream(m, SeekFrom::from_start(TWO_POW_63)));
       },
       MSG_NUMBER_TOO_LARGE,
       {}},
      {"seek from the end",
       host(),
       [](const CallerStream& s) {
         MediaStream m(s);
         return outcome(seek_media_stream(m, SeekFrom::from_end(-8)));
       },
       "=2",
       {seek_call(-8, 1)}},
      {"rewind",
       host().at(3),
       [](const CallerStream& s) {
         MediaStream m(s);
         return outcome(rewind_media_stream(m));
       },
       "ok",
       {seek_call(0, 0)}},
      {"position",
       host().at(3),
       [](const CallerStream& s) {
         MediaStream m(s);
         return outcome(media_stream_position(m));
       },
       "=3",
       {seek_call(0, 2)}},
      {"length",
       host(),
       [](const CallerStream& s) {
         MediaStream m(s);
         return outcome(media_stream_length(m));
       },
       "=10",
       {length_call()}},
      {"set length",
       host(),
       [](const CallerStream& s) {
         MediaStream m(s);
         return outcome(set_media_stream_len(m, 12));
       },
       "ok",
       {set_length_call(12)}},
      {"set length on a read-only stream",
       host().read_only(),
       [](const CallerStream& s) {
         // Asks for the length the stream already has, so an unchanged length is no way round the
         // read-only refusal.
         MediaStream m(s);
         return outcome(set_media_stream_len(m, 10));
       },
       MSG_READ_ONLY_STREAM,
       {}},
      {"length by seek from the end still seeks back",
       host().at(10),
       [](const CallerStream& s) {
         // Matches caller_stream_len_by_seek_back, not caller_stream_len_by_seek: the latter stops
         // after two seeks when it already stands at the end, this one makes the third regardless.
         MediaStream m(s);
         return outcome(media_stream_len_by_seek(m));
       },
       "=10",
       {seek_call(0, 2), seek_call(0, 1), seek_call(10, 0)}},
      {"length by seek from elsewhere",
       host().at(6),
       [](const CallerStream& s) {
         MediaStream m(s);
         return outcome(media_stream_len_by_seek(m));
       },
       "=10",
       {seek_call(0, 2), seek_call(0, 1), seek_call(6, 0)}},
  });
}

}  // namespace
}  // namespace kesu::media
