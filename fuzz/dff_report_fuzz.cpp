// The DSDIFF reader and report over arbitrary and mutated files. The first
// byte picks the host behaviour and whether a valid form header is put in
// front of the rest; the other bytes are the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "caller_stream_harness.hpp"
#include "containers/dff/dff_report.hpp"

namespace {

using kesu::containers::DffChunk;
using kesu::containers::DffLayout;
using kesu::media::CallerStreamOp;
using kesu::media::testing::MemoryStream;
using kesu::platform::Json;

// Aborts naming the line of the broken expectation.
#define check(condition)                                           \
  do {                                                             \
    if (!(condition)) {                                            \
      std::fprintf(stderr, "check failed at line %d\n", __LINE__); \
      std::abort();                                                \
    }                                                              \
  } while (false)

// Checks the parsed layout against itself and the file length; the driver calls it only after a
// successful parse.
void check_layout(const DffLayout& layout, std::uint64_t length) {
  check(layout.file_length == length);
  check(layout.read_only == !layout.warnings.empty());
  // Turning the list into a set drops repeats, so equal sizes mean that no warning is given twice.
  check(std::set<std::string>(layout.warnings.begin(), layout.warnings.end()).size() ==
        layout.warnings.size());
  // The first chunk starts at 16, behind the form's 4-byte id, 8-byte size and 4-byte type. From
  // there each chunk must start where the extent of the last one ended, and the final one must end
  // at the file length, so gaps, overlaps and loose tail bytes all fail.
  std::uint64_t position = 16;
  for (const DffChunk& chunk : layout.top_chunks) {
    check(chunk.chunk_offset == position);
    check(chunk.chunk_id[0] != ' ');
    for (char c : chunk.chunk_id) check(c >= 0x20 && c <= 0x7E);
    position += kesu::containers::dff_chunk_extent(chunk.chunk_size);
  }
  check(position == length);
  // The property chunk must be one of the top chunks, and listed once.
  check(std::count(layout.top_chunks.begin(), layout.top_chunks.end(), layout.prop_chunk) == 1);
  check(layout.prop_chunk.id() == "PROP");
  const auto sound =
      std::find_if(layout.top_chunks.begin(), layout.top_chunks.end(),
                   [](const DffChunk& c) { return kesu::containers::is_dff_sound_id(c.chunk_id); });
  // This must come before the iterator is used below.
  check(sound != layout.top_chunks.end());
  std::uint64_t frame_end = sound->chunk_offset + 12;
  for (const auto& frame : layout.dst_frames) {
    // A frame offset points at the frame's data, so its own 12-byte header must fit behind the
    // previous end. With the sound chunk at 100, data starts at 112 and the first frame at 124 or
    // later; if that one holds 5 bytes, the next starts at 141 or later. The test is a lower
    // bound, so other bytes may lie between frames.
    check(frame.frame_offset >= frame_end + 12 && frame.frame_size >= 1);
    frame_end = frame.frame_offset + frame.frame_size;
    check(frame_end <= sound->chunk_offset + 12 + sound->chunk_size);
  }
  // Works both ways: plain DSD sound lists no frames, and the other kind of sound must list at
  // least one.
  check(layout.dst_frames.empty() == (sound->id() == "DSD "));
  check(layout.id3_chunk.has_value() == !layout.id3_bytes.empty());
  if (layout.id3_chunk) {
    // The kept bytes are the whole chunk payload, and the test above has already ruled out an
    // empty one.
    check(layout.id3_bytes.size() == layout.id3_chunk->chunk_size);
    check(layout.id3_bytes[0] == 'I' && layout.id3_bytes[1] == 'D' && layout.id3_bytes[2] == '3');
  }
  check(layout.native_text.size() <= 2);
  // Native text must come from a container, but a container without text is allowed.
  if (!layout.native_text.empty()) check(layout.native_container.has_value());
  for (const auto& [name, text] : layout.native_text) {
    check(name == "title" || name == "artist");
    for (char c : text) check(c >= 0x20 && c <= 0x7E);
  }
  // With both entries present the order is fixed, title first.
  if (layout.native_text.size() == 2) check(layout.native_text[0].first == "title");
}

void check_report(const Json& report, const DffLayout& layout) {
  const auto& members = report.as_object();
  check(report.get("audioOffset") == nullptr);
  check(*report.get("format") == Json("Dff"));
  check(*report.get("tagType") == Json(layout.id3_chunk ? "Id3v2" : "DffNative"));
  check(*report.get("requiresConversion") == Json(false));
  const bool read_only = report.get("sourceReadOnly")->as_bool();
  // Holds in one direction only: a layout with warnings forces a read-only report, while a report
  // may be read-only for other reasons.
  check(!layout.read_only || read_only);
  check(*report.get("artworkWritable") == Json(!read_only));
  check(report.get("raw")->as_array().size() <= kesu::containers::MAX_DFF_RAW_RECORDS);
  // Finds "ok" by position because the order of the members is checked too: "nativeDff" must
  // follow it directly.
  std::size_t ok = 0;
  while (members.at(ok).first != "ok") ++ok;
  check(members.at(ok + 1).first == "nativeDff");
  // A read-only source must say so throughout: no writable fields, and each picture marked
  // read-only.
  if (read_only) {
    check(*report.get("writableFields") == Json::array());
    for (const Json& picture : report.get("artwork")->as_array())
      check(*picture.get("readOnly") == Json(true));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  std::vector<std::uint8_t> file;
  if (mode & 0x02) {
    // The form size counts the 4-byte type and the rest, not the id and size fields. An input of
    // 21 bytes gives 20 bytes of chunks, a form size of 24 and a file of 36 bytes.
    const std::uint64_t form_size = size - 1 + 4;
    file = {'F', 'R', 'M', '8'};
    for (int shift = 56; shift >= 0; shift -= 8)
      file.push_back(static_cast<std::uint8_t>(form_size >> shift));
    file.insert(file.end(), {'D', 'S', 'D', ' '});
  }
  file.insert(file.end(), data + 1, data + size);

  MemoryStream host(file, false);
  // Sets a read chunk of 1 to 16 from the top four bits. The same file is then parsed with default
  // reads, and both results must agree.
  if (mode & 0x01) host.set_read_chunk(1 + (mode >> 4));
  const auto layout = kesu::containers::parse_dff(host.stream());
  MemoryStream plain(file, false);
  const auto again = kesu::containers::parse_dff(plain.stream());
  check(layout.ok() == again.ok());
  // Without a plan the editor only inspects, so it must fail with the parser's own message or
  // match the report built from the layout.
  const auto report = kesu::containers::edit_dff(plain.stream(), std::nullopt);
  if (!layout.ok()) {
    check(!layout.error().empty() && layout.error() == again.error());
    check(!report.ok() && report.error() == layout.error());
    return 0;
  }
  check(layout->top_chunks == again->top_chunks && layout->warnings == again->warnings &&
        layout->id3_bytes == again->id3_bytes && layout->native_text == again->native_text);
  check_layout(*layout, file.size());
  const auto built = kesu::containers::build_dff_report(*layout);
  // A layout that parses may still give no report, but then both routes must refuse it.
  check(built.ok() == report.ok());
  if (!built.ok()) return 0;
  check(*built == *report);
  check_report(*built, *layout);

  MemoryStream writable(file, true);
  // An empty plan on a writable host must change nothing and return the inspection report, also
  // for a source that is read-only by its warnings.
  const auto unchanged = kesu::containers::edit_dff(writable.stream(), Json::object());
  check(unchanged.ok() && *unchanged == *built);
  // Counting writes as well as comparing bytes catches a write that puts back the same bytes.
  check(writable.count_of(CallerStreamOp::Write) == 0 && writable.holds(file));
  return 0;
}
