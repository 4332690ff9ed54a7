// Random plans against small valid DSDIFF files. Byte 0 picks the file; then
// every two bytes add one plan member (name, value). Every success must read
// back as planned: the stream parses without warnings, reports what the
// editor returned, holds the planned fields and the unchanged sound data.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "caller_stream_harness.hpp"
#include "containers/dff/dff_edit.hpp"
#include "containers/dff/dff_report.hpp"
#include "dff_builder.hpp"
#include "tag_builder.hpp"

namespace {

using kesu::containers::DffChunk;
using kesu::containers::DffLayout;
using kesu::media::testing::MemoryStream;
using kesu::platform::Bytes;
using kesu::platform::Json;
using kesu::platform::JsonObject;
using namespace kesu::containers::testing;

// The do-while makes the macro one statement, so it can stand under an unbraced if or for.
// __LINE__ names the place of use.
#define check(condition)                                           \
  do {                                                             \
    if (!(condition)) {                                            \
      std::fprintf(stderr, "check failed at line %d\n", __LINE__); \
      std::abort();                                                \
    }                                                              \
  } while (false)

// A 2.4 tag with a single TIT2 frame; encoding 3 is UTF-8.
Bytes tag(std::string_view title) {
  return kesu::tags::testing::TagBuilder(4)
      .text("TIT2", 3, kesu::tags::testing::bytes_of(title))
      .build();
}

// Byte 0 of the input selects by position, so reordering changes what saved inputs mean. The files
// cover no metadata, native text alone, native text beside an ID3 chunk and an unrelated MARK
// chunk, an ID3 chunk inside the property chunk, and DST sound.
std::vector<Bytes> files() {
  return {
      dsd_file(),
      dsd_file({diin({diti("T"), diar("A")})}),
      dsd_file({diin({diti("T"), chunk("MARK", Bytes{1, 2, 3})}), id3_chunk(tag("S"))}),
      form({fver(), standard_prop(), diin({diar("Artist")}), dsd(), id3_chunk(tag("T"))}),
      form({fver(), standard_prop("DSD ", 2, {id3_chunk(tag("P"))}), dsd()}),
      form({fver(), standard_prop("DST "), diin({diti("AB")}), dst_sound(2)}),
  };
}

// The last two names take an object as their value and have their own branches in the driver; the
// others take plain text.
const char* const NAMES[] = {"title", "artist", "album", "genre", "__values", "__dff"};
// "T", "S" and "A" also occur in the files above, so a plan can ask for a value that is already
// there. "Nouvé" is the one text outside ASCII.
const char* const TEXTS[] = {"", "A", "ABC", "Title", "Nouvé", "T", "S", "Long title here"};
const char* const POLICIES[] = {"sync", "preserve", "remove"};

// Copies the payload of the first sound chunk, which starts 12 bytes in, behind a 4-byte id and an
// 8-byte size. Comparing payloads rather than offsets lets an edit move the sound.
Bytes sound_payload(const Bytes& file, const DffLayout& layout) {
  for (const DffChunk& chunk : layout.top_chunks)
    if (kesu::containers::is_dff_sound_id(chunk.chunk_id))
      return Bytes(
          file.begin() + static_cast<std::ptrdiff_t>(chunk.chunk_offset + 12),
          file.begin() + static_cast<std::ptrdiff_t>(chunk.chunk_offset + 12 + chunk.chunk_size));
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first run and kept, so the reference to the chosen file stays valid for the whole
  // call.
  static const std::vector<Bytes> FILES = files();
  if (size == 0) return 0;
  const Bytes& file = FILES[data[0] % FILES.size()];
  JsonObject plan;
  // Stops after eight pairs, at i = 15, and ignores an odd last byte.
  for (std::size_t i = 1; i + 1 < size && i < 17; i += 2) {
    const std::string name = NAMES[data[i] % std::size(NAMES)];
    const std::string text = TEXTS[data[i + 1] % std::size(TEXTS)];
    if (name == "__values") {
      JsonObject values;
      Json::Array list;
      // Texts of one byte or less add nothing and the top bit adds "B", so lists of zero, one and
      // two values occur. The bytes 04 82 give "title" the list "ABC", "B".
      if (text.size() > 1) list.emplace_back(text);
      if (data[i + 1] & 0x80) list.emplace_back(std::string("B"));
      values.set(data[i] & 0x80 ? "artist" : "title", Json(std::move(list)));
      plan.set(name, Json(std::move(values)));
    } else if (name == "__dff") {
      JsonObject policy;
      policy.set("native", Json(POLICIES[data[i + 1] % std::size(POLICIES)]));
      plan.set(name, Json(std::move(policy)));
    } else {
      plan.set(name, Json(text));
    }
  }
  MemoryStream host(file, true);
  const auto report = kesu::containers::edit_dff(host.stream(), Json(plan));
  // A refusal needs a message and ends the run, as there is no planned result to compare.
  if (!report.ok()) {
    check(!report.error().empty());
    return 0;
  }
  const Bytes out = host.bytes();
  MemoryStream again(out, false);
  const auto layout = kesu::containers::parse_dff(again.stream());
  // Stricter than a plain parse: an edited file that reads back with a warning counts as broken.
  check(layout.ok() && layout->warnings.empty());
  const auto reread = kesu::containers::build_dff_report(*layout);
  // The report is rebuilt from the written bytes, so a returned report that describes the plan
  // instead of the file is caught.
  check(reread.ok() && *reread == *report);
  MemoryStream before(file, false);
  const auto old_layout = kesu::containers::parse_dff(before.stream());
  check(sound_payload(out, *layout) == sound_payload(file, *old_layout));
  const Json* fields = report->get("fields");
  const Json* multiple = report->get("multiple");
  for (const auto& [name, value] : plan) {
    // The policy is not a field, so neither "fields" nor "multiple" has an entry to compare it
    // with.
    if (name == "__dff") continue;
    if (name == "__values") {
      // Lists are checked against "multiple", and only for fields without a plain text edit.
      // Together with the skip below, a field named both ways is compared in neither place:
      // "title" as "A" and also as an empty list is left to the checks on the whole file.
      for (const auto& [field, list] : value.as_object())
        if (plan.find(field) == nullptr) check(*multiple->get(field) == list);
      continue;
    }
    // A later "__values" of the same field overrides a text edit.
    const Json* values = plan.find("__values");
    if (values != nullptr && values->get(name) != nullptr) continue;
    check(*fields->get(name) == value);
  }
  return 0;
}
