// Random scripts of caller-stream operations and span replacements against the
// fault-injecting in-memory host. Whenever an operation reports success, the
// host's bytes and position equal a plain model of it; a fault that must break
// an operation (a failed or cancelled call, an over-count, a refused byte
// count) never ends in a reported success.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "caller_stream_harness.hpp"
#include "fuzz_require.hpp"
#include "media/caller_stream.hpp"
#include "media/staged_span.hpp"
#include "media/stream_reader.hpp"

using namespace kesu::media;
using namespace kesu::media::testing;

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint64_t u8() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint64_t u16() { return u8() | (u8() << 8); }
  std::uint64_t u24() { return u16() | (u8() << 16); }
  // `n` bytes: input bytes while they last, then a counter pattern.
  Bytes bytes(std::size_t n) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i)
      out[i] = pos_ < size_ ? data_[pos_++] : static_cast<std::uint8_t>(i * 29 + 3);
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

constexpr std::uint64_t CHUNKS[] = {0, 1, 7, 4096};
// The most a host read or write moves (0: no limit); byte-sized pieces only on
// small streams, to keep runs short.
std::uint64_t host_chunk(std::uint64_t selector, bool big) {
  const std::uint64_t chunk = CHUNKS[selector & 3];
  return big && chunk != 0 ? std::max<std::uint64_t>(chunk, 4096) : chunk;
}

constexpr std::uint64_t MAX_HOST_BYTES = 6 * 1024 * 1024;
constexpr FaultKind KINDS[] = {FaultKind::Fail, FaultKind::Cancel, FaultKind::Short,
                               FaultKind::OverCount, FaultKind::Refuse};

// A short move of at most 0 bytes is a refusal too.
bool moves_nothing(const Fault& fault) {
  return fault.kind == FaultKind::Refuse || (fault.kind == FaultKind::Short && fault.amount == 0);
}

// Whether a fault that met its call must make the operation fail. A refused
// read only breaks reads that need every byte.
bool breaks(const FiredFault& fired, bool exact_reads) {
  const bool data_op = fired.op == CallerStreamOp::Read || fired.op == CallerStreamOp::Write;
  if (moves_nothing(fired.fault)) {
    if (fired.length_or_whence == 0) return false;
    return fired.op == CallerStreamOp::Write || (fired.op == CallerStreamOp::Read && exact_reads);
  }
  switch (fired.fault.kind) {
    case FaultKind::Fail:
    case FaultKind::Cancel:
      return true;
    case FaultKind::OverCount:
      return data_op;
    default:
      return false;
  }
}

