/*
 * Strips the format flags from an ID3v2 frame so that the decoders see a plain body.
 * readable_frame picks the rules by tag version and gives back the frame itself, a rebuilt one
 * without format flags, or a failure whose message is the ready warning. replaces_unread_frame
 * serves the other direction: it compares the items before and after an edit to decide whether a
 * frame that could not be read gives way to a new one.
 */
#include "media/id3v2_frame_flags.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "media/generic_tag_edit.hpp"
#include "tags/legacy.hpp"

namespace kesu::media {

namespace {

using platform::fail;

// ID3v2.3 format flags; the extra bytes follow the header in this order.
constexpr std::uint8_t V23_COMPRESSED = 0x80;  // a 4-byte decompressed size
constexpr std::uint8_t V23_ENCRYPTED = 0x40;   // a method byte
constexpr std::uint8_t V23_GROUPED = 0x20;     // a group byte
// ID3v2.4 format flags; the extra bytes follow the header in this order:
// group byte, encryption method byte, data length indicator.
constexpr std::uint8_t V24_GROUPED = 0x40;
constexpr std::uint8_t V24_COMPRESSED = 0x08;
constexpr std::uint8_t V24_ENCRYPTED = 0x04;
constexpr std::uint8_t V24_UNSYNC = 0x02;
constexpr std::uint8_t V24_LENGTH = 0x01;
constexpr std::size_t LENGTH_BYTES = 4;

// For an encrypted TIT2 the text is "Frame TIT2 is encrypted; it is left out and kept as it is".
Result<tags::Id3Frame> left_out(const tags::Id3Frame& frame, const char* reason) {
  return fail(std::string(WARN_FRAME_PREFIX) + std::string(frame.id()) + reason +
              WARN_FRAME_LEFT_OUT);
}

// Passes on the status byte alone: the format flags describe extra bytes that `body` no longer
// has.
tags::Id3Frame plain_frame(const tags::Id3Frame& frame, ByteSpan body, std::uint8_t version) {
  return tags::Id3Frame::from_raw(
      tags::build_id3_frame(frame.id(), body, frame.flags()[0], version));
}

Result<tags::Id3Frame> readable_v24(const tags::Id3Frame& frame) {
  const std::uint8_t format = frame.flags()[1];
  // Bits outside these five are ignored, so a frame with only such bits set comes back unchanged.
  if ((format & (V24_GROUPED | V24_COMPRESSED | V24_ENCRYPTED | V24_UNSYNC | V24_LENGTH)) == 0)
    return frame;
  // Tested before anything is stripped; a frame both encrypted and compressed is reported as
  // encrypted.
  if (format & V24_ENCRYPTED) return left_out(frame, WARN_FRAME_ENCRYPTED);
  if (format & V24_COMPRESSED) return left_out(frame, WARN_FRAME_COMPRESSED);
  // Unsynchronisation covers everything after the header, the extra bytes too.
  ByteSpan body = frame.body();
  // Holds the bytes `body` points to after resynchronising, so it has to live until plain_frame
  // has read them.
  Bytes resynced;
  if (format & V24_UNSYNC) {
    Result<Bytes> plain = tags::remove_unsynchronization(body);
    if (!plain.ok()) return left_out(frame, WARN_FRAME_UNSYNC);
    resynced = std::move(plain).value();
    body = resynced;
  }
  if (format & V24_GROUPED) {
    if (body.empty()) return left_out(frame, WARN_FRAME_SHORT);
    body = body.subspan(1);
  }
  // The indicator must equal what is left after the group byte and its own four bytes. A
  // resynchronised body of 10 bytes with both flags leaves 10 - 1 - 4 = 5, so the indicator has to
  // read 5.
  if (format & V24_LENGTH) {
    if (body.size() < LENGTH_BYTES) return left_out(frame, WARN_FRAME_SHORT);
    const Result<std::uint32_t> length = tags::read_syncsafe_u32(body.first(LENGTH_BYTES));
    body = body.subspan(LENGTH_BYTES);
    if (!length.ok() || *length != body.size()) return left_out(frame, WARN_FRAME_LENGTH);
  }
  return plain_frame(frame, body, 4);
}

Result<tags::Id3Frame> readable_v23(const tags::Id3Frame& frame) {
  const std::uint8_t format = frame.flags()[1];
  if ((format & (V23_COMPRESSED | V23_ENCRYPTED | V23_GROUPED)) == 0) return frame;
  if (format & V23_ENCRYPTED) return left_out(frame, WARN_FRAME_ENCRYPTED);
  if (format & V23_COMPRESSED) return left_out(frame, WARN_FRAME_COMPRESSED);
  // Grouped alone: the group byte is the only extra byte.
  if (frame.body().empty()) return left_out(frame, WARN_FRAME_SHORT);
  return plain_frame(frame, frame.body().subspan(1), 3);
}

}  // namespace

Result<tags::Id3Frame> readable_frame(const tags::Id3Frame& frame, std::uint8_t version) {
  return version == 4 ? readable_v24(frame) : readable_v23(frame);
}

bool replaces_unread_frame(std::string_view id, std::span<const GenericItem> before,
                           std::span<const GenericItem> edited) {
  // Other frames, and TXXX, may occur several times in a tag, so a new one can stand beside the
  // unread one.
  if (!id.starts_with('T') || id == "TXXX") return false;
  std::vector<const GenericItem*> old_items;
  std::vector<const GenericItem*> new_items;
  for (const GenericItem& item : before)
    if (item.native_name == id) old_items.push_back(&item);
  for (const GenericItem& item : edited)
    if (item.native_name == id) new_items.push_back(&item);
  // An edit that leaves no item of this ID returns false, so removing a field does not drop the
  // unread frame. The comparison follows order: the same items rearranged count as new. With none
  // before and one after, the lists differ and the result is true.
  return !new_items.empty() &&
         !std::ranges::equal(old_items, new_items, [](const GenericItem* a, const GenericItem* b) {
           return same_item(*a, *b);
         });
}

}  // namespace kesu::media
