/*
 * Checks the values, names and pictures that an edit brings in, and reads ID3v2 text lists and
 * TXXX frames into strings. Checks return a Result whose failure is the message of the first rule
 * broken, or a plain bool. Picture edits and picture records share one limit test, which takes the
 * size from the PNG or JPEG header. A TXXX body is cut at its first terminator, its description
 * decoded, then the rest decoded as a list and joined with NUL. The functions share no state, but
 * a split text is a view into the caller's bytes, which must outlive it.
 */
#include "tags/rich_values.hpp"

#include <algorithm>
#include <utility>

#include "base64.hpp"

namespace kesu::tags {

using platform::fail;

namespace {

constexpr char MSG_VALUES_ARRAY[] = "Values must be an array";
constexpr char MSG_VALUES_COUNT[] = "At most 64 values are supported";
constexpr char MSG_VALUES_STRINGS[] = "Values must be strings";
constexpr char MSG_VALUE_TEXT[] = "Each value must contain 1\u20134096 characters and no NUL";
constexpr char MSG_CUSTOM_NAME[] =
    "Custom names must contain 1\u2013128 characters without surrounding spaces or control "
    "characters";
constexpr char MSG_MUST_BE_OBJECT[] = " must be an object";
constexpr char MSG_PICTURE_MIME[] = "Picture MIME required";
constexpr char MSG_PICTURE_TYPE[] = "Invalid picture type";
constexpr char MSG_PICTURE_DESCRIPTION_REQUIRED[] = "Picture description required";
constexpr char MSG_PICTURE_DESCRIPTION[] = "Invalid picture description";
constexpr char MSG_PICTURE_BOUNDS[] = "Picture exceeds bounds";
constexpr char MSG_PICTURE_ENCODING[] = "Invalid picture encoding";
constexpr char MSG_PICTURE_LIMITS[] =
    "Use a PNG or JPEG up to 8 MiB, 4096 pixels per side and 16 megapixels";
constexpr char MSG_TERMINATOR[] = "Missing text terminator";
constexpr char MSG_TOO_MANY_VALUES[] = "Too many text values";
constexpr char MSG_EMPTY_USER_TEXT[] = "Empty user text";

constexpr char MIME_PNG[] = "image/png";
constexpr char MIME_JPEG[] = "image/jpeg";

// Covers U+0000 to U+001F, and U+007F together with the range up to U+009F. The second range is
// why names are tested by code point and not by byte: in UTF-8 those byte values also occur inside
// ordinary letters.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// `mark` (the first two bytes of its span) followed by `bytes`.
Bytes with_mark(ByteSpan mark, ByteSpan bytes) {
  // Both callers test `mark` with starts_with_utf16_bom first, so its two bytes exist; nothing
  // here checks that.
  Bytes out;
  out.reserve(2 + bytes.size());
  out.insert(out.end(), mark.begin(), mark.begin() + 2);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// The caller must have checked that at + 1 lies inside `d`. Example: the bytes 02 80 give 2 * 256
// + 128 = 640.
std::uint32_t read_u16_be(ByteSpan d, std::size_t at) {
  return (std::uint32_t{d[at]} << 8) | d[at + 1];
}
std::uint32_t read_u32_be(ByteSpan d, std::size_t at) {
  // Each byte is widened before its shift; a plain byte would become a signed int, which a top
  // byte of 0x80 or more overflows when moved up by 24.
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// The sides are 64-bit so that the product of two 32-bit PNG sides cannot wrap before it is
// compared with the area limit.
struct Dimensions {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

std::optional<Dimensions> png_dimensions(ByteSpan d) {
  static constexpr std::uint8_t SIGNATURE[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // 24 bytes are the 8 of the signature, 4 of chunk length, 4 of chunk type and 4 for each side,
  // so the reads at 12, 16 and 20 stay inside.
  if (d.size() < 24 || !std::equal(std::begin(SIGNATURE), std::end(SIGNATURE), d.begin()))
    return std::nullopt;
  if (platform::as_text(d.subspan(12, 4)) != "IHDR") return std::nullopt;
  return Dimensions{read_u32_be(d, 16), read_u32_be(d, 20)};
}

bool is_jpeg_frame_header(std::uint8_t marker) {
  // C4, C8 and CC lie in the same range but do not start a frame, so their payload holds no
  // picture size.
  return (marker >= 0xC0 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Walks the marker segments up to the first frame header; never reads the
// entropy-coded data.
std::optional<Dimensions> jpeg_dimensions(ByteSpan d) {
  const std::size_t n = d.size();
  if (n < 6 || d[0] != 0xFF || d[1] != 0xD8) return std::nullopt;
  std::size_t pos = 2;
  while (true) {
    // At the top of each round `pos` must stand on the FF that opens a marker; any other byte ends
    // the walk without a size.
    if (pos >= n || d[pos] != 0xFF) return std::nullopt;
    // A marker may be preceded by extra FF fill bytes, so `m` moves on to the first byte that is
    // not FF.
    std::size_t m = pos + 1;
    while (m < n && d[m] == 0xFF) ++m;
    if (m >= n) return std::nullopt;
    const std::uint8_t marker = d[m];
    // End of image or start of scan before a frame header means that no size will be found, and
    // going on would enter the compressed data.
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    // These markers stand alone without a length field; reading one would take the next marker for
    // a length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos = m + 1;
      if (n - pos < 4) return std::nullopt;
      continue;
    }
    if (n - (m + 1) < 2) return std::nullopt;
    const std::size_t length = read_u16_be(d, m + 1);
    // The length counts its own two bytes, so less than 2 is malformed. The upper bound keeps
    // `pos` at or below `n` further down, without which the unsigned n - pos would wrap.
    if (length < 2 || length > n - (m + 1)) return std::nullopt;
    // After the length come one byte of precision, then height at m + 4 and width at m + 6. A
    // length of 8 or more proves that the last byte read, m + 7, exists.
    if (is_jpeg_frame_header(marker) && length >= 8)
      return Dimensions{read_u16_be(d, m + 6), read_u16_be(d, m + 4)};
    // Example: with the marker at m = 3 and length 16 the segment fills bytes 4 to 19, and the
    // next marker is expected at 20.
    pos = m + 1 + length;
    if (n - pos < 4) return std::nullopt;
  }
}

bool picture_is_editable(ByteSpan data, std::string_view mime) {
  // Used both for new pictures and for the readOnly member of records, so the two cannot disagree
  // on what is editable.
  return data.size() <= MAX_PICTURE_BYTES && picture_fits_limits(data, mime);
}

}  // namespace

// ---- Values and names ----

bool list_value_text_passes(std::string_view text) {
  // The limit counts code points, not bytes: an accented letter of two UTF-8 bytes counts once.
  return !text.empty() && text.find('\0') == std::string_view::npos &&
         platform::count_code_points(text) <= MAX_VALUE_CHARS;
}

// An empty array passes and gives an empty list, which apply_id3_edits takes as removal of the
// field or item. One bad element refuses the whole list.
Result<std::vector<std::string>> check_value_list(const Json& value) {
  const Json::Array* items = value.if_array();
  if (items == nullptr) return fail(MSG_VALUES_ARRAY);
  if (items->size() > MAX_LIST_VALUES) return fail(MSG_VALUES_COUNT);
  std::vector<std::string> out;
  out.reserve(items->size());
  for (const Json& item : *items) {
    const std::string* text = item.if_string();
    if (text == nullptr) return fail(MSG_VALUES_STRINGS);
    if (!list_value_text_passes(*text)) return fail(MSG_VALUE_TEXT);
    out.push_back(*text);
  }
  return out;
}

bool value_texts_pass(std::span<const std::string_view> texts) {
  // Same bounds as check_value_list, for texts already at hand and without a message; no texts at
  // all pass.
  return texts.size() <= MAX_LIST_VALUES && std::ranges::all_of(texts, list_value_text_passes);
}

Result<void> check_field_text(std::string_view text) {
  // Unlike an element of a value list, a single field text may be empty.
  if (text.empty()) return {};
  if (text.find('\0') != std::string_view::npos ||
      platform::count_code_points(text) > MAX_VALUE_CHARS)
    return fail(MSG_VALUE_TEXT);
  return {};
}

Result<void> check_custom_name(std::string_view name) {
  // Validity comes first because the loop below decodes the name code point by code point.
  if (name.empty() || !platform::is_valid_utf8(name)) return fail(MSG_CUSTOM_NAME);
  // Trimming only shortens the ends, so an equal size proves that there was nothing to trim.
  if (platform::trim_white_space(name).size() != name.size()) return fail(MSG_CUSTOM_NAME);
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    // next_code_point moves `pos` forward, which is why the loop header has no step.
    if (is_control(platform::next_code_point(name, pos)) || ++count > MAX_CUSTOM_NAME_CHARS)
      return fail(MSG_CUSTOM_NAME);
  }
  return {};
}

// Three outcomes: an absent member is a success holding nullptr, an object gives a pointer
// borrowed from `object`, and another kind of value fails with the key in the message. Callers
// must test the pointer even after success.
Result<const JsonObject*> optional_object_member(const JsonObject& object, std::string_view key) {
  const Json* member = object.find(key);
  if (member == nullptr) return static_cast<const JsonObject*>(nullptr);
  if (const JsonObject* inner = member->if_object()) return inner;
  return fail(std::string(key) + MSG_MUST_BE_OBJECT);
}

bool same_value_lists(std::span<const std::string> a, std::span<const std::string> b,
                      std::size_t n) {
  // std::equal gets no end for `b`, so both lists must be known to hold `n` values before it runs.
  if (a.size() < n || b.size() < n) return false;
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

bool same_value_lists(std::span<const std::string> a, std::span<const std::string> b) {
  // Order and repeats count: {a, b} differs from {b, a}, and {a} from {a, a}.
  return a.size() == b.size() && same_value_lists(a, b, a.size());
}

// ---- Pictures ----

bool picture_fits_limits(ByteSpan data, std::string_view mime) {
  std::optional<Dimensions> size;
  if (mime == MIME_PNG) {
    size = png_dimensions(data);
  } else if (mime == MIME_JPEG) {
    size = jpeg_dimensions(data);
  }
  // The MIME text is matched exactly, so a type other than the two above leaves `size` empty and
  // the picture is refused whatever its data.
  if (!size) return false;
  const auto side_ok = [](std::uint64_t side) { return side >= 1 && side <= MAX_PICTURE_SIDE; };
  return side_ok(size->width) && side_ok(size->height) &&
         size->width * size->height <= MAX_PICTURE_AREA;
}

// Members are checked in the order mime, type, description, data, and the first failure gives the
// message. Other members, such as sourceIndex, are not looked at.
Result<PictureEdit> parse_picture_edit(const Json& value) {
  const auto member = [&](std::string_view key) { return value.get(key); };
  PictureEdit edit;

  const Json* mime = member("mime");
  if (mime == nullptr || !mime->is_string()) return fail(MSG_PICTURE_MIME);
  edit.mime = mime->as_string();

  const Json* type = member("type");
  // The range is checked before the narrowing below, which would otherwise turn 256 into 0.
  if (type == nullptr || !type->is_unsigned() || type->as_unsigned() > MAX_PICTURE_TYPE)
    return fail(MSG_PICTURE_TYPE);
  edit.type = static_cast<std::uint8_t>(type->as_unsigned());

  const Json* description = member("description");
  if (description == nullptr || !description->is_string())
    return fail(MSG_PICTURE_DESCRIPTION_REQUIRED);
  const std::string& description_text = description->as_string();
  if (description_text.size() > MAX_PICTURE_DESCRIPTION_BYTES ||
      description_text.find('\0') != std::string::npos)
    return fail(MSG_PICTURE_DESCRIPTION);
  edit.description = description_text;

  const Json* data = member("data");
  // The bound on the base64 text is tested before decoding, so an oversized one costs no decoding
  // work.
  if (data == nullptr || !data->is_string() || data->as_string().size() > MAX_PICTURE_BASE64_BYTES)
    return fail(MSG_PICTURE_BOUNDS);
  auto decoded = platform::decode_base64(data->as_string());
  if (!decoded) return fail(MSG_PICTURE_ENCODING);
  if (!picture_is_editable(*decoded, edit.mime)) return fail(MSG_PICTURE_LIMITS);
  edit.data = std::move(*decoded);
  return edit;
}

PictureRecord build_picture_record(std::string_view mime, std::uint64_t type,
                                   std::string_view description, ByteSpan data,
                                   std::uint64_t source_index) {
  // kept_picture finds a record by sourceIndex and then compares it whole, so a plan element that
  // differs in any one member counts as a new picture.
  JsonObject record;
  record.set("mime", Json(mime));
  record.set("type", Json(type));
  record.set("description", Json(description));
  record.set("data", Json(platform::encode_base64(data)));
  record.set("sourceIndex", Json(source_index));
  record.set("readOnly", Json(!picture_is_editable(data, mime)));
  return Json(std::move(record));
}

bool artwork_edit_differs(const Json& inspection, const Json& value) {
  const Json* artwork = inspection.get("artwork");
  // Lists are compared whole, order included. Without an inspected list, only null counts as
  // unchanged.
  return artwork != nullptr ? !(*artwork == value) : !value.is_null();
}

std::vector<PictureRecord> collect_package_picture_records(std::span<const PackagePicture> pictures,
                                                           std::uint64_t first_index) {
  std::vector<PictureRecord> records;
  records.reserve(pictures.size());
  std::uint64_t index = first_index;
  for (const PackagePicture& picture : pictures) {
    std::string_view mime;
    switch (picture.mime_kind) {
      case PictureMimeKind::kNone:
        mime = "";
        break;
      case PictureMimeKind::kPng:
        mime = MIME_PNG;
        break;
      case PictureMimeKind::kJpeg:
        mime = MIME_JPEG;
        break;
      case PictureMimeKind::kTiff:
        mime = "image/tiff";
        break;
      case PictureMimeKind::kBmp:
        mime = "image/bmp";
        break;
      case PictureMimeKind::kGif:
        mime = "image/gif";
        break;
      case PictureMimeKind::kOther:
        mime = picture.mime;
        break;
    }
    // TIFF, BMP and GIF records come out readOnly, since only PNG and JPEG can be measured.
    // Indexes run on from `first_index`: two pictures starting at 3 get 3 and 4.
    records.push_back(build_picture_record(mime, picture.type, picture.description.value_or(""),
                                           picture.data, index++));
  }
  return records;
}

// ---- ID3v2 text lists and frames ----

Result<TerminatedText> split_terminated_text(ByteSpan bytes, std::uint8_t encoding) {
  // Encodings 1 and 2 use two-byte units, and the loop steps by whole units. In big-endian 01 00
  // 00 42 the zeros at offsets 1 and 2 belong to two different characters and must not end the
  // text.
  const std::size_t width = (encoding == 1 || encoding == 2) ? 2 : 1;
  for (std::size_t i = 0; i + width <= bytes.size(); i += width) {
    if (bytes[i] == 0 && (width == 1 || bytes[i + 1] == 0))
      return TerminatedText{bytes.first(i), bytes.subspan(i + width)};
  }
  return fail(MSG_TERMINATOR);
}

Result<std::string> decode_text_value(ByteSpan item, std::uint8_t encoding, ByteSpan list_start) {
  // The codec refuses the encoding with its own message, also for no bytes.
  if (encoding >= 4) return decode_id3_text(item, encoding);
  if (item.empty()) return std::string();
  // Often only the first text of a UTF-16 list carries the byte order mark. Example: in FF FE 41
  // 00 00 00 42 00 the second item is 42 00, which borrows FF FE and decodes as "B".
  if (encoding == 1 && !starts_with_utf16_bom(item) && starts_with_utf16_bom(list_start))
    return decode_id3_text(with_mark(list_start, item), encoding);
  return decode_id3_text(item, encoding);
}

Result<std::vector<std::string>> decode_text_list(ByteSpan bytes, std::uint8_t encoding) {
  std::vector<std::string> items;
  ByteSpan rest = bytes;
  while (true) {
    auto split = split_terminated_text(rest, encoding);
    // No terminator left: the remainder is the last value. Empty input also ends here and gives
    // one empty string, not an empty list.
    if (!split) {
      KESU_ASSIGN_OR_RETURN(std::string last, decode_text_value(rest, encoding, bytes));
      items.push_back(std::move(last));
      return items;
    }
    KESU_ASSIGN_OR_RETURN(std::string item, decode_text_value(split->text, encoding, bytes));
    items.push_back(std::move(item));
    rest = split->rest;
    // A terminator at the very end closes the last value and opens no further one: "a" NUL gives
    // {a}, while "a" NUL NUL gives {a, ""}.
    if (rest.empty()) return items;
    if (items.size() >= MAX_TEXT_LIST_ITEMS) return fail(MSG_TOO_MANY_VALUES);
  }
}

Result<std::vector<std::string>> decode_value_list(ByteSpan bytes, std::uint8_t encoding,
                                                   ByteSpan mark_source) {
  // Values without a mark borrow that of `mark_source`, here the description. Putting it in front
  // once is enough, as decode_text_list lends the start of its input to each later item.
  if (encoding == 1 && !starts_with_utf16_bom(bytes) && starts_with_utf16_bom(mark_source))
    return decode_text_list(with_mark(mark_source, bytes), encoding);
  return decode_text_list(bytes, encoding);
}

Result<UserText> parse_txxx_frame(const Id3Frame& frame) {
  const ByteSpan body = frame.body();
  if (body.empty()) return fail(MSG_EMPTY_USER_TEXT);
  const std::uint8_t encoding = body[0];
  // The first body byte is the encoding of both parts, so the split starts after it. A body
  // without a terminator after the description fails.
  KESU_ASSIGN_OR_RETURN(const TerminatedText parts,
                        split_terminated_text(body.subspan(1), encoding));
  UserText out;
  KESU_ASSIGN_OR_RETURN(out.description, decode_text_value(parts.text, encoding, parts.text));
  KESU_ASSIGN_OR_RETURN(const std::vector<std::string> values,
                        decode_value_list(parts.rest, encoding, parts.text));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.value.push_back('\0');
    out.value += values[i];
  }
  return out;
}

std::string join_nul_separated(std::span<const std::string> values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back('\0');
    out += values[i];
  }
  return out;
}

// The inverse of join_nul_separated for lists with at least one value. An empty text gives one
// empty string, so an empty list does not survive the round trip.
std::vector<std::string> split_nul_joined(std::string_view joined) {
  std::vector<std::string> values;
  while (true) {
    const std::size_t nul = joined.find('\0');
    values.emplace_back(joined.substr(0, nul));
    if (nul == std::string_view::npos) return values;
    joined.remove_prefix(nul + 1);
  }
}

std::vector<std::string> collect_custom_values(const Id3Tag& tag, std::string_view name) {
  std::vector<std::string> values;
  for (const Id3Frame& frame : tag.frames) {
    if (frame.id() != "TXXX") continue;
    auto text = parse_txxx_frame(frame);
    // Names match exactly, case included, and unreadable frames are passed over. Several frames of
    // one name add their values in frame order.
    if (!text || text->description != name) continue;
    for (std::string& value : split_nul_joined(text->value)) values.push_back(std::move(value));
  }
  return values;
}

bool frame_matches_field(const Id3Frame& frame, std::string_view name, std::string_view second) {
  if (name == "catalog" || name == "barcode") {
    // Both fields share the TXXX frame ID, so only the decoded description tells them apart; an
    // unreadable frame matches neither.
    if (frame.id() != "TXXX") return false;
    auto text = parse_txxx_frame(frame);
    return text && text->description == second;
  }
  // Year also matches TYER, whatever the tag version, so an edit of the year drops both kinds of
  // frame and leaves no old date beside the new one.
  return frame.id() == second || (name == "year" && frame.id() == "TYER");
}

bool frame_matches_any_field(const Id3Frame& frame, std::span<const FieldRow> rows) {
  return std::any_of(rows.begin(), rows.end(), [&](const FieldRow& row) {
    return frame_matches_field(frame, row.name, row.second);
  });
}

// apply_id3_edits asks this to decide whether the tag must keep at least its old length.
bool has_chapter_frames(const Id3Tag& tag) {
  return std::any_of(tag.frames.begin(), tag.frames.end(), [](const Id3Frame& frame) {
    return frame.id() == "CHAP" || frame.id() == "CTOC";
  });
}

void append_id3_frame(Bytes& buffer, std::string_view id, ByteSpan body, std::uint8_t version) {
  const Bytes frame = build_id3_frame(id, body, 0, version);
  buffer.insert(buffer.end(), frame.begin(), frame.end());
}

}  // namespace kesu::tags
