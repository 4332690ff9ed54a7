/*
 * Finds the tags at the end of a stream by working backwards: an ID3v1 trailer, the Lyrics3 blocks
 * before it, then an APEv2 tag ending where those begin. One boundary, `end`, moves towards the
 * start as each layer is recognised, so the order of the steps decides where the next one looks.
 * What is found becomes generic tags appended to the file, APEv2 before ID3v1. Tags from the front
 * of the stream must already be in `file.tags`, because damaged Lyrics3 blocks make the file
 * read-only when no ID3v2 tag is among them.
 */
#include "media/tail_tags.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "media/ape_items.hpp"
#include "media/ape_tag_codec.hpp"
#include "media/key_maps.hpp"
#include "media/package_input.hpp"
#include "tags/id3v1_genres.hpp"
#include "tags/id3v1_trailer.hpp"
#include "tags/lyrics3_block.hpp"

namespace kesu::media {

namespace {

using K = GenericItemKey;

constexpr char WARNING_APE_SKIPPED[] = "APEv2 tag is left out: ";
constexpr std::string_view APE_TRACK_KEY = "Track";
constexpr std::string_view APE_DISC_KEY = "Disc";

GenericItemKey field_key(std::string_view field, TagType type) {
  // The lookup result is dereferenced unchecked, so `field` must be a name find_field_item_key
  // knows; callers pass literals or names from the APE field table.
  return field_item_key(*find_field_item_key(field), type);
}

std::string_view sniffed_mime(ByteSpan data) {
  // The length is clamped because first() must not reach past the data; fewer than four bytes
  // simply compare unequal.
  if (platform::as_text(data.first(std::min<std::size_t>(data.size(), 4))) == "\x89PNG")
    return "image/png";
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8) return "image/jpeg";
  return {};
}

// Cover art: the file name, a NUL, the picture bytes.
Result<bool> add_ape_picture(GenericTag& tag, const containers::ApeItem& item,
                             PictureBudget& budget) {
  const std::optional<std::uint8_t> type = containers::cover_art_type(item.key);
  // False means "not a picture", not a failure: the caller then keeps the item as text, binary or
  // locator. A cover key with a text value, or with no NUL in its bytes, takes that way.
  if (!type || !item.value.is_binary()) return false;
  const ByteSpan value(item.value.bytes);
  const std::size_t nul = item.value.as_text().find('\0');
  if (nul == std::string_view::npos) return false;
  // For "a.jpg", a NUL and the bytes FF D8, `nul` is 5, the picture starts at index 6 and its type
  // is image/jpeg. A NUL at index 0 leaves the description unset.
  const ByteSpan data = value.subspan(nul + 1);
  // The budget is charged before the bytes are copied, and its refusal fails the whole tag read
  // rather than skipping the picture.
  KESU_RETURN_IF_ERROR(budget.take(data.size()));
  GenericPicture picture;
  picture.type = *type;
  picture.mime = std::string(sniffed_mime(data));
  picture.mime_kind = picture_mime_kind(picture.mime);
  if (nul > 0) picture.description = std::string(item.value.as_text().substr(0, nul));
  picture.data = std::make_shared<const Bytes>(data.begin(), data.end());
  tag.pictures.push_back(std::move(picture));
  return true;
}

std::optional<GenericItemKey> ape_key(std::string_view key) {
  for (const containers::ApeFieldRow& row : containers::APE_FIELD_TABLE)
    if (ascii_names_equal(row.key, key)) return field_key(row.name, TagType::Ape);
  // An item without a known key is still listed, under its native name alone.
  return std::nullopt;
}

void add_ape_text(GenericTag& tag, const containers::ApeItem& item) {
  const std::optional<GenericItemKey> key = ape_key(item.key);
  const bool track = ascii_names_equal(item.key, APE_TRACK_KEY);
  const bool disc = ascii_names_equal(item.key, APE_DISC_KEY);
  std::optional<std::vector<std::string>> values = containers::ape_item_values(item);
  if (!values) return;
  for (std::string& value : *values) {
    // Splits at the first slash, for these two keys only: Track "3/12" gives "3" under the track
    // key and "12" as TrackTotal, while a slash in an artist's name stays. "3/" yields a total
    // with empty text.
    const std::size_t slash = value.find('/');
    if ((track || disc) && slash != std::string::npos) {
      tag.items.push_back(text_item(key, item.key, value.substr(0, slash)));
      tag.items.push_back(
          text_item(track ? K::TrackTotal : K::DiscTotal, item.key, value.substr(slash + 1)));
    } else {
      tag.items.push_back(text_item(key, item.key, std::move(value)));
    }
  }
}

Result<GenericTag> ape_generic_tag(const containers::ApeTag& ape, PictureBudget& budget) {
  GenericTag tag;
  tag.type = TagType::Ape;
  for (const containers::ApeItem& item : ape.items) {
    // Pictures are tried first because a cover is a binary item too and would otherwise end up in
    // the generic binary branch below.
    KESU_ASSIGN_OR_RETURN(const bool picture, add_ape_picture(tag, item, budget));
    if (picture) continue;
    if (item.value.is_text()) {
      add_ape_text(tag, item);
      continue;
    }
    GenericItem other;
    other.key = ape_key(item.key);
    other.native_name = item.key;
    if (item.value.is_binary()) {
      other.kind = ItemValueKind::Binary;
      other.binary = item.value.bytes;
    } else {
      other.kind = ItemValueKind::Locator;
      other.text = std::string(item.value.as_text());
    }
    tag.items.push_back(std::move(other));
  }
  return tag;
}

GenericTag id3v1_generic_tag(const tags::Id3v1Trailer& trailer) {
  GenericTag tag;
  tag.type = TagType::Id3v1;
  const auto add = [&tag](GenericItemKey key, std::string_view name, std::string text) {
    // Empty fields add no item, so an unused trailer field does not appear as a blank value.
    if (!text.empty()) tag.items.push_back(text_item(key, std::string(name), std::move(text)));
  };
  add(field_key("title", TagType::Id3v1), "Title", trailer.title);
  add(field_key("artist", TagType::Id3v1), "Artist", trailer.artist);
  add(field_key("album", TagType::Id3v1), "Album", trailer.album);
  add(K::Year, "Year", trailer.year);
  add(field_key("comment", TagType::Id3v1), "Comment", trailer.comment);
  if (trailer.track) add(K::TrackNumber, "Track", std::to_string(*trailer.track));
  // A genre number without a name in the table adds no item.
  if (const std::optional<std::string_view> genre = tags::id3v1_genre_name(trailer.genre))
    add(K::Genre, "Genre", std::string(*genre));
  return tag;
}

}  // namespace

