/*
 * Turns tag bytes into frames and text fields, and texts and bodies back into frame bytes. Parsing
 * takes the total size from the 10-byte header, copies that many bytes once, then walks the copy
 * frame by frame to its end or to the zero padding. Core frames pass through core_frame_text into
 * the text codec, and a failure there ends the parse, so a caller gets a complete tag or an error.
 * Frames share ownership of the copy and so stay valid after the input is gone.
 */
#include "tags/id3v2.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace kesu::tags {

using platform::Endian;
using platform::fail;
using platform::Json;

namespace {

constexpr char MSG_SYNCSAFE[] = "Invalid ID3 syncsafe size";
constexpr char MSG_TRUNCATED_HEADER[] = "Truncated ID3 header";
constexpr char MSG_VERSION[] = "Unsupported ID3 version";
constexpr char MSG_HEADER_FLAGS[] = "ID3 header flags are unsupported; original file was preserved";
constexpr char MSG_TAG_LIMIT[] = "ID3 tag exceeds the 16 MiB limit";
constexpr char MSG_TRUNCATED_TAG[] = "Truncated ID3 tag";
constexpr char MSG_PADDING[] = "Nonzero ID3 padding";
constexpr char MSG_TRUNCATED_FRAME_HEADER[] = "Truncated ID3 frame header";
constexpr char MSG_FRAME_ID[] = "Invalid ID3 frame identifier";
constexpr char MSG_FRAME_SIZE[] = "Invalid or truncated ID3 frame";
constexpr char MSG_FLAGGED_CORE[] =
    "Flagged editable ID3 frames are unsupported; original file was preserved";
constexpr char MSG_TOO_MANY_FRAMES[] = "Too many ID3 frames";
constexpr char MSG_NO_BOM[] = "UTF-16 ID3 text requires a BOM";
constexpr char MSG_ODD_UTF16[] = "Odd-length UTF-16 ID3 text";
constexpr char MSG_BAD_UTF16[] = "Invalid UTF-16 ID3 text";
constexpr char MSG_BAD_UTF8[] = "Invalid UTF-8 ID3 text";
constexpr char MSG_ENCODING[] = "Unsupported ID3 text encoding";
constexpr char MSG_TRUNCATED_COMMENT[] = "Truncated ID3 comment";
constexpr char MSG_COMMENT_TERMINATOR[] = "Missing ID3 comment descriptor terminator";

// The core identifiers and the logical field each fills.
struct CoreFrame {
  const char* id;
  const char* field;
};
// TDRC and TYER fill the same field; when a tag holds both, the one that stands first in the tag
// wins, not the one listed first here.
constexpr CoreFrame CORE_FRAMES[] = {
    {"TIT2", "title"}, {"TPE1", "artist"}, {"TALB", "album"}, {"TDRC", "year"},
    {"TYER", "year"},  {"TRCK", "track"},  {"TCON", "genre"}, {"COMM", "comment"},
};

const char* core_field_of(std::string_view id) {
  for (const auto& core : CORE_FRAMES)
    if (id == core.id) return core.field;
  return nullptr;
}

bool is_id_byte(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

std::uint32_t read_u32_be(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// The length is tested before decoding so that an odd byte count gets its own message instead of
// the general UTF-16 one.
Result<std::string> decode_utf16_text(ByteSpan units, Endian endian) {
  if (units.size() % 2 != 0) return fail(MSG_ODD_UTF16);
  auto text = platform::decode_utf16(units, endian);
  if (!text) return fail(MSG_BAD_UTF16);
  return std::move(*text);
}

// The text a core frame offers its field; nothing for a described comment
// (such as iTunNORM), which is no plain comment.
Result<std::optional<std::string>> core_frame_text(std::string_view id, ByteSpan body) {
  // Reading the first byte needs a non-empty body; parse_id3v2_tag guarantees it by rejecting
  // frames of size 0.
  const std::uint8_t encoding = body[0];
  if (id != "COMM") {
    KESU_ASSIGN_OR_RETURN(std::string text, decode_trimmed_id3_text(body.subspan(1), encoding));
    return std::optional<std::string>(std::move(text));
  }
  KESU_ASSIGN_OR_RETURN(const CommentBody parts, split_comment_body(body));
  KESU_ASSIGN_OR_RETURN(const std::string descriptor,
                        decode_comment_descriptor(parts.descriptor, encoding));
  // An empty optional is not an empty text: it leaves the field open for a later COMM frame, while
  // an empty text would fill it.
  if (!descriptor.empty()) return std::optional<std::string>();
  KESU_ASSIGN_OR_RETURN(std::string text, decode_trimmed_id3_text(parts.text, encoding));
  return std::optional<std::string>(std::move(text));
}

}  // namespace

Id3Frame::Id3Frame(std::shared_ptr<const Bytes> storage, std::size_t offset, std::size_t body_size)
    : storage_(std::move(storage)), offset_(offset), size_(ID3_HEADER_BYTES + body_size) {
  const std::size_t total = storage_ ? storage_->size() : 0;
  // The offset is tested first so that the subtraction can't wrap. A frame outside the storage
  // gets size 0, which the accessors test before they touch the storage, so a null storage is
  // covered too.
  if (offset_ > total || size_ > total - offset_) offset_ = size_ = 0;
}

Id3Frame Id3Frame::from_raw(Bytes raw) {
  // The size is taken before `raw` is moved away. Input shorter than a header gets body size 0,
  // fails the constructor's bounds test and reads as an empty frame.
  const std::size_t body_size = raw.size() >= ID3_HEADER_BYTES ? raw.size() - ID3_HEADER_BYTES : 0;
  return Id3Frame(std::make_shared<const Bytes>(std::move(raw)), 0, body_size);
}

ByteSpan Id3Frame::raw() const {
  if (size_ == 0) return {};
  return ByteSpan(storage_->data() + offset_, size_);
}

std::string_view Id3Frame::id() const { return platform::as_text(raw().first(size_ ? 4 : 0)); }

ByteSpan Id3Frame::body() const { return raw().subspan(size_ ? ID3_HEADER_BYTES : 0); }

std::array<std::uint8_t, 2> Id3Frame::flags() const {
  if (size_ == 0) return {0, 0};
  const ByteSpan r = raw();
  return {r[8], r[9]};
}

bool Id3Frame::flagged() const {
  const auto f = flags();
  return f[0] != 0 || f[1] != 0;
}

Result<std::uint32_t> read_syncsafe_u32(ByteSpan bytes) {
  if (bytes.size() != 4) return fail(MSG_SYNCSAFE);
  std::uint32_t value = 0;
  for (std::uint8_t b : bytes) {
    if (b & 0x80) return fail(MSG_SYNCSAFE);
    // Each byte adds seven bits: 00 00 02 2C is 2 * 128 + 44 = 300. Four bytes fill at most 28
    // bits, so the value can't overflow.
    value = (value << 7) | b;
  }
  return value;
}

Result<std::size_t> read_id3v2_tag_size(ByteSpan bytes) {
  // Input too short to hold the three letters counts as no tag, while "ID3" followed by a cut
  // header is an error.
  if (bytes.size() < 3 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3')
    return std::size_t{0};
  if (bytes.size() < ID3_HEADER_BYTES) return fail(MSG_TRUNCATED_HEADER);
  if ((bytes[3] != 3 && bytes[3] != 4) || bytes[4] != 0) return fail(MSG_VERSION);
  // Any header flag is refused, so the frame walk can take the bytes after the header as plain
  // frames, with no extended header, footer or unsynchronisation.
  if (bytes[5] != 0) return fail(MSG_HEADER_FLAGS);
  KESU_ASSIGN_OR_RETURN(const std::uint32_t body_size, read_syncsafe_u32(bytes.subspan(6, 4)));
  if (body_size > MAX_TAG_BYTES) return fail(MSG_TAG_LIMIT);
  return std::size_t{body_size} + ID3_HEADER_BYTES;
}

Result<Id3Tag> parse_id3v2_tag(ByteSpan bytes, const Id3ParseOptions& options) {
  KESU_ASSIGN_OR_RETURN(const std::size_t tag_size, read_id3v2_tag_size(bytes));
  Id3Tag tag;
  if (tag_size == 0) return tag;
  if (bytes.size() < tag_size) return fail(MSG_TRUNCATED_TAG);
  tag.version = bytes[3];
  tag.size = tag_size;

  // The one copy of the tag that all frames view.
  auto storage = std::make_shared<const Bytes>(bytes.begin(), bytes.begin() + tag_size);
  const std::uint8_t* data = storage->data();
  const std::size_t end = tag_size;
  std::size_t p = ID3_HEADER_BYTES;
  while (p < end) {
    if (data[p] == 0) {
      // A zero where an identifier should start begins the padding, which must then be zero up to
      // the tag's end. This runs before the header length test because padding may be shorter than
      // a frame header.
      for (std::size_t q = p; q < end; ++q)
        if (data[q] != 0) return fail(MSG_PADDING);
      break;
    }
    if (end - p < ID3_HEADER_BYTES) return fail(MSG_TRUNCATED_FRAME_HEADER);
    for (int k = 0; k < 4; ++k)
      if (!is_id_byte(data[p + k])) return fail(MSG_FRAME_ID);
    std::uint32_t size;
    // The same size bytes mean different numbers in the two versions: 00 00 01 00 is 128 in
    // version 4 and 256 in version 3.
    if (tag.version == 4) {
      KESU_ASSIGN_OR_RETURN(size, read_syncsafe_u32(ByteSpan(data + p + 4, 4)));
    } else {
      size = read_u32_be(data + p + 4);
    }
    // The header length test above keeps this subtraction from wrapping. Comparing with the space
    // left, rather than adding to `p`, also keeps a huge version 3 size from overflowing.
    if (size == 0 || size > end - p - ID3_HEADER_BYTES) return fail(MSG_FRAME_SIZE);

    Id3Frame frame(storage, p, size);
    if (const char* field = core_field_of(frame.id())) {
      if (frame.flagged() && !options.keep_flagged_core_frames) return fail(MSG_FLAGGED_CORE);
      // Every core frame is decoded, also after its field is filled: a broken
      // later frame fails the parse just the same.
      if (!frame.flagged()) {
        KESU_ASSIGN_OR_RETURN(auto text, core_frame_text(frame.id(), frame.body()));
        // The first frame that offers a text wins, even when that text is empty.
        if (text && !tag.fields.contains(field)) tag.fields.set(field, Json(std::move(*text)));
      }
    }
    tag.frames.push_back(std::move(frame));
    // The test follows the insertion, so 65536 frames pass and the next one fails.
    if (tag.frames.size() > MAX_TAG_FRAMES) return fail(MSG_TOO_MANY_FRAMES);
    p += ID3_HEADER_BYTES + size;
  }
  return tag;
}

bool starts_with_utf16_bom(ByteSpan bytes) {
  return bytes.size() >= 2 &&
         ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
}

Result<std::string> decode_id3_text(ByteSpan bytes, std::uint8_t encoding) {
  std::string text;
  switch (encoding) {
    case 0:
      text = platform::decode_latin1(bytes);
      break;
    case 1: {
      if (!starts_with_utf16_bom(bytes)) return fail(MSG_NO_BOM);
      // FF first means little-endian. The mark is cut off before decoding and so never becomes
      // part of the text.
      const Endian endian = bytes[0] == 0xFF ? Endian::kLittle : Endian::kBig;
      KESU_ASSIGN_OR_RETURN(text, decode_utf16_text(bytes.subspan(2), endian));
      break;
    }
    case 2: {
      KESU_ASSIGN_OR_RETURN(text, decode_utf16_text(bytes, Endian::kBig));
      break;
    }
    case 3:
      if (!platform::is_valid_utf8(platform::as_text(bytes))) return fail(MSG_BAD_UTF8);
      text.assign(platform::as_text(bytes));
      break;
    default:
      return fail(MSG_ENCODING);
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

Result<std::string> decode_trimmed_id3_text(ByteSpan bytes, std::uint8_t encoding) {
  KESU_ASSIGN_OR_RETURN(const std::string text, decode_id3_text(bytes, encoding));
  return std::string(platform::trim_white_space(text));
}

// "A" becomes 03 41 in version 4 and 01 FF FE 41 00 in version 3.
Bytes encode_id3_text(std::string_view text, std::uint8_t version) {
  Bytes out;
  if (version == 4) {
    out.reserve(1 + text.size());
    out.push_back(3);
    out.insert(out.end(), text.begin(), text.end());
    return out;
  }
  const Bytes units = platform::encode_utf16(text, Endian::kLittle);
  out.reserve(3 + units.size());
  out.insert(out.end(), {1, 0xFF, 0xFE});
  out.insert(out.end(), units.begin(), units.end());
  return out;
}

Result<CommentBody> split_comment_body(ByteSpan body) {
  if (body.size() < 4) return fail(MSG_TRUNCATED_COMMENT);
  // Encodings 1 and 2 use two-byte units, so their terminator is two zero bytes.
  const std::size_t width = (body[0] == 1 || body[0] == 2) ? 2 : 1;
  const ByteSpan rest = body.subspan(4);
  // Stepping by whole units keeps a zero pair that straddles two units from ending the descriptor:
  // in 41 00 00 01 the zeros at offsets 1 and 2 belong to different characters. The loop bound
  // also covers the read of the second byte.
  for (std::size_t i = 0; i + width <= rest.size(); i += width) {
    if (rest[i] == 0 && (width == 1 || rest[i + 1] == 0))
      return CommentBody{rest.first(i), rest.subspan(i + width)};
  }
  return fail(MSG_COMMENT_TERMINATOR);
}

Result<std::string> decode_comment_descriptor(ByteSpan descriptor, std::uint8_t encoding) {
  // Without this case an empty descriptor would fail for its missing byte-order mark.
  if (descriptor.empty() && encoding == 1) return std::string();
  return decode_trimmed_id3_text(descriptor, encoding);
}

Bytes build_id3_frame(std::string_view id, ByteSpan body, std::uint16_t flags,
                      std::uint8_t version) {
  Bytes frame;
  frame.reserve(ID3_HEADER_BYTES + body.size());
  frame.insert(frame.end(), id.begin(), id.end());
  const auto size = static_cast<std::uint32_t>(body.size());
  const int shift = version == 4 ? 7 : 8;
  const std::uint32_t mask = version == 4 ? 0x7F : 0xFF;
  // The highest size byte goes out first. A body of 300 bytes gives 00 00 02 2C in version 4 and
  // 00 00 01 2C otherwise.
  for (int k = 3; k >= 0; --k)
    frame.push_back(static_cast<std::uint8_t>((size >> (shift * k)) & mask));
  frame.push_back(static_cast<std::uint8_t>(flags & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(flags >> 8));
  frame.insert(frame.end(), body.begin(), body.end());
  return frame;
}

bool same_record_keys(const std::vector<Id3Frame>& a, const std::vector<Id3Frame>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const ByteSpan x = a[i].raw();
    const ByteSpan y = b[i].raw();
    if (!std::equal(x.begin(), x.end(), y.begin(), y.end())) return false;
  }
  return true;
}

}  // namespace kesu::tags
