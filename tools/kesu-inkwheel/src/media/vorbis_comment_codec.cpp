/*
 * Turns Vorbis comment blocks and FLAC picture structures into a VorbisCommentList and back, and
 * derives the format-neutral tag from that list. Parsing goes through a bounds-checked cursor:
 * text comments land in `comments`, embedded picture structures in `pictures`, and a last pass
 * decodes COVERART values into `cover_art` while their comments stay. That double storage is tied
 * together by ordinals, which the generic tag uses to avoid showing a picture as text and the
 * removal uses to find the comments to drop. Encoding writes from `comments` and `pictures` alone,
 * so a change to `cover_art` by itself never reaches the output.
 */
#include "media/vorbis_comment_codec.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base64.hpp"
#include "tags/frame_rewrite.hpp"
#include "media/key_maps.hpp"

namespace kesu::media {

namespace {

// Reads from a block front to back; every length is checked against what
// is left before it is used.
class BlockCursor {
 public:
  explicit BlockCursor(ByteSpan bytes) : bytes_(bytes) {}
  bool u32_le(std::uint32_t& out) {
    if (left() < 4) return false;
    out = read_u32_le(bytes_.data() + at_);
    at_ += 4;
    return true;
  }
  bool u32_be(std::uint32_t& out) {
    if (left() < 4) return false;
    out = read_u32_be(bytes_.data() + at_);
    at_ += 4;
    return true;
  }
  // Hands out a view into the block, not a copy, so it is valid only as long as the block's bytes.
  // A count of 0 succeeds with an empty view, even at the end; on failure neither `out` nor the
  // position changes.
  bool take(std::uint32_t count, ByteSpan& out) {
    if (left() < count) return false;
    out = bytes_.subspan(at_, count);
    at_ += count;
    return true;
  }
  std::size_t left() const { return bytes_.size() - at_; }

