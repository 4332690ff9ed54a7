// A fault-injecting in-memory caller stream for tests, fuzz targets and
// benchmarks: a sparse byte store behind the C callback that behaves like a
// file (reads stop at the end, writes past the end extend it, seeks may pass
// the end, set length truncates or zero-extends), records every callback call
// with its arguments and result, and can be told to misbehave at the Nth call.
//
//   MemoryStream host(bytes_of("0123456789"));
//   host.inject(fail_at(1).on(CallerStreamOp::Write));  // the second write fails
//   auto result = replace_staged_span(host.stream(), 0, 2, new_bytes);
//   EXPECT_EQ(host.calls(), (std::vector<Call>{length_call(), seek_call(0, 0), ...}));
//
// Storage is in 64 KiB pages allocated on first write, so streams of several
// GiB cost only the pages actually written; unwritten bytes read as zeros.
// Header-only so that fuzz targets and benchmarks can include it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/caller_stream.hpp"
#include "result.hpp"

namespace kesu::media::testing {

using Bytes = std::vector<std::uint8_t>;

// ---- Calls ----

// One callback call as the host received it, with the result it gave.
struct StreamCall {
  CallerStreamOp op = CallerStreamOp::Read;
  std::int64_t offset = 0;
  std::uint64_t length_or_whence = 0;
  const std::uint8_t* buffer = nullptr;
  std::int64_t result = 0;
};

// The arguments of one call without buffer and result: what tables compare.
struct Call {
  CallerStreamOp op = CallerStreamOp::Read;
  std::int64_t offset = 0;
  std::uint64_t length_or_whence = 0;

  friend bool operator==(const Call&, const Call&) = default;
};

inline Call read_call(std::uint64_t count) { return {CallerStreamOp::Read, 0, count}; }
inline Call write_call(std::uint64_t count) { return {CallerStreamOp::Write, 0, count}; }
inline Call seek_call(std::int64_t offset, std::uint64_t origin) {
  return {CallerStreamOp::Seek, offset, origin};
}
inline Call length_call() { return {CallerStreamOp::Length, 0, 0}; }
inline Call set_length_call(std::uint64_t length) {
  return {CallerStreamOp::SetLength, static_cast<std::int64_t>(length), 0};
}
inline Call flush_call() { return {CallerStreamOp::Flush, 0, 0}; }

inline std::ostream& operator<<(std::ostream& out, const Call& call) {
  switch (call.op) {
    case CallerStreamOp::Read:
      return out << "read(" << call.length_or_whence << ")";
    case CallerStreamOp::Write:
      return out << "write(" << call.length_or_whence << ")";
    case CallerStreamOp::Seek:
      return out << "seek(" << call.offset << ", origin " << call.length_or_whence << ")";
    case CallerStreamOp::Length:
      return out << "length()";
    case CallerStreamOp::SetLength:
      return out << "set_length(" << call.offset << ")";
    case CallerStreamOp::Flush:
      return out << "flush()";
  }
  return out << "op " << static_cast<int>(call.op) << "(" << call.offset << ", "
             << call.length_or_whence << ")";
}

// Whether call `i` of a trace is the flush of a span replacement whose bytes
// or length the host took, or the seek and the read of the readback behind
// it: a failure there leaves the new bytes unconfirmed, so the staged writer
// says the stream is damaged even when the host stored them.
inline bool confirms_written_bytes(const std::vector<Call>& calls, std::size_t i) {
  const auto is = [&calls](std::size_t at, CallerStreamOp op) { return calls[at].op == op; };
  std::size_t flush = i;
  if (i >= 1 && is(i, CallerStreamOp::Seek) && is(i - 1, CallerStreamOp::Flush)) {
    flush = i - 1;
  } else if (i >= 2 && is(i, CallerStreamOp::Read) && is(i - 1, CallerStreamOp::Seek) &&
             is(i - 2, CallerStreamOp::Flush)) {
    flush = i - 2;
  } else if (!is(i, CallerStreamOp::Flush)) {
    return false;
  }
  // The step began after the flush before this one; the readback reads as
  // many bytes as its last write was first offered.
  std::size_t start = flush;
  while (start > 0 && !is(start - 1, CallerStreamOp::Flush)) --start;
  bool taken = false;
  std::optional<std::uint64_t> offered;
  for (std::size_t at = start; at < flush; ++at) {
    if (is(at, CallerStreamOp::SetLength)) taken = true;
    if (!is(at, CallerStreamOp::Write)) continue;
    taken = true;
    if (at == 0 || !is(at - 1, CallerStreamOp::Write)) offered = calls[at].length_or_whence;
  }
  if (!is(i, CallerStreamOp::Read)) return taken;
  return offered && calls[i].length_or_whence == *offered;
}

// ---- Faults ----

enum class FaultKind {
  // The call returns -1 and does nothing.
  Fail,
  // The call and every later one return -1 (the host gave up).
  Cancel,
  // A read delivers, or a write takes, at most `amount` bytes (no error).
  Short,
  // A read or write is carried out but reports `amount` (at least 1) bytes
  // more than were offered.
  OverCount,
  // A read delivers, or a write takes, 0 bytes.
  Refuse,
  // A read delivers the stored bytes inverted (the store is untouched); a
  // write stores its bytes inverted and reports success, so later reads of
  // them return the corruption.
  Corrupt,
  // A write reports every byte taken but stores only the first `amount` (by
  // default none), and moves the position by what it reported; a set length
  // reports success and leaves the length as it was. A host that buffers its
  // writes and loses them, or a disk that drops them, looks like this.
  Lose,
};

// A fault at the call with index `at` (0-based, counting every call), or, with
// `only` set, at the `at`-th call of that operation. Short, OverCount, Refuse
// and Corrupt affect reads and writes only, Lose writes and set lengths; a
// matching call of another operation is carried out normally and the fault
// is spent.
struct Fault {
  std::size_t at = 0;
  FaultKind kind = FaultKind::Fail;
  std::uint64_t amount = 0;
  std::optional<CallerStreamOp> only;

