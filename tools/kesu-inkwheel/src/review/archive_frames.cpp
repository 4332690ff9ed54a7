/*
 * Wraps frames in PRIV archives, unwraps them again and puts headers on assembled tags. Archiving
 * builds a body of prefix, version byte and raw frame, then serializes it like any other frame.
 * Restoring goes the other way: it checks prefix and version, builds a one-frame tag around the
 * payload and lets the tag parser read it. The functions share no state; both tag builders end in
 * finish_id3_tag_bytes, so the size bound and header layout live in one place.
 */
#include "review/archive_frames.hpp"

#include <algorithm>

namespace kesu::review {

namespace {

constexpr std::string_view PRIV_ID = "PRIV";

bool begins_with(ByteSpan bytes, std::string_view prefix) {
  // The size test must come first, because std::equal reads prefix.size() bytes without checking
  // the end of bytes.
  return bytes.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

void append(Bytes& out, ByteSpan bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

Bytes serialize_id3_frame(std::string_view id, ByteSpan body, std::uint16_t flags,
                          std::uint8_t version) {
  return tags::build_id3_frame(id, body, flags, version);
}

bool is_original_frame_archive(const tags::Id3Frame& frame) {
  return frame.id() == PRIV_ID && !frame.flagged() &&
         frame.body().size() > ORIGINAL_ARCHIVE_PREFIX.size() &&
         begins_with(frame.body(), ORIGINAL_ARCHIVE_PREFIX);
}

Bytes archive_original_frame(const tags::Id3Frame& frame, std::uint8_t source_version,
                             std::uint8_t target_version) {
  // An archive is not wrapped a second time, so its inner version byte still names the version the
  // frame first came from. It is serialized anew because the length field is encoded differently
  // in versions 3 and 4.
  if (is_original_frame_archive(frame))
    return serialize_id3_frame(PRIV_ID, frame.body(), 0, target_version);
  Bytes body;
  body.reserve(ORIGINAL_ARCHIVE_PREFIX.size() + 1 + frame.raw().size());
  append(body, platform::as_bytes(ORIGINAL_ARCHIVE_PREFIX));
  body.push_back(source_version);
  append(body, frame.raw());
  return serialize_id3_frame(PRIV_ID, body, 0, target_version);
}

std::optional<tags::Id3Frame> restore_archived_frame(const tags::Id3Frame& frame,
                                                     std::uint8_t target_version) {
  const ByteSpan body = frame.body();
  const std::size_t version_at = ORIGINAL_ARCHIVE_PREFIX.size();
  if (frame.flagged() || body.size() <= version_at || !begins_with(body, ORIGINAL_ARCHIVE_PREFIX) ||
      body[version_at] != target_version)
    return std::nullopt;
  // The payload is a bare frame, so it gets a tag header of the target version before the parser
  // can read it.
  auto tag_bytes = build_id3_tag_bytes(target_version, body.subspan(version_at + 1));
  if (!tag_bytes.ok()) return std::nullopt;
  auto tag = tags::parse_id3v2_tag(*tag_bytes);
  if (!tag.ok() || tag->frames.size() != 1) return std::nullopt;
  return tag->frames.front();
}

Result<Bytes> build_id3_tag_bytes(std::uint8_t version, ByteSpan frame_bytes) {
  if (frame_bytes.size() > MAX_CONVERTED_TAG_BYTES) return platform::fail(CONVERTED_TAG_TOO_LARGE);
  // Starts with header-sized zero bytes that finish_id3_tag_bytes overwrites, so the frames never
  // have to be shifted.
  Bytes tag(tags::ID3_HEADER_BYTES);
  tag.reserve(tags::ID3_HEADER_BYTES + frame_bytes.size());
  append(tag, frame_bytes);
  KESU_RETURN_IF_ERROR(finish_id3_tag_bytes(version, tag));
  return tag;
}

Result<void> finish_id3_tag_bytes(std::uint8_t version, Bytes& tag) {
  const std::size_t n = tag.size() - tags::ID3_HEADER_BYTES;
  if (n > MAX_CONVERTED_TAG_BYTES) return platform::fail(CONVERTED_TAG_TOO_LARGE);
  // The length is stored seven bits to a byte: for n = 300 the last four bytes are 0, 0, 2, 44,
  // since 2 * 128 + 44 = 300. The bound of 2^24 checked above fits easily in these 28 bits.
  const std::uint8_t header[tags::ID3_HEADER_BYTES] = {'I',
                                                       'D',
                                                       '3',
                                                       version,
                                                       0,
                                                       0,
                                                       std::uint8_t((n >> 21) & 0x7F),
                                                       std::uint8_t((n >> 14) & 0x7F),
                                                       std::uint8_t((n >> 7) & 0x7F),
                                                       std::uint8_t(n & 0x7F)};
  std::copy(std::begin(header), std::end(header), tag.begin());
  return {};
}

// Needs no version byte, because the kept tag begins with its own header, which carries the
// version.
Bytes build_source_archive_body(ByteSpan source_tag) {
  Bytes body;
  body.reserve(SOURCE_ARCHIVE_PREFIX.size() + source_tag.size());
  append(body, platform::as_bytes(SOURCE_ARCHIVE_PREFIX));
  append(body, source_tag);
  return body;
}

}  // namespace kesu::review