void write_model(Bytes& model, std::uint64_t at, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;  // a position past the end alone does not extend the stream
  if (model.size() < at + bytes.size()) model.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(at));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint64_t flags = in.u8();
  std::uint64_t initial = in.u16() % 8192;
  // One stream in four is long enough for a tail of two or more shift chunks.
  const bool big = (flags & 0x60) == 0x60;
  if (big) initial += 1024 * 1024 + (in.u8() << 8);
  Bytes model(initial);
  const std::uint64_t seed = in.u8();
  for (std::size_t i = 0; i < model.size(); ++i)
    model[i] = static_cast<std::uint8_t>((i * 131 + seed) >> 2);

  MemoryStream host(model, flags & 1);
  host.set_read_chunk(host_chunk(flags >> 1, big));
  host.set_write_chunk(host_chunk(flags >> 3, big));
  host.set_recording(false);
  host.set_max_length(MAX_HOST_BYTES);
  const CallerStream& stream = host.stream();

  for (int step = 0; step < 24 && !in.empty(); ++step) {
    const std::uint64_t command = in.u8() % 8;
    if (command == 1) {
      Fault fault = make_fault(in.u8() % 48, KINDS[in.u8() % 5], in.u8());
      const std::uint64_t op = in.u8() % 7;
      if (op < 6) fault = fault.on(static_cast<CallerStreamOp>(op));
      host.clear_trace();
      host.inject(fault);
      continue;
    }
    if (command == 6) {
      host.set_writable(!stream.writable);
      continue;
    }

    const std::size_t fired_before = host.fired().size();
    const std::size_t flushes_before = host.flush_count();
    const std::uint64_t length = host.size();
    bool ok = false;
    bool exact_reads = true;
    bool checks_model = true;
    std::uint64_t expected_position = host.position();

    switch (command) {
      case 0: {  // replace a span
        const std::uint64_t offset = in.u24() % (length + 2);
        const std::uint64_t old_length = in.u24() % (length + 2 - std::min(offset, length));
        const std::uint64_t new_length = (flags & 0x80) ? in.u16() : in.u16() % 512;
        const Bytes span = in.bytes(static_cast<std::size_t>(new_length));
        ok = replace_staged_span(stream, offset, old_length, span).ok();
        if (ok) {
          REQUIRE(offset + old_length <= length);
          model = replaced_bytes(model, offset, old_length, span);
          expected_position = offset + new_length;
          REQUIRE(host.flush_count() == flushes_before + 1);
        }
        break;
      }
      case 2: {  // positioned exact read
        const std::uint64_t at = in.u24() % (length + 4);
        Bytes out(static_cast<std::size_t>(in.u16() % 8192));
        ok = seek_caller_stream(stream, SeekFrom::from_start(at)).ok() &&
             read_exact_caller_stream(stream, out).ok();
        if (ok) {
          // An empty read succeeds anywhere, also past the end.
          if (!out.empty()) {
            REQUIRE(at + out.size() <= length);
            REQUIRE(std::equal(out.begin(), out.end(),
                               model.begin() + static_cast<std::ptrdiff_t>(at)));
          }
          expected_position = at + out.size();
        }
        break;
      }
      case 3: {  // positioned write
        const std::uint64_t at = in.u24() % (length + 4);
        const Bytes bytes = in.bytes(static_cast<std::size_t>(in.u8()));
        ok = seek_caller_stream(stream, SeekFrom::from_start(at)).ok() &&
             write_all_caller_stream(stream, bytes).ok();
        if (ok) {
          REQUIRE(stream.writable || bytes.empty());
          write_model(model, at, bytes);
          expected_position = at + bytes.size();
        }
        break;
      }
      case 4: {  // set length
        const std::uint64_t new_length = in.u24() % (2 * length + 16);
        ok = set_caller_stream_len(stream, new_length).ok();
        if (ok) {
          REQUIRE(stream.writable);
          model.resize(static_cast<std::size_t>(new_length), 0);
        }
        break;
      }
      case 5: {  // length by seeking, both variants
        const bool back = in.u8() & 1;
        const auto found =
            back ? caller_stream_len_by_seek_back(stream) : caller_stream_len_by_seek(stream);
        ok = found.ok();
        if (ok) REQUIRE(*found == length);
        break;
      }
      case 7: {  // read to the end from a position
        const std::uint64_t at = in.u24() % (length + 4);
        CallerStreamReader reader(stream);
        Bytes out;
        ok = reader.seek(SeekFrom::from_start(at)).ok() && reader.read_to_end(out).ok();
        exact_reads = false;
        bool refused = false;
        for (std::size_t i = fired_before; i < host.fired().size(); ++i)
          refused = refused || moves_nothing(host.fired()[i].fault);
        if (ok && !refused) {
          const std::size_t from = static_cast<std::size_t>(std::min(at, length));
          REQUIRE(out == Bytes(model.begin() + static_cast<std::ptrdiff_t>(from), model.end()));
          expected_position = std::max(at, length);
        }
        if (refused) checks_model = ok;  // a refused read ends early; the bytes are unchanged
        if (refused && ok) expected_position = host.position();
        break;
      }
    }

    bool cancelled = false;
    for (std::size_t i = fired_before; i < host.fired().size(); ++i) {
      const FiredFault& fired = host.fired()[i];
      if (ok) REQUIRE(!breaks(fired, exact_reads));
      cancelled = cancelled || fired.fault.kind == FaultKind::Cancel;
    }
    if (ok && checks_model) {
      REQUIRE(host.holds(model));
      REQUIRE(host.position() == expected_position);
    } else {
      model = host.bytes();
    }
    if (command != 0) REQUIRE(host.flush_count() == flushes_before);
    if (cancelled) host.clear_faults();
  }
  return 0;
}
