// The value, custom-name and picture rules that every container applies to
// edit plans, and the ID3v2 text-list reading the rich tag model rests on
// (TXXX frames, NUL-separated lists, shared byte-order marks), the rule that
// ties a frame to a logical field, and the writer of one frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tags/id3v2.hpp"
#include "json.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::tags {

using platform::Json;
using platform::JsonObject;

// Bounds shared by every container (characters are Unicode scalar values).
inline constexpr std::size_t MAX_LIST_VALUES = 64;
inline constexpr std::size_t MAX_VALUE_CHARS = 4096;
inline constexpr std::size_t MAX_CUSTOM_NAME_CHARS = 128;
inline constexpr std::uint64_t MAX_PICTURE_TYPE = 20;
inline constexpr std::size_t MAX_PICTURE_DESCRIPTION_BYTES = 4096;
inline constexpr std::size_t MAX_PICTURE_BASE64_BYTES = 12 * 1024 * 1024;
inline constexpr std::size_t MAX_PICTURE_BYTES = 8 * 1024 * 1024;
inline constexpr std::uint64_t MAX_PICTURE_SIDE = 4096;
inline constexpr std::uint64_t MAX_PICTURE_AREA = 16'000'000;
// One more than the frame bound: a list may end in one item past 65,536.
inline constexpr std::size_t MAX_TEXT_LIST_ITEMS = 65537;

// ---- Values and names ----

// The strings of a value list: an array of at most 64 strings, each 1 to 4096
// characters without U+0000; an empty array gives an empty list. Messages:
// "Values must be an array", "At most 64 values are supported" (checked before
// any element), "Values must be strings", "Each value must contain 1–4096
// characters and no NUL" (the first failing element decides).
Result<std::vector<std::string>> check_value_list(const Json& value);

// Whether check_value_list accepts one text as an element, or the texts as
// a JSON array of strings, without copying them out.
bool list_value_text_passes(std::string_view text);
bool value_texts_pass(std::span<const std::string_view> texts);

// A plain field text that an edit stores: empty (it clears the field) or one
// value that check_value_list accepts, so that the next report does not show
// it read-only. Message: "Each value must contain 1–4096 characters and no NUL".
Result<void> check_field_text(std::string_view text);

// Accepts a custom item name of 1 to 128 characters, without leading or
// trailing White_Space and without U+0000-U+001F or U+007F-U+009F. Message:
// "Custom names must contain 1–128 characters without surrounding spaces or
// control characters" (also for text that is not UTF-8).
Result<void> check_custom_name(std::string_view name);

// The member `key` of `object` when it is an object; nullptr when there is no
// such member. Message: the key followed by " must be an object".
Result<const JsonObject*> optional_object_member(const JsonObject& object, std::string_view key);

// Whether the first `n` texts of `a` and `b` are equal byte for byte. Callers
// compare the list lengths first; a list shorter than `n` gives false.
bool same_value_lists(std::span<const std::string> a, std::span<const std::string> b,
                      std::size_t n);
// The same over two whole lists: false when their lengths differ.
bool same_value_lists(std::span<const std::string> a, std::span<const std::string> b);

// ---- Pictures ----

// A picture requested by a plan, validated.
struct PictureEdit {
  std::string mime;         // "image/png" or "image/jpeg"
  std::string description;  // at most 4096 bytes, no U+0000
  std::uint8_t type = 0;    // the APIC picture type, 0 to 20
  Bytes data;               // decoded, at most 8 MiB, within the pixel limits
};

// A picture as reported: the JSON object {"mime", "type", "description",
// "data" (padded standard Base64), "sourceIndex", "readOnly"} in that order.
using PictureRecord = Json;

// Whether `data` is a PNG or JPEG (by `mime`, exactly "image/png" or
// "image/jpeg") whose header gives each side 1 to 4096 pixels and an area of at
// most 16,000,000 pixels. A JPEG is measured from its first frame header; only
// marker headers are read.
bool picture_fits_limits(ByteSpan data, std::string_view mime);

// Reads a picture edit object ("mime", "type", "description", "data"; other
// members ignored; a non-object has no members). Messages, in the order
// checked: "Picture MIME required", "Invalid picture type", "Picture
// description required", "Invalid picture description", "Picture exceeds
// bounds" (data missing, not a string or over 12 MiB of text, refused before
// decoding), "Invalid picture encoding", "Use a PNG or JPEG up to 8 MiB, 4096
// pixels per side and 16 megapixels".
Result<PictureEdit> parse_picture_edit(const Json& value);

