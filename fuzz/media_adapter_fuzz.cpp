// The adapter's C entry over arbitrary streams. Byte 0 picks a signature or
// magic to put in front of the rest (so every path is reached) and whether
// the input's tail after the first '\n' is handed over as an edit plan.
// Checks: the result arrives exactly once as one compact JSON object with a
// boolean "ok" (an error object is exactly {"ok":false,"error":text});
// without a plan the stream is only read and stays as it was; the text and
// the stream equal those of the same request's report value, rendered (the
// package and MP4 reports are written as text directly).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/media_adapter.h"
#include "adapter/media_adapter.hpp"
#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"

namespace {

using kesu::media::CallerStreamOp;
using kesu::media::testing::MemoryStream;
using kesu::platform::Json;

#define check(condition)                                           \
  do {                                                             \
    if (!(condition)) {                                            \
      std::fprintf(stderr, "check failed at line %d\n", __LINE__); \
      std::abort();                                                \
    }                                                              \
  } while (false)

const std::string_view PREFIXES[] = {
    {},
    std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C", 16),
    std::string_view("FRM8\0\0\0\0\0\0\0\x40"
                     "DSD ",
                     16),
    std::string_view("caff\0\x01\0\0", 8),
    "DSD ",
    "tBaK",
    "fLaC",
    std::string_view("OggS\0\x02\0\0\0\0\0\0\0\0", 14),
    "RIFF\x40\0\0\0WAVE",
    std::string_view("\0\0\0\x18"
                     "ftypM4A \0\0\0\0M4A mp42",
                     24),
    "MAC ",
    "wvpk",
    "ID3\x04",
};

struct Captured {
  int calls = 0;
  std::string text;
};

void capture(const std::uint8_t* text, std::size_t length, std::uintptr_t zero1,
             std::uintptr_t zero2, void* context) {
  auto* captured = static_cast<Captured*>(context);
  ++captured->calls;
  check(zero1 == 0 && zero2 == 0);
  captured->text.assign(reinterpret_cast<const char*>(text), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool with_plan = (selector & 0x80) != 0;
  std::string_view plan;
  if (with_plan) {
    const std::size_t newline = rest.find('\n');
    if (newline != std::string_view::npos) {
      plan = rest.substr(newline + 1);
      rest = rest.substr(0, newline);
    }
  }
  std::vector<std::uint8_t> bytes;
  const std::string_view prefix = PREFIXES[(selector & 0x7F) % std::size(PREFIXES)];
  bytes.insert(bytes.end(), prefix.begin(), prefix.end());
  bytes.insert(bytes.end(), rest.begin(), rest.end());

  const auto* plan_bytes = with_plan ? reinterpret_cast<const std::uint8_t*>(plan.data()) : nullptr;
  const std::size_t plan_size = with_plan ? plan.size() : 0;
  MemoryStream host(bytes, with_plan);
  if (selector & 0x40) host.set_read_chunk(7);
  Captured captured;
  run_media_adapter(host.stream().callback, host.stream().context, plan_bytes, plan_size, &capture,
                    &captured);
  check(captured.calls == 1);

  MemoryStream by_value(bytes, with_plan);
  if (selector & 0x40) by_value.set_read_chunk(7);
  check(kesu::media::make_adapter_result(kesu::media::dispatch_media_request(
            by_value.stream(), plan_bytes, plan_size)) == captured.text);
  check(by_value.holds(host.bytes()));

  const auto parsed = kesu::platform::parse_json(captured.text);
  check(parsed.ok());
  check(parsed->is_object());
  check(kesu::platform::to_compact_json(*parsed) == captured.text);
  // A report keeps the member order its path gave it; an error object is
  // exactly "ok" false, then "error".
  const Json* ok = parsed->get("ok");
  check(ok != nullptr && ok->is_bool());
  if (!ok->as_bool()) {
    const auto& members = parsed->as_object().members();
    check(members.size() == 2 && members[0].first == "ok" && members[1].first == "error" &&
          members[1].second.is_string());
  }
  if (!with_plan) {
    check(host.count_of(CallerStreamOp::Write) == 0);
    check(host.count_of(CallerStreamOp::SetLength) == 0);
    check(host.count_of(CallerStreamOp::Flush) == 0);
    check(host.holds(bytes));
  }
  return 0;
}
