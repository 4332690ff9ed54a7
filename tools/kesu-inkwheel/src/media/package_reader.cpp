/*
 * Turns a probe result into the tags of one file, with the probed type choosing the route. MP4,
 * APE, Musepack and WavPack return early; the other types first give their leading ID3v2 tag, then
 * whatever their native reader finds, so that order is the order of the tag list. The first
 * failing step ends the read, and the tags gathered until then are dropped.
 */
#include "media/package_reader.hpp"

#include <string>
#include <utility>

#include "media/flac_reader.hpp"
#include "media/id3v2_generic.hpp"
#include "media/mp4_item_list.hpp"
#include "media/ogg_reader.hpp"
#include "media/riff_reader.hpp"
#include "media/tail_tags.hpp"

namespace kesu::media {

namespace {

constexpr std::uint64_t MAX_LEADING_ID3_BYTES = MAX_METADATA_BYTES + 20;
constexpr char WARN_SECOND_ID3V2_TAG[] =
    "A second ID3v2 tag follows the leading one and is kept unedited; its frames are not shown";

// The generic tag has to be made from the list before the list is moved into `read.vorbis`. A list
// that yields no generic tag is still kept there.
Result<void> add_vorbis(PackageRead& read, Result<VorbisCommentList> list) {
  if (!list.ok()) return std::move(list).take_error();
  if (std::optional<GenericTag> tag = vorbis_generic_tag(*list))
    read.file.tags.push_back(std::move(*tag));
  read.vorbis = std::move(list).value();
  return {};
}

}  // namespace

Result<PackageRead> read_package_file(SeekableReader& reader, const ProbedFile& probed,
                                      const PackageReadOptions& options) {
  (void)options;  // tags only: no reader here reads audio properties
  PackageRead read;
  read.file.type = probed.type;
  if (probed.type == FileType::Mp4) {
    KESU_ASSIGN_OR_RETURN(const std::vector<Mp4Atom> atoms, read_mp4_tag(reader));
    if (atoms.empty()) return read;
    GenericTag tag = mp4_generic_tag(atoms);
    // The tag is already built here, so the budget only counts: one picture too many or too large
    // fails the whole read.
    PictureBudget budget;
    for (const GenericPicture& picture : tag.pictures)
      KESU_RETURN_IF_ERROR(budget.take(picture.bytes().size()));
    read.file.tags.push_back(std::move(tag));
    return read;
  }
  // Returning before the ID3v2 step means a leading ID3v2 tag of these types is not reported
  // either.
  if (probed.type == FileType::Ape || probed.type == FileType::Mpc ||
      probed.type == FileType::WavPack)
    return read;
  if (probed.id3v2_size > 0) {
    KESU_ASSIGN_OR_RETURN(platform::Bytes bytes,
                          read_block_at(reader, 0, probed.id3v2_size, MAX_LEADING_ID3_BYTES));
    PictureBudget budget;
    KESU_ASSIGN_OR_RETURN(GenericTag tag, read_id3v2_generic_tag(bytes, budget));
    read.file.tags.push_back(std::move(tag));
  }
  // Only the flag and the warning record the second tag; none of its bytes are loaded.
  if (probed.second_id3v2_size > 0) {
    read.file.second_id3v2 = true;
    read.file.warnings.emplace_back(WARN_SECOND_ID3V2_TAG);
  }
  switch (probed.type) {
    case FileType::Flac:
      KESU_RETURN_IF_ERROR(add_vorbis(read, read_flac_comments(reader, probed)));
      break;
    case FileType::Vorbis:
    case FileType::Opus:
    case FileType::Speex:
      KESU_RETURN_IF_ERROR(add_vorbis(read, read_ogg_comments(reader, probed)));
      break;
    case FileType::Wav:
    case FileType::Aiff: {
      std::string read_only;
      KESU_ASSIGN_OR_RETURN(std::vector<GenericTag> tags,
                            probed.type == FileType::Wav
                                ? read_wav_tags(reader, probed, &read_only)
                                : read_aiff_tags(reader, probed, &read_only));
      for (GenericTag& tag : tags) read.file.tags.push_back(std::move(tag));
      // An empty reason means the reader found nothing against editing. Otherwise the same text
      // serves as warning and as reason, and the tags read are still returned.
      if (!read_only.empty()) {
        read.file.warnings.push_back(read_only);
        read.file.read_only_reason = read_only;
      }
      break;
    }
    case FileType::Mpeg:
    case FileType::Aac:
      KESU_RETURN_IF_ERROR(read_tail_tags(reader, read.file));
      break;
    default:
      break;
  }
  return read;
}

Result<PackageRead> probe_and_read_package_file(SeekableReader& reader,
                                                const PackageReadOptions& options) {
  KESU_ASSIGN_OR_RETURN(const ProbedFile probed, probe_file_type(reader, options));
  return read_package_file(reader, probed, options);
}

}  // namespace kesu::media
