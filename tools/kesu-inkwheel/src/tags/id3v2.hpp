// The ID3v2 core parser: a leading plain ID3v2.3 or ID3v2.4 tag held in
// memory, read into byte-exact frames and the seven core text fields, and the
// ID3 text codec (the four text encodings) that every ID3 reader shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::tags {

using platform::Bytes;
using platform::ByteSpan;
using platform::Result;

// The bound on a tag body (and so on any frame): 16 MiB, inclusive.
inline constexpr std::size_t MAX_TAG_BYTES = 16 * 1024 * 1024;
// The bound on the number of frames of one tag, inclusive.
inline constexpr std::size_t MAX_TAG_FRAMES = 65536;
// A tag header and a frame header are both 10 bytes.
inline constexpr std::size_t ID3_HEADER_BYTES = 10;

// One frame: a view of its bytes in storage shared with the other frames of
// its tag, so copying a frame or a tag never copies frame bytes. `raw()` is the
// whole frame as it stood (10-byte header plus payload); the identifier and
// flags are read from that header, so the four parts always agree.
class Id3Frame {
 public:
  // The frame whose 10-byte header starts at `offset` of `storage` and whose
  // payload is the `body_size` bytes after it. Precondition: the frame lies
  // within `storage` (a frame outside it reads as empty).
  Id3Frame(std::shared_ptr<const Bytes> storage, std::size_t offset, std::size_t body_size);

  // A frame that owns `raw` alone: its header (identifier, size, flags) and
  // payload. Used by code that builds frames anew, such as a normaliser.
  // Precondition: `raw` holds at least the 10-byte header.
  static Id3Frame from_raw(Bytes raw);

  // The 4-character identifier (A-Z, 0-9 for a parsed frame).
  std::string_view id() const;
  // The payload: the bytes after the 10-byte header.
  ByteSpan body() const;
  // The whole frame, header included, byte-exact.
  ByteSpan raw() const;
  // The two flag bytes of the header (status, format), as read.
  std::array<std::uint8_t, 2> flags() const;
  // Whether either flag byte is non-zero.
  bool flagged() const;

 private:
  std::shared_ptr<const Bytes> storage_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;  // of raw()
};

// A parsed leading tag. `fields` maps core logical names to JSON strings in the
// order their first frames stand in the tag.
struct Id3Tag {
  std::vector<Id3Frame> frames;  // every frame in file order; padding is no frame
  platform::JsonObject fields;
  std::size_t size = 0;      // total tag bytes including the header; 0 for no tag
  std::uint8_t version = 4;  // major version 3 or 4; 4 for no tag
};

// The value of a 4-byte syncsafe integer (7 bits a byte, big-endian).
// Fails with "Invalid ID3 syncsafe size" when `bytes` is not 4 bytes long or a
// byte has its top bit set.
Result<std::uint32_t> read_syncsafe_u32(ByteSpan bytes);

// The total size (body + 10) of the tag at the start of `bytes`, looking at the
// first 10 bytes only; 0 when `bytes` does not begin with "ID3". Messages:
// "Truncated ID3 header", "Unsupported ID3 version", "ID3 header flags are
// unsupported; original file was preserved", "Invalid ID3 syncsafe size",
// "ID3 tag exceeds the 16 MiB limit".
Result<std::size_t> read_id3v2_tag_size(ByteSpan bytes);

// What parse_id3v2_tag lets pass for a reader that handles it itself.
struct Id3ParseOptions {
  // A core frame with a flag byte set is kept among the frames, unread and
  // filling no field, instead of failing the parse: for a reader that undoes
  // frame flags itself.
  bool keep_flagged_core_frames = false;
};

// Parses the plain v2.3/v2.4 tag at the start of `bytes` (bytes past the tag
// are ignored); no tag gives an empty tag of version 4. The tag's bytes are
// copied once and shared by its frames. Messages: those of
// read_id3v2_tag_size, "Truncated ID3 tag", "Nonzero ID3 padding", "Truncated
// ID3 frame header", "Invalid ID3 frame identifier", "Invalid ID3 syncsafe
// size", "Invalid or truncated ID3 frame", "Flagged editable ID3 frames are
// unsupported; original file was preserved" (unless `options` keep them),
// "Too many ID3 frames", and the text and comment messages of the core
// frames.
Result<Id3Tag> parse_id3v2_tag(ByteSpan bytes, const Id3ParseOptions& options = {});

// Decodes a text payload (without its encoding byte) and drops every trailing
// U+0000; nothing else is trimmed. Messages: "UTF-16 ID3 text requires a BOM",
// "Odd-length UTF-16 ID3 text", "Invalid UTF-16 ID3 text", "Invalid UTF-8 ID3
// text", "Unsupported ID3 text encoding".
Result<std::string> decode_id3_text(ByteSpan bytes, std::uint8_t encoding);

// Whether `bytes` begins with a UTF-16 byte-order mark (FF FE or FE FF).
bool starts_with_utf16_bom(ByteSpan bytes);

// decode_id3_text, then Unicode White_Space trimmed from both ends: how single
// text values are read.
Result<std::string> decode_trimmed_id3_text(ByteSpan bytes, std::uint8_t encoding);

// A text payload with its encoding byte and no terminator: version 4 gives 03
// and UTF-8; any other version 01, FF FE and UTF-16 little-endian. `text` must
// be valid UTF-8.
Bytes encode_id3_text(std::string_view text, std::uint8_t version);

// The two encoded texts of a COMM body, both without terminator.
struct CommentBody {
  ByteSpan descriptor;
  ByteSpan text;
};

// Splits a COMM body (encoding byte, 3-byte language, descriptor, terminator,
// text). Messages: "Truncated ID3 comment" (under 4 bytes), "Missing ID3
// comment descriptor terminator".
Result<CommentBody> split_comment_body(ByteSpan body);

// The descriptor of a COMM or USLT frame, trimmed: decode_trimmed_id3_text,
// except that an empty UTF-16 descriptor needs no byte-order mark (writers
// put the bare terminator there and the mark before the text). Messages:
// those of decode_trimmed_id3_text.
Result<std::string> decode_comment_descriptor(ByteSpan descriptor, std::uint8_t encoding);

// One whole frame: the 4-character `id`, the body length (syncsafe for version
// 4, 32-bit big-endian otherwise), the two flag bytes with the low byte of
// `flags` (the status byte) first, then `body`. Never fails; the caller keeps
// the body within the 16 MiB tag bound.
Bytes build_id3_frame(std::string_view id, ByteSpan body, std::uint16_t flags,
                      std::uint8_t version);

// Whether both lists hold the same number of frames and the frames at equal
// positions have equal raw bytes (header, flags and body). Padding is no
// frame, so tags that differ only in padding compare equal.
bool same_record_keys(const std::vector<Id3Frame>& a, const std::vector<Id3Frame>& b);

}  // namespace kesu::tags
