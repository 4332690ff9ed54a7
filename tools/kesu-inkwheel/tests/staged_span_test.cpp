/*
 * Runs replace_staged_span and replace_stream_end against an in-memory host that logs its calls
 * and can make a chosen one misbehave. A test fills a stream with a pattern, replaces part of it,
 * then compares the call log, the bytes (with replaced_bytes as the model), and in places the
 * size, position and flush count. The exhaustive fault tests take a run without a fault first,
 * because the length of its log tells them which calls to disturb. Expected logs and fixed call
 * indexes both rest on 1 MiB chunks and the present order of steps, so a change to either must be
 * carried into them.
 */
#include "media/staged_span.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "caller_stream_harness.hpp"

namespace kesu::media {
namespace {

using testing::Bytes;
using testing::Call;
using testing::cancel_at;
using testing::corrupt_at;
using testing::fail_at;
using testing::Fault;
using testing::FaultKind;
using testing::flush_call;
using testing::length_call;
using testing::MemoryStream;
using testing::outcome;
using testing::over_count_at;
using testing::read_call;
using testing::refuse_at;
using testing::replaced_bytes;
using testing::seek_call;
using testing::set_length_call;
using testing::short_at;
using testing::write_call;

// Both units are 64 bits wide because the limit cases need 4 * GiB + 1, which would wrap to 1 in
// 32 bits.
constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t GiB = 1024 * MiB;

// Neighbouring bytes differ by 16 or 17, and bytes 10 apart by 163 or 164 (1310 / 8, modulo 256).
// A tail left 10 bytes from its proper place, the distance used in the move tests, therefore
// cannot compare equal.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i * 131 + seed) >> 3);
  return out;
}

// Seek calls are logged with signed offsets while the tests compute in unsigned ones; the largest
// offset here is about 4 GiB, far inside the signed range.
std::int64_t at(std::uint64_t offset) { return static_cast<std::int64_t>(offset); }

// The four calls that move one chunk of the tail.
void add_move(std::vector<Call>& calls, std::uint64_t from, std::uint64_t to, std::uint64_t n) {
  // The second seek is needed because the read leaves the position at `from + n`, not at `to`.
  calls.insert(calls.end(),
               {seek_call(at(from), 0), read_call(n), seek_call(at(to), 0), write_call(n)});
}

// The calls that write and read back `n` bytes at `offset`.
void add_write_and_readback(std::vector<Call>& calls, std::uint64_t offset, std::uint64_t n) {
  // With `n` zero the write and the read drop out, but both seeks and the flush stay: an empty
  // replacement still logs seek, flush, seek.
  calls.push_back(seek_call(at(offset), 0));
  if (n > 0) calls.push_back(write_call(n));
  calls.push_back(flush_call());
  calls.push_back(seek_call(at(offset), 0));
  if (n > 0) calls.push_back(read_call(n));
}

// Puts cases on both sides of each limit: the replacement size, the stream size, the edited size,
// the offset and the end of the old span.
TEST(StagedSpanBounds, LimitsAreInclusive) {
  struct Case {
    const char* name;
    std::uint64_t length, offset, old_length, new_length;
    const char* expected;
  };
  // The last row guards against wrapping: 40 + (2^64 - 1) is 39 in 64 bits, which a plain `offset
  // + old_length <= length` would accept. The two edited-size rows start at 4 GiB - 3, so adding 3
  // bytes reaches the limit and adding 4 passes it.
  const std::vector<Case> cases = {
      {"16 MiB replacement", 100, 10, 5, 16 * MiB, "ok"},
      {"one byte more", 100, 10, 5, 16 * MiB + 1, MSG_STAGING_BOUNDS},
      {"stream of exactly 4 GiB", 4 * GiB, 4 * GiB - 8, 8, 8, "ok"},
      {"stream one byte over 4 GiB", 4 * GiB + 1, 0, 0, 0, MSG_STAGING_BOUNDS},
      {"edit to exactly 4 GiB", 4 * GiB - 3, 4 * GiB - 3, 0, 3, "ok"},
      {"edit to one byte over 4 GiB", 4 * GiB - 3, 4 * GiB - 3, 0, 4, MSG_EDITED_STREAM_TOO_LARGE},
      {"offset at the end", 100, 100, 0, 0, "ok"},
      {"offset past the end", 100, 101, 0, 0, MSG_STAGING_BOUNDS},
      {"old span to the end", 100, 40, 60, 1, "ok"},
      {"old span past the end", 100, 40, 61, 1, MSG_STAGING_BOUNDS},
      {"old span of 2^64 - 1", 100, 40, ~std::uint64_t{0}, 1, MSG_STAGING_BOUNDS},
  };
  for (const Case& c : cases) {
    MemoryStream host;
    host.resize(c.length);
    // Every row has a length of at least 100, so this fill stays inside the stream and does not
    // change its size.
    host.put(0, pattern(100, 1));
    const Bytes new_bytes = pattern(static_cast<std::size_t>(c.new_length), 2);
    EXPECT_EQ(outcome(replace_staged_span(host.stream(), c.offset, c.old_length, new_bytes)),
              c.expected)
        << c.name;
    if (std::string(c.expected) != "ok") {
      // A refusal must be decided from the length alone: no seek, write or length change may come
      // before it, not even when only the edited size is too large.
      EXPECT_EQ(host.calls(), std::vector<Call>{length_call()}) << c.name;
      EXPECT_EQ(host.size(), c.length) << c.name;
    } else {
      EXPECT_EQ(host.size(), c.length - c.old_length + c.new_length) << c.name;
      EXPECT_EQ(host.read_at(c.offset, c.new_length), new_bytes) << c.name;
      // The readback is the last step, so the position ends just behind the new span.
      EXPECT_EQ(host.position(), c.offset + c.new_length) << c.name;
    }
  }
}

TEST(StagedSpanBounds, FailedLengthAndReadOnlyGrowthTouchNothing) {
  const Bytes data = pattern(64, 3);
  MemoryStream failing(data);
  failing.inject(fail_at(0));
  // The message has no damage suffix, since nothing was changed before the length query failed.
  EXPECT_EQ(outcome(replace_staged_span(failing.stream(), 0, 4, Bytes(8, 1))), MSG_STREAM_FAILED);

  MemoryStream read_only(data, false);
  EXPECT_EQ(outcome(replace_staged_span(read_only.stream(), 0, 4, Bytes(8, 1))),
            MSG_READ_ONLY_STREAM);
  // Growing 4 bytes to 8 needs a write, so a read-only stream is refused straight after the length
  // query.
  EXPECT_EQ(read_only.calls(), std::vector<Call>{length_call()});
  EXPECT_EQ(read_only.bytes(), data);
}

// A 2.5 MiB tail behind a span at 1000.
constexpr std::uint64_t SPAN_AT = 1000;
// Two and a half chunks make a move cross chunk borders and also handle a partial chunk: 1 MiB, 1
// MiB and 512 KiB.
constexpr std::uint64_t TAIL = 2 * MiB + MiB / 2;

struct Replacement {
  std::uint64_t old_length;
  std::uint64_t new_length;
};

// Growth has to set the length first to make room, then move the last chunk first. Each chunk
// lands 10 bytes higher, so moving the front chunk first would overwrite the first 10 bytes of the
// next one before they were read.
TEST(StagedSpanMoves, GrowthMovesTheTailBackToFront) {
  const Replacement r{10, 20};
  const std::uint64_t length = SPAN_AT + r.old_length + TAIL;
  const Bytes before = pattern(static_cast<std::size_t>(length), 4);
  const Bytes span = pattern(r.new_length, 5);
  MemoryStream host(before);
  ASSERT_EQ(outcome(replace_staged_span(host.stream(), SPAN_AT, r.old_length, span)), "ok");

  std::vector<Call> expected = {length_call(), set_length_call(length + 10)};
  add_move(expected, length - MiB, length - MiB + 10, MiB);
  add_move(expected, length - 2 * MiB, length - 2 * MiB + 10, MiB);
  // The partial chunk is the front of the tail, from 1010 to 1020, because full chunks are counted
  // off from the end.
  add_move(expected, SPAN_AT + 10, SPAN_AT + 20, MiB / 2);
  add_write_and_readback(expected, SPAN_AT, 20);
  EXPECT_EQ(host.calls(), expected);
  EXPECT_EQ(host.bytes(), replaced_bytes(before, SPAN_AT, r.old_length, span));
  EXPECT_EQ(host.position(), SPAN_AT + 20);
  EXPECT_EQ(host.flush_count(), 1u);
}

// The mirror image of growth: chunks land 10 bytes lower, so the front one goes first and
// overwrites only bytes that are already copied or belong to the old span.
TEST(StagedSpanMoves, ShrinkMovesTheTailFrontToBackThenCuts) {
  const Replacement r{20, 10};
  const std::uint64_t length = SPAN_AT + r.old_length + TAIL;
  const Bytes before = pattern(static_cast<std::size_t>(length), 6);
  const Bytes span = pattern(r.new_length, 7);
  MemoryStream host(before);
  ASSERT_EQ(outcome(replace_staged_span(host.stream(), SPAN_AT, r.old_length, span)), "ok");

  std::vector<Call> expected = {length_call()};
  add_move(expected, SPAN_AT + 20, SPAN_AT + 10, MiB);
  add_move(expected, SPAN_AT + 20 + MiB, SPAN_AT + 10 + MiB, MiB);
  add_move(expected, SPAN_AT + 20 + 2 * MiB, SPAN_AT + 10 + 2 * MiB, MiB / 2);
  // The cut must follow the last move; made earlier, it would drop the final 10 bytes of the tail
  // before they were copied.
  expected.push_back(set_length_call(length - 10));
  add_write_and_readback(expected, SPAN_AT, 10);
  EXPECT_EQ(host.calls(), expected);
  EXPECT_EQ(host.bytes(), replaced_bytes(before, SPAN_AT, r.old_length, span));
  EXPECT_EQ(host.flush_count(), 1u);
}

TEST(StagedSpanMoves, CasesWithoutAMove) {
  struct Case {
    const char* name;
    std::uint64_t offset, old_length, new_length;
    bool writable;
    std::vector<Call> middle;  // calls between the length and the write
  };
  constexpr std::uint64_t L = 300;
  // A span of the same size leaves the 150 bytes behind it alone and needs no length change. A
  // span that ends the stream has no tail, so only the length changes: 300 + 50 for the growth,
  // 300 - 70 for the shrink. The last row passes on a read-only stream because it neither writes
  // nor sets a length.
  const std::vector<Case> cases = {
      {"same size", 100, 50, 50, true, {}},
      {"append at the end", L, 0, 40, true, {set_length_call(L + 40)}},
      {"growth of a span that ends the stream", 200, 100, 150, true, {set_length_call(L + 50)}},
      {"shrink of a span that ends the stream", 200, 100, 30, true, {set_length_call(L - 70)}},
      {"empty span by nothing, read-only", 120, 0, 0, false, {}},
  };
  for (const Case& c : cases) {
    const Bytes before = pattern(L, 8);
    const Bytes span = pattern(static_cast<std::size_t>(c.new_length), 9);
    MemoryStream host(before, c.writable);
    ASSERT_EQ(outcome(replace_staged_span(host.stream(), c.offset, c.old_length, span)), "ok")
        << c.name;
    std::vector<Call> expected = {length_call()};
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    add_write_and_readback(expected, c.offset, c.new_length);
    EXPECT_EQ(host.calls(), expected) << c.name;
    EXPECT_EQ(host.bytes(), replaced_bytes(before, c.offset, c.old_length, span)) << c.name;
  }
}

TEST(StagedSpanMoves, DecreasingOffsetsKeepLowerOffsetsValid) {
  const Bytes before = pattern(5000, 10);
  MemoryStream host(before);
  // The later span goes first. Its growth by 200 bytes shifts only what lies behind it, so offset
  // 100 still holds; in the other order the early span would shrink by 45 and offset 4000 would
  // have become 3955.
  const Bytes late = pattern(300, 11), early = pattern(5, 12);
  ASSERT_TRUE(replace_staged_span(host.stream(), 4000, 100, late).ok());
  ASSERT_TRUE(replace_staged_span(host.stream(), 100, 50, early).ok());
  EXPECT_EQ(host.bytes(), replaced_bytes(replaced_bytes(before, 4000, 100, late), 100, 50, early));
  EXPECT_EQ(host.flush_count(), 2u);
}

TEST(StagedSpanReadback, DifferentBytesOnTheReadbackFail) {
  // The 130 bytes behind the old span move in a single chunk, which is read 0 and write 0. Index
  // 1, counted per operation from zero, is therefore the write of the span or its readback.
  const Bytes before = pattern(200, 13);
  const Bytes span = pattern(30, 14);
  // The host corrupts what it stores, or what it returns on the readback.
  for (const Fault& fault :
       {corrupt_at(1).on(CallerStreamOp::Write), corrupt_at(1).on(CallerStreamOp::Read)}) {
    MemoryStream host(before);
    host.inject(fault);
    // The stream has been changed all the same, and no longer holds what the
    // host took: it is damaged.
    ASSERT_EQ(outcome(replace_staged_span(host.stream(), 50, 20, span)),
              std::string(MSG_STAGED_READBACK) + MSG_STREAM_DAMAGED_SUFFIX);
    EXPECT_EQ(host.size(), 210u);
    // The run reaches its last call, so the error comes from comparing the bytes and not from a
    // failed call.
    EXPECT_EQ(host.calls().back(), read_call(30));
  }
}

// Runs one replacement of a span in front of a 2.5 MiB tail with `fault`
// injected; returns the host for inspection.
struct FaultRun {
  // Copies of the host's final state, since the host itself ends with run_with_fault.
  std::string outcome;
  std::vector<Call> calls;
  std::uint64_t size;
  Bytes bytes;
};

// A null `fault` gives the clean run, whose log supplies the call indexes for injection.
FaultRun run_with_fault(const Bytes& before, const Replacement& r, const Fault* fault) {
  MemoryStream host(before);
  if (fault) host.inject(*fault);
  // Seed 15 is fixed here, so callers must build their expected result with the same seed.
  const Bytes span = pattern(static_cast<std::size_t>(r.new_length), 15);
  FaultRun run;
  run.outcome = outcome(replace_staged_span(host.stream(), SPAN_AT, r.old_length, span));
  run.calls = host.calls();
  run.size = host.size();
  run.bytes = host.bytes();
  return run;
}

// Disturbs each call of a growth and of a shrink in turn, on a fresh host each time, and checks
// the message, the number of calls made, the length and the bytes left behind.
TEST(StagedSpanFaults, EveryCallFailingEndsInAnError) {
  for (const Replacement r : {Replacement{10, 20}, Replacement{20, 10}}) {
    const std::uint64_t length = SPAN_AT + r.old_length + TAIL;
    const std::uint64_t edited = length - r.old_length + r.new_length;
    const Bytes before = pattern(static_cast<std::size_t>(length), 16);
    const FaultRun clean = run_with_fault(before, r, nullptr);
    ASSERT_EQ(clean.outcome, "ok");
    const Bytes after = replaced_bytes(before, SPAN_AT, r.old_length, pattern(r.new_length, 15));
    const bool grows = r.new_length > r.old_length;
    // Both runs make 19 calls. Growth: length 0, set length 1, three moves of four calls 2 to 13.
    // Shrink: length 0, moves 1 to 12, set length 13. From there they agree: seek 14, write 15,
    // flush 16, seek 17, readback 18.
    const std::size_t set_length_index = grows ? 1 : 13;
    const std::size_t span_seek_index = 14;  // the seek in front of the span write
    const std::size_t flush_index = 16;      // after the span write

    for (std::size_t i = 0; i < clean.calls.size(); ++i) {
      const Call& call = clean.calls[i];
      std::vector<Fault> faults = {fail_at(i), cancel_at(i)};
      // These two faults concern the byte count of a transfer, so they are added only at reads and
      // writes.
      if (call.op == CallerStreamOp::Read || call.op == CallerStreamOp::Write) {
        faults.push_back(over_count_at(i));
        faults.push_back(refuse_at(i));
      }
      for (const Fault& fault : faults) {
        const std::string label = (grows ? "growth, call " : "shrink, call ") + std::to_string(i) +
                                  ", fault " + std::to_string(static_cast<int>(fault.kind));
        const FaultRun run = run_with_fault(before, r, &fault);
        EXPECT_NE(run.outcome, "ok") << label;
        // Damage is reported exactly when the stream is neither the old nor
        // the new one, or the new bytes are not read back yet; a write that
        // counted too much may have taken anything.
        const bool neither = run.bytes != before && run.bytes != after;
        // From the flush on, the bytes may already equal `after`, yet the edit still counts as
        // damaged because no readback has confirmed it.
        const bool unconfirmed = neither || i >= flush_index;
        const bool damaged = run.outcome.ends_with(MSG_STREAM_DAMAGED_SUFFIX);
        // Skips only a wrong count that leaves the bytes looking wholly old or wholly new before
        // the flush, where either message is accepted.
        if (unconfirmed || fault.kind != FaultKind::OverCount) {
          EXPECT_EQ(damaged, unconfirmed) << label;
        }
        // Nothing after the failing call reached the host.
        ASSERT_EQ(run.calls.size(), i + 1) << label;
        // How far it got: the length is the edited one once it was set.
        EXPECT_EQ(run.size, i > set_length_index ? edited : length) << label;
        // The bytes in front of the span never change.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + SPAN_AT, run.bytes.begin()))
            << label;
        // After the moves and the length change, the tail is in its final place.
        if (i >= span_seek_index) {
          // 1020 for the growth and 1010 for the shrink.
          const std::size_t tail_at = SPAN_AT + r.new_length;
          EXPECT_TRUE(std::equal(after.begin() + tail_at, after.end(), run.bytes.begin() + tail_at))
              << label;
        }
        // In a growth, call 1 is the length change, and its failure must leave the stream as it
        // was. In a shrink, call 1 already belongs to the first move.
        if (i == 0 || (grows && i == set_length_index)) {
          EXPECT_EQ(run.bytes, before) << label;
        }
      }
    }
  }
}

TEST(StagedSpanFaults, FailedGrowthStopsWithThePartlyMovedTail) {
  // The second chunk's write fails: the last 1 MiB is in place, the rest still
  // at its old place, the stream already extended.
  const Replacement r{10, 20};
  const std::uint64_t length = SPAN_AT + r.old_length + TAIL;
  const Bytes before = pattern(static_cast<std::size_t>(length), 17);
  // The index counts writes only: write 0 placed the last chunk, write 1 belongs to the middle
  // one.
  const Fault fault = fail_at(1).on(CallerStreamOp::Write);
  const FaultRun run = run_with_fault(before, r, &fault);
  EXPECT_EQ(run.outcome, std::string(MSG_STREAM_FAILED) + MSG_STREAM_DAMAGED_SUFFIX);
  Bytes expected = before;
  // The 10 added zeros do not survive in `expected`: the copied last chunk ends at the new end and
  // covers them.
  expected.resize(static_cast<std::size_t>(length + 10), 0);
  std::copy(before.end() - MiB, before.end(), expected.end() - MiB);
  EXPECT_EQ(run.bytes, expected);
}

TEST(StagedSpanFaults, FailedShrinkStopsWithTheFirstChunkCopiedForward) {
  // The second chunk's write fails: the first 1 MiB after the old span was
  // copied 10 bytes towards the front, the length is still the old one.
  const Replacement r{20, 10};
  const std::uint64_t length = SPAN_AT + r.old_length + TAIL;
  const Bytes before = pattern(static_cast<std::size_t>(length), 19);
  const Fault fault = fail_at(1).on(CallerStreamOp::Write);
  const FaultRun run = run_with_fault(before, r, &fault);
  EXPECT_EQ(run.outcome, std::string(MSG_STREAM_FAILED) + MSG_STREAM_DAMAGED_SUFFIX);
  Bytes expected = before;
  const auto tail = before.begin() + SPAN_AT + 20;
  // Copying from `before` keeps source and target apart although the ranges overlap. The 10 bytes
  // behind the copied chunk are still the old ones and repeat its end.
  std::copy(tail, tail + MiB, expected.begin() + SPAN_AT + 10);
  EXPECT_EQ(run.bytes, expected);
}

// A short transfer must be continued until all its bytes are through, so the result has to match
// the clean edit. The log is not compared, as finishing the transfer takes extra calls.
TEST(StagedSpanFaults, ShortCountsAreNoError) {
  for (const Replacement r : {Replacement{10, 20}, Replacement{20, 10}}) {
    const std::uint64_t length = SPAN_AT + r.old_length + TAIL;
    const Bytes before = pattern(static_cast<std::size_t>(length), 18);
    const Bytes after = replaced_bytes(before, SPAN_AT, r.old_length, pattern(r.new_length, 15));
    const std::size_t calls = run_with_fault(before, r, nullptr).calls.size();
    for (std::size_t i = 0; i < calls; ++i) {
      const Fault fault = short_at(i, 3);
      const FaultRun run = run_with_fault(before, r, &fault);
      EXPECT_EQ(run.outcome, "ok") << i;
      EXPECT_EQ(run.bytes, after) << i;
    }
  }
}

}  // namespace
}  // namespace kesu::media