  // The same fault, counting only calls of `op`.
  Fault on(CallerStreamOp op) const {
    Fault f = *this;
    f.only = op;
    return f;
  }
};

inline Fault make_fault(std::size_t at, FaultKind kind, std::uint64_t amount = 0) {
  Fault f;
  f.at = at;
  f.kind = kind;
  f.amount = amount;
  return f;
}
inline Fault fail_at(std::size_t at) { return make_fault(at, FaultKind::Fail); }
inline Fault cancel_at(std::size_t at) { return make_fault(at, FaultKind::Cancel); }
inline Fault short_at(std::size_t at, std::uint64_t most) {
  return make_fault(at, FaultKind::Short, most);
}
inline Fault over_count_at(std::size_t at, std::uint64_t extra = 1) {
  return make_fault(at, FaultKind::OverCount, extra);
}
inline Fault refuse_at(std::size_t at) { return make_fault(at, FaultKind::Refuse); }
inline Fault corrupt_at(std::size_t at) { return make_fault(at, FaultKind::Corrupt); }
inline Fault lose_at(std::size_t at, std::uint64_t kept = 0) {
  return make_fault(at, FaultKind::Lose, kept);
}

// A fault that met its call, with the index of that call in the trace.
struct FiredFault {
  Fault fault;
  std::size_t call_index = 0;
  CallerStreamOp op = CallerStreamOp::Read;
  std::uint64_t length_or_whence = 0;
};

// ---- The stream ----

class MemoryStream {
 public:
  static constexpr std::uint64_t PAGE_BYTES = 64 * 1024;

