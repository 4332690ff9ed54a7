// Arbitrary bytes through the in-memory caller stream into the MP4 box walk,
// the item-list reader, the report and the MP4 path without a plan, and the
// package read of the same bytes. No input may crash or overrun; reading twice
// gives equal atoms; the MP4 path succeeds exactly when the walk, the read and
// the report do, fails with the first of their messages otherwise, and its
// report is the report of the atoms read (with the read-only marks when the
// walk saw data an edit would lose).
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "caller_stream_harness.hpp"
#include "fuzz_tags.hpp"
#include "media/generic_report.hpp"
#include "media/mp4_boxes.hpp"
#include "media/mp4_item_list.hpp"
#include "media/mp4_report.hpp"
#include "media/package_input.hpp"
#include "media/package_reader.hpp"

using namespace kesu::media;
using namespace kesu::media::testing;
using kesu::fuzz::require;

namespace {

constexpr std::size_t REPORT_MEMBERS = 17;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: bit 7 makes the host read in short pieces of 1-16 bytes.
  const std::uint8_t choice = data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  MemoryStream host(bytes, false);
  if ((choice & 0x80) != 0) host.set_read_chunk(1 + (choice & 0x0F));
  const CallerStream& stream = host.stream();

  Mp4WalkState state;
  const auto walk = walk_mp4_boxes(stream, 0, bytes.size(), 0, state);
  const auto read = read_mp4_tag(stream);
  const auto again = read_mp4_tag(stream);
  require(read.ok() == again.ok());
  if (read.ok()) {
    require(*read == *again);
    require(check_mp4_metadata_budget(*read).ok());
  } else {
    require(read.error() == again.error());
  }

  std::optional<Result<MediaReport>> report;
  if (read.ok()) {
    report = build_mp4_report(*read);
    if (report->ok()) require((*report)->as_object().size() == REPORT_MEMBERS);
  }

  const auto edited = edit_mp4(stream, nullptr);
  const bool expect_ok = walk.ok() && read.ok() && report->ok();
  require(edited.ok() == expect_ok);
  if (edited.ok()) {
    MediaReport expected = **report;
    if (state.unmodeled_child_data) apply_mp4_read_only_marks(expected);
    require(*edited == expected);
  } else {
    const std::string& first =
        !walk.ok() ? walk.error() : (!read.ok() ? read.error() : report->error());
    require(edited.error() == first);
  }

  CallerStreamReader reader(stream);
  const auto package = probe_and_read_package_file(reader);
  if (package.ok()) {
    for (const GenericTag& tag : package->file.tags)
      require(tag.pictures.size() <= MAX_INSPECTED_PICTURES);
    (void)build_generic_report(package->file, package->vorbis ? &*package->vorbis : nullptr);
  }
  return 0;
}
