/*
 * Carries edits into a native comment list, in memory only. Field and picture edits arrive as two
 * generic tags, before and after, and only their differences touch the list; custom edits arrive
 * as a JSON object and are checked one by one as they are applied. Either way a changed name loses
 * its old comments and gets the new ones at the end, while unchanged names keep their place and
 * spelling. Pictures new to the list get their dimensions and depth from their own PNG or JPEG
 * header.
 */
#include "media/vorbis_edits.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/generic_tag_edit.hpp"
#include "media/item_keys.hpp"
#include "media/key_maps.hpp"
#include "media/vorbis_comments.hpp"
#include "tags/rich_values.hpp"

namespace kesu::media {

namespace {

using K = GenericItemKey;
using platform::fail;

bool same_texts(std::span<const std::string_view> a, std::span<const std::string_view> b) {
  return std::ranges::equal(a, b);
}

bool same_pictures(const std::vector<GenericPicture>& a, const std::vector<GenericPicture>& b) {
  return std::ranges::equal(a, b, same_picture);
}

// The caller must make sure that four bytes exist from `at`. Each high byte is widened first, so
// the shift by 24 cannot overflow a signed int.
std::uint32_t u32_be(ByteSpan d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

PictureInformation png_information(ByteSpan d) {
  PictureInformation info;
  // 29 bytes cover the 8-byte signature, the chunk's length and type (8) and the 13 bytes of IHDR
  // data; anything shorter keeps the default values.
  if (d.size() < 29 || platform::as_text(d.subspan(12, 4)) != "IHDR") return info;
  info.width = u32_be(d, 16);
  info.height = u32_be(d, 20);
  const std::uint32_t bits = d[24];
  const std::uint8_t color = d[25];
  const std::uint32_t channels = color == 2 ? 3 : color == 4 ? 2 : color == 6 ? 4 : 1;
  // Depth is per pixel: 8-bit RGBA (color type 6) gives 8 * 4 = 32. Palette images count as 24,
  // since palette entries are three 8-bit samples whatever the index width.
  info.color_depth = color == 3 ? 24 : bits * channels;
  // A palette image counts the entries of its PLTE chunk.
  for (std::size_t at = 8; color == 3 && d.size() - at >= 8;) {
    const std::uint64_t length = u32_be(d, at);
    if (platform::as_text(d.subspan(at + 4, 4)) == "PLTE") {
      // Each palette entry takes 3 bytes, so a PLTE length of 768 means 256 colors.
      info.num_colors = static_cast<std::uint32_t>(length / 3);
      break;
    }
    if (length > d.size() - at - 8) break;
    // The 12 covers the length, type and CRC fields. A chunk cut off before its CRC can push `at`
    // past the end, and the check below stops there, because the unsigned d.size() - at in the
    // loop condition would wrap.
    at += static_cast<std::size_t>(length) + 12;
    if (at > d.size()) break;
  }
  return info;
}

// Walks the segments after the 2-byte start marker until a frame header turns up. `d` must hold at
// least 2 bytes, or the first subtraction wraps; picture_information_of checks that.
PictureInformation jpeg_information(ByteSpan d) {
  PictureInformation info;
  for (std::size_t at = 2; d.size() - at >= 4 && d[at] == 0xFF;) {
    const std::uint8_t marker = d[at + 1];
    const std::size_t length = (std::size_t{d[at + 2]} << 8) | d[at + 3];
    // 0xC4, 0xC8 and 0xCC lie inside the frame marker range but start no frame, so they are
    // skipped like other segments.
    const bool frame =
        marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && length >= 8 && d.size() - at >= 10) {
      info.height = (std::uint32_t{d[at + 5]} << 8) | d[at + 6];
      info.width = (std::uint32_t{d[at + 7]} << 8) | d[at + 8];
      // Sample precision times components: 8 bits and 3 components give 24.
      info.color_depth = std::uint32_t{d[at + 4]} * d[at + 9];
      return info;
    }
    // The stored length counts its own two bytes but not the marker, hence the 2; even a length of
    // 0 moves the walk forward.
    at += length + 2;
    if (at > d.size()) break;
  }
  return info;
}

bool names_equal(std::string_view a, std::string_view b) { return ascii_names_equal(a, b); }

}  // namespace

std::array<GenericItemKey, 25> vorbis_sync_keys() {
  std::array<GenericItemKey, 25> keys{};
  for (std::size_t i = 0; i < FIELD_ITEM_KEYS.size(); ++i)
    keys[i] = field_item_key(FIELD_ITEM_KEYS[i], TagType::VorbisComments);
  // The last three slots are fixed, so FIELD_ITEM_KEYS must fill exactly slots 0 to 21: a longer
  // table would lose rows here, a shorter one would leave default keys in between.
  keys[22] = K::Year;
  keys[23] = K::TrackTotal;
  keys[24] = K::DiscTotal;
  return keys;
}

Result<void> sync_vorbis_comments(VorbisCommentList& list, const GenericTag& before,
                                  const GenericTag& after) {
  for (const GenericItemKey key : vorbis_sync_keys()) {
    const std::vector<std::string_view> old_texts = collect_item_texts_for_key(before.items, key);
    const std::vector<std::string_view> new_texts = collect_item_texts_for_key(after.items, key);
    if (same_texts(old_texts, new_texts)) continue;
    // Removes every comment that resolves to the key, whatever name it used, so an old value under
    // an alias cannot survive beside the new ones.
    std::erase_if(list.comments,
                  [key](const VorbisComment& c) { return vorbis_key_for_name(c.name) == key; });
    const std::string_view name = native_name_for_key(TagType::VorbisComments, key);
    if (name.empty() || !is_insertable_comment_name(name)) continue;
    for (const std::string_view text : new_texts)
      list.comments.push_back(VorbisComment{std::string(name), std::string(text)});
  }
  if (same_pictures(before.pictures, after.pictures)) return {};
  // Edited pictures are all written the standard way; the COVERART comments
  // of the old ones would show them a second time.
  remove_cover_art(list);
  // The old pictures are set aside because their stored information is looked up below; the
  // clear() gives the moved-from vector a known state.
  std::vector<VorbisPicture> old = std::move(list.pictures);
  list.pictures.clear();
  for (const GenericPicture& picture : after.pictures) {
    // A picture that was already there keeps the information stored with it; only a new one has
    // its bytes parsed.
    const auto equal = std::ranges::find_if(
        old, [&](const VorbisPicture& p) { return same_picture(p.picture, picture); });
    insert_vorbis_picture(
        list, VorbisPicture{picture, equal != old.end() ? equal->info
                                                        : picture_information_of(picture.bytes())});
  }
  return {};
}

// Edits take effect in order, so when one is refused, the earlier ones are already in `list`; a
// caller must not take the list as unchanged after a failure.
Result<void> apply_vorbis_custom_edits(VorbisCommentList& list, const platform::JsonObject& edits) {
  if (edits.size() > MAX_CUSTOM_EDITS) return fail(MSG_TOO_MANY_CUSTOM_EDITS);
  for (std::size_t m = 0; m < edits.size(); ++m) {
    const std::string& name = edits.at(m).first;
    const platform::Json& value = edits.at(m).second;
    KESU_RETURN_IF_ERROR(check_vorbis_custom_name(name));
    // Keys that differ only in case, such as "Mood" and "MOOD", name the same comment, and the
    // later edit would overwrite the earlier.
    for (std::size_t earlier = 0; earlier < m; ++earlier)
      if (names_equal(edits.at(earlier).first, name)) return fail(MSG_DUPLICATE_CUSTOM_NAMES);
    KESU_ASSIGN_OR_RETURN(const std::vector<std::string> values, tags::check_value_list(value));
    // These views point into list.comments, so they must not be used after the erase below.
    const std::vector<std::string_view> stored =
        collect_vorbis_values_ignoring_case(list.comments, name);
    if (std::ranges::equal(stored, values)) continue;
    // Other comments keep their place, whatever their names.
    std::erase_if(list.comments,
                  [&name](const VorbisComment& c) { return names_equal(c.name, name); });
    if (!is_insertable_comment_name(name)) continue;
    // An empty value list adds nothing here, which leaves the name deleted.
    for (const std::string& text : values) list.comments.push_back(VorbisComment{name, text});
  }
  return {};
}

// A size estimate from lengths alone: a 10-byte vendor and one comment with a 5-byte name and a
// 7-byte value give 64 + 10 + 4 + 5 + 7 = 90. A missing picture description counts as 0.
std::uint64_t vorbis_metadata_budget(const VorbisCommentList& list) {
  std::uint64_t total = 64 + list.vendor.size();
  for (const VorbisComment& comment : list.comments)
    total += 4 + comment.name.size() + comment.value.size();
  for (const VorbisPicture& picture : list.pictures)
    total += 128 + picture.picture.bytes().size() + picture.picture.description.value_or("").size();
  return total;
}

// The format is told from the leading bytes, not from a declared type; other data yields default
// information, not an error.
PictureInformation picture_information_of(ByteSpan data) {
  static constexpr std::uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (data.size() >= 8 && std::ranges::equal(data.first(8), PNG_SIGNATURE))
    return png_information(data);
  if (data.size() >= 2 && data[0] == 0xFF && data[1] == 0xD8) return jpeg_information(data);
  return {};
}

}  // namespace kesu::media
