/*
 * Reads the CHAP and CTOC frames of a tag into JSON records and judges them as one set.
 * inspect_chapters walks the frames and hands each one to parse_chapter_frame, which moves a
 * single ByteCursor over the element ID and the fixed fields and leaves the remaining bytes to
 * parse_chapter_subframes. A parse failure does not stop the walk: its message becomes the reason
 * of a protected record. validate_chapter_graph then sees the records together, and its verdict
 * decides whether the set is writable.
 */
#include "tags/chapters.hpp"

#include <algorithm>
#include <utility>

#include "base64.hpp"
#include "tags/chapter_graph.hpp"
#include "tags/rich_values.hpp"

namespace kesu::tags {

using platform::Bytes;
using platform::fail;
using platform::Json;
using platform::JsonObject;

namespace {

constexpr char MSG_FLAGGED_FRAME[] = "Flagged chapter frames remain protected";
constexpr char MSG_UNTERMINATED_ID[] = "Unterminated chapter ID";
constexpr char MSG_TRUNCATED_TIMING[] = "Truncated chapter timing/offsets";
constexpr char MSG_END_BEFORE_START[] = "Chapter end precedes its start";
constexpr char MSG_TOC_HEADER[] = "Invalid TOC flags or child count";
constexpr char MSG_SUBFRAME_COUNT[] = "Truncated/over-limit chapter subframes";
constexpr char MSG_SUBFRAME_ID[] = "Invalid chapter subframe ID";
constexpr char MSG_SUBFRAME_EXTENT[] = "Invalid chapter subframe extent";
constexpr char MSG_NESTED[] = "Nested chapter frames require explicit structural review";
constexpr char MSG_TITLES[] = "Multiple/flagged chapter titles require explicit resolution";
constexpr char MSG_TITLE_ENCODING[] = "Invalid chapter title encoding";
constexpr char MSG_TITLE_BOUNDS[] = "Chapter title exceeds text bounds";

constexpr char KIND_CHAPTER[] = "chapter";
constexpr char KIND_TOC[] = "toc";

// CTOC flag bits; the others must be clear.
constexpr std::uint8_t TOC_ORDERED = 0x01;
constexpr std::uint8_t TOC_TOP_LEVEL = 0x02;
// Flags at or above this value have a bit set beyond the two known ones: 0x03 passes, 0x04 is
// refused.
constexpr std::uint8_t TOC_FLAGS_LIMIT = 0x04;

constexpr std::size_t SUBFRAME_HEADER_BYTES = 10;

bool is_chapter_frame(std::string_view id) { return id == "CHAP" || id == "CTOC"; }

bool is_id_byte(std::uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

// The caller must have checked that four bytes exist at `at`. Each byte is widened before its
// shift, so a top byte of 0x80 or more does not pass through a signed int.
std::uint32_t read_u32_be(ByteSpan d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// Null keeps "no offset" apart from a real offset of 0.
Json offset_value(std::uint32_t offset) {
  return offset == NO_CHAPTER_OFFSET ? Json() : Json(offset);
}

// Needs a non-empty payload, which parse_chapter_subframes ensures by refusing size 0. Version 3
// tags may use only encodings 0 and 1, version 4 tags also 2 and 3.
Result<std::string> read_chapter_title(ByteSpan payload, std::uint8_t version) {
  const std::uint8_t encoding = payload[0];
  if (encoding > 3 || (version == 3 && encoding > 1)) return fail(MSG_TITLE_ENCODING);
  KESU_ASSIGN_OR_RETURN(std::string title, decode_text_value(payload.subspan(1), encoding, {}));
  // The limit applies to the decoded text, so a UTF-16 title is measured by its UTF-8 length, not
  // by its stored size.
  if (title.size() > MAX_CHAPTER_TITLE_BYTES || title.find('\0') != std::string::npos)
    return fail(MSG_TITLE_BOUNDS);
  return title;
}

// Carries no elementId, times or children, so code that walks mixed records must look at readOnly
// before reading those keys.
ChapterRecord protected_record(std::size_t index, std::string_view frame_id, std::string reason) {
  JsonObject record;
  record.set("sourceIndex", Json(index));
  record.set("kind", Json(frame_id == "CHAP" ? KIND_CHAPTER : KIND_TOC));
  record.set("readOnly", Json(true));
  record.set("reason", Json(std::move(reason)));
  return Json(std::move(record));
}

}  // namespace

Result<std::string> read_chapter_id(ByteCursor& cursor) {
  const ByteSpan rest = cursor.rest();
  const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
  if (zero == rest.end()) return fail(MSG_UNTERMINATED_ID);
  const auto length = static_cast<std::size_t>(zero - rest.begin());
  std::string text = platform::decode_latin1(rest.first(length));
  KESU_RETURN_IF_ERROR(check_chapter_id(text));
  // Moved only after the ID has passed its check. The bytes 63 68 31 00 give "ch1" and advance the
  // cursor by 4, the zero byte included.
  cursor.pos += length + 1;
  return text;
}

Result<ChapterSubframes> parse_chapter_subframes(ByteSpan bytes, std::uint8_t version) {
  ChapterSubframes out;
  std::size_t p = 0;
  std::size_t count = 0;
  const std::size_t end = bytes.size();
  while (p < end) {
    // Zeros count as padding only when they reach the end of the area; a zero followed by other
    // data falls through to the checks below and is refused. The padding goes into `opaque` so
    // that it is not lost. As this test precedes the count check, padding may follow a 256th
    // subframe.
    if (bytes[p] == 0 && std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(p), bytes.end(),
                                     [](std::uint8_t b) { return b == 0; })) {
      out.opaque.insert(out.opaque.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p),
                        bytes.end());
      break;
    }
    if (count == MAX_CHAPTER_SUBFRAMES || end - p < SUBFRAME_HEADER_BYTES)
      return fail(MSG_SUBFRAME_COUNT);
    const ByteSpan header = bytes.subspan(p, SUBFRAME_HEADER_BYTES);
    if (!std::all_of(header.begin(), header.begin() + 4, is_id_byte)) return fail(MSG_SUBFRAME_ID);
    std::uint32_t size;
    // The same size bytes mean different lengths by version: 00 00 02 01 is 257 in version 4, with
    // seven bits per byte, but 513 in version 3.
    if (version == 4) {
      KESU_ASSIGN_OR_RETURN(size, read_syncsafe_u32(header.subspan(4, 4)));
    } else {
      size = read_u32_be(header, 4);
    }
    // Compared by subtraction because adding a 32-bit size to `p` could wrap where size_t is
    // narrow; the header check above keeps the right side from going below zero. With 30 bytes
    // left, a size of 20 fits and 21 is refused.
    if (size == 0 || size > end - p - SUBFRAME_HEADER_BYTES) return fail(MSG_SUBFRAME_EXTENT);
    ++count;

    const std::string_view id = platform::as_text(header.first(4));
    const ByteSpan whole = bytes.subspan(p, SUBFRAME_HEADER_BYTES + size);
    // Kept as opaque bytes, a nested chapter frame would escape both the record list and the graph
    // check.
    if (is_chapter_frame(id)) return fail(MSG_NESTED);
    if (id == "TIT2") {
      // Only the title is decoded, so only its flags matter here; other flagged subframes are kept
      // whole with their header.
      if (out.title_present || header[8] != 0 || header[9] != 0) return fail(MSG_TITLES);
      KESU_ASSIGN_OR_RETURN(out.title,
                            read_chapter_title(whole.subspan(SUBFRAME_HEADER_BYTES), version));
      out.title_present = true;
    } else {
      out.opaque.insert(out.opaque.end(), whole.begin(), whole.end());
    }
    // At least 11 bytes, a header and one payload byte, so each round advances and the loop ends.
    p += whole.size();
  }
  return out;
}

Result<ChapterRecord> parse_chapter_frame(const Id3Frame& frame, std::size_t frame_index,
                                          std::uint8_t version) {
  if (frame.flagged()) return fail(MSG_FLAGGED_FRAME);
  ByteCursor cursor{frame.body()};
  KESU_ASSIGN_OR_RETURN(std::string element_id, read_chapter_id(cursor));

  const bool chapter = frame.id() == "CHAP";
  JsonObject record;
  record.set("sourceIndex", Json(frame_index));
  record.set("readOnly", Json(false));
  record.set("elementId", Json(std::move(element_id)));
  record.set("kind", Json(chapter ? KIND_CHAPTER : KIND_TOC));

  if (chapter) {
    const ByteSpan timing = cursor.rest();
    if (timing.size() < CHAPTER_TIMING_BYTES) return fail(MSG_TRUNCATED_TIMING);
    const std::uint32_t start = read_u32_be(timing, 0);
    const std::uint32_t end = read_u32_be(timing, 4);
    // Equal times pass, so a chapter of zero length is accepted.
    if (end < start) return fail(MSG_END_BEFORE_START);
    record.set("startTime", Json(start));
    record.set("endTime", Json(end));
    record.set("startOffset", offset_value(read_u32_be(timing, 8)));
    record.set("endOffset", offset_value(read_u32_be(timing, 12)));
    cursor.pos += CHAPTER_TIMING_BYTES;
  } else {
    const ByteSpan head = cursor.rest();
    // The size test comes first because it guards the reads of head[0] and head[1]. The bytes 03
    // 02 describe an ordered top-level TOC with two children; a TOC without children is refused.
    if (head.size() < 2 || head[0] >= TOC_FLAGS_LIMIT || head[1] == 0) return fail(MSG_TOC_HEADER);
    const std::uint8_t flags = head[0];
    const std::size_t entries = head[1];
    record.set("topLevel", Json((flags & TOC_TOP_LEVEL) != 0));
    record.set("ordered", Json((flags & TOC_ORDERED) != 0));
    cursor.pos += 2;
    Json::Array children;
    children.reserve(entries);
    // Each child ID obeys the same rules as an element ID, and one bad child fails the entire
    // frame. If the body ends before `entries` IDs are read, read_chapter_id reports an
    // unterminated ID.
    for (std::size_t k = 0; k < entries; ++k) {
      KESU_ASSIGN_OR_RETURN(std::string child, read_chapter_id(cursor));
      children.emplace_back(std::move(child));
    }
    record.set("children", Json(std::move(children)));
  }

  KESU_ASSIGN_OR_RETURN(const ChapterSubframes subframes,
                        parse_chapter_subframes(cursor.rest(), version));
  record.set("title", Json(subframes.title));
  record.set("titlePresent", Json(subframes.title_present));
  record.set("extraFrames", Json(platform::encode_base64(subframes.opaque)));
  return Json(std::move(record));
}

ChapterInspection inspect_chapters(const Id3Tag& tag) {
  // Counted in full before parsing, since the loop below stops at the record limit and could not
  // tell how many frames follow.
  const auto record_count = static_cast<std::size_t>(
      std::count_if(tag.frames.begin(), tag.frames.end(),
                    [](const Id3Frame& frame) { return is_chapter_frame(frame.id()); }));

  Json::Array records;
  records.reserve(std::min(record_count, MAX_CHAPTER_RECORDS));
  // `i` runs over the frames of every kind, so sourceIndex is a position in the tag, not among
  // chapters: TIT2, CHAP, APIC, CTOC give records 1 and 3. Edits rely on this number to name the
  // frame to drop.
  for (std::size_t i = 0; i < tag.frames.size() && records.size() < MAX_CHAPTER_RECORDS; ++i) {
    const Id3Frame& frame = tag.frames[i];
    if (!is_chapter_frame(frame.id())) continue;
    auto record = parse_chapter_frame(frame, i, tag.version);
    records.push_back(
        record ? std::move(*record)
               : protected_record(i, frame.id(), std::move(record).take_error().message));
  }

  // Must run before `records` is moved into the inspection below.
  const auto graph = validate_chapter_graph(records);
  JsonObject inspection;
  inspection.set("records", Json(std::move(records)));
  // The graph covers only the listed records, so the count is tested separately. With 600 chapter
  // frames whose first 512 pass, writable is false and limited is true while reason stays empty.
  inspection.set("writable", Json(record_count <= MAX_CHAPTER_RECORDS && graph.ok()));
  inspection.set("limited", Json(record_count > MAX_CHAPTER_RECORDS));
  inspection.set("recordCount", Json(record_count));
  inspection.set("reason", Json(graph.ok() ? std::string() : graph.error()));
  return Json(std::move(inspection));
}

}  // namespace kesu::tags