  explicit MemoryStream(std::span<const std::uint8_t> initial = {}, bool writable = true)
      : stream_{&MemoryStream::callback, this, writable} {
    put(0, initial);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  // The caller stream over this store; valid while this object lives.
  const CallerStream& stream() const { return stream_; }
  void set_writable(bool writable) { stream_.writable = writable; }

  // ---- Host behaviour ----

  // Every read delivers at most `bytes` (0: no limit), like a pipe.
  void set_read_chunk(std::uint64_t bytes) { read_chunk_ = bytes; }
  // Every write takes at most `bytes` (0: no limit).
  void set_write_chunk(std::uint64_t bytes) { write_chunk_ = bytes; }
  // Writes and set-length calls that would make the stream longer fail (-1).
  void set_max_length(std::uint64_t bytes) { max_length_ = bytes; }
  // Every call of `op` answers -1, like a host that serves only some
  // operations (a read-only file host refuses writes, resizes and flushes).
  void deny(CallerStreamOp op) { denied_[static_cast<std::size_t>(op)] = true; }
  // Calls are recorded unless turned off (benchmarks).
  void set_recording(bool on) { recording_ = on; }

  void inject(const Fault& fault) { faults_.push_back(fault); }
  void clear_faults() {
    faults_.clear();
    cancelled_ = false;
  }
  const std::vector<FiredFault>& fired() const { return fired_; }

  // ---- Inspection and set-up (no callback call, not recorded) ----

  std::uint64_t size() const { return size_; }
  std::uint64_t position() const { return position_; }
  void set_position(std::uint64_t position) { position_ = position; }
  std::size_t flush_count() const { return flushes_; }

  // All bytes; for streams that fit in memory.
  Bytes bytes() const { return read_at(0, size_); }
  // Whether the stream consists of exactly `expected`, without copying it out.
  bool holds(std::span<const std::uint8_t> expected) const {
    if (expected.size() != size_) return false;
    for (std::uint64_t offset = 0; offset < size_; offset += PAGE_BYTES) {
      const std::size_t n = static_cast<std::size_t>(std::min(PAGE_BYTES, size_ - offset));
      const std::span<const std::uint8_t> part = expected.subspan(offset, n);
      const auto it = pages_.find(offset / PAGE_BYTES);
      const bool same = it == pages_.end()
                            ? std::ranges::all_of(part, [](std::uint8_t b) { return b == 0; })
                            : std::memcmp(it->second.get(), part.data(), n) == 0;
      if (!same) return false;
    }
    return true;
  }
  // `count` bytes from `offset`, clipped to the end.
  Bytes read_at(std::uint64_t offset, std::uint64_t count) const {
    if (offset >= size_) return {};
    Bytes out(static_cast<std::size_t>(std::min(count, size_ - offset)));
    copy_out(offset, out);
    return out;
  }
  // Stores `bytes` at `offset`, extending the stream when needed.
  void put(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    copy_in(offset, bytes);
    size_ = std::max(size_, offset + bytes.size());
  }
  // Truncates or zero-extends.
  void resize(std::uint64_t length) {
    if (length < size_) {
      const std::uint64_t first_dropped = (length + PAGE_BYTES - 1) / PAGE_BYTES;
      pages_.erase(pages_.lower_bound(first_dropped), pages_.end());
      // Bytes past the end always read as zero, also after a later extension.
      if (const auto it = pages_.find(length / PAGE_BYTES); it != pages_.end()) {
        const std::uint64_t keep = length % PAGE_BYTES;
        std::memset(it->second.get() + keep, 0, PAGE_BYTES - keep);
      }
    }
    size_ = length;
  }
  std::size_t allocated_pages() const { return pages_.size(); }

  // ---- Trace ----

  const std::vector<StreamCall>& trace() const { return trace_; }
  std::vector<Call> calls() const {
    std::vector<Call> out;
    out.reserve(trace_.size());
    for (const StreamCall& c : trace_) out.push_back({c.op, c.offset, c.length_or_whence});
    return out;
  }
  std::size_t count_of(CallerStreamOp op) const {
    return static_cast<std::size_t>(std::ranges::count(trace_, op, &StreamCall::op));
  }
  // Clears the trace and the per-operation counters that faults count by.
  void clear_trace() {
    trace_.clear();
    call_index_ = 0;
    op_counts_ = {};
  }

  static std::int64_t callback(void* context, std::int32_t operation, std::int64_t offset,
                               std::uint8_t* buffer, std::uint64_t length_or_whence) {
    return static_cast<MemoryStream*>(context)->handle(operation, offset, buffer, length_or_whence);
  }

 private:
  using Page = std::unique_ptr<std::uint8_t[]>;

  std::int64_t handle(std::int32_t operation, std::int64_t offset, std::uint8_t* buffer,
                      std::uint64_t length_or_whence) {
    const auto op = static_cast<CallerStreamOp>(operation);
    const std::size_t index = call_index_++;
    std::size_t op_index = 0;
    if (operation >= 0 && operation < static_cast<std::int32_t>(op_counts_.size())) {
      op_index = op_counts_[static_cast<std::size_t>(operation)]++;
    }
    const std::optional<Fault> fault = take_fault(index, op, op_index);
    if (fault) fired_.push_back({*fault, index, op, length_or_whence});

    std::int64_t result = -1;
    if (fault && fault->kind == FaultKind::Cancel) cancelled_ = true;
    const bool denied = operation >= 0 && operation < static_cast<std::int32_t>(denied_.size()) &&
                        denied_[static_cast<std::size_t>(operation)];
    if (!cancelled_ && !denied && !(fault && fault->kind == FaultKind::Fail)) {
      result = perform(op, offset, buffer, length_or_whence, fault ? &*fault : nullptr);
    }
    if (recording_) trace_.push_back({op, offset, length_or_whence, buffer, result});
    return result;
  }

  std::optional<Fault> take_fault(std::size_t index, CallerStreamOp op, std::size_t op_index) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
      const bool hit = it->only ? (*it->only == op && it->at == op_index) : it->at == index;
      if (hit) {
        const Fault fault = *it;
        faults_.erase(it);
        return fault;
      }
    }
    return std::nullopt;
  }

