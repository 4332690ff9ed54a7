/*
 * Turns the tail of a file into a JSON review. An oversized tail fails, one that is not a trailer
 * gives a short successful review, and otherwise the text slots are read through one table before
 * the track and genre bytes are decoded. Warnings gather in one shared array, so their order
 * follows the reading: slot by slot, then the year format, then the genre.
 */
#include "review/id3v1_review.hpp"

#include <algorithm>
#include <string>

namespace kesu::review {

namespace {

constexpr char TAIL_TOO_LONG[] = "ID3v1 tail must be at most 128 bytes";
constexpr char ENCODING_LATIN1[] = "Latin-1";
constexpr char PADDING_WARNING[] = ": bytes after NUL are retained only by Preserve";
constexpr char CONTROL_RANGE_WARNING[] =
    ": control-range bytes may use a legacy code page; decoded as Latin-1";
constexpr char YEAR_WARNING[] = "year: nonstandard year retained only by Preserve";
constexpr char GENRE_WARNING_PREFIX[] = "genre: unknown code ";
constexpr char GENRE_WARNING_SUFFIX[] = "; retained only by Preserve";

struct TextSlot {
  const char* key;
  std::size_t offset;
  std::size_t width;
};

// The value of one text slot, its warnings added in their order.
std::string read_text_slot(ByteSpan trailer, const TextSlot& slot, Json::Array& warnings) {
  const ByteSpan field = trailer.subspan(slot.offset, slot.width);
  // Without a NUL, nul equals the end of the field: the value is then the full slot and the
  // padding test below has nothing to look at.
  const auto nul = std::find(field.begin(), field.end(), std::uint8_t{0});
  const ByteSpan value = field.first(static_cast<std::size_t>(nul - field.begin()));
  if (std::any_of(nul, field.end(), [](std::uint8_t b) { return b != 0x00 && b != 0x20; }))
    warnings.emplace_back(std::string(slot.key) + PADDING_WARNING);
  // In Latin-1 the bytes 80 to 9F are control characters, while code pages such as Windows-1252
  // put printable signs there. Only bytes before the NUL are tested.
  if (std::any_of(value.begin(), value.end(),
                  [](std::uint8_t b) { return b >= 0x80 && b <= 0x9F; }))
    warnings.emplace_back(std::string(slot.key) + CONTROL_RANGE_WARNING);
  return tags::id3v1_slot_text(field);
}

Json missing_trailer() {
  JsonObject review;
  review.set("ok", true);
  review.set("present", false);
  review.set("bytes", 0);
  review.set("fields", Json::object());
  review.set("warnings", Json::array());
  return Json(std::move(review));
}

}  // namespace

Result<Id3v1Review> review_id3v1_tail(ByteSpan tail) {
  if (tail.size() > ID3V1_BYTES) return platform::fail(TAIL_TOO_LONG);
  if (!tags::is_id3v1_trailer(tail)) return missing_trailer();

  const bool v11 = tags::is_id3v1_v11(tail);
  // Version 1.1 takes the last two comment bytes for a zero marker and the track number, so the
  // comment must be read two bytes shorter there.
  const TextSlot slots[] = {
      {"title", ID3V1_TITLE_OFFSET, ID3V1_TEXT_WIDTH},
      {"artist", ID3V1_ARTIST_OFFSET, ID3V1_TEXT_WIDTH},
      {"album", ID3V1_ALBUM_OFFSET, ID3V1_TEXT_WIDTH},
      {"year", ID3V1_YEAR_OFFSET, ID3V1_YEAR_WIDTH},
      {"comment", ID3V1_COMMENT_OFFSET, v11 ? ID3V1_COMMENT_WIDTH_V11 : ID3V1_COMMENT_WIDTH_V10},
  };
  JsonObject fields;
  Json::Array warnings;
  for (const TextSlot& slot : slots) fields.set(slot.key, read_text_slot(tail, slot, warnings));

  // The loop above has just set "year", so find cannot return null here.
  const std::string& year = fields.find("year")->as_string();
  if (!year.empty() && !(year.size() == ID3V1_YEAR_WIDTH && all_ascii_digits(year)))
    warnings.emplace_back(YEAR_WARNING);

  fields.set("track", v11 ? std::to_string(tail[ID3V1_TRACK_OFFSET]) : std::string());
  const std::uint8_t genre = tail[ID3V1_GENRE_OFFSET];
  const auto name = id3v1_genre_name(genre);
  fields.set("genre", std::string(name.value_or("")));
  // Code 255 means no genre and stays silent. A code such as 200 leaves "genre" blank and warns,
  // while "genreCode" still reports the raw byte.
  if (!name && genre != ID3V1_NO_GENRE)
    warnings.emplace_back(GENRE_WARNING_PREFIX + std::to_string(genre) + GENRE_WARNING_SUFFIX);

  JsonObject review;
  review.set("ok", true);
  review.set("present", true);
  review.set("version", v11 ? ID3V1_VERSION_11 : ID3V1_VERSION_10);
  review.set("encoding", ENCODING_LATIN1);
  review.set("bytes", ID3V1_BYTES);
  review.set("genreCode", genre);
  review.set("fields", Json(std::move(fields)));
  review.set("warnings", Json(std::move(warnings)));
  return Json(std::move(review));
}

}  // namespace kesu::review
