#include "tags/rich.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tags/chapters.hpp"
#include "tags/lyrics.hpp"

namespace kesu::tags {

using platform::fail;
using platform::Json;
using platform::JsonObject;

namespace {

constexpr char MSG_FLAGS_PREVENT_EDITING[] = ": flags prevent editing";
constexpr char MSG_PRESERVED[] = "; preserved";
constexpr char MSG_EMPTY_TEXT[] = "Empty text";
constexpr char MSG_UNAVAILABLE_COMMENT[] = "Unavailable comment";
constexpr char MSG_VALUE_COUNT[] = " values; changing this field replaces them";
constexpr char MSG_FLAGGED_PICTURE[] = "Flagged picture preserved without preview";
constexpr char MSG_EMPTY_PICTURE[] = "Empty picture";
constexpr char MSG_TERMINATOR[] = "Missing text terminator";
constexpr char MSG_PICTURE_MIME[] = "Invalid picture MIME";
constexpr char MSG_PICTURE_TYPE[] = "Missing picture type";
constexpr char MSG_CHAPTERS_PROTECTED[] = "Chapters protected: ";
constexpr char MSG_CHAPTER_RECORD_LIMIT[] = "record limit";
constexpr char MSG_LYRICS_LIMITED[] =
    "Lyrics inspection limited to 64 records; lyrics editing disabled";
constexpr char MSG_LYRICS_PREFIX[] = "Lyrics: ";

constexpr char UNSUPPORTED_PICTURE[] = "Unsupported picture frame";
constexpr char CUSTOM_NAME_STYLE[] = "id3";

constexpr std::size_t COMMENT_ROW = 6;
constexpr std::size_t CATALOG_ROW = 20;
constexpr std::size_t BARCODE_ROW = 21;
static_assert(ID3_FIELD_TABLE[COMMENT_ROW].name == "comment");
static_assert(ID3_FIELD_TABLE[CATALOG_ROW].name == "catalog");
static_assert(ID3_FIELD_TABLE[BARCODE_ROW].name == "barcode");

// Lines past the bound are dropped as they come, so a tag of thousands of
// flagged frames never builds them.
class Warnings {
 public:
  void add(std::string line) {
    if (lines_.size() < MAX_INSPECTION_WARNINGS) lines_.emplace_back(std::move(line));
  }
  void add_all(Json::Array& lines) {
    for (Json& line : lines) {
      if (lines_.size() >= MAX_INSPECTION_WARNINGS) break;
      lines_.push_back(std::move(line));
    }
  }
  Json::Array take() { return std::move(lines_); }

 private:
  Json::Array lines_;
};

// A list of values as far as the report needs it. Only the first 65 are kept
// whole: enough for check_value_list to judge the list as it would the whole
// (over 64 values is refused before any value is looked at), so a list of
// millions of values costs no more than one of 65. `count` counts them all.
struct ValueList {
  std::size_t count = 0;
  Json::Array kept;