  std::int64_t perform(CallerStreamOp op, std::int64_t offset, std::uint8_t* buffer,
                       std::uint64_t count, const Fault* fault) {
    switch (op) {
      case CallerStreamOp::Read:
        return read(buffer, count, fault);
      case CallerStreamOp::Write:
        return write(buffer, count, fault);
      case CallerStreamOp::Seek:
        return seek(offset, count);
      case CallerStreamOp::Length:
        return static_cast<std::int64_t>(size_);
      case CallerStreamOp::SetLength:
        if (fault && fault->kind == FaultKind::Lose) return 0;
        if (offset < 0 || static_cast<std::uint64_t>(offset) > max_length_) return -1;
        resize(static_cast<std::uint64_t>(offset));
        return 0;
      case CallerStreamOp::Flush:
        ++flushes_;
        return 0;
    }
    return -1;
  }

  // How many of `count` bytes a read or write moves under the chunk limit and
  // the fault.
  static std::uint64_t allowed(std::uint64_t count, std::uint64_t chunk, const Fault* fault) {
    if (chunk != 0) count = std::min(count, chunk);
    if (fault && fault->kind == FaultKind::Short) count = std::min(count, fault->amount);
    if (fault && fault->kind == FaultKind::Refuse) count = 0;
    return count;
  }

  static std::int64_t reported(std::uint64_t moved, std::uint64_t offered, const Fault* fault) {
    if (fault && fault->kind == FaultKind::OverCount)
      return static_cast<std::int64_t>(offered + std::max<std::uint64_t>(fault->amount, 1));
    return static_cast<std::int64_t>(moved);
  }

  std::int64_t read(std::uint8_t* buffer, std::uint64_t count, const Fault* fault) {
    if (buffer == nullptr && count > 0) return -1;
    const std::uint64_t available = position_ < size_ ? size_ - position_ : 0;
    const std::uint64_t n = allowed(std::min(count, available), read_chunk_, fault);
    const std::span<std::uint8_t> out(buffer, static_cast<std::size_t>(n));
    copy_out(position_, out);
    if (fault && fault->kind == FaultKind::Corrupt) invert(out);
    position_ += n;
    return reported(n, count, fault);
  }

