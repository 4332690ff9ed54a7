/*
 * Turns the USLT and SYLT frames of a parsed ID3 tag into JSON records that say what each lyric
 * holds and whether it may be edited. inspect_lyrics walks the frames in tag order and hands the
 * lyric ones to read_lyrics_frame, which checks and decodes one frame or fails with a message. A
 * failure does not end the inspection: the message becomes the reason of a read-only record made
 * by protected_record. A second pass over the finished records compares their identities and marks
 * duplicates read-only. The text and language checks sit outside the anonymous namespace, so other
 * code can apply the same limits.
 */
#include "tags/lyrics.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tags/rich_values.hpp"

namespace kesu::tags {

using platform::fail;
using platform::Json;
using platform::JsonObject;
using platform::Result;

namespace {

constexpr char MSG_FLAGGED[] = "Flagged lyrics are preserved without decoding";
constexpr char MSG_FRAME_BOUNDS[] = "Truncated or over-limit lyrics frame";
constexpr char MSG_ENCODING[] = "Lyrics encoding is not valid for this ID3 version";
constexpr char MSG_LANGUAGE_UTF8[] = "Invalid lyric language";
constexpr char MSG_LANGUAGE[] = "Use a three-letter language code, or XXX for unknown";
constexpr char MSG_FORMAT[] = "Unknown lyric timestamp format or content type";
constexpr char MSG_CUE_COUNT[] = "Lyrics exceed 4096 cues";
constexpr char MSG_TRUNCATED_TIME[] = "Truncated lyrics timestamp";
constexpr char MSG_CUE_TOTAL[] = "Lyrics exceed 65536 text bytes";
constexpr char MSG_UNSORTED[] = "Unsorted lyrics timestamps are preserved without editing";
// Unlike the messages above, this one and the next are attached to records that were decoded
// successfully, so the lyrics remain visible beside the reason.
constexpr char MSG_MPEG_TIME[] = "MPEG-frame timestamps require explicit time conversion";
constexpr char MSG_DUPLICATE[] =
    "Duplicate language/description records require explicit resolution";

constexpr char KIND_PLAIN[] = "plain";
constexpr char KIND_SYNCHRONIZED[] = "synchronized";

constexpr std::size_t LANGUAGE_BYTES = 3;
constexpr std::size_t TIME_BYTES = 4;

bool is_lyrics_frame(std::string_view id) { return id == "USLT" || id == "SYLT"; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The caller must supply at least four bytes. Each byte is widened before its shift, since a
// promoted int would push a top byte of 80 or more into the sign bit. The bytes 00 00 03 E8 give
// 1000.
std::uint32_t read_u32_be(ByteSpan d) {
  return (std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) | (std::uint32_t{d[2]} << 8) |
         d[3];
}

// The record of a decodable frame, or the message that makes it protected.
Result<LyricsRecord> read_lyrics_frame(const Id3Frame& frame, std::size_t index,
                                       std::uint8_t version) {
  const bool synced = frame.id() == "SYLT";
  // The minimum body size doubles as the offset where the description starts, so changing either
  // constant also moves the parse. For SYLT it must also cover body[4] and body[5], which are read
  // further down without another bounds check.
  const std::size_t header = synced ? MIN_SYLT_BODY_BYTES : MIN_USLT_BODY_BYTES;
  if (frame.flagged()) return fail(MSG_FLAGGED);
  const ByteSpan body = frame.body();
  if (body.size() < header || body.size() > MAX_LYRICS_FRAME_BYTES) return fail(MSG_FRAME_BOUNDS);

  const std::uint8_t encoding = body[0];
  // Version 3 tags accept only encodings 0 and 1; other versions accept 0 to 3.
  if (encoding > 3 || (version == 3 && encoding > 1)) return fail(MSG_ENCODING);

  const std::string_view language = platform::as_text(body.subspan(1, LANGUAGE_BYTES));
  // Bytes that are not UTF-8 would fail the letter check as well; testing them first only selects
  // a different message.
  if (!platform::is_valid_utf8(language)) return fail(MSG_LANGUAGE_UTF8);
  KESU_RETURN_IF_ERROR(check_lyric_language(language));

  // A UTF-16 text without its own byte-order mark borrows the descriptor's.
  KESU_ASSIGN_OR_RETURN(const TerminatedText parts,
                        split_terminated_text(body.subspan(header), encoding));
  const ByteSpan mark = parts.text;
  KESU_ASSIGN_OR_RETURN(std::string description, decode_text_value(parts.text, encoding, mark));
  KESU_RETURN_IF_ERROR(check_lyrics_text(description, MAX_LYRICS_DESCRIPTION_BYTES));

  JsonObject record;
  record.set("kind", Json(synced ? KIND_SYNCHRONIZED : KIND_PLAIN));
  record.set("language", Json(language));
  record.set("description", Json(std::move(description)));
  record.set("sourceIndex", Json(index));
  record.set("readOnly", Json(false));

  if (!synced) {
    KESU_ASSIGN_OR_RETURN(std::string text, decode_text_value(parts.rest, encoding, mark));
    KESU_RETURN_IF_ERROR(check_lyrics_text(text, MAX_LYRICS_TEXT_BYTES));
    record.set("text", Json(std::move(text)));
    return Json(std::move(record));
  }

  const std::uint8_t format = body[4];
  const std::uint8_t content_type = body[5];
  if ((format != LYRICS_TIME_MPEG_FRAMES && format != LYRICS_TIME_MILLISECONDS) ||
      content_type > max_lyrics_content_type(version))
    return fail(MSG_FORMAT);

  Json::Array cues;
  std::uint32_t previous = 0;
  std::size_t total = 0;
  ByteSpan rest = parts.rest;
  // Each cue is a terminated text followed by a four-byte time, and the next cue starts right
  // after that time. A body that ends with the description yields an empty cue list, not an error.
  while (!rest.empty()) {
    // Tested before a cue is parsed, so exactly MAX_LYRICS_CUES cues pass and one more fails the
    // whole frame.
    if (cues.size() == MAX_LYRICS_CUES) return fail(MSG_CUE_COUNT);
    KESU_ASSIGN_OR_RETURN(const TerminatedText cue, split_terminated_text(rest, encoding));
    if (cue.rest.size() < TIME_BYTES) return fail(MSG_TRUNCATED_TIME);
    KESU_ASSIGN_OR_RETURN(std::string text, decode_text_value(cue.text, encoding, mark));
    KESU_RETURN_IF_ERROR(check_lyrics_text(text, MAX_LYRICS_TEXT_BYTES));
    // Counts decoded bytes, not the bytes in the frame, so the sum limits the size of the
    // resulting record whatever the source encoding.
    total += text.size();
    if (total > MAX_LYRICS_CUE_TEXT_TOTAL) return fail(MSG_CUE_TOTAL);
    const std::uint32_t time = read_u32_be(cue.rest);
    // Equal times are accepted: 1000, 1000, 2000 passes, while 1000, 900 fails. Starting
    // `previous` at 0 lets the first cue have any time.
    if (time < previous) return fail(MSG_UNSORTED);
    JsonObject entry;
    entry.set("time", Json(time));
    entry.set("text", Json(std::move(text)));
    cues.emplace_back(std::move(entry));
    previous = time;
    rest = cue.rest.subspan(TIME_BYTES);
  }

  record.set("timestampFormat", Json(format));
  record.set("contentType", Json(content_type));
  record.set("cues", Json(std::move(cues)));
  if (format == LYRICS_TIME_MPEG_FRAMES) {
    record.set("readOnly", Json(true));
    record.set("reason", Json(MSG_MPEG_TIME));
  }
  return Json(std::move(record));
}

// Carries no language or description, so lyrics_identity returns none for it and it cannot count
// as a duplicate.
LyricsRecord protected_record(std::size_t index, std::string_view frame_id, std::string reason) {
  JsonObject record;
  record.set("sourceIndex", Json(index));
  record.set("kind", Json(frame_id == "SYLT" ? KIND_SYNCHRONIZED : KIND_PLAIN));
  record.set("readOnly", Json(true));
  record.set("reason", Json(std::move(reason)));
  return Json(std::move(record));
}

}  // namespace

LyricsInspection inspect_lyrics(const Id3Tag& tag) {
  // Counts every lyric frame, even those past the record cap, because `writable`, `limited` and
  // `recordCount` depend on the full number. With 65 such frames, 64 are listed, `limited` is true
  // and `writable` is false.
  const auto record_count = static_cast<std::size_t>(
      std::count_if(tag.frames.begin(), tag.frames.end(),
                    [](const Id3Frame& frame) { return is_lyrics_frame(frame.id()); }));

  Json::Array records;
  records.reserve(std::min(record_count, MAX_LYRICS_RECORDS));
  for (std::size_t i = 0; i < tag.frames.size() && records.size() < MAX_LYRICS_RECORDS; ++i) {
    const Id3Frame& frame = tag.frames[i];
    if (!is_lyrics_frame(frame.id())) continue;
    // The index is the position among all frames of the tag, not among the lyrics: a USLT after a
    // single title frame gets sourceIndex 1.
    auto record = read_lyrics_frame(frame, i, tag.version);
    records.push_back(
        record ? std::move(*record)
               : protected_record(i, frame.id(), std::move(record).take_error().message));
  }

  // Duplicates are judged among the listed records only; at most 64 of them.
  std::vector<std::optional<LyricsIdentity>> identities;
  identities.reserve(records.size());
  for (const Json& record : records) identities.push_back(lyrics_identity(record));
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!identities[i]) continue;
    // The count includes the record itself, so a unique one gives 1. Every member of a duplicate
    // group is marked, not just the later ones. Kind is part of the identity, so a USLT and a SYLT
    // with equal language and description do not clash.
    const auto same = std::count(identities.begin(), identities.end(), identities[i]);
    if (same > 1) {
      JsonObject& record = records[i].as_object();
      record.set("readOnly", Json(true));
      record.set("reason", Json(MSG_DUPLICATE));
    }
  }