  void add(std::string value) {
    if (kept.size() <= MAX_LIST_VALUES) kept.emplace_back(std::move(value));
    ++count;
  }
};

bool is_txxx_row(std::size_t row) { return row == CATALOG_ROW || row == BARCODE_ROW; }

// The row a frame carries, if any. A frame carries at most one row: the frame
// IDs of the table differ, TYER carries only year, and a TXXX frame carries
// only the row its description names. `txxx` is the frame's reading when it is
// a TXXX frame, so that the catalog and barcode rows need no second reading.
std::optional<std::size_t> field_row_of(const Id3Frame& frame,
                                        const std::optional<Result<UserText>>& txxx) {
  if (txxx) {
    if (!txxx->ok()) return std::nullopt;
    const std::string& description = (*txxx)->description;
    if (description == CATALOG_DESCRIPTION) return CATALOG_ROW;
    if (description == BARCODE_DESCRIPTION) return BARCODE_ROW;
    return std::nullopt;
  }
  for (std::size_t row = 0; row < ID3_FIELD_TABLE.size(); ++row) {
    if (is_txxx_row(row)) continue;
    if (frame_matches_field(frame, ID3_FIELD_TABLE[row].name, ID3_FIELD_TABLE[row].second))
      return row;
  }
  return std::nullopt;
}

// The values of an unflagged field frame other than COMM.
Result<std::vector<std::string>> read_field_values(const Id3Frame& frame, std::size_t row) {
  if (is_txxx_row(row)) {
    KESU_ASSIGN_OR_RETURN(const UserText text, parse_txxx_frame(frame));
    return split_nul_joined(text.value);
  }
  const ByteSpan body = frame.body();
  if (body.empty()) return fail(MSG_EMPTY_TEXT);
  return decode_text_list(body.subspan(1), body[0]);
}

// An APIC frame read into its picture record. The MIME text ends at a single
// zero byte whatever the encoding, as writers store it in Latin-1.
Result<PictureRecord> read_picture_frame(const Id3Frame& frame, std::size_t index) {
  if (frame.flagged()) return fail(MSG_FLAGGED_PICTURE);
  const ByteSpan body = frame.body();
  if (body.empty()) return fail(MSG_EMPTY_PICTURE);
  const std::uint8_t encoding = body[0];
  const ByteSpan after_encoding = body.subspan(1);
  const auto zero = std::find(after_encoding.begin(), after_encoding.end(), std::uint8_t{0});
  if (zero == after_encoding.end()) return fail(MSG_TERMINATOR);
  const auto mime_size = static_cast<std::size_t>(zero - after_encoding.begin());
  const std::string_view mime = platform::as_text(after_encoding.first(mime_size));
  if (!platform::is_valid_utf8(mime)) return fail(MSG_PICTURE_MIME);
  const ByteSpan after_mime = after_encoding.subspan(mime_size + 1);
  if (after_mime.empty()) return fail(MSG_PICTURE_TYPE);
  const std::uint8_t type = after_mime[0];
  KESU_ASSIGN_OR_RETURN(const TerminatedText description,
                        split_terminated_text(after_mime.subspan(1), encoding));
  KESU_ASSIGN_OR_RETURN(const std::string description_text,
                        decode_trimmed_id3_text(description.text, encoding));
  return build_picture_record(mime, type, description_text, description.rest, index);
}

// What stands in `artwork` for an APIC frame that cannot be read.
Json placeholder_picture(std::size_t index) {
  JsonObject record;
  record.set("sourceIndex", Json(index));
  record.set("readOnly", Json(true));
  record.set("mime", Json(""));
  record.set("type", Json(0));
  record.set("description", Json(UNSUPPORTED_PICTURE));
  record.set("data", Json(""));
  return Json(std::move(record));
}

RawFrameRecord raw_frame_record(const Id3Frame& frame) {
  const auto flags = frame.flags();
  JsonObject record;
  record.set("key", Json(frame.id()));
  record.set("bytes", Json(frame.body().size()));
  record.set("flags", Json(Json::Array{Json(flags[0]), Json(flags[1])}));
  return Json(std::move(record));
}

Json cut_text(std::string_view text, std::size_t max_chars) {
  return Json(platform::cut_to_code_points(text, max_chars));
}

// The first 64 values, each cut to 4096 characters.
Json cut_values(const Json::Array& values) {
  Json::Array out;
  const std::size_t n = std::min(values.size(), MAX_LIST_VALUES);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(cut_text(values[i].as_string(), MAX_VALUE_CHARS));
  return Json(std::move(out));
}

CustomItemRecord custom_item_record(const UserText& text, std::uint8_t version) {
  ValueList values;
  for (std::string& value : split_nul_joined(text.value)) values.add(std::move(value));
  const Json list(std::move(values.kept));
  const bool read_only = (version == 3 && values.count >= 2) ||
                         is_reserved_custom_name(text.description) ||
                         !check_custom_name(text.description).ok() || !check_value_list(list).ok();
  JsonObject record;
  record.set("key", Json(text.description));
  record.set("value", cut_text(text.value, MAX_CUSTOM_VALUE_CHARS));
  record.set("values", cut_values(list.as_array()));
  record.set("readOnly", Json(read_only));
  return Json(std::move(record));
}

Json string_array(std::span<const std::string_view> texts) {
  Json::Array out;
  out.reserve(texts.size());
  for (std::string_view text : texts) out.emplace_back(text);
  return Json(std::move(out));
}

// Moves member `key` out of an inspection object built by a neighbour.
Json take_member(Json& object, std::string_view key) {
  Json* member = object.as_object().find(key);
  return member != nullptr ? std::move(*member) : Json();
}

}  // namespace

const FieldRow* find_id3_field(std::string_view name) {
  for (const FieldRow& row : ID3_FIELD_TABLE)
    if (row.name == name) return &row;
  return nullptr;
}

bool is_multi_value_candidate(std::string_view name) {
  return std::find(MULTI_VALUE_CANDIDATES.begin(), MULTI_VALUE_CANDIDATES.end(), name) !=
         MULTI_VALUE_CANDIDATES.end();
}

bool is_reserved_custom_name(std::string_view name) {
  const std::string upper = platform::ascii_upper(name);
  return upper == CATALOG_DESCRIPTION || upper == BARCODE_DESCRIPTION;
}

bool custom_frames_writable(const Id3Tag& tag) {
  return std::all_of(tag.frames.begin(), tag.frames.end(), [](const Id3Frame& frame) {
    return frame.id() != "TXXX" || (!frame.flagged() && parse_txxx_frame(frame).ok());
  });
}

bool is_multi_value_writable(const Id3Tag& tag, const Json& multiple, std::string_view name) {
  const FieldRow* row = find_id3_field(name);
  if (row == nullptr || tag.version != 4) return false;
  const Json* values = multiple.get(name);
  if (values == nullptr || !check_value_list(*values).ok()) return false;
  return std::none_of(tag.frames.begin(), tag.frames.end(), [&](const Id3Frame& frame) {
    return frame.flagged() && frame_matches_field(frame, row->name, row->second);
  });
}

TagInspection inspect_id3_tag(const Id3Tag& tag) {
  const std::size_t frame_count = tag.frames.size();

  // One walk over the frames: which row each carries, the raw records, the
  // pictures and the custom items. Picture warnings follow every field
  // warning, so they wait in their own list.
  std::vector<std::vector<std::size_t>> row_frames(ID3_FIELD_TABLE.size());
  Json::Array raw;
  Json::Array artwork;
  Json::Array custom;
  Json::Array picture_warnings;
  bool custom_writable = true;
  raw.reserve(std::min(frame_count, MAX_RAW_RECORDS));
  for (std::size_t i = 0; i < frame_count; ++i) {
    const Id3Frame& frame = tag.frames[i];
    if (raw.size() < MAX_RAW_RECORDS) raw.push_back(raw_frame_record(frame));

    std::optional<Result<UserText>> txxx;
    if (frame.id() == "TXXX") {
      txxx = parse_txxx_frame(frame);
      // custom_frames_writable's rule, from the one reading.
      if (frame.flagged() || !txxx->ok()) custom_writable = false;
      if (!frame.flagged() && txxx->ok() && custom.size() < MAX_CUSTOM_RECORDS)
        custom.push_back(custom_item_record(**txxx, tag.version));
    } else if (frame.id() == "APIC") {
      auto picture = read_picture_frame(frame, i);
      if (picture.ok()) {
        artwork.push_back(std::move(*picture));
      } else {
        artwork.push_back(placeholder_picture(i));
        if (picture_warnings.size() < MAX_INSPECTION_WARNINGS)
          picture_warnings.emplace_back(picture.error());
      }
    }
    if (const auto row = field_row_of(frame, txxx)) row_frames[*row].push_back(i);
  }

  // Fields, row by row in table order; within a row, frame order.
  Warnings warnings;
  std::vector<ValueList> rows(ID3_FIELD_TABLE.size());
  for (std::size_t r = 0; r < ID3_FIELD_TABLE.size(); ++r) {
    const FieldRow& row = ID3_FIELD_TABLE[r];
    ValueList& values = rows[r];
    for (const std::size_t i : row_frames[r]) {
      const Id3Frame& frame = tag.frames[i];
      if (frame.flagged()) {
        warnings.add(std::string(row.second) + MSG_FLAGS_PREVENT_EDITING);
        continue;
      }
      if (r == COMMENT_ROW) {
        // The comment is the core parser's; the row takes one value at most.
        if (values.count > 0) continue;
        const Json* comment = tag.fields.find("comment");
        if (comment != nullptr && comment->is_string()) {
          values.add(comment->as_string());
        } else {
          warnings.add(std::string(row.second) + ": " + MSG_UNAVAILABLE_COMMENT + MSG_PRESERVED);
        }
        continue;
      }
      auto read = read_field_values(frame, r);
      if (!read.ok()) {
        warnings.add(std::string(row.second) + ": " + read.error() + MSG_PRESERVED);
        continue;
      }
      for (std::string& value : *read) values.add(std::move(value));
    }
    if (values.count >= 2)
      warnings.add(std::string(row.name) + ": " + std::to_string(values.count) + MSG_VALUE_COUNT);
  }
  warnings.add_all(picture_warnings);

  JsonObject fields;
  JsonObject uncut_multiple;
  for (std::size_t r = 0; r < ID3_FIELD_TABLE.size(); ++r) {
    std::string name(ID3_FIELD_TABLE[r].name);
    Json::Array& kept = rows[r].kept;
    fields.set(name, kept.empty() ? Json("") : kept.front());
    uncut_multiple.set(std::move(name), Json(std::move(kept)));
  }
  const Json uncut(std::move(uncut_multiple));

  // Judged before the display cuts.
  Json::Array multi_writable;
  for (std::string_view name : MULTI_VALUE_CANDIDATES)
    if (is_multi_value_writable(tag, uncut, name)) multi_writable.emplace_back(name);

  JsonObject multiple;
  for (const auto& [name, values] : uncut.as_object())
    multiple.set(name, cut_values(values.as_array()));

  Json chapters = inspect_chapters(tag);
  const bool chapters_writable = *chapters.get("writable") == Json(true);
  const std::string chapter_reason = chapters.get("reason")->as_string();
  if (!chapters_writable)
    warnings.add(MSG_CHAPTERS_PROTECTED +
                 (chapter_reason.empty() ? std::string(MSG_CHAPTER_RECORD_LIMIT) : chapter_reason));

  Json lyrics = inspect_lyrics(tag);
  if (*lyrics.get("limited") == Json(true)) warnings.add(MSG_LYRICS_LIMITED);
  for (const Json& record : lyrics.get("records")->as_array()) {
    const Json* reason = record.get("reason");
    if (reason != nullptr && reason->is_string())
      warnings.add(MSG_LYRICS_PREFIX + reason->as_string() + MSG_PRESERVED);
  }

  std::array<std::string_view, ID3_FIELD_TABLE.size()> all_names;
  for (std::size_t r = 0; r < ID3_FIELD_TABLE.size(); ++r) all_names[r] = ID3_FIELD_TABLE[r].name;
  const std::array<std::string_view, 2> reserved = {CATALOG_DESCRIPTION, BARCODE_DESCRIPTION};

  JsonObject out;
  out.reserve(TAG_INSPECTION_KEYS.size());
  out.set("chaptersVersion", Json(tag.version));
  out.set("chapters", take_member(chapters, "records"));
  out.set("chaptersWritable", Json(chapters_writable));
  out.set("chaptersLimited", take_member(chapters, "limited"));
  out.set("chapterRecordCount", take_member(chapters, "recordCount"));
  out.set("chapterWarning", Json(chapter_reason));
  out.set("lyricsVersion", Json(tag.version));
  out.set("lyrics", take_member(lyrics, "records"));
  out.set("lyricsWritable", take_member(lyrics, "writable"));
  out.set("lyricsLimited", take_member(lyrics, "limited"));
  out.set("lyricsRecordCount", take_member(lyrics, "recordCount"));
  out.set("customNameStyle", Json(CUSTOM_NAME_STYLE));
  out.set("reservedCustomNames", string_array(reserved));
  out.set("multiWritableFields", Json(std::move(multi_writable)));
  out.set("customWritable", Json(custom_writable));
  out.set("customMultiple", Json(tag.version == 4));
  out.set("ok", Json(true));
  out.set("audioOffset", Json(tag.size));
  out.set("fields", Json(std::move(fields)));
  out.set("artwork", Json(std::move(artwork)));
  out.set("multiple", Json(std::move(multiple)));
  out.set("raw", Json(std::move(raw)));
  out.set("custom", Json(std::move(custom)));
  out.set("warnings", Json(warnings.take()));
  out.set("writableFields", string_array(all_names));
  return Json(std::move(out));
}

}  // namespace kesu::tags
