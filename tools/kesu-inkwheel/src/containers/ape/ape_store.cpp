/*
 * Finds the APEv2 tag at the end of a file and swaps its bytes for a newly encoded tag.
 * read_ape_family_file takes off an ID3v1 trailer, read_ape_tag_before steps back over Lyrics3
 * blocks to the tag, and write_ape_tag_staged replaces a given span. save_ape_tag looks the span
 * up again before it writes, while a direct caller of write_ape_tag_staged must pass an offset and
 * length that still fit the stream.
 */
#include "containers/ape/ape_store.hpp"

#include "media/staged_span.hpp"
#include "tags/lyrics3_block.hpp"

namespace kesu::containers {

namespace {

constexpr char MSG_NOT_APE_TAGGED[] = "Not an APE-tagged container";
constexpr std::uint64_t ID3V1_BYTES = 128;
constexpr std::uint64_t MAX_CHECKED_TAIL_BYTES = 1024 * 1024;

}  // namespace

Result<void> write_ape_tag_staged(const media::CallerStream& stream, const ApeTag& tag,
                                  std::uint64_t offset, std::uint64_t old_length) {
  KESU_ASSIGN_OR_RETURN(const Bytes encoded, encode_ape_tag(tag));
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, media::caller_stream_length(stream));
  const std::uint64_t tail_offset = offset + old_length;
  // The first test guards the unsigned subtraction, which would wrap if the span ran past the end.
  // With offset 1000, old length 200 and a stream of 1328 bytes, the tail is the last 128 bytes.
  const bool small_tail = tail_offset <= length && length - tail_offset <= MAX_CHECKED_TAIL_BYTES;
  // At equal size nothing behind the tag moves, so the span alone is replaced.
  if (!small_tail || encoded.size() == old_length)
    return media::replace_staged_span(stream, offset, old_length, encoded);
  // A tag found from the end of the file: the new tag and what follows it (an
  // ID3v1 trailer) go in as one write, so a failed call leaves the old tag or
  // the new one where readers look, never a stream grown or moved first.
  KESU_ASSIGN_OR_RETURN(Bytes end, read_stream_span(stream, tail_offset, length - tail_offset));
  end.insert(end.begin(), encoded.begin(), encoded.end());
  return media::replace_stream_end(stream, offset, end);
}

Result<ApeTagPlace> read_ape_tag_before(const media::CallerStream& stream, std::uint64_t end) {
  KESU_ASSIGN_OR_RETURN(
      const tags::Lyrics3Scan scan,
      tags::scan_lyrics3_blocks(end, [&stream](std::uint64_t at, std::uint64_t n) {
        return read_stream_span(stream, at, n);
      }));
  if (!scan.damage.empty())
    return ApeTagPlace{ApeTagSpan{{}, end, 0}, tags::lyrics3_warning(scan.damage, true), true};
  // The reader expects the tag to end exactly at `end`, so the blocks must be stepped over first.
  if (scan.run) end = scan.run->offset;
  KESU_ASSIGN_OR_RETURN(ApeTagSpan span, read_ape_tag_ending_at(stream, end));
  std::string reason;
  // A tag found directly before the unsized block confirms where that block starts, so only a
  // missing tag gives this reason.
  if (scan.run && !scan.run->sized && span.size == 0) reason = WARN_LYRICS3_V1_NO_PLACE;
  return ApeTagPlace{std::move(span), std::move(reason), false};
}

Result<ApeFamilyTag> read_ape_family_file(const media::CallerStream& stream, ApeFileType kind) {
  if (kind == ApeFileType::kTak) return platform::fail(MSG_NOT_APE_TAGGED);
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, media::caller_stream_length(stream));
  std::uint64_t end = length;
  bool id3v1 = false;
  // A shorter file has no room for a trailer, and the subtraction below would wrap.
  if (length >= ID3V1_BYTES) {
    KESU_ASSIGN_OR_RETURN(const Bytes tail,
                          read_stream_span(stream, length - ID3V1_BYTES, ID3V1_BYTES));
    id3v1 = is_id3v1_trailer_at_end(tail, length);
    if (id3v1) end = length - ID3V1_BYTES;
  }
  KESU_ASSIGN_OR_RETURN(ApeTagPlace place, read_ape_tag_before(stream, end));
  return ApeFamilyTag{std::move(place.span.tag), place.span.offset, place.span.size, id3v1,
                      std::move(place.read_only_reason)};
}

Result<void> save_ape_tag(const ApeTag& tag, const media::CallerStream& stream, ApeFileType kind) {
  // Only the place and the reason are used; the items read here are dropped in favour of `tag`.
  KESU_ASSIGN_OR_RETURN(const ApeFamilyTag current, read_ape_family_file(stream, kind));
  if (!current.read_only_reason.empty()) return platform::fail(current.read_only_reason);
  return write_ape_tag_staged(stream, tag, current.offset, current.size);
}

}  // namespace kesu::containers
