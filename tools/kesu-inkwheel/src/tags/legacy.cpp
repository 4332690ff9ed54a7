/*
 * Reads ID3v2.2, v2.3 and v2.4 tags with features the plain parser refuses, and rebuilds their
 * frames as an ordinary v2.3 or v2.4 tag with notes on what changed. The container is checked
 * first, then tag-wide unsynchronisation and the extended header are dealt with, and then each
 * frame is converted or has its flags undone. Padding and checksum tests wait until the walk has
 * found where the frames end. The results are written into one shared buffer, and the review
 * function turns them into JSON marked as read-only. Intermediate frames view earlier buffers,
 * which must live until that buffer is filled.
 */
#include "tags/legacy.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "tags/rich.hpp"
#include "tags/rich_values.hpp"

namespace kesu::tags {

using platform::fail;
using platform::Json;

namespace {

// Syncsafe sizes are read by read_syncsafe_u32, so a bad one fails with that function's message
// and not with one of these.
constexpr char MSG_TRUNCATED_HEADER[] = "Truncated ID3 header";
constexpr char MSG_VERSION[] = "Unsupported ID3 version/revision";
constexpr char MSG_RESERVED_HEADER_FLAGS[] = "Reserved ID3 header flags";
constexpr char MSG_V22_COMPRESSION[] = "ID3v2.2 compression has no standardized scheme";
constexpr char MSG_TAG_LIMIT[] = "ID3 tag exceeds 16 MiB";
constexpr char MSG_NO_TAG[] = "Legacy review requires a leading ID3 tag";
constexpr char MSG_TRUNCATED_CONTAINER[] = "Truncated ID3 container";
constexpr char MSG_FOOTER_MISMATCH[] = "ID3 footer does not match the header";
constexpr char MSG_AMBIGUOUS_ESCAPE[] = "Ambiguous unsynchronization escape";
constexpr char MSG_UNESCAPED_SYNC[] = "Unescaped synchronization in flagged ID3 data";
constexpr char MSG_TRUNCATED_EXTENDED[] = "Truncated extended header";
constexpr char MSG_V23_EXTENDED_SIZE[] = "Invalid v2.3 extended header size";
constexpr char MSG_V23_EXTENDED_FLAGS[] = "Invalid v2.3 extended flags/CRC";
constexpr char MSG_V24_EXTENDED[] = "Invalid v2.4 extended header";
constexpr char MSG_EXTENDED_FLAG_DATA[] = "Invalid extended flag data";
constexpr char MSG_SYNCSAFE_CRC[] = "Invalid syncsafe CRC";
constexpr char MSG_EXTENDED_TRAILING[] = "Unexpected extended-header data";
constexpr char MSG_UPDATE_TAG[] =
    "Update tags require complete multi-tag resolution before conversion";
constexpr char MSG_PADDING[] = "Nonzero ID3 padding";
constexpr char MSG_TRUNCATED_FRAME_HEADER[] = "Truncated frame header";
constexpr char MSG_FRAME_ID[] = "Invalid frame identifier";
constexpr char MSG_FRAME_SIZE[] = "Invalid/truncated legacy frame";
constexpr char MSG_RESERVED_FRAME_FLAGS[] = "Reserved frame flags";
constexpr char MSG_MISSING_GROUP[] = "Missing grouping identity";
constexpr char MSG_MISSING_LENGTH[] = "Missing data length indicator";
constexpr char MSG_LENGTH_MISMATCH[] = "Data length indicator mismatch";
constexpr char MSG_TRUNCATED_PICTURE[] = "Truncated v2.2 picture header";
constexpr char MSG_TOO_MANY_FRAMES[] = "Too many ID3 frames";
constexpr char MSG_EXTENDED_PADDING[] = "Extended-header padding mismatch";
constexpr char MSG_FOOTER_PADDING[] = "Footer tags cannot contain padding";
constexpr char MSG_CRC_MISMATCH[] = "Extended-header CRC mismatch";

// Notes that begin with a space are completed by frame_note, which puts "Frame" and the index in
// front; the restrictions note is completed by a hexadecimal byte.
constexpr char NOTE_EXPERIMENTAL[] = "Experimental tag indicator is cleared in the ordinary target";
constexpr char NOTE_V22[] = "ID3v2.2 frame identifiers/layout are converted to the target version";
constexpr char NOTE_FOOTER[] = "Matching v2.4 footer is removed from the ordinary target";
constexpr char NOTE_WHOLE_UNSYNC[] = "Whole-tag unsynchronization is decoded before frame parsing";
constexpr char NOTE_EXTENDED[] = "Extended header is removed from the ordinary target";
constexpr char NOTE_RESTRICTIONS[] = "Target removes original tag restrictions 0x";
constexpr char NOTE_CRC[] = "Extended-header CRC validated; target omits the source CRC";
constexpr char NOTE_FRAME_UNSYNC[] = " unsynchronization is decoded";
constexpr char NOTE_COMPRESSED[] = " is compressed/encrypted; archive or discard is required";
constexpr char NOTE_GROUPING[] = " grouping identity ";
constexpr char NOTE_GROUPING_END[] = " is removed";
constexpr char NOTE_LENGTH[] = " validated data length indicator is removed";

// Header flags.
constexpr std::uint8_t TAG_UNSYNC = 0x80;
// The bit's meaning depends on the version, so it must be read together with the version byte.
constexpr std::uint8_t TAG_EXTENDED = 0x40;  // compression in v2.2
constexpr std::uint8_t TAG_EXPERIMENTAL = 0x20;
constexpr std::uint8_t TAG_FOOTER = 0x10;

// v2.3 format flags.
constexpr std::uint8_t V23_COMPRESSED = 0x80;
constexpr std::uint8_t V23_ENCRYPTED = 0x40;
constexpr std::uint8_t V23_GROUPED = 0x20;
// One mask serves both frame flag bytes: the status and format bytes are combined before the test.
constexpr std::uint8_t V23_RESERVED = 0x1F;
// v2.4 status and format flags.
constexpr std::uint8_t V24_STATUS_RESERVED = 0x8F;
// These are the bits left over by the five format flags below; a frame that sets one is refused,
// not guessed at.
constexpr std::uint8_t V24_FORMAT_RESERVED = 0xB0;
constexpr std::uint8_t V24_GROUPED = 0x40;
constexpr std::uint8_t V24_COMPRESSED = 0x08;
constexpr std::uint8_t V24_ENCRYPTED = 0x04;
constexpr std::uint8_t V24_UNSYNC = 0x02;
constexpr std::uint8_t V24_LENGTH = 0x01;
// v2.4 extended-header flags.
constexpr std::uint8_t EXT_UPDATE = 0x40;
constexpr std::uint8_t EXT_CRC = 0x20;
constexpr std::uint8_t EXT_RESTRICTIONS = 0x10;
constexpr std::uint8_t EXT_RESERVED = 0x8F;

// A v2.2 picture with an unknown image format keeps its body and is marked
// to be discarded when the tag is altered.
constexpr std::uint8_t STATUS_DISCARD_ON_ALTER = 0x80;

constexpr std::size_t V22_FRAME_HEADER_BYTES = 6;
constexpr std::size_t FOOTER_BYTES = 10;
// Covers the four size bytes and the two bytes after them that both extended-header readers index.
// In v2.4 it is also the offset of the first flag's data.
constexpr std::size_t MIN_EXTENDED_BYTES = 6;

struct V22Mapping {
  std::string_view from;
  std::string_view to;
};
constexpr V22Mapping V22_FRAME_IDS[] = {
    {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"},
    {"EQU", "EQUA"}, {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"},
    {"MLL", "MLLT"}, {"PIC", "APIC"}, {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"},
    {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"}, {"TBP", "TBPM"}, {"TCM", "TCOM"},
    {"TCO", "TCON"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"}, {"TEN", "TENC"},
    {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"},
    {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"},
    {"TOT", "TOAL"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"},
    {"TPA", "TPOS"}, {"TPB", "TPUB"}, {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"},
    {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"},
    {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"}, {"ULT", "USLT"},
    {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
    {"WPB", "WPUB"}, {"WXX", "WXXX"},
};

// v2.2 picture formats that have a MIME text.
struct PictureFormat {
  std::string_view format;
  std::string_view mime;
};
constexpr PictureFormat V22_PICTURE_FORMATS[] = {
    {"JPG", "image/jpeg"}, {"PNG", "image/png"}, {"-->", "-->"}};

bool is_id_byte(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

std::uint32_t read_u32_be(ByteSpan d) {
  return (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) |
         std::uint32_t{d[3]};
}

std::string frame_note(std::size_t index, std::string_view rest) {
  return "Frame " + std::to_string(index) + std::string(rest);
}

std::string hex_byte(std::uint8_t b) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  return {DIGITS[b >> 4], DIGITS[b & 15]};
}

// What the extended header declares for the checks after the frame walk.
struct ExtendedHeader {
  // Counted from the start of the tag body, after the 10-byte tag header. It stays 0 without an
  // extended header, so the walk then starts at the first body byte.
  std::size_t frames_start = 0;
  std::optional<std::uint32_t> declared_padding;  // v2.3 only
  std::optional<std::uint32_t> crc;
};

Result<ExtendedHeader> read_v23_extended_header(ByteSpan body) {
  const std::uint32_t size = read_u32_be(body);
  // The size leaves out its own four bytes: 6 means 10 bytes in all and 10 means 14, the extra
  // four being the CRC. The caller has checked for six bytes, and this test makes the later reads
  // at 6 and 10 valid.
  if ((size != 6 && size != 10) || std::size_t{size} + 4 > body.size())
    return fail(MSG_V23_EXTENDED_SIZE);
  const bool has_crc = (body[4] & 0x80) != 0;
  // The CRC flag and the size must agree: a flag with size 6, or size 10 without the flag, is
  // refused.
  if ((body[4] & 0x7F) != 0 || body[5] != 0 || has_crc != (size == 10))
    return fail(MSG_V23_EXTENDED_FLAGS);
  ExtendedHeader out;
  out.declared_padding = read_u32_be(body.subspan(6, 4));
  if (has_crc) out.crc = read_u32_be(body.subspan(10, 4));
  out.frames_start = std::size_t{size} + 4;
  return out;
}

Result<ExtendedHeader> read_v24_extended_header(ByteSpan body, std::vector<std::string>& notes) {
  KESU_ASSIGN_OR_RETURN(const std::uint32_t size, read_syncsafe_u32(body.first(4)));
  const std::uint8_t flags = body[5];
  // Unlike in v2.3, the size here includes its own four bytes, so it is compared with the body
  // directly.
  if (size < MIN_EXTENDED_BYTES || size > body.size() || body[4] != 1 || (flags & EXT_RESERVED))
    return fail(MSG_V24_EXTENDED);
  ExtendedHeader out;
  struct FlagData {
    std::uint8_t bit;
    std::size_t length;
  };
  // The data of the set flags stands in this order, each piece led by its length byte. With the
  // CRC and restrictions flags set, the CRC length is at 6, its data at 7 to 11, the restrictions
  // length at 12 and its data at 13, so the size must be 14.
  static constexpr FlagData FLAG_DATA[] = {{EXT_UPDATE, 0}, {EXT_CRC, 5}, {EXT_RESTRICTIONS, 1}};
  std::size_t at = MIN_EXTENDED_BYTES;
  for (const FlagData& item : FLAG_DATA) {
    if (!(flags & item.bit)) continue;
    // The offset is tested first, which keeps both the read of the length byte and the subtraction
    // within the header.
    if (at >= size || body[at] != item.length || size - at - 1 < item.length)
      return fail(MSG_EXTENDED_FLAG_DATA);
    const ByteSpan data = body.subspan(at + 1, item.length);
    if (item.bit == EXT_CRC) {
      // Five bytes of seven bits hold 35 bits. Limiting the first to 0x0F leaves 4 + 28 = 32, so
      // the value fits without losing bits.
      if (data[0] > 0x0F) return fail(MSG_SYNCSAFE_CRC);
      std::uint32_t value = data[0];
      for (std::size_t k = 1; k < data.size(); ++k) {
        if (data[k] & 0x80) return fail(MSG_SYNCSAFE_CRC);
        value = (value << 7) | data[k];
      }
      out.crc = value;
    } else if (item.bit == EXT_RESTRICTIONS) {
      notes.push_back(NOTE_RESTRICTIONS + hex_byte(data[0]));
    }
    at += 1 + item.length;
  }
  // The flags must account for the whole header; leftover bytes would otherwise be skipped
  // unnoticed.
  if (at != size) return fail(MSG_EXTENDED_TRAILING);
  // Update tags are refused after the layout checks, so a malformed header is reported as
  // malformed first.
  if (flags & EXT_UPDATE) return fail(MSG_UPDATE_TAG);
  out.frames_start = size;
  return out;
}

// One source frame normalised: target ID, body and flags, and its notes.
// The body is a view of the tag body until a step rewrites it; only rewritten
// bodies are owned, so a large tag is not copied frame by frame.
struct NormalFrame {
  std::string id;
  ByteSpan body;
  // The heap allocation keeps its address when the frame is moved, so `body` stays valid while the
  // vector of frames grows.
  std::unique_ptr<Bytes> owned;  // what `body` views once rewritten
  std::uint8_t status = 0;
  std::uint8_t format = 0;
  std::vector<std::string> notes;
};

// The v2.3/v2.4 frame flags: unsynchronisation, grouping and data length
// indicator undone; compressed or encrypted bodies left as they are.
Result<void> undo_frame_flags(NormalFrame& frame, std::uint8_t version, bool tag_unsync,
                              std::size_t index) {
  // In v2.4 the tag-wide flag applies to each frame's body, even when the frame's own flag is
  // clear. This goes first because the group byte and the length indicator are read from the
  // decoded bytes.
  if (version == 4 && (tag_unsync || (frame.format & V24_UNSYNC))) {
    KESU_ASSIGN_OR_RETURN(Bytes plain, remove_unsynchronization(frame.body));
    frame.owned = std::make_unique<Bytes>(std::move(plain));
    frame.body = *frame.owned;
    frame.notes.push_back(frame_note(index, NOTE_FRAME_UNSYNC));
    frame.format &= static_cast<std::uint8_t>(~V24_UNSYNC);
  }
  const std::uint8_t opaque =
      version == 4 ? (V24_COMPRESSED | V24_ENCRYPTED) : (V23_COMPRESSED | V23_ENCRYPTED);
  // An opaque body keeps its grouping and length bytes together with their flags, so header and
  // body still agree. The flags left set make the rebuilt frame count as flagged, and
  // plain_comment passes it over.
  if (frame.format & opaque) {
    frame.notes.push_back(frame_note(index, NOTE_COMPRESSED));
    return {};
  }
  const std::uint8_t grouped = version == 4 ? V24_GROUPED : V23_GROUPED;
  if (frame.format & grouped) {
    if (frame.body.empty()) return fail(MSG_MISSING_GROUP);
    // The group byte comes before the length indicator, so it must be removed first. A body 05 00
    // 00 00 03 61 62 63 with both flags set gives group 5, length 3 and the three bytes left.
    const std::uint8_t group = frame.body.front();
    // Narrowing the view copies nothing and works the same on the source bytes and on an owned
    // body.
    frame.body = frame.body.subspan(1);
    frame.notes.push_back(
        frame_note(index, NOTE_GROUPING + std::to_string(group) + NOTE_GROUPING_END));
    frame.format &= static_cast<std::uint8_t>(~grouped);
  }
  if (version == 4 && (frame.format & V24_LENGTH)) {
    if (frame.body.size() < 4) return fail(MSG_MISSING_LENGTH);
    KESU_ASSIGN_OR_RETURN(const std::uint32_t length, read_syncsafe_u32(frame.body.first(4)));
    frame.body = frame.body.subspan(4);
    // The indicator counts the bytes after itself, once unsynchronisation is undone.
    if (frame.body.size() != length) return fail(MSG_LENGTH_MISMATCH);
    frame.notes.push_back(frame_note(index, NOTE_LENGTH));
    frame.format &= static_cast<std::uint8_t>(~V24_LENGTH);
  }
  return {};
}

// A v2.2 frame's target ID, and a PIC body in the APIC layout.
Result<void> convert_v22_frame(NormalFrame& frame) {
  const std::string source = frame.id;
  const auto mapped = map_v22_frame_id(source);
  // An identifier without a mapping gets a leading Z, which makes the four characters a target
  // frame needs: "ABC" becomes "ZABC".
  frame.id = mapped ? std::string(*mapped) : "Z" + source;
  if (source != "PIC") return {};
  // Five bytes are the encoding, the three-letter format and the picture type. The test comes
  // before the format is read.
  if (frame.body.size() < 5) return fail(MSG_TRUNCATED_PICTURE);
  const std::string_view format(reinterpret_cast<const char*>(frame.body.data() + 1), 3);
  for (const PictureFormat& known : V22_PICTURE_FORMATS) {
    if (format != known.format) continue;
    // The three-letter format is replaced by the MIME text and a zero. A 100-byte JPG body becomes
    // 1 + 10 + 1 + 96 = 108 bytes: encoding, "image/jpeg", terminator and the rest from the
    // picture type on.
    auto body = std::make_unique<Bytes>();
    body->reserve(frame.body.size() + known.mime.size());
    body->push_back(frame.body[0]);
    body->insert(body->end(), known.mime.begin(), known.mime.end());
    body->push_back(0);
    body->insert(body->end(), frame.body.begin() + 4, frame.body.end());
    // The new body is built completely before `owned` and the view change, since it is copied from
    // the old view.
    frame.owned = std::move(body);
    frame.body = *frame.owned;
    return {};
  }
  // The body stays in its v2.2 layout although the identifier is already APIC; the non-zero status
  // byte marks the frame as flagged.
  frame.status = STATUS_DISCARD_ON_ALTER;
  return {};
}

// The text of the first unflagged COMM frame with an empty descriptor; the
// text borrows the descriptor's byte-order mark and is not trimmed.
std::optional<std::string> plain_comment(const std::vector<Id3Frame>& frames) {
  for (const Id3Frame& frame : frames) {
    if (frame.id() != "COMM" || frame.flagged()) continue;
    auto parts = split_comment_body(frame.body());
    // A comment that can't be split or decoded is passed over and the search goes on. Here a
    // broken comment doesn't fail the parse, unlike in parse_id3v2_tag.
    if (!parts.ok()) continue;
    const std::uint8_t encoding = frame.body()[0];
    auto descriptor = decode_text_value(parts->descriptor, encoding, parts->descriptor);
    if (!descriptor.ok() || !descriptor->empty()) continue;
    auto text = decode_text_value(parts->text, encoding, parts->descriptor);
    if (text.ok()) return std::move(*text);
  }
  return std::nullopt;
}

Json string_array(const std::vector<std::string>& texts, std::size_t limit = SIZE_MAX) {
  Json out = Json::array();
  auto& items = out.as_array();
  const std::size_t n = std::min(texts.size(), limit);
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) items.emplace_back(texts[i]);
  return out;
}

}  // namespace

std::optional<std::string_view> map_v22_frame_id(std::string_view id) {
  for (const V22Mapping& row : V22_FRAME_IDS)
    if (row.from == id) return row.to;
  return std::nullopt;
}

// The standard reflected CRC-32, one table lookup per byte. The table is built on the first call
// and shared by later ones. Empty input gives 0, and the ASCII digits "123456789" give 0xCBF43926.
std::uint32_t compute_crc32(ByteSpan bytes) {
  static const std::array<std::uint32_t, 256> TABLE = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return table;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) crc = TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

Result<Bytes> remove_unsynchronization(ByteSpan bytes) {
  Bytes out;
  out.reserve(bytes.size());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(bytes[i]);
    // An FF at the very end has no following byte to judge and is kept as it is.
    if (bytes[i] != 0xFF || i + 1 == n) continue;
    const std::uint8_t next = bytes[i + 1];
    if (next == 0x00) {
      ++i;  // the escape byte is dropped
      // An escape is expected before a zero or a byte from E0 up. FF 00 00 gives FF 00 and FF 00
      // E0 gives FF E0, but FF 00 41 fails, since that zero could equally be data.
      if (i + 1 < n && bytes[i + 1] != 0x00 && bytes[i + 1] < 0xE0)
        return fail(MSG_AMBIGUOUS_ESCAPE);
    } else if (next >= 0xE0) {
      // FF followed directly by E0 or more is the pattern that unsynchronisation removes, so the
      // data contradicts its flag.
      return fail(MSG_UNESCAPED_SYNC);
    }
  }
  return out;
}

Result<std::size_t> read_legacy_id3_tag_size(ByteSpan bytes) {
  if (bytes.size() < 3 || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3')
    return std::size_t{0};
  if (bytes.size() < ID3_HEADER_BYTES) return fail(MSG_TRUNCATED_HEADER);
  const std::uint8_t version = bytes[3];
  if (version < 2 || version > 4 || bytes[4] != 0) return fail(MSG_VERSION);
  const std::uint8_t flags = bytes[5];
  // The masks hold the bits with no meaning in that version: v2.2 defines two header flags, v2.3
  // three and v2.4 four. The footer bit is thus refused before v2.4.
  const std::uint8_t reserved = version == 2 ? 0x3F : version == 3 ? 0x1F : 0x0F;
  if (flags & reserved) return fail(MSG_RESERVED_HEADER_FLAGS);
  if (version == 2 && (flags & TAG_EXTENDED)) return fail(MSG_V22_COMPRESSION);
  KESU_ASSIGN_OR_RETURN(const std::uint32_t body_size, read_syncsafe_u32(bytes.subspan(6, 4)));
  if (body_size > MAX_TAG_BYTES) return fail(MSG_TAG_LIMIT);
  std::size_t total = std::size_t{body_size} + ID3_HEADER_BYTES;
  // The size field doesn't count the footer. A v2.4 body of 100 bytes with a footer gives 100 + 10
  // + 10 = 120.
  if (version == 4 && (flags & TAG_FOOTER)) total += FOOTER_BYTES;
  return total;
}

Result<LegacyNormalization> parse_legacy_id3_tag(ByteSpan bytes,
                                                 const LegacyParseOptions& options) {
  KESU_ASSIGN_OR_RETURN(const std::size_t size, read_legacy_id3_tag_size(bytes));
  if (size == 0) return fail(MSG_NO_TAG);
  if (bytes.size() < size) return fail(MSG_TRUNCATED_CONTAINER);

  LegacyNormalization out;
  // The source is kept byte for byte, footer included, before anything is decoded.
  out.source_bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
  out.source_version = bytes[3];
  out.source_flags = bytes[5];
  const std::uint8_t version = out.source_version;
  const std::uint8_t flags = out.source_flags;
  auto& notes = out.normalization_notes;

  const bool footer = version == 4 && (flags & TAG_FOOTER);
  // The subtraction can't wrap: the size reader added these same header and footer bytes to the
  // body size.
  const std::size_t body_size = size - ID3_HEADER_BYTES - (footer ? FOOTER_BYTES : 0);
  if (flags & TAG_EXPERIMENTAL) notes.emplace_back(NOTE_EXPERIMENTAL);
  if (version == 2) notes.emplace_back(NOTE_V22);
  if (footer) {
    const ByteSpan tail = bytes.subspan(ID3_HEADER_BYTES + body_size, FOOTER_BYTES);
    // The footer repeats the header's version, flags and size after its own three letters, which
    // are those of the header reversed.
    const bool matches = tail[0] == '3' && tail[1] == 'D' && tail[2] == 'I' &&
                         std::equal(tail.begin() + 3, tail.end(), bytes.begin() + 3);
    if (!matches) return fail(MSG_FOOTER_MISMATCH);
    notes.emplace_back(NOTE_FOOTER);
  }

  ByteSpan body = bytes.subspan(ID3_HEADER_BYTES, body_size);
  // Declared outside the branch because `body`, and through it the frames, view this buffer until
  // the target is written.
  Bytes decoded;
  const bool tag_unsync = (flags & TAG_UNSYNC) != 0;
  // Before v2.4 the whole body is decoded first, since extended-header and frame sizes count
  // decoded bytes. In v2.4 they count stored bytes, so undo_frame_flags decodes frame by frame.
  if (version < 4 && tag_unsync) {
    KESU_ASSIGN_OR_RETURN(decoded, remove_unsynchronization(body));
    body = decoded;
    notes.emplace_back(NOTE_WHOLE_UNSYNC);
  }

  ExtendedHeader extended;
  const bool has_extended = version >= 3 && (flags & TAG_EXTENDED);
  if (has_extended) {
    if (body.size() < MIN_EXTENDED_BYTES) return fail(MSG_TRUNCATED_EXTENDED);
    notes.emplace_back(NOTE_EXTENDED);
    if (version == 3) {
      KESU_ASSIGN_OR_RETURN(extended, read_v23_extended_header(body));
    } else {
      KESU_ASSIGN_OR_RETURN(extended, read_v24_extended_header(body, notes));
    }
  }

  const std::uint8_t target_version = version == 2 ? 3 : version;
  const std::size_t header_bytes = version == 2 ? V22_FRAME_HEADER_BYTES : ID3_HEADER_BYTES;
  const std::size_t id_bytes = version == 2 ? 3 : 4;
  std::vector<NormalFrame> frames;
  const std::size_t end = body.size();
  std::size_t p = extended.frames_start;
  // Without padding this stays at the end, so the padding computed after the walk is 0.
  std::size_t padding_start = end;
  while (p < end) {
    if (body[p] == 0) {
      if (std::any_of(body.begin() + static_cast<std::ptrdiff_t>(p), body.end(),
                      [](std::uint8_t b) { return b != 0; }))
        return fail(MSG_PADDING);
      padding_start = p;
      break;
    }
    if (end - p < header_bytes) return fail(MSG_TRUNCATED_FRAME_HEADER);
    const ByteSpan header(body.data() + p, header_bytes);
    for (std::size_t k = 0; k < id_bytes; ++k)
      if (!is_id_byte(header[k])) return fail(MSG_FRAME_ID);
    std::uint32_t frame_size;
    if (version == 2) {
      // v2.2 sizes are three plain big-endian bytes: 00 01 2C is 300.
      frame_size = (std::uint32_t{header[3]} << 16) | (std::uint32_t{header[4]} << 8) | header[5];
    } else if (version == 3) {
      frame_size = read_u32_be(header.subspan(4, 4));
    } else {
      KESU_ASSIGN_OR_RETURN(frame_size, read_syncsafe_u32(header.subspan(4, 4)));
    }
    // A skipped frame must still have a valid identifier. It gets no index and no entry in the
    // source identifiers or frame notes, so those lists stay parallel to the target frames.
    if (frame_size == 0 && options.skip_empty_frames) {
      out.skipped_empty_frames.emplace_back(reinterpret_cast<const char*>(header.data()), id_bytes);
      p += header_bytes;
      continue;
    }
    if (frame_size == 0 || frame_size > end - p - header_bytes) return fail(MSG_FRAME_SIZE);

    NormalFrame frame;
    frame.id.assign(reinterpret_cast<const char*>(header.data()), id_bytes);
    if (version >= 3) {
      frame.status = header[8];
      frame.format = header[9];
      const bool reserved = version == 3 ? ((frame.status | frame.format) & V23_RESERVED) != 0
                                         : (frame.status & V24_STATUS_RESERVED) ||
                                               (frame.format & V24_FORMAT_RESERVED);
      // Reserved bits are tested before the body is touched, because an unknown flag could change
      // how it is laid out.
      if (reserved) return fail(MSG_RESERVED_FRAME_FLAGS);
    }
    frame.body = body.subspan(p + header_bytes, frame_size);
    const std::size_t index = frames.size();
    // Copied before the conversion below overwrites the identifier of a v2.2 frame.
    std::string source_id = frame.id;
    if (version == 2) {
      KESU_RETURN_IF_ERROR(convert_v22_frame(frame));
    } else {
      KESU_RETURN_IF_ERROR(undo_frame_flags(frame, version, tag_unsync, index));
    }

    out.source_frame_ids.push_back(std::move(source_id));
    // The notes are moved out before the frame itself is moved into the vector. v2.2 frames add an
    // empty list, which keeps the positions equal.
    out.frame_normalization.push_back(std::move(frame.notes));
    frames.push_back(std::move(frame));
    if (frames.size() > MAX_TAG_FRAMES) return fail(MSG_TOO_MANY_FRAMES);
    p += header_bytes + frame_size;
  }

  const std::size_t padding = end - padding_start;
  // The declared count can be checked only after the walk. With a body end of 500 and padding from
  // 480 on, it must be 20.
  if (extended.declared_padding && *extended.declared_padding != padding)
    return fail(MSG_EXTENDED_PADDING);
  if (footer && padding != 0) return fail(MSG_FOOTER_PADDING);
  if (extended.crc) {
    // The v2.3 checksum stops where the padding begins, while the v2.4 one also covers the
    // padding. Both start after the extended header and cover the body before frame-level flags
    // are undone.
    const std::size_t crc_end = version == 3 ? padding_start : end;
    const ByteSpan covered(body.data() + extended.frames_start, crc_end - extended.frames_start);
    if (compute_crc32(covered) != *extended.crc) return fail(MSG_CRC_MISMATCH);
    notes.emplace_back(NOTE_CRC);
  }

  // The target frames one after another in one buffer that they all view.
  std::size_t area_size = 0;
  // The size is computed from the normalised bodies, which may be shorter or longer than the
  // source ones, so the buffer is allocated once.
  for (const NormalFrame& frame : frames) area_size += ID3_HEADER_BYTES + frame.body.size();
  auto area = std::make_shared<Bytes>();
  area->reserve(area_size);
  for (const NormalFrame& frame : frames) {
    const Bytes raw = build_id3_frame(
        frame.id, frame.body,
        static_cast<std::uint16_t>(frame.status | (std::uint16_t{frame.format} << 8)),
        target_version);
    area->insert(area->end(), raw.begin(), raw.end());
  }
  Id3Tag& target = out.target;
  // This is the source container's length, footer and padding included, not the length of the
  // rebuilt frames.
  target.size = size;
  target.version = target_version;
  const std::shared_ptr<const Bytes> storage = std::move(area);
  target.frames.reserve(frames.size());
  std::size_t offset = 0;
  for (const NormalFrame& frame : frames) {
    // The offsets repeat the order and sizes of the writing loop, so each frame lands on its own
    // header. The area is complete by now and is shared as read-only.
    target.frames.emplace_back(storage, offset, frame.body.size());
    offset += ID3_HEADER_BYTES + frame.body.size();
  }
  // The comment is the one field filled here; the other core fields of the target stay unset.
  if (auto comment = plain_comment(target.frames))
    target.fields.set("comment", Json(std::move(*comment)));
  return out;
}

Result<LegacyReview> review_legacy_id3_tag(ByteSpan bytes) {
  KESU_ASSIGN_OR_RETURN(const LegacyNormalization normal, parse_legacy_id3_tag(bytes));
  Json review = inspect_id3_tag(normal.target);
  auto& object = review.as_object();
  if (Json* artwork = object.find("artwork"); artwork != nullptr && artwork->is_array())
    for (Json& picture : artwork->as_array())
      if (picture.is_object()) picture.as_object().set("readOnly", Json(true));
  // Empty lists and false flags replace what the inspection reported, so that the review offers no
  // field for editing before a conversion.
  object.set("writableFields", Json::array());
  object.set("multiWritableFields", Json::array());
  object.set("customWritable", Json(false));

  object.set("sourceVersion", Json(std::uint64_t{normal.source_version}));
  object.set("sourceFlags", Json(std::uint64_t{normal.source_flags}));
  object.set("normalizationNotes", string_array(normal.normalization_notes));
  object.set("requiresConversion", Json(true));
  object.set("artworkWritable", Json(false));
  object.set("sourceFrameIds", string_array(normal.source_frame_ids, MAX_LEGACY_FRAME_ENTRIES));
  Json per_frame = Json::array();
  // The same limit as for the source identifiers, so the two shortened lists still match position
  // by position.
  const std::size_t n = std::min(normal.frame_normalization.size(), MAX_LEGACY_FRAME_ENTRIES);
  per_frame.as_array().reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    per_frame.as_array().push_back(string_array(normal.frame_normalization[i]));
  object.set("frameNormalization", std::move(per_frame));
  return review;
}

}  // namespace kesu::tags