Result<void> read_tail_tags(SeekableReader& reader, PackageFile& file) {
  KESU_ASSIGN_OR_RETURN(const std::uint64_t length, reader.length());
  std::uint64_t end = length;
  std::optional<tags::Id3v1Trailer> trailer;
  // Guards the unsigned subtraction below, which would wrap in a stream shorter than a trailer.
  if (length >= tags::ID3V1_BYTES) {
    KESU_ASSIGN_OR_RETURN(const Bytes tail,
                          read_block_at(reader, length - tags::ID3V1_BYTES, tags::ID3V1_BYTES));
    if (containers::is_id3v1_trailer_at_end(tail, length)) {
      trailer = tags::decode_id3v1_trailer(tail);
      // Moves only for a recognised trailer. With 1000 bytes and a 128-byte trailer `end` becomes
      // 872; a Lyrics3 run starting at 700 then makes it 700, where an APEv2 tag must end.
      end -= tags::ID3V1_BYTES;
    }
  }
  KESU_ASSIGN_OR_RETURN(
      const tags::Lyrics3Scan scan,
      tags::scan_lyrics3_blocks(end, [&reader](std::uint64_t at, std::uint64_t n) {
        return read_block_at(reader, at, n);
      }));
  if (!scan.damage.empty()) {
    // The APEv2 tag that may stand before the blocks cannot be found. A first
    // edit would start a new ID3v2 tag from values that may hide it; an
    // existing one is edited alone, and nothing after it moves.
    const bool leading_tag = std::ranges::any_of(
        file.tags, [](const GenericTag& tag) { return tag.type == TagType::Id3v2; });
    const std::string warning = tags::lyrics3_warning(scan.damage, !leading_tag);
    file.warnings.push_back(warning);
    if (!leading_tag) file.read_only_reason = warning;
    // The trailer was decoded before the scan, so it is reported even though the search stops
    // here.
    if (trailer) file.tags.push_back(id3v1_generic_tag(*trailer));
    return {};
  }
  if (scan.run) end = scan.run->offset;
  bool read_failed = false;
  Result<containers::ApeTagSpan> ape = containers::read_ape_tag_ending_at(reader, end, read_failed);
  if (!ape.ok()) {
    // Only a tag the reader refuses is left out: after a failed read the
    // tags are unknown, and an edit would drop the ones it did not see.
    if (read_failed) return std::move(ape).take_error();
    // The refusal becomes a warning and the read goes on, so the ID3v1 tag below is still added.
    file.warnings.push_back(WARNING_APE_SKIPPED + ape.error());
  } else if (ape->size > 0) {
    // The budget is new here, so it counts the pictures of this APEv2 tag alone.
    PictureBudget budget;
    KESU_ASSIGN_OR_RETURN(GenericTag tag, ape_generic_tag(ape->tag, budget));
    file.tags.push_back(std::move(tag));
  }
  if (trailer) file.tags.push_back(id3v1_generic_tag(*trailer));
  return {};
}

}  // namespace kesu::media