// The PictureRecord of a picture; "readOnly" is false only for data of at most
// 8 MiB that passes picture_fits_limits with `mime`. Texts are copied as given.
PictureRecord build_picture_record(std::string_view mime, std::uint64_t type,
                                   std::string_view description, ByteSpan data,
                                   std::uint64_t source_index);

// True unless `value` equals the "artwork" member of `inspection` (JSON
// equality; a missing member counts as null).
bool artwork_edit_differs(const Json& inspection, const Json& value);

// How the audio-metadata package names a picture's format.
enum class PictureMimeKind { kNone, kPng, kJpeg, kTiff, kBmp, kGif, kOther };

// A picture read through the audio-metadata package (borrowed views).
struct PackagePicture {
  PictureMimeKind mime_kind = PictureMimeKind::kNone;
  std::string_view mime;   // the MIME text of kOther
  std::uint64_t type = 0;  // the package's picture type code, raw when undefined
  std::optional<std::string_view> description;
  ByteSpan data;
};

// One PictureRecord per picture in order, "sourceIndex" counting up from
// `first_index`; known kinds get their "image/..." text, kNone the empty text,
// a missing description the empty text.
std::vector<PictureRecord> collect_package_picture_records(std::span<const PackagePicture> pictures,
                                                           std::uint64_t first_index);

// ---- ID3v2 text lists and frames ----

// A text and the bytes after its terminator.
struct TerminatedText {
  ByteSpan text;
  ByteSpan rest;
};

// Splits at the first terminator: an aligned pair of zero bytes for encodings
// 1 and 2 (an odd last byte is not scanned), one zero byte otherwise. Message:
// "Missing text terminator".
Result<TerminatedText> split_terminated_text(ByteSpan bytes, std::uint8_t encoding);

// One item of a text list, without trailing U+0000 and not trimmed. An empty
// item is the empty text; a UTF-16 (encoding 1) item without its own
// byte-order mark borrows the one that begins `list_start`. Messages:
// "Unsupported ID3 text encoding" (encoding 4 or above, even for an empty
// item) and those of decode_id3_text.
Result<std::string> decode_text_value(ByteSpan item, std::uint8_t encoding, ByteSpan list_start);

// The items of a terminator-separated list: empty input gives one empty item, a
// trailing terminator adds none, two in a row give an empty item. Messages:
// "Too many text values" (more than 65,537 items) and those of
// decode_text_value.
Result<std::vector<std::string>> decode_text_list(ByteSpan bytes, std::uint8_t encoding);

// decode_text_list of a list that, in encoding 1 and without a byte-order mark
// of its own, takes the mark that begins `mark_source` (a TXXX description).
Result<std::vector<std::string>> decode_value_list(ByteSpan bytes, std::uint8_t encoding,
                                                   ByteSpan mark_source);

// A TXXX frame read: its description and its values joined by U+0000, neither
// trimmed.
struct UserText {
  std::string description;
  std::string value;
};

// Reads a TXXX frame (the caller checks the identifier). Messages: "Empty user
// text", "Missing text terminator", and those of the text decoders.
Result<UserText> parse_txxx_frame(const Id3Frame& frame);

// The values of a U+0000-joined text; the empty text gives one empty value.
std::vector<std::string> split_nul_joined(std::string_view joined);

// The values joined by U+0000, as text frames of several values store them.
std::string join_nul_separated(std::span<const std::string> values);

// The values of every readable TXXX frame whose description is `name` byte for
// byte, frame by frame in tag order; unreadable TXXX frames are skipped.
std::vector<std::string> collect_custom_values(const Id3Tag& tag, std::string_view name);

// Whether `frame` carries the logical field `name` whose table row names
// `second` (a frame ID, or the TXXX description of catalog and barcode); TYER
// also carries year.
bool frame_matches_field(const Id3Frame& frame, std::string_view name, std::string_view second);

// One row of the field table: logical name and frame ID or TXXX description.
struct FieldRow {
  std::string_view name;
  std::string_view second;
};

// Whether frame_matches_field holds for any of `rows`.
bool frame_matches_any_field(const Id3Frame& frame, std::span<const FieldRow> rows);

// Whether some frame is a CHAP or CTOC frame.
bool has_chapter_frames(const Id3Tag& tag);

// Appends one unflagged frame: `id` (4 characters), the body size (syncsafe for
// version 4, 32-bit big-endian otherwise), two zero flag bytes, the body. The
// caller keeps bodies within the 16 MiB tag bound.
void append_id3_frame(Bytes& buffer, std::string_view id, ByteSpan body, std::uint8_t version);

}  // namespace kesu::tags
