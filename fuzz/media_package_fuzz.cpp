// Arbitrary bytes through the in-memory caller stream into the package's
// probe, each native reader (whatever the probe says) and the report. No
// input may crash or overrun; a report is always the 16-member object, and
// a reader that succeeds never holds more pictures than the bounds allow.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "caller_stream_harness.hpp"
#include "fuzz_tags.hpp"
#include "media/content_probe.hpp"
#include "media/flac_reader.hpp"
#include "media/generic_report.hpp"
#include "media/ogg_reader.hpp"
#include "media/package_input.hpp"
#include "media/package_reader.hpp"
#include "media/riff_reader.hpp"
#include "media/vorbis_comments.hpp"

using namespace kesu::media;
using namespace kesu::media::testing;
using kesu::fuzz::require;

namespace {

constexpr std::size_t REPORT_MEMBERS = 16;

void check_list(const Result<VorbisCommentList>& list) {
  if (list.ok()) require(list->pictures.size() <= MAX_INSPECTED_PICTURES);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the reader and whether the host reads in short pieces.
  const std::uint8_t choice = data[0];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  MemoryStream host(bytes, false);
  if ((choice & 0x80) != 0) host.set_read_chunk(1 + (choice & 0x0F));
  CallerStreamReader reader(host.stream());
  ProbedFile forced;
  forced.start = 0;
  switch ((choice >> 4) & 0x7) {
    case 0: {
      auto read = probe_and_read_package_file(reader);
      if (!read.ok()) break;
      auto report = build_generic_report(read->file, read->vorbis ? &*read->vorbis : nullptr);
      if (report.ok()) require(report->as_object().size() == REPORT_MEMBERS);
      break;
    }
    case 1:
      forced.type = FileType::Flac;
      check_list(read_flac_comments(reader, forced));
      break;
    case 2:
      forced.type = static_cast<FileType>(
          choice % 3 == 0 ? FileType::Vorbis
                          : (choice % 3 == 1 ? FileType::Opus : FileType::Speex));
      check_list(read_ogg_comments(reader, forced));
      break;
    case 3: {
      forced.type = FileType::Wav;
      auto tags = read_wav_tags(reader, forced);
      if (tags.ok())
        for (const GenericTag& tag : *tags) require(tag.pictures.size() <= MAX_INSPECTED_PICTURES);
      break;
    }
    case 4: {
      forced.type = FileType::Aiff;
      auto tags = read_aiff_tags(reader, forced);
      (void)tags;
      break;
    }
    case 5:
      check_list(
          read_vorbis_comments(host.stream(), (choice & 1) ? FileType::Flac : FileType::Opus));
      break;
    case 6: {
      // An MPEG or AAC stream's tags as found: leading ID3v2 (normalised when
      // the plain parser refuses it), APEv2 and ID3v1 at the end. A tag read
      // after normalising it is never offered for edits.
      forced.type = (choice & 1) ? FileType::Aac : FileType::Mpeg;
      forced.id3v2_size =
          bytes.size() >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3'
              ? 10 + ((std::size_t{bytes[6] & 0x7Fu} << 21) |
                      (std::size_t{bytes[7] & 0x7Fu} << 14) | (std::size_t{bytes[8] & 0x7Fu} << 7) |
                      (bytes[9] & 0x7Fu))
              : 0;
      if (forced.id3v2_size > bytes.size()) forced.id3v2_size = 0;
      auto read = read_package_file(reader, forced);
      if (!read.ok()) break;
      for (const GenericTag& tag : read->file.tags)
        require(tag.pictures.size() <= MAX_INSPECTED_PICTURES);
      auto report = build_generic_report(read->file, nullptr);
      if (!report.ok()) break;
      require(report->as_object().size() == REPORT_MEMBERS);
      const bool read_only = std::ranges::any_of(read->file.tags, [](const GenericTag& tag) {
        return tag.type == TagType::Id3v2 && !tag.read_only_reason.empty();
      });
      if (read_only) require(report->get("writableFields")->as_array().empty());
      break;
    }
    default: {
      auto probed = probe_file_type(reader);
      if (probed.ok()) {
        // Only a leading tag is followed by a second one that is skipped.
        require(probed->id3v2_size > 0 || probed->second_id3v2_size == 0);
        require(probed->start <= probed->id3v2_size + probed->second_id3v2_size +
                                     MEDIA_READ_OPTIONS.max_junk_bytes);
      }
      break;
    }
  }
  return 0;
}