 private:
  ByteSpan bytes_;
  // Never exceeds bytes_.size(), since it advances only after a check against left(); this keeps
  // the subtraction in left() from wrapping.
  std::size_t at_ = 0;
};

constexpr std::string_view PICTURE_COMMENT = "METADATA_BLOCK_PICTURE";
constexpr std::string_view COVER_ART_COMMENT = "COVERART";
constexpr std::string_view COVER_ART_MIME_COMMENT = "COVERARTMIME";

// A COVERART value without the line breaks and blanks of MIME-style
// Base64, which some taggers wrap at 76 characters.
std::string without_blanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') out.push_back(c);
  return out;
}

// The COVERART pictures of the comments: each value that is Base64 of at
// least one byte (line breaks and blanks aside), with the COVERARTMIME value
// of the same position.
Result<void> read_cover_art(VorbisCommentList& list, PictureBudget& budget) {
  // The pictures are rebuilt from all comments in the list, so parsing another block into the same
  // list does not add the earlier ones twice.
  list.cover_art.clear();
  // These views point into the values in list.comments, which must not change while this function
  // runs.
  std::vector<std::string_view> mimes;
  for (const VorbisComment& comment : list.comments)
    if (ascii_names_equal(comment.name, COVER_ART_MIME_COMMENT)) mimes.push_back(comment.value);
  std::size_t ordinal = 0;
  for (const VorbisComment& comment : list.comments) {
    if (!ascii_names_equal(comment.name, COVER_ART_COMMENT)) continue;
    // The ordinal advances even for a value that fails to decode, or later pictures would pair
    // with the wrong MIME type. If the first COVERART is broken and the second decodes, the second
    // gets ordinal 1 and mimes[1].
    const std::size_t at = ordinal++;
    std::optional<Bytes> data = platform::decode_base64(without_blanks(comment.value));
    if (!data || data->empty()) continue;
    KESU_RETURN_IF_ERROR(budget.take(data->size()));
    CoverArtPicture cover;
    cover.ordinal = at;
    if (at < mimes.size()) cover.picture.mime = std::string(mimes[at]);
    cover.picture.mime_kind = picture_mime_kind(cover.picture.mime);
    cover.picture.data = std::make_shared<const Bytes>(std::move(*data));
    list.cover_art.push_back(std::move(cover));
  }
  return {};
}

// For each comment, whether it gave a COVERART picture or that picture's
// MIME type.
std::vector<bool> cover_art_comments(const VorbisCommentList& list) {
  // Recomputes from the ordinals which comments belong to decoded pictures, so the result holds
  // only while `comments` and `cover_art` are in step. Adding or removing a COVERART comment
  // without updating `cover_art` shifts the pairing.
  std::vector<bool> out(list.comments.size(), false);
  if (list.cover_art.empty()) return out;
  std::vector<bool> decoded;
  for (const CoverArtPicture& cover : list.cover_art) {
    // Ordinals can have gaps: pictures with ordinals 0 and 2 give true, false, true.
    if (decoded.size() <= cover.ordinal) decoded.resize(cover.ordinal + 1, false);
    decoded[cover.ordinal] = true;
  }
  const auto taken = [&decoded](std::size_t ordinal) {
    return ordinal < decoded.size() && decoded[ordinal];
  };
  // The two names are counted apart, and each counter moves on every comment of its name, taken or
  // not, to match the numbering in read_cover_art.
  std::size_t art = 0;
  std::size_t mime = 0;
  for (std::size_t i = 0; i < list.comments.size(); ++i) {
    const std::string_view name = list.comments[i].name;
    if (ascii_names_equal(name, COVER_ART_COMMENT))
      out[i] = taken(art++);
    else if (ascii_names_equal(name, COVER_ART_MIME_COMMENT))
      out[i] = taken(mime++);
  }
  return out;
}

// Bad Base64 and a malformed structure both give nothing rather than an error, which lets the
// parser keep the comment as plain text. Unlike COVERART, the value is decoded without removing
// blanks first.
std::optional<VorbisPicture> picture_from_comment(std::string_view value) {
  std::optional<Bytes> decoded = platform::decode_base64(value);
  if (!decoded) return std::nullopt;
  Result<VorbisPicture> picture = parse_flac_picture(*decoded);
  if (!picture.ok()) return std::nullopt;
  return std::move(picture).value();
}

constexpr std::uint64_t MAX_FIELD_LENGTH = std::numeric_limits<std::uint32_t>::max();

// Appends a 32-bit length, little-endian for comment blocks and big-endian
// for picture structures; lengths past 32 bits cannot be stored.
Result<void> append_length(Bytes& out, std::uint64_t length, bool big_endian) {
  if (length > MAX_FIELD_LENGTH) return platform::fail(MSG_COMMENT_TOO_LONG);
  const auto value = static_cast<std::uint32_t>(length);
  if (big_endian) {
    tags::append_u32_be(out, value);
  } else {
    append_u32_le(out, value);
  }
  return {};
}

void append_text(Bytes& out, std::string_view text) {
  const ByteSpan bytes = platform::as_bytes(text);
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

// Walks the lengths only, without checking for UTF-8 or "=". An empty vendor and a count of 0 take
// 8 bytes. An inflated count needs no check up front, because nothing is allocated and the walk
// stops at the first read that fails.
std::optional<std::size_t> vorbis_comment_block_size(ByteSpan block) {
  BlockCursor cursor(block);
  std::uint32_t length = 0;
  std::uint32_t count = 0;
  ByteSpan text;
  if (!cursor.u32_le(length) || !cursor.take(length, text) || !cursor.u32_le(count))
    return std::nullopt;
  for (std::uint32_t i = 0; i < count; ++i)
    if (!cursor.u32_le(length) || !cursor.take(length, text)) return std::nullopt;
  return block.size() - cursor.left();
}

Result<Bytes> encode_vorbis_comment_block(const VorbisCommentList& list,
                                          bool pictures_as_comments) {
  Bytes out;
  KESU_RETURN_IF_ERROR(append_length(out, list.vendor.size(), false));
  append_text(out, list.vendor);
  // The count is written before the comments, so it must already include the picture comments
  // appended after them.
  const std::size_t count =
      list.comments.size() + (pictures_as_comments ? list.pictures.size() : 0);
  KESU_RETURN_IF_ERROR(append_length(out, count, false));
  for (const VorbisComment& comment : list.comments) {
    // The 1 is for the "=": TITLE=Abc is stored with length 5 + 1 + 3 = 9.
    KESU_RETURN_IF_ERROR(append_length(out, comment.name.size() + 1 + comment.value.size(), false));
    append_text(out, comment.name);
    out.push_back('=');
    append_text(out, comment.value);
  }
  // Without the flag the pictures are left out of the block, and the caller has to store them
  // itself, as the FLAC writer does with PICTURE blocks.
  if (pictures_as_comments) {
    for (const VorbisPicture& picture : list.pictures) {
      KESU_ASSIGN_OR_RETURN(Bytes structure, encode_flac_picture(picture));
      const std::string text = platform::encode_base64(structure);
      KESU_RETURN_IF_ERROR(append_length(out, PICTURE_COMMENT.size() + 1 + text.size(), false));
      append_text(out, PICTURE_COMMENT);
      out.push_back('=');
      append_text(out, text);
    }
  }
  return out;
}

Result<Bytes> encode_flac_picture(const VorbisPicture& picture) {
  const GenericPicture& p = picture.picture;
  // `mime` below only views these bytes, so the converted text has to stay alive until it has been
  // appended.
  const std::optional<Bytes> latin1 = platform::encode_latin1(p.mime);
  const ByteSpan mime = latin1 ? ByteSpan(*latin1) : platform::as_bytes(p.mime);
  const std::string_view description = p.description ? *p.description : std::string_view();
  Bytes out;
  // 32 is the fixed part: eight 4-byte fields, namely the type, three lengths and the four image
  // values.
  out.reserve(32 + mime.size() + description.size() + p.bytes().size());
  tags::append_u32_be(out, p.type);
  KESU_RETURN_IF_ERROR(append_length(out, mime.size(), true));
  out.insert(out.end(), mime.begin(), mime.end());
  KESU_RETURN_IF_ERROR(append_length(out, description.size(), true));
  append_text(out, description);
  for (std::uint32_t v :
       {picture.info.width, picture.info.height, picture.info.color_depth, picture.info.num_colors})
    tags::append_u32_be(out, v);
  KESU_RETURN_IF_ERROR(append_length(out, p.bytes().size(), true));
  out.insert(out.end(), p.bytes().begin(), p.bytes().end());
  return out;
}

// The vendor is replaced but comments and pictures are added to what `list` holds. A failure
// leaves whatever was read before it in the list, so a caller should not use the list after an
// error.
Result<void> parse_vorbis_comment_block(ByteSpan block, VorbisCommentList& list,
                                        PictureBudget& budget) {
  BlockCursor cursor(block);
  std::uint32_t length = 0;
  ByteSpan text;
  if (!cursor.u32_le(length) || !cursor.take(length, text))
    return platform::fail(MSG_TRUNCATED_COMMENT_BLOCK);
  if (!platform::is_valid_utf8(platform::as_text(text)))
    return platform::fail(MSG_COMMENT_NOT_UTF8);
  list.vendor = std::string(platform::as_text(text));
  list.has_comment_block = true;
  std::uint32_t count = 0;
  // Each comment needs at least its 4-byte length, so 10 bytes left allow a count of 2 at most.
  // This bounds the reserve below, which would otherwise trust a count of up to 4 billion.
  if (!cursor.u32_le(count) || count > cursor.left() / 4)
    return platform::fail(MSG_TRUNCATED_COMMENT_BLOCK);
  list.comments.reserve(list.comments.size() + count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!cursor.u32_le(length) || !cursor.take(length, text))
      return platform::fail(MSG_TRUNCATED_COMMENT_BLOCK);
    const std::string_view comment = platform::as_text(text);
    // The first "=" separates, so A=b=c has the name A and the value b=c. An empty name is
    // accepted.
    const std::size_t eq = comment.find('=');
    if (eq == std::string_view::npos) return platform::fail(MSG_COMMENT_WITHOUT_SEPARATOR);
    if (!platform::is_valid_utf8(comment)) return platform::fail(MSG_COMMENT_NOT_UTF8);
    const std::string_view name = comment.substr(0, eq);
    const std::string_view value = comment.substr(eq + 1);
    if (ascii_names_equal(name, PICTURE_COMMENT)) {
      if (std::optional<VorbisPicture> picture = picture_from_comment(value)) {
        // Charged before insertion, so a picture that replaces an earlier one of its type still
        // adds to the budget. Running out fails the whole parse, while an unreadable picture falls
        // through and stays a comment.
        KESU_RETURN_IF_ERROR(budget.take(picture->picture.bytes().size()));
        insert_vorbis_picture(list, std::move(*picture));
        continue;
      }
    }
    list.comments.push_back({std::string(name), std::string(value)});
  }
  // Runs after the loop because a COVERARTMIME comment may come later than the COVERART it
  // describes.
  return read_cover_art(list, budget);
}

Result<VorbisPicture> parse_flac_picture(ByteSpan body) {
  BlockCursor cursor(body);
  VorbisPicture out;
  std::uint32_t type = 0;
  std::uint32_t length = 0;
  ByteSpan mime;
  ByteSpan description;
  ByteSpan data;
  // `length` is reused for all three variable parts; this works because && evaluates left to
  // right, each take using the length read just before it. Bytes after the image data are ignored.
  if (!cursor.u32_be(type) || !cursor.u32_be(length) || !cursor.take(length, mime) ||
      !cursor.u32_be(length) || !cursor.take(length, description) ||
      !cursor.u32_be(out.info.width) || !cursor.u32_be(out.info.height) ||
      !cursor.u32_be(out.info.color_depth) || !cursor.u32_be(out.info.num_colors) ||
      !cursor.u32_be(length) || !cursor.take(length, data))
    return platform::fail(MSG_TRUNCATED_PICTURE_BLOCK);
  // Types past a byte are kept as their low byte, as the package stores one.
  out.picture.type = static_cast<std::uint8_t>(type);
  out.picture.mime = platform::decode_latin1(mime);
  out.picture.mime_kind = picture_mime_kind(out.picture.mime);
  // An empty description is stored as none, matching the encoder, which writes none as length 0.
  if (!description.empty()) {
    const std::string_view text = platform::as_text(description);
    out.picture.description =
        platform::is_valid_utf8(text) ? std::string(text) : platform::decode_latin1(description);
  }
  // The image is copied because `body` may be a short-lived buffer, such as the decoded Base64 in
  // picture_from_comment.
  out.picture.data = std::make_shared<const Bytes>(data.begin(), data.end());
  return out;
}

void insert_vorbis_picture(VorbisCommentList& list, VorbisPicture picture) {
  const std::uint8_t type = picture.picture.type;
  // Only these two types are unique; several pictures of any other type, such as 0 or 3, can stand
  // side by side.
  if (type == 1 || type == 2) {
    for (VorbisPicture& held : list.pictures)
      if (held.picture.type == type) {
        held = std::move(picture);
        return;
      }
  }
  list.pictures.push_back(std::move(picture));
}

void remove_cover_art(VorbisCommentList& list) {
  // Must come before `cover_art` is cleared, since the marks are derived from it; after that no
  // comment would be marked.
  const std::vector<bool> taken = cover_art_comments(list);
  std::vector<VorbisComment> kept;
  kept.reserve(list.comments.size());
  for (std::size_t i = 0; i < list.comments.size(); ++i)
    if (!taken[i]) kept.push_back(std::move(list.comments[i]));
  list.comments = std::move(kept);
  list.cover_art.clear();
}

bool is_insertable_comment_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // As an unsigned value, a byte of a multi-byte UTF-8 character is 0x80 or more, so non-ASCII
    // names are refused.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7D || c == '=') return false;
  }
  return true;
}

