/*
 * Turns the wanted chapter list into frames to drop and frames to write. apply_chapter_edits
 * compares the list with a fresh inspection of the tag, returns early when they are equal, and has
 * the set checked as a graph before it builds a frame. Each record is then matched to its current
 * one: equal records are skipped, while changed and new ones go through build_chapter_frame, which
 * appends the parts to one body in their stored order. The first failed check ends the work, so
 * the caller gets a complete rewrite or a message.
 */
#include "tags/chapter_edits.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base64.hpp"
#include "tags/chapter_graph.hpp"
#include "tags/chapters.hpp"

namespace kesu::tags {

using platform::Bytes;
using platform::fail;
using platform::Json;

namespace {

constexpr char MSG_NOT_ARRAY[] = "__chapters must be an array";
constexpr char MSG_NOT_WRITABLE[] = "Chapter graph is protected or exceeds 512 records";
constexpr SourceIndexMessages SOURCE_INDEX_MESSAGES = {"Invalid chapter source index",
                                                       "Repeated chapter source index",
                                                       "Unknown chapter source index"};
constexpr char MSG_PROTECTED_EDIT[] = "Protected chapter cannot be edited";
constexpr char MSG_PROTECTED_REMOVAL[] = "Protected chapter cannot be removed";
constexpr char MSG_NOT_OBJECT[] = "Chapter records must be objects";
constexpr char MSG_KIND[] = "Unknown chapter kind";
constexpr char MSG_PROPERTIES[] = "Unknown/protected chapter properties";
constexpr char MSG_RETAIN[] = "Original chapter kind and opaque subframes must be retained";
constexpr char MSG_END_BEFORE_START[] = "Chapter end precedes its start";
constexpr char MSG_KEEP_OFFSETS[] =
    "Keep chapter byte offsets or explicitly clear them to use timestamps";
constexpr char MSG_INDEXED_TIME[] =
    "Changing an indexed chapter time requires explicitly clearing its byte offset";
constexpr char MSG_CHILDREN_ARRAY[] = "TOC children must be an array";
constexpr char MSG_CHILD_COUNT[] = "Each TOC needs 1\u2013255 children";
constexpr char MSG_CHILD_ID[] = "TOC child must be an ID";
constexpr char MSG_OPAQUE_ENCODING[] = "Invalid opaque chapter subframe encoding";
constexpr char MSG_INJECT[] = "New chapters cannot inject opaque subframes";
constexpr char MSG_TITLE_BOUNDS[] = "Chapter title exceeds text bounds";
constexpr char MSG_TITLE_PRESENT[] = "A named chapter needs titlePresent";

// Together with the two lists below, these are the members a record may carry. A key outside the
// common list and the list of its own kind makes the record fail, so a chapter with `children` is
// refused.
constexpr std::array<std::string_view, 7> COMMON_KEYS = {
    "kind", "elementId", "title", "titlePresent", "extraFrames", "sourceIndex", "readOnly"};
constexpr std::array<std::string_view, 4> CHAPTER_KEYS = {"startTime", "endTime", "startOffset",
                                                          "endOffset"};
constexpr std::array<std::string_view, 3> TOC_KEYS = {"topLevel", "ordered", "children"};

// CTOC flag bits.
constexpr std::uint8_t TOC_ORDERED = 0x01;
constexpr std::uint8_t TOC_TOP_LEVEL = 0x02;

std::string type_message(std::string_view key, std::string_view ending) {
  return std::string("Chapter ").append(key).append(ending);
}

Result<bool> require_bool(const Json& record, std::string_view key) {
  const Json* value = record.get(key);
  if (value == nullptr || !value->is_bool()) return fail(type_message(key, " must be boolean"));
  return value->as_bool();
}

// A member's value, a missing one as null.
Json member_or_null(const Json& record, std::string_view key) {
  const Json* value = record.get(key);
  return value != nullptr ? *value : Json();
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The closing zero marks the end of the ID in the body. It cannot be confused with ID data,
// because check_chapter_id refuses a zero byte inside the ID. The ID "ch1" becomes 63 68 31 00.
Result<void> append_id(Bytes& body, std::string_view id) {
  KESU_ASSIGN_OR_RETURN(const Bytes bytes, check_chapter_id(id));
  body.insert(body.end(), bytes.begin(), bytes.end());
  body.push_back(0);
  return {};
}

// Times and offsets of a CHAP body. An offset ties a time to a byte position
// the edit cannot verify, so it may only be carried over or cleared.
Result<void> append_timing(Bytes& body, const Json& record, const Json* old) {
  KESU_ASSIGN_OR_RETURN(const std::uint32_t start, require_chapter_u32(record, "startTime"));
  KESU_ASSIGN_OR_RETURN(const std::uint32_t end, require_chapter_u32(record, "endTime"));
  // Equal times pass, so a chapter of no length is accepted.
  if (end < start) return fail(MSG_END_BEFORE_START);
  append_u32_be(body, start);
  append_u32_be(body, end);
  // The order of the pairs is the order in the body: both times are already written, and the start
  // offset must come before the end offset. Each offset is tied to its own time only, so a kept
  // start offset does not stop the end time from changing.
  constexpr std::array<std::pair<std::string_view, std::string_view>, 2> PAIRS = {{
      {"startOffset", "startTime"},
      {"endOffset", "endTime"},
  }};
  for (const auto& [offset_key, time_key] : PAIRS) {
    const Json* offset = record.get(offset_key);
    // A missing offset is not taken as cleared; the record has to say null. This keeps a caller
    // that merely forgot the member from losing a stored offset.
    if (offset == nullptr) return fail(MSG_KEEP_OFFSETS);
    // A cleared offset is stored as the NO_CHAPTER_OFFSET marker, since the field has a fixed
    // width and cannot be left out. The matching time is then free to change.
    if (offset->is_null()) {
      append_u32_be(body, NO_CHAPTER_OFFSET);
      continue;
    }
    // A new record has no old value to carry over, so it passes only with null offsets. The null
    // test on `old` also guards the dereference in the next check.
    if (old == nullptr || *offset != member_or_null(*old, offset_key))
      return fail(MSG_KEEP_OFFSETS);
    // With a stored startOffset of 5000, moving startTime from 1000 to 1200 fails here, while the
    // same move with startOffset null is accepted.
    if (member_or_null(record, time_key) != member_or_null(*old, time_key))
      return fail(MSG_INDEXED_TIME);
    // Equality with the old value does not prove the type or range, so the number is still checked
    // before it is narrowed to 32 bits.
    KESU_ASSIGN_OR_RETURN(const std::uint32_t value, require_chapter_u32(record, offset_key));
    append_u32_be(body, value);
  }
  return {};
}

// Flags, entry count and children of a CTOC body.
Result<void> append_contents(Bytes& body, const Json& record) {
  KESU_ASSIGN_OR_RETURN(const bool top_level, require_bool(record, "topLevel"));
  KESU_ASSIGN_OR_RETURN(const bool ordered, require_bool(record, "ordered"));
  body.push_back(
      static_cast<std::uint8_t>((ordered ? TOC_ORDERED : 0) | (top_level ? TOC_TOP_LEVEL : 0)));
  const Json* children = record.get("children");
  if (children == nullptr || !children->is_array()) return fail(MSG_CHILDREN_ARRAY);
  const Json::Array& list = children->as_array();
  // The count is stored in a single byte, so the upper bound must be tested before the cast below;
  // 256 children would be written as 0.
  if (list.empty() || list.size() > MAX_TOC_CHILDREN) return fail(MSG_CHILD_COUNT);
  body.push_back(static_cast<std::uint8_t>(list.size()));
  // Only the form of each child ID is judged here. Whether it names a record, repeats or closes a
  // cycle is a matter for validate_chapter_graph, which apply_chapter_edits runs beforehand.
  for (const Json& child : list) {
    if (!child.is_string()) return fail(MSG_CHILD_ID);
    KESU_RETURN_IF_ERROR(append_id(body, child.as_string()));
  }
  return {};
}

}  // namespace

Result<std::uint32_t> require_chapter_u32(const Json& record, std::string_view key) {
  const Json* value = record.get(key);
  // The range is tested on the wide value before the cast, so 4294967296 is refused instead of
  // turning into 0.
  if (value == nullptr || !value->is_unsigned() || value->as_unsigned() > 0xFFFFFFFF)
    return fail(type_message(key, " must be a uint32"));
  return static_cast<std::uint32_t>(value->as_unsigned());
}

Result<std::string_view> require_chapter_string(const Json& record, std::string_view key) {
  const Json* value = record.get(key);
  if (value == nullptr || !value->is_string()) return fail(type_message(key, " must be a string"));
  return std::string_view(value->as_string());
}

Result<ChapterFrame> build_chapter_frame(const Json& record, const Json* old,
                                         std::uint8_t version) {
  if (!record.is_object()) return fail(MSG_NOT_OBJECT);
  KESU_ASSIGN_OR_RETURN(const std::string_view kind, require_chapter_string(record, "kind"));
  const bool chapter = kind == "chapter";
  if (!chapter && kind != "toc") return fail(MSG_KIND);
  // Unknown members are refused, not ignored, so nothing in a plan is dropped without a message.
  // `readOnly` may be absent or false; a true value fails even if the caller passed no old record.
  for (const auto& [key, value] : record.as_object()) {
    const bool allowed =
        listed(COMMON_KEYS, key) || (chapter ? listed(CHAPTER_KEYS, key) : listed(TOC_KEYS, key));
    if (!allowed || (key == "readOnly" && !(value.is_bool() && !value.as_bool())))
      return fail(MSG_PROPERTIES);
  }

  KESU_ASSIGN_OR_RETURN(const std::string_view element_id,
                        require_chapter_string(record, "elementId"));
  ChapterFrame frame{chapter ? "CHAP" : "CTOC", {}};
  Bytes& body = frame.body;
  KESU_RETURN_IF_ERROR(append_id(body, element_id));
  // The kind decides the frame ID and the opaque bytes are copied as they stand, so neither may
  // differ from the current record. Missing members compare as null, which makes two absent ones
  // equal.
  if (old != nullptr &&
      (member_or_null(record, "kind") != member_or_null(*old, "kind") ||
       member_or_null(record, "extraFrames") != member_or_null(*old, "extraFrames")))
    return fail(MSG_RETAIN);

  if (chapter) {
    KESU_RETURN_IF_ERROR(append_timing(body, record, old));
  } else {
    KESU_RETURN_IF_ERROR(append_contents(body, record));
  }

  KESU_ASSIGN_OR_RETURN(const std::string_view extra,
                        require_chapter_string(record, "extraFrames"));
  const auto opaque = platform::decode_base64(extra);
  if (!opaque) return fail(MSG_OPAQUE_ENCODING);
  // Opaque bytes can only come from a record already in the tag. For a changed record the
  // comparison with `old` above has already fixed them.
  if (old == nullptr && !opaque->empty()) return fail(MSG_INJECT);
  KESU_ASSIGN_OR_RETURN(const std::string_view title, require_chapter_string(record, "title"));
  // The limit counts the bytes of the title as given, before encode_id3_text converts it for the
  // tag version.
  if (title.size() > MAX_CHAPTER_TITLE_BYTES || title.find('\0') != std::string_view::npos)
    return fail(MSG_TITLE_BOUNDS);
  KESU_ASSIGN_OR_RETURN(const bool title_present, require_bool(record, "titlePresent"));

  // An empty title with `titlePresent` true still writes a TIT2 subframe, which keeps it distinct
  // from a chapter without one. The opposite mix, a title with the flag false, is refused because
  // its text would be lost.
  if (title_present) {
    const Bytes subframe = build_id3_frame("TIT2", encode_id3_text(title, version), 0, version);
    body.insert(body.end(), subframe.begin(), subframe.end());
  } else if (!title.empty()) {
    return fail(MSG_TITLE_PRESENT);
  }
  body.insert(body.end(), opaque->begin(), opaque->end());
  return frame;
}

Result<ChapterRewrite> apply_chapter_edits(const Id3Tag& tag, const Json& chapters) {
  const Json inspection = inspect_chapters(tag);
  // `current` and the `old` pointers taken from it refer into `inspection`, which therefore has to
  // stay alive until the function returns.
  const Json::Array& current = inspection.get("records")->as_array();
  if (!chapters.is_array()) return fail(MSG_NOT_ARRAY);
  const Json::Array& list = chapters.as_array();
  // The sizes are compared first because this form of std::equal reads as many elements from
  // `current` as `list` holds. The test stands ahead of the writable check so that an untouched
  // list passes for a protected tag.
  if (list.size() == current.size() && std::equal(list.begin(), list.end(), current.begin()))
    return ChapterRewrite{};
  if (!inspection.get("writable")->as_bool() || list.size() > MAX_CHAPTER_RECORDS)
    return fail(MSG_NOT_WRITABLE);
  // The complete set is checked, unchanged records included, because a renamed or omitted chapter
  // can break a reference in a TOC that was itself left alone.
  KESU_RETURN_IF_ERROR(validate_chapter_graph(list));

  ChapterRewrite rewrite;
  std::set<std::uint64_t> seen;
  for (const Json& record : list) {
    KESU_ASSIGN_OR_RETURN(const Json* old,
                          named_source_record(record, current, seen, SOURCE_INDEX_MESSAGES));
    if (old != nullptr) {
      // An equal record is neither dropped nor built again. This comes before the protection test,
      // so a protected record may stand in the list as long as it is unchanged.
      if (record == *old) continue;
      if (*old->get("readOnly") == Json(true)) return fail(MSG_PROTECTED_EDIT);
    }
    KESU_ASSIGN_OR_RETURN(ChapterFrame frame, build_chapter_frame(record, old, tag.version));
    rewrite.frames.push_back(std::move(frame));
    // A changed record is a drop plus a new frame; a new record is a frame alone. If record 0
    // comes back equal, record 1 has a new title and one record is added, `frames` gets two
    // entries and this line drops only index 1.
    if (old != nullptr) rewrite.dropped.insert(old->get("sourceIndex")->as_unsigned());
  }

  // Runs after the loop because `seen` is complete only then; a current record may be named by the
  // last entry of the list.
  KESU_RETURN_IF_ERROR(drop_unlisted(current, seen, rewrite, MSG_PROTECTED_REMOVAL));
  return rewrite;
}

}  // namespace kesu::tags
