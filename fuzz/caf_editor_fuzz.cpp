// The CAF reader, report and editor over arbitrary and mutated CAF bytes with
// random plans, on the in-memory host. Input: a mode byte, a plan-length byte
// and that many plan bytes, then the file. Mode bit 0 wraps the file bytes as
// the payload of an Information chunk between a valid description and audio
// (so entry parsing is reached often); bit 1 gives the audio an open-ended
// size; bit 2 injects a host fault at the call given by the next byte; bits
// 3-4 choose the fault kind; bit 5 puts a free chunk right behind the wrapped
// Information chunk. Plan bytes come in pairs: a member from MEMBERS and a
// value from VALUES.
//
// Checked: inspection never writes; an edit without faults either fails with
// the stream untouched or succeeds with a file that parses again to the same
// report, keeps every chunk but the Information chunk byte for byte (the
// audio and free chunks among them; none is made), and takes the same plan
// again without a write; a fault that must break an edit never ends in
// success.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "caf_fixtures.hpp"
#include "caller_stream_harness.hpp"
#include "containers/caf/caf_editor.hpp"
#include "containers/caf/caf_report.hpp"
#include "fuzz_require.hpp"

using namespace kesu::containers;
using namespace kesu::containers::testing;
using kesu::media::CallerStreamOp;
using kesu::media::testing::FaultKind;
using kesu::media::testing::MemoryStream;
using kesu::platform::JsonObject;

namespace {

constexpr std::string_view MEMBERS[] = {
    "title",       "artist",   "album",    "year",      "track",    "genre",
    "comment",     "bpm",      "key",      "language",  "grouping", "catalog",
    "albumArtist", "__values", "__custom", "__artwork", "__lyrics", "Title"};

// Strings, lists, and objects for "__values" and "__custom".
Json value_of(std::uint8_t pick) {
  switch (pick % 16) {
    case 0:
      return Json("");
    case 1:
      return Json("A");
    case 2:
      return Json("A,B");
    case 3:
      return Json("Hello, world");
    case 4:
      return Json("\xC3\x80 2024");
    case 5:
      return Json(std::string(5000, 'x'));
    case 6:
      return Json(5);
    case 7:
      return Json(std::string("a\0b", 3));
    case 8:
      return json_of(R"(["Rock","Pop"])");
    case 9:
      return json_of(R"([])");
    case 10:
      return json_of(R"(["A,B"])");
    case 11:
      return json_of(R"({"artist":["X","Y"],"genre":[]})");
    case 12:
      return json_of(R"({"Mood":["Happy"],"KEEP":[],"mood":["x"]})");
    case 13:
      return json_of(R"({"KARAOKE_PROVIDER":["SF","US"],"Mood":[]})");
    case 14:
      return json_of(R"({"title":[""],"year":["1"]})");
    default:
      return json_of(R"([{}])");
  }
}

Json plan_of(const std::uint8_t* data, std::size_t size) {
  JsonObject plan;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::string_view member = MEMBERS[data[i] % std::size(MEMBERS)];
    plan.set(std::string(member), value_of(data[i + 1]));
  }
  return Json(std::move(plan));
}

Bytes audio_of(const MemoryStream& host, const CafLayout& layout) {
  for (const CafChunk& c : layout.chunks)
    if (c.type == CAF_DATA) return host.read_at(c.offset + 12, c.size);
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  const std::size_t plan_size = std::min<std::size_t>(data[1], size - 2);
  const Json plan = plan_of(data + 2, plan_size);
  std::size_t pos = 2 + plan_size;
  std::size_t fault_at = 0;
  const bool faulty = (mode & 4) != 0;
  if (faulty && pos < size) fault_at = data[pos++];
  const FaultKind kinds[] = {FaultKind::Fail, FaultKind::Cancel, FaultKind::OverCount,
                             FaultKind::Refuse};
  const FaultKind kind = kinds[(mode >> 3) & 3];

  Bytes file(data + pos, data + size);
  if (mode & 1) {
    CafChunkSpec audio = data_chunk(8);
    if (mode & 2) audio.size_field = ~std::uint64_t{0};
    std::vector<CafChunkSpec> chunks = {desc_chunk(), chunk_of("info", std::move(file))};
    if (mode & 32) chunks.push_back(chunk_of("free", Bytes(13, 0xFE)));
    chunks.push_back(std::move(audio));
    file = caf_file(chunks);
  }

  // Inspection reads only.
  {
    MemoryStream host(file, false);
    auto report = edit_caf(host.stream(), std::nullopt);
    REQUIRE(host.holds(file));
    if (report.ok()) {
      REQUIRE(report->get("ok") != nullptr);
      REQUIRE(report->get("raw")->as_array().size() <= MAX_CAF_RECORDS);
    }
  }

  MemoryStream host(file);
  if (faulty) host.inject(kesu::media::testing::make_fault(fault_at, kind));
  auto edited = edit_caf(host.stream(), plan);
  if (faulty && !host.fired().empty()) {
    const CallerStreamOp op = host.fired()[0].op;
    if (kind == FaultKind::Fail || kind == FaultKind::Cancel || op == CallerStreamOp::Read ||
        op == CallerStreamOp::Write)
      REQUIRE(!edited.ok());
    return 0;
  }
  // A fault that never met its call must not break the checks below.
  host.clear_faults();
  if (!edited.ok()) {
    REQUIRE(host.holds(file));
    return 0;
  }
  MemoryStream before(file, false);
  auto old_layout = parse_caf(before.stream());
  REQUIRE(old_layout.ok());
  auto new_layout = parse_caf(host.stream());
  REQUIRE(new_layout.ok());
  REQUIRE(build_caf_report(*new_layout) == *edited);
  REQUIRE(audio_of(host, *new_layout) == audio_of(before, *old_layout));
  REQUIRE(chunks_besides_info(host.bytes(), *new_layout) == chunks_besides_info(file, *old_layout));

  const Bytes after = host.bytes();
  MemoryStream again(after);
  auto repeated = edit_caf(again.stream(), plan);
  REQUIRE(repeated.ok());
  REQUIRE(again.holds(after));
  return 0;
}
