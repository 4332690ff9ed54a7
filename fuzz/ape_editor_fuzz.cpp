// The APEv2 editor with arbitrary plans over a small valid file. The first
// byte picks the file kind (low two bits), the starting tag (bit 2: none),
// a Lyrics3v2 block after the tag (bit 3), a second one (bit 4) and the ID3v1
// trailer (bit 5: none); the rest is the plan's JSON text. A successful edit
// must leave a file that reads back as the reported tag, with the audio, the
// blocks and the trailer unchanged; a refused plan must leave the file byte
// for byte.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "caller_stream_harness.hpp"
#include "containers/ape/ape_editor.hpp"
#include "containers/ape/ape_store.hpp"
#include "containers/ape/tak.hpp"
#include "fuzz_tags.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/ape_tag_codec.hpp"
#include "tak_builder.hpp"

using namespace kesu::containers;
using kesu::media::testing::MemoryStream;

// The text names the property that failed, for whoever reads the crash.
static void check(bool ok, const char* /*property*/) { kesu::fuzz::require(ok); }

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view LYRICS3V2 = "LYRICSBEGININD00003110LYR00010[00:01]la!000040LYRICS200";

Bytes audio_of(ApeFileType kind) {
  if (kind != ApeFileType::kTak) return Bytes(64, 0x5A);
  return testing::tak_stream({testing::stream_info_block(), testing::end_block()}, 40);
}

ApeTag start_tag() {
  ApeTag tag;
  tag.items.push_back({"Title", ApeValue::text(std::string("A\0B", 3)), false});
  tag.items.push_back({"Artist", ApeValue::text("Singer"), true});
  tag.items.push_back({"Mine", ApeValue::text("x"), false});
  tag.items.push_back({"Blob", ApeValue::binary(Bytes{1, 2}), false});
  return tag;
}

Result<ApeTag> read_back(const Bytes& bytes, ApeFileType kind) {
  MemoryStream host(bytes, false);
  if (kind == ApeFileType::kTak) {
    KESU_ASSIGN_OR_RETURN(TakLayout layout, locate_tak_ape_tag(host.stream()));
    return ApeTag{layout.items, layout.readOnly};
  }
  KESU_ASSIGN_OR_RETURN(ApeFamilyTag family, read_ape_family_file(host.stream(), kind));
  return family.tag;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  const auto kind = static_cast<ApeFileType>(data[0] & 3);
  const Bytes audio = audio_of(kind);
  Bytes file = audio;
  if ((data[0] & 4) == 0) {
    const Bytes tag = *encode_ape_tag(start_tag());
    file.insert(file.end(), tag.begin(), tag.end());
  }
  // What follows the tag: the blocks, then the trailer.
  Bytes trailer;
  if ((data[0] & 32) == 0) {
    trailer.assign(128, 0);
    trailer[0] = 'T';
    trailer[1] = 'A';
    trailer[2] = 'G';
  }
  for (const int bit : {8, 16})
    if ((data[0] & bit) != 0) trailer.insert(trailer.begin(), LYRICS3V2.begin(), LYRICS3V2.end());
  file.insert(file.end(), trailer.begin(), trailer.end());

  auto plan = kesu::platform::parse_json(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!plan.ok()) return 0;
  MemoryStream host(file);
  auto report = edit_ape(host.stream(), kind, &*plan);
  const Bytes after = host.bytes();
  if (!report.ok()) {
    check(after == file, "a refused plan writes nothing");
    return 0;
  }
  auto tag = read_back(after, kind);
  check(tag.ok(), "the edited file reads back");
  check(kesu::platform::to_compact_json(build_ape_report(*tag, kind)) ==
            kesu::platform::to_compact_json(*report),
        "the report describes the stored tag");
  const auto tail = static_cast<long>(trailer.size());
  check(after.size() >= audio.size() + trailer.size() &&
            Bytes(after.begin(), after.begin() + static_cast<long>(audio.size())) == audio &&
            Bytes(after.end() - tail, after.end()) == trailer,
        "audio, block and trailer stay");
  return 0;
}