namespace kesu::media {
namespace {

// The end of a stream replaced in one write: the calls of a growth, a shrink
// and the same size, and what each failing call leaves and says.
TEST(StagedStreamEnd, OneWriteThenTheLength) {
  using testing::Bytes;
  using testing::Call;
  using testing::MemoryStream;
  // Five bytes to keep and six to replace, hence offset 5 and old length 6 below.
  const Bytes file = {'a', 'u', 'd', 'i', 'o', 'O', 'L', 'D', 'T', 'A', 'G'};
  const std::string damaged = std::string(MSG_STREAM_FAILED) + MSG_STREAM_DAMAGED_SUFFIX;
  struct Case {
    const char* name;
    Bytes end;
    std::vector<Call> calls;
  };
  // Growth sets no length, as the write itself runs past the old end, from 5 to 15. The shrink
  // writes before it cuts, to 5 + 2 = 7, and the removal has only the cut.
  const Case cases[] = {
      {"grow",
       {'N', 'E', 'W', ' ', 'L', 'O', 'N', 'G', 'E', 'R'},
       {testing::length_call(), testing::seek_call(5, 0), testing::write_call(10),
        testing::flush_call(), testing::seek_call(5, 0), testing::read_call(10)}},
      {"shrink",
       {'N', 'E'},
       {testing::length_call(), testing::seek_call(5, 0), testing::write_call(2),
        testing::set_length_call(7), testing::flush_call(), testing::seek_call(5, 0),
        testing::read_call(2)}},
      {"remove",
       {},
       {testing::length_call(), testing::seek_call(5, 0), testing::set_length_call(5),
        testing::flush_call(), testing::seek_call(5, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes edited = testing::replaced_bytes(file, 5, 6, c.end);
    MemoryStream clean(file);
    ASSERT_EQ(testing::outcome(replace_stream_end(clean.stream(), 5, c.end)), "ok");
    EXPECT_EQ(clean.calls(), c.calls);
    EXPECT_TRUE(clean.holds(edited));
    // Index 2 in all three cases: the write, or the cut when there is nothing to write. A failure
    // up to and including this call leaves the old stream and a plain message; any later one
    // reports damage.
    const std::size_t first_change =
        static_cast<std::size_t>(std::ranges::find_if(c.calls,
                                                      [](const Call& call) {
                                                        return call.op == CallerStreamOp::Write ||
                                                               call.op == CallerStreamOp::SetLength;
                                                      }) -
                                 c.calls.begin());
    for (std::size_t i = 0; i < c.calls.size(); ++i) {
      MemoryStream host(file);
      host.inject(testing::fail_at(i));
      const std::string said = testing::outcome(replace_stream_end(host.stream(), 5, c.end));
      // Only a shrink whose stale bytes are not cut yet is neither old nor
      // new; the new end is not confirmed until its readback either.
      const bool cut_after_write = c.calls[i].op == CallerStreamOp::SetLength && !c.end.empty();
      EXPECT_EQ(said, i > first_change ? damaged : std::string(MSG_STREAM_FAILED)) << i;
      // When the cut of the shrink fails, the stream reads "audioNEDTAG", which matches neither
      // `file` nor `edited`, so only the message is checked.
      if (!cut_after_write) {
        EXPECT_TRUE(host.holds(i > first_change ? edited : file)) << i;
      }
    }
  }
  // A host that takes part of the new end leaves bytes of both.
  MemoryStream partial(file);
  // The host takes "NEW" from the first write and fails the second, so the rest of "NEW LONGER"
  // never arrives. The failure must be reported as damage even though it happened within the one
  // replacement write.
  partial.set_write_chunk(3);
  partial.inject(testing::fail_at(1).on(CallerStreamOp::Write));
  EXPECT_EQ(testing::outcome(replace_stream_end(partial.stream(), 5, cases[0].end)), damaged);
}

}  // namespace
}  // namespace kesu::media
