// Chapter frames (CHAP) and table-of-contents frames (CTOC) of an ID3v2 tag,
// read into ChapterRecord JSON objects and one ChapterInspection. The reading
// is strict: a frame that cannot be represented exactly becomes a protected
// record carrying the reason, and any such record makes the whole set
// read-only. Key orders are part of the format: edits compare records sent
// back with these by JSON equality.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tags/id3v2.hpp"
#include "json.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::tags {

// Chapter frames listed (and writable) per tag; later ones are only counted.
inline constexpr std::size_t MAX_CHAPTER_RECORDS = 512;
// Subframes of one chapter frame, the title included.
inline constexpr std::size_t MAX_CHAPTER_SUBFRAMES = 256;
// A decoded chapter title, in UTF-8 bytes.
inline constexpr std::size_t MAX_CHAPTER_TITLE_BYTES = 65536;
// CHAP times and byte offsets after the element ID: four 32-bit numbers.
inline constexpr std::size_t CHAPTER_TIMING_BYTES = 16;
// A stored byte offset of FF FF FF FF: the chapter has none.
inline constexpr std::uint32_t NO_CHAPTER_OFFSET = 0xFFFFFFFF;

// One record, in one of three forms, keys in this order:
//   chapter (CHAP): sourceIndex, readOnly (false), elementId, kind "chapter",
//     startTime, endTime, startOffset, endOffset (null for FF FF FF FF), title,
//     titlePresent, extraFrames;
//   TOC (CTOC): sourceIndex, readOnly (false), elementId, kind "toc", topLevel,
//     ordered, children, title, titlePresent, extraFrames;
//   protected: sourceIndex, kind, readOnly (true), reason.
// `elementId` and `children` hold each ID byte as the character of that code
// point; `extraFrames` is padded standard Base64 of the opaque subframe bytes.
using ChapterRecord = platform::Json;

// The inspection object, keys in this order: records (the first 512 chapter
// frames), writable (at most 512 chapter frames and the records pass
// validate_chapter_graph), limited (more than 512), recordCount (all CHAP and
// CTOC frames), reason (the graph message, or the empty string).
using ChapterInspection = platform::Json;

// The subframe area of one chapter frame, read.
struct ChapterSubframes {
  std::string title;           // the TIT2 text; empty when there is none
  bool title_present = false;  // a TIT2 subframe was seen (also one with empty text)
  // Every other subframe whole (header and flags included) in stored order,
  // then any trailing zero padding of the area.
  platform::Bytes opaque;
};

// A read position in a byte span.
struct ByteCursor {
  ByteSpan bytes;
  std::size_t pos = 0;

  ByteSpan rest() const { return bytes.subspan(pos); }
};

// Inspects every CHAP and CTOC frame of `tag` (up to 512 parsed; the rest only
// counted) and judges the records by the chapter graph rules. Never fails:
// parse messages become protected records, the graph message `reason`.
ChapterInspection inspect_chapters(const Id3Tag& tag);

// Reads one CHAP (chapter form) or any other frame as CTOC (TOC form) at
// position `frame_index` of a tag of major version `version` (3 or 4).
// Messages, in the order checked: "Flagged chapter frames remain protected",
// those of read_chapter_id, "Truncated chapter timing/offsets", "Chapter end
// precedes its start", "Invalid TOC flags or child count", and those of
// parse_chapter_subframes.
Result<ChapterRecord> parse_chapter_frame(const Id3Frame& frame, std::size_t frame_index,
                                          std::uint8_t version);

// Reads the element ID at the cursor (bytes up to a zero byte, each byte one
// character) and moves the cursor past its zero byte; on failure the cursor
// stays. Messages: "Unterminated chapter ID", "Chapter IDs need 1–255 non-NUL
// bytes".
Result<std::string> read_chapter_id(ByteCursor& cursor);

// Reads the subframe area of a chapter frame: at most 256 subframes, sizes
// syncsafe for version 4 and plain 32-bit otherwise; a TIT2 subframe is the
// title, every other is kept opaque, zero bytes that run to the end are
// padding. Messages: "Truncated/over-limit chapter subframes", "Invalid chapter
// subframe ID", "Invalid ID3 syncsafe size", "Invalid chapter subframe
// extent", "Nested chapter frames require explicit structural review",
// "Multiple/flagged chapter titles require explicit resolution", "Invalid
// chapter title encoding", the text decoder's messages, "Chapter title exceeds
// text bounds".
Result<ChapterSubframes> parse_chapter_subframes(ByteSpan bytes, std::uint8_t version);

}  // namespace kesu::tags
