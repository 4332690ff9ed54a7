/*
 * Recognises a 128-byte ID3v1 trailer and cuts it into fields at fixed offsets. The size and magic
 * test comes first, since the version test and the slot cuts index the bytes without checks of
 * their own.
 */
#include "tags/id3v1_trailer.hpp"

#include <algorithm>

namespace kesu::tags {

bool is_id3v1_trailer(platform::ByteSpan bytes) {
  return bytes.size() == ID3V1_BYTES && platform::as_text(bytes.first(3)) == ID3V1_MAGIC;
}

// The caller must have checked the size. With a zero at 125 and 7 at 126 the track is 7.
bool is_id3v1_v11(platform::ByteSpan trailer) {
  return trailer[ID3V1_TRACK_MARKER_OFFSET] == 0 && trailer[ID3V1_TRACK_OFFSET] != 0;
}

std::string id3v1_slot_text(platform::ByteSpan slot) {
  const auto nul = std::find(slot.begin(), slot.end(), std::uint8_t{0});
  std::string text =
      platform::decode_latin1(slot.first(static_cast<std::size_t>(nul - slot.begin())));
  // For a slot of spaces alone the search gives npos, and npos + 1 wraps to 0, so the whole text
  // is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::optional<Id3v1Trailer> decode_id3v1_trailer(platform::ByteSpan bytes) {
  if (!is_id3v1_trailer(bytes)) return std::nullopt;
  const bool v11 = is_id3v1_v11(bytes);
  Id3v1Trailer trailer;
  trailer.title = id3v1_slot_text(bytes.subspan(ID3V1_TITLE_OFFSET, ID3V1_TEXT_WIDTH));
  trailer.artist = id3v1_slot_text(bytes.subspan(ID3V1_ARTIST_OFFSET, ID3V1_TEXT_WIDTH));
  trailer.album = id3v1_slot_text(bytes.subspan(ID3V1_ALBUM_OFFSET, ID3V1_TEXT_WIDTH));
  trailer.year = id3v1_slot_text(bytes.subspan(ID3V1_YEAR_OFFSET, ID3V1_YEAR_WIDTH));
  trailer.comment = id3v1_slot_text(
      bytes.subspan(ID3V1_COMMENT_OFFSET, v11 ? ID3V1_COMMENT_WIDTH_V11 : ID3V1_COMMENT_WIDTH_V10));
  if (v11) trailer.track = bytes[ID3V1_TRACK_OFFSET];
  trailer.genre = bytes[ID3V1_GENRE_OFFSET];
  return trailer;
}

}  // namespace kesu::tags
