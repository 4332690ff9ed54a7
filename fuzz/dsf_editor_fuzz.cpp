// The DSF reader, report and editor over arbitrary and mutated files. The
// first byte picks whether a valid header with data goes in front of the rest
// (which then is the trailing tag) and which plan, if any, is applied.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "caller_stream_harness.hpp"
#include "containers/dsf/dsf_report.hpp"
#include "json_reader.hpp"

namespace {

using kesu::containers::DsfLayout;
using kesu::media::CallerStreamOp;
using kesu::media::testing::MemoryStream;
using kesu::platform::Json;

// The do-while wrapper makes a use with its semicolon one statement, so it also fits under an
// unbraced if. Unlike assert, it still runs when NDEBUG is defined.
#define check(condition)                                           \
  do {                                                             \
    if (!(condition)) {                                            \
      std::fprintf(stderr, "check failed at line %d\n", __LINE__); \
      std::abort();                                                \
    }                                                              \
  } while (false)

// Lowest byte first: 4108 with width 8 gives 0C 10 and six zero bytes. The width must not exceed
// 8, as a 64-bit value cannot be shifted by 64 or more.
void put_le(std::vector<std::uint8_t>& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A mono file of one block whose pointer names the bytes after the data.
std::vector<std::uint8_t> dsf_around(const std::uint8_t* tag, std::size_t size) {
  std::vector<std::uint8_t> out = {'D', 'S', 'D', ' '};
  put_le(out, 28, 8);
  // The whole file: 28 bytes of first chunk and 52 of format make 80, then a 12-byte data header,
  // 4096 data bytes and the tag. Ten tag bytes give 4198.
  put_le(out, 80 + 12 + 4096 + size, 8);
  // With no tag bytes the pointer is 0; otherwise it is 4188, the offset just past the data.
  put_le(out, size == 0 ? 0 : 80 + 12 + 4096, 8);
  out.insert(out.end(), {'f', 'm', 't', ' '});
  put_le(out, 52, 8);
  for (std::uint64_t v : {1, 0, 1, 1, 2822400, 1}) put_le(out, v, 4);
  put_le(out, 1000, 8);
  put_le(out, 4096, 4);
  put_le(out, 0, 4);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put_le(out, 12 + 4096, 8);
  out.resize(out.size() + 4096, 0x69);
  out.insert(out.end(), tag, tag + size);
  return out;
}

// Each entry must be valid JSON, because the parse result is dereferenced unchecked. Adding or
// moving entries changes which plan a saved input selects.
const char* const PLANS[] = {
    R"({})",
    R"({"title":"Fuzzed title"})",
    R"({"title":"","artist":"B"})",
    R"({"__values":{"artist":["A","B"]},"album":"C"})",
    R"({"__custom":{"MOOD":["calm"]}})",
    R"({"__lyrics":[],"__chapters":[]})",
    R"({"__artwork":[]})",
    R"({"__chapterRepair":{}})",
    R"({"track2":"1"})",
    R"([1])",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  // Mode 15, for example, wraps the rest, sets the read chunk and picks plan 3, the one with
  // "__values".
  std::vector<std::uint8_t> file = (mode & 1) ? dsf_around(data + 1, size - 1)
                                              : std::vector<std::uint8_t>(data + 1, data + size);
  MemoryStream host(file);
  if (mode & 2) host.set_read_chunk(7);
  const kesu::platform::Result<Json> report =
      kesu::containers::edit_dsf(host.stream(), std::nullopt);
  // A call without a plan only reports. The comparison after the edit also relies on this count
  // being zero here.
  check(host.count_of(CallerStreamOp::Write) == 0);
  const kesu::platform::Result<DsfLayout> layout = kesu::containers::parse_dsf(host.stream());
  // A report implies a layout that parses, but a file that parses may still be refused a report.
  check(report.ok() == layout.ok() || !report.ok());
  if (!layout.ok()) return 0;
  check(layout->read_only == !layout->warnings.empty());
  check(layout->tag_size <= layout->metadata_bytes.size() || layout->metadata_bytes.empty());
  if (!report.ok()) return 0;
  check(report->get("audioOffset") == nullptr);

  const std::size_t plan_index = (mode >> 2) % (sizeof(PLANS) / sizeof(PLANS[0]));
  const Json plan = *kesu::platform::parse_json(PLANS[plan_index]);
  const std::uint64_t data_end = layout->metadata_offset;
  const kesu::platform::Result<Json> edited = kesu::containers::edit_dsf(host.stream(), plan);
  const std::vector<std::uint8_t> after = host.bytes();
  // Tested before the result is looked at, so an edit refused without writing must also leave the
  // file as it was.
  if (host.count_of(CallerStreamOp::Write) == 0) check(after == file);
  if (!edited.ok()) return 0;
  // The audio and the header up to the size fields never move.
  check(after.size() >= data_end);
  // Bytes 12 to 27, the file size and the tag pointer, are left out, since a changed tag may
  // change both.
  check(std::equal(file.begin(), file.begin() + 12, after.begin()));
  check(std::equal(file.begin() + 28, file.begin() + static_cast<std::ptrdiff_t>(data_end),
                   after.begin() + 28));
  const kesu::platform::Result<DsfLayout> again = kesu::containers::parse_dsf(host.stream());
  check(again.ok());
  return 0;
}
