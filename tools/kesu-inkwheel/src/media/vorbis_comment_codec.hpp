// The native Vorbis comment list as FLAC, Ogg Vorbis, Opus and Speex carry
// it: the comment block codec, FLAC picture structures, and the package's
// insertion of pictures and comments. The list keeps every comment in file
// order with its name spelled as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/generic_tag.hpp"
#include "media/package_input.hpp"

namespace kesu::media {

inline constexpr char MSG_TRUNCATED_COMMENT_BLOCK[] = "Truncated Vorbis comment block";
inline constexpr char MSG_COMMENT_WITHOUT_SEPARATOR[] = "Vorbis comment without '='";
inline constexpr char MSG_COMMENT_NOT_UTF8[] = "Vorbis comment is not valid UTF-8";
inline constexpr char MSG_TRUNCATED_PICTURE_BLOCK[] = "Truncated FLAC picture block";
inline constexpr char MSG_COMMENT_TOO_LONG[] = "Vorbis comment exceeds 4 GiB";

// Width, height, colour depth and indexed colours of a FLAC picture.
struct PictureInformation {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t color_depth = 0;
  std::uint32_t num_colors = 0;
};

struct VorbisComment {
  std::string name;
  std::string value;
};

struct VorbisPicture {
  GenericPicture picture;
  PictureInformation info;
};

// A picture as older taggers store it: a COVERART comment holding the Base64
// of the image alone, its MIME type in the COVERARTMIME comment of the same
// position (none when there is no such comment), no picture type (0) and no
// description.
struct CoverArtPicture {
  GenericPicture picture;
  // Its comment's position among the COVERART comments, from 0.
  std::size_t ordinal = 0;
};

// A native comment list: vendor, comments in file order, pictures.
struct VorbisCommentList {
  std::string vendor;
  std::vector<VorbisComment> comments;
  std::vector<VorbisPicture> pictures;
  // The pictures of the COVERART comments that decode, in comment order. The
  // comments stay in `comments`, so that a save leaving the pictures alone
  // writes them back as they stand.
  std::vector<CoverArtPicture> cover_art;
  // Whether the file holds a comment block (FLAC may have none).
  bool has_comment_block = false;
  // FLAC comment blocks after the first, which FLAC does not allow: never
  // read, written back byte for byte.
  std::size_t unedited_comment_blocks = 0;
};

// Reads a comment block (vendor, count, "name=value" comments; bytes after
// the last comment, such as a framing bit, are ignored) into `list`.
// METADATA_BLOCK_PICTURE comments that hold a readable picture become
// pictures, counted against `budget`; any other stays a comment. COVERART
// comments whose value is Base64 (line breaks and blanks ignored) give
// `cover_art` pictures, counted too, and stay comments. Messages: MSG_TRUNCATED_COMMENT_BLOCK, MSG_COMMENT_WITHOUT_SEPARATOR,
// MSG_COMMENT_NOT_UTF8, MSG_ARTWORK_BOUNDS.
Result<void> parse_vorbis_comment_block(ByteSpan block, VorbisCommentList& list,
                                        PictureBudget& budget);

// The bytes the comment block at the start of `block` takes (vendor, count,
// comments; not what follows), or nothing when it is truncated.
std::optional<std::size_t> vorbis_comment_block_size(ByteSpan block);

// Encodes `list` as a comment block, the inverse of parse_vorbis_comment_block:
// vendor, count, the comments in order as "name=value", then, with
// `pictures_as_comments` (Ogg), one METADATA_BLOCK_PICTURE comment per
// picture holding its FLAC picture structure in Base64. Names and texts are
// written as they stand. Message: MSG_COMMENT_TOO_LONG.
Result<platform::Bytes> encode_vorbis_comment_block(const VorbisCommentList& list,
                                                    bool pictures_as_comments);

// Encodes a FLAC picture structure, the inverse of parse_flac_picture (a MIME
// text outside Latin-1 is stored as its UTF-8 bytes, a missing description
// as an empty one). Message: MSG_COMMENT_TOO_LONG.
Result<platform::Bytes> encode_flac_picture(const VorbisPicture& picture);

// Reads a FLAC picture structure (a PICTURE block body or the decoded
// METADATA_BLOCK_PICTURE value). Message: MSG_TRUNCATED_PICTURE_BLOCK.
Result<VorbisPicture> parse_flac_picture(ByteSpan body);

// The package's picture insertion: at most one picture each of types 1 and 2,
// a later one replacing the earlier in its place; others are appended.
void insert_vorbis_picture(VorbisCommentList& list, VorbisPicture picture);

// Takes the COVERART pictures out of `list`: their COVERART comments and the
// COVERARTMIME comments paired with them are removed, `cover_art` emptied.
// Comments of those names that gave no picture stay.
void remove_cover_art(VorbisCommentList& list);

// Whether the package's comment insertion keeps a comment of `name`: 1 or
// more bytes from 0x20 to 0x7D other than "=".
bool is_insertable_comment_name(std::string_view name);

// The generic tag of a native list: one item per comment in order (key by the
// Vorbis map, ASCII case ignored) other than those that gave a COVERART
// picture or its MIME type, then the pictures, the COVERART ones last; none for a list read
// from a file with neither comment block nor pictures. A track or disc number
// "n/t" gives the number and the total as two items, and then the TRACKTOTAL
// or DISCTOTAL comments give none.
std::optional<GenericTag> vorbis_generic_tag(const VorbisCommentList& list);

}  // namespace kesu::media
