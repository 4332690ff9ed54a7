// The in-memory host must behave like a file, or every test built on it
// proves nothing.
#include "caller_stream_harness.hpp"

#include <gtest/gtest.h>

namespace kesu::media::testing {
namespace {

std::int64_t call(MemoryStream& host, CallerStreamOp op, std::int64_t offset, std::uint8_t* buffer,
                  std::uint64_t length_or_whence) {
  const CallerStream& s = host.stream();
  return s.callback(s.context, static_cast<std::int32_t>(op), offset, buffer, length_or_whence);
}

TEST(CallerStreamHarness, BehavesLikeAFile) {
  MemoryStream host(Bytes{1, 2, 3, 4});
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(call(host, CallerStreamOp::Seek, 6, nullptr, 0), 6);
  EXPECT_EQ(call(host, CallerStreamOp::Read, 0, buffer, 8), 0);  // past the end
  EXPECT_EQ(call(host, CallerStreamOp::Write, 0, buffer + 7, 1), 1);
  EXPECT_EQ(host.bytes(), (Bytes{1, 2, 3, 4, 0, 0, 0}));            // the gap reads as zeros
  EXPECT_EQ(call(host, CallerStreamOp::Seek, -8, nullptr, 1), -1);  // before the start
  EXPECT_EQ(host.position(), 7u);
  EXPECT_EQ(call(host, CallerStreamOp::Seek, 0, nullptr, 3), -1);  // no such origin
  EXPECT_EQ(call(host, static_cast<CallerStreamOp>(9), 0, nullptr, 0), -1);
  EXPECT_EQ(call(host, CallerStreamOp::Read, 0, nullptr, 4), -1);  // no buffer
  EXPECT_EQ(call(host, CallerStreamOp::SetLength, -1, nullptr, 0), -1);

  // Truncated bytes stay gone when the stream grows again; the position stays.
  EXPECT_EQ(call(host, CallerStreamOp::SetLength, 2, nullptr, 0), 0);
  EXPECT_EQ(call(host, CallerStreamOp::SetLength, 5, nullptr, 0), 0);
  EXPECT_EQ(host.bytes(), (Bytes{1, 2, 0, 0, 0}));
  EXPECT_EQ(host.position(), 7u);
  EXPECT_EQ(call(host, CallerStreamOp::Length, 0, nullptr, 0), 5);
  EXPECT_EQ(call(host, CallerStreamOp::Flush, 0, nullptr, 0), 0);
  EXPECT_EQ(host.flush_count(), 1u);
  EXPECT_EQ(host.trace().size(), 12u);
  EXPECT_EQ(host.trace()[2].result, 1);
}

TEST(CallerStreamHarness, LargeStreamsCostOnlyTheirWrittenPages) {
  MemoryStream host;
  host.resize(std::uint64_t{4} << 30);
  host.put((std::uint64_t{4} << 30) - 2, Bytes{7, 8});
  EXPECT_EQ(host.allocated_pages(), 1u);
  EXPECT_EQ(host.read_at((std::uint64_t{4} << 30) - 4, 8), (Bytes{0, 0, 7, 8}));
  // Truncation inside a page clears the rest of it.
  host.resize((std::uint64_t{4} << 30) - 1);
  host.resize(std::uint64_t{4} << 30);
  EXPECT_EQ(host.read_at((std::uint64_t{4} << 30) - 2, 2), (Bytes{7, 0}));
  host.set_max_length(10);
  std::uint8_t byte = 1;
  host.set_position(10);
  EXPECT_EQ(call(host, CallerStreamOp::Write, 0, &byte, 1), -1);
}

TEST(CallerStreamHarness, FaultsMeetTheirCall) {
  MemoryStream host(Bytes{1, 2, 3, 4});
  host.inject(fail_at(2).on(CallerStreamOp::Write));
  host.inject(corrupt_at(0).on(CallerStreamOp::Read));
  host.inject(corrupt_at(2));
  std::uint8_t two[2] = {9, 9};
  EXPECT_EQ(call(host, CallerStreamOp::Read, 0, two, 2), 2);  // corrupt read, store intact
  EXPECT_EQ(two[0], 0xFE);
  EXPECT_EQ(call(host, CallerStreamOp::Write, 0, two, 1), 1);   // first write passes
  EXPECT_EQ(call(host, CallerStreamOp::Write, 0, two, 1), 1);   // call 2: stored inverted
  EXPECT_EQ(call(host, CallerStreamOp::Write, 0, two, 1), -1);  // third write fails
  EXPECT_EQ(host.bytes(), (Bytes{1, 2, 0xFE, 0x01}));
  ASSERT_EQ(host.fired().size(), 3u);
  EXPECT_EQ(host.fired()[2].call_index, 3u);

  // Faults on other operations are spent without effect.
  host.inject(over_count_at(0).on(CallerStreamOp::Length));
  EXPECT_EQ(call(host, CallerStreamOp::Length, 0, nullptr, 0), 4);
  host.clear_trace();
  host.inject(cancel_at(1));
  EXPECT_EQ(call(host, CallerStreamOp::Length, 0, nullptr, 0), 4);
  EXPECT_EQ(call(host, CallerStreamOp::Length, 0, nullptr, 0), -1);
  EXPECT_EQ(call(host, CallerStreamOp::Flush, 0, nullptr, 0), -1);
  host.clear_faults();
  EXPECT_EQ(call(host, CallerStreamOp::Flush, 0, nullptr, 0), 0);
}

}  // namespace
}  // namespace kesu::media::testing