std::optional<GenericTag> vorbis_generic_tag(const VorbisCommentList& list) {
  // A comment block without any comments still gives a tag, just an empty one.
  if (!list.has_comment_block && list.pictures.empty()) return std::nullopt;
  GenericTag tag;
  tag.type = TagType::VorbisComments;
  tag.items.reserve(list.comments.size());
  // "n/t" numbers split as TRCK and TPOS do; their own total then stands
  // instead of TRACKTOTAL or DISCTOTAL.
  const auto holds_total = [&list](GenericItemKey number) {
    const auto first = std::ranges::find_if(list.comments, [number](const VorbisComment& c) {
      return vorbis_key_for_name(c.name) == number;
    });
    return first != list.comments.end() && first->value.find('/') != std::string::npos;
  };
  const bool track_total = holds_total(GenericItemKey::TrackNumber);
  const bool disc_total = holds_total(GenericItemKey::DiscNumber);
  const std::vector<bool> pictured = cover_art_comments(list);
  for (std::size_t i = 0; i < list.comments.size(); ++i) {
    if (pictured[i]) continue;
    const VorbisComment& comment = list.comments[i];
    const std::optional<GenericItemKey> key = vorbis_key_for_name(comment.name);
    if ((key == GenericItemKey::TrackTotal && track_total) ||
        (key == GenericItemKey::DiscTotal && disc_total))
      continue;
    const std::size_t slash = comment.value.find('/');
    // "3/12" gives the items 3 and 12, both under the original comment's name. The split is at the
    // first slash, and a side with no text still gives an item with an empty value.
    if ((key == GenericItemKey::TrackNumber || key == GenericItemKey::DiscNumber) &&
        slash != std::string::npos) {
      tag.items.push_back(text_item(key, comment.name, comment.value.substr(0, slash)));
      tag.items.push_back(text_item(key == GenericItemKey::TrackNumber ? GenericItemKey::TrackTotal
                                                                       : GenericItemKey::DiscTotal,
                                    comment.name, comment.value.substr(slash + 1)));
      continue;
    }
    tag.items.push_back(text_item(key, comment.name, comment.value));
  }
  tag.pictures.reserve(list.pictures.size() + list.cover_art.size());
  for (const VorbisPicture& picture : list.pictures) tag.pictures.push_back(picture.picture);
  for (const CoverArtPicture& cover : list.cover_art) tag.pictures.push_back(cover.picture);
  return tag;
}

}  // namespace kesu::media