  std::int64_t write(std::uint8_t* buffer, std::uint64_t count, const Fault* fault) {
    if (buffer == nullptr && count > 0) return -1;
    const std::uint64_t n = allowed(count, write_chunk_, fault);
    if (position_ + n > max_length_) return -1;
    if (fault && fault->kind == FaultKind::Lose) {
      put(position_, std::span<const std::uint8_t>(
                         buffer, static_cast<std::size_t>(std::min(n, fault->amount))));
      position_ += n;
      return static_cast<std::int64_t>(n);
    }
    if (fault && fault->kind == FaultKind::Corrupt) {
      Bytes inverted(buffer, buffer + n);
      invert(inverted);
      put(position_, inverted);
    } else {
      put(position_, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
    }
    position_ += n;
    return reported(n, count, fault);
  }

  std::int64_t seek(std::int64_t offset, std::uint64_t origin) {
    std::int64_t base = 0;
    if (origin == 1) {
      base = static_cast<std::int64_t>(size_);
    } else if (origin == 2) {
      base = static_cast<std::int64_t>(position_);
    } else if (origin != 0) {
      return -1;
    }
    std::int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    position_ = static_cast<std::uint64_t>(target);
    return target;
  }

  static void invert(std::span<std::uint8_t> bytes) {
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(~b);
  }

  void copy_out(std::uint64_t offset, std::span<std::uint8_t> out) const {
    while (!out.empty()) {
      const std::uint64_t in_page = offset % PAGE_BYTES;
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), PAGE_BYTES - in_page));
      const auto it = pages_.find(offset / PAGE_BYTES);
      if (it == pages_.end()) {
        std::memset(out.data(), 0, n);
      } else {
        std::memcpy(out.data(), it->second.get() + in_page, n);
      }
      out = out.subspan(n);
      offset += n;
    }
  }

  void copy_in(std::uint64_t offset, std::span<const std::uint8_t> in) {
    while (!in.empty()) {
      const std::uint64_t in_page = offset % PAGE_BYTES;
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(in.size(), PAGE_BYTES - in_page));
      Page& page = pages_[offset / PAGE_BYTES];
      if (!page) page = std::make_unique<std::uint8_t[]>(PAGE_BYTES);
      std::memcpy(page.get() + in_page, in.data(), n);
      in = in.subspan(n);
      offset += n;
    }
  }

  CallerStream stream_;
  std::map<std::uint64_t, Page> pages_;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
  std::uint64_t read_chunk_ = 0;
  std::uint64_t write_chunk_ = 0;
  std::uint64_t max_length_ = std::uint64_t{1} << 40;
  bool recording_ = true;
  bool cancelled_ = false;
  std::size_t flushes_ = 0;
  std::vector<Fault> faults_;
  std::vector<FiredFault> fired_;
  std::vector<StreamCall> trace_;
  std::size_t call_index_ = 0;
  std::array<std::size_t, 6> op_counts_{};
  std::array<bool, 6> denied_{};
};

// A result as tables compare it: "ok", "=<value>" or the message.
inline std::string outcome(const platform::Result<void>& result) {
  return result.ok() ? "ok" : result.error();
}
template <class T>
std::string outcome(const platform::Result<T>& result) {
  return result.ok() ? "=" + std::to_string(*result) : result.error();
}

// The plain model of a span replacement: `before` with `old_length` bytes at
// `offset` replaced by `new_bytes`.
inline Bytes replaced_bytes(std::span<const std::uint8_t> before, std::size_t offset,
                            std::size_t old_length, std::span<const std::uint8_t> new_bytes) {
  Bytes out(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(offset));
  out.insert(out.end(), new_bytes.begin(), new_bytes.end());
  out.insert(out.end(), before.begin() + static_cast<std::ptrdiff_t>(offset + old_length),
             before.end());
  return out;
}

}  // namespace kesu::media::testing