  JsonObject inspection;
  inspection.set("records", Json(std::move(records)));
  inspection.set("writable", Json(record_count <= MAX_LYRICS_RECORDS));
  inspection.set("limited", Json(record_count > MAX_LYRICS_RECORDS));
  inspection.set("recordCount", Json(record_count));
  return Json(std::move(inspection));
}

std::optional<LyricsIdentity> lyrics_identity(const Json& record) {
  const Json* kind = record.get("kind");
  const Json* language = record.get("language");
  const Json* description = record.get("description");
  if (kind == nullptr || !kind->is_string() || language == nullptr || !language->is_string() ||
      description == nullptr || !description->is_string())
    return std::nullopt;
  return LyricsIdentity{kind->as_string(), language->as_string(), description->as_string()};
}

// The limit is inclusive and counts bytes, not characters: an accented letter stored in two bytes
// uses two.
Result<void> check_lyrics_text(std::string_view text, std::size_t limit) {
  if (text.size() > limit || text.find('\0') != std::string_view::npos)
    return fail("Lyrics text must be at most " + std::to_string(limit) +
                " UTF-8 bytes with no NUL");
  return {};
}

// Upper and lower case both pass and the code is not checked against a language list: "eng" and
// "XXX" are accepted, "en" and "e1g" are not.
Result<void> check_lyric_language(std::string_view text) {
  if (text.size() != LANGUAGE_BYTES || !std::all_of(text.begin(), text.end(), is_ascii_letter))
    return fail(MSG_LANGUAGE);
  return {};
}

std::uint8_t max_lyrics_content_type(std::uint8_t version) { return version == 3 ? 6 : 8; }

}  // namespace kesu::tags
