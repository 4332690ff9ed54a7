/*
 * Turns source frames into bounded review text and lays out the JSON a compatibility report is
 * made of. A caller builds the review text of a frame, stores it in an issue or change, turns that
 * into a record and adds it to one of two RecordPage lists. build_compatibility_report then takes
 * both lists, reads their totals and moves out the records they kept. Totals and kept records are
 * separate, so readiness does not depend on which page was asked for.
 */
#include "review/compatibility_report.hpp"

#include <utility>

#include "tags/rich_values.hpp"
#include "text.hpp"

namespace kesu::review {

namespace {

using platform::JsonObject;

constexpr char RAW_FRAME_SUFFIX[] = " encoded bytes; original raw frame";
constexpr char ENCODING_SCOPE[] =
    "Converted text only; opaque and restored frames retain their original bytes";
constexpr char MERGE_ACTION[] = "merge";
constexpr char MERGE_NOTE[] = "Date/time combined into TDRC; content retained";
// COMM and USLT carry a three-byte language code between the encoding byte and the description. It
// is skipped and does not appear in the review text.
constexpr std::size_t LANGUAGE_BYTES = 3;

// Puts a line feed between values and none at the end, so no values and one empty value both give
// the empty text.
std::string joined(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += '\n';
    out += values[i];
  }
  return out;
}

// The text of a frame that has one, or the failure that sends it to the raw form.
Result<std::string> decoded_review_text(const tags::Id3Frame& frame) {
  const std::string_view id = frame.id();
  const ByteSpan body = frame.body();
  const bool text_frame = !id.empty() && id[0] == 'T';
  // The emptiness test has to come first, because body[0] is read right after it. The failure
  // carries no message since build_review_text looks just at whether decoding succeeded.
  if (body.empty() || !(text_frame || id == "IPLS" || id == "COMM" || id == "USLT"))
    return platform::fail("");
  const std::uint8_t encoding = body[0];
  ByteSpan rest = body.subspan(1);
  // TXXX also counts as a text frame, so it must be handled before the general T branch, which
  // would read its description as one more value.
  if (id == "TXXX") {
    KESU_ASSIGN_OR_RETURN(const tags::TerminatedText split,
                          tags::split_terminated_text(rest, encoding));
    KESU_ASSIGN_OR_RETURN(std::string description,
                          tags::decode_text_value(split.text, encoding, split.text));
    KESU_ASSIGN_OR_RETURN(const std::vector<std::string> values,
                          tags::decode_value_list(split.rest, encoding, split.text));
    return description + '\n' + joined(values);
  }
  if (text_frame || id == "IPLS") {
    KESU_ASSIGN_OR_RETURN(const std::vector<std::string> values,
                          tags::decode_text_list(rest, encoding));
    return joined(values);
  }
  // Keeps subspan within range. A three-byte body leaves two bytes after the encoding byte and
  // goes to the raw form.
  if (rest.size() < LANGUAGE_BYTES) return platform::fail("");
  rest = rest.subspan(LANGUAGE_BYTES);
  KESU_ASSIGN_OR_RETURN(const tags::TerminatedText split,
                        tags::split_terminated_text(rest, encoding));
  KESU_ASSIGN_OR_RETURN(std::string description,
                        tags::decode_text_value(split.text, encoding, split.text));
  KESU_ASSIGN_OR_RETURN(const std::string text,
                        tags::decode_text_value(split.rest, encoding, split.text));
  return description + '\n' + text;
}

Json string_array(const std::vector<std::string>& values) {
  Json::Array array;
  array.reserve(values.size());
  for (const std::string& value : values) array.emplace_back(value);
  return Json(std::move(array));
}

}  // namespace

ReviewText build_review_text(const tags::Id3Frame& frame) {
  auto decoded = decoded_review_text(frame);
  // The decoding error is dropped and replaced by the size line: a 12-byte body reads "12 encoded
  // bytes; original raw frame". That line is not cut, so limited stays false.
  if (!decoded.ok()) return {std::to_string(frame.body().size()) + RAW_FRAME_SUFFIX, false};
  ReviewText review{std::move(*decoded), false};
  // The limit counts characters while the sizes compared are bytes: 70000 ASCII letters shrink to
  // 65536 bytes, but 70000 two-byte letters shrink to 131072. The view points into review.text, so
  // just its size is used for the resize.
  const std::string_view cut = platform::cut_to_code_points(review.text, MAX_REVIEW_CHARS);
  if (cut.size() < review.text.size()) {
    review.text.resize(cut.size());
    review.limited = true;
  }
  return review;
}

Json issue_record(const CompatibilityIssue& issue) {
  JsonObject record;
  record.append_new("index", Json(issue.index));
  record.append_new("frame", Json(issue.frame));
  record.append_new("reason", Json(issue.reason));
  record.append_new("choices", string_array(issue.choices));
  record.append_new("selected", Json(issue.selected));
  record.append_new("text", Json(issue.review.text));
  record.append_new("reviewLimited", Json(issue.review.limited));
  record.append_new("bytes", Json(issue.bytes));
  return Json(std::move(record));
}

Json change_record(const CompatibilityChange& change) {
  JsonObject record;
  record.append_new("index", Json(change.index));
  record.append_new("frame", Json(change.frame));
  record.append_new("output", string_array(change.output));
  record.append_new("action", Json(change.action));
  record.append_new("note", Json(change.note));
  record.append_new("text", Json(change.review.text));
  record.append_new("reviewLimited", Json(change.review.limited));
  record.append_new("bytes", Json(change.bytes));
  return Json(std::move(record));
}

// Leaves out output, text, reviewLimited and bytes, so whoever reads the changes list must accept
// records without them.
Json merge_change_record(std::size_t index, std::string_view frame) {
  JsonObject record;
  record.append_new("index", Json(index));
  record.append_new("frame", Json(frame));
  record.append_new("action", Json(MERGE_ACTION));
  record.append_new("note", Json(MERGE_NOTE));
  return Json(std::move(record));
}

void RecordPage::add(Json record) {
  // The test must run before the increment, while count_ is still this record's position. On page
  // 1 the records at positions 512 to 1023 are kept; others are dropped but still counted.
  if (shows_next()) records_.push_back(std::move(record));
  ++count_;
}

Json build_compatibility_report(const CompatibilitySummary& summary, RecordPage issues,
                                RecordPage changes, Json target) {
  // Counts issues on other pages too. With three issues and page 1 requested, the issues array is
  // empty, yet unresolved is 3 and ready is false.
  const std::size_t unresolved = issues.count();
  JsonObject report;
  report.append_new("ok", Json(true));
  report.append_new("ready", Json(unresolved == 0));
  report.append_new("sourceVersion", Json(summary.source_version));
  report.append_new("targetVersion", Json(summary.target_version));
  report.append_new("encoding", Json(summary.encoding));
  report.append_new("encodingScope", Json(ENCODING_SCOPE));
  report.append_new("frameCount", Json(summary.frame_count));
  report.append_new("unresolved", Json(unresolved));
  report.append_new("limitedConversions", Json(summary.limited_conversions));
  report.append_new("archives", Json(summary.archives));
  report.append_new("discarded", Json(summary.discarded));
  report.append_new("restored", Json(summary.restored));
  report.append_new("issueCount", Json(unresolved));
  report.append_new("page", Json(summary.page));
  report.append_new("pageSize", Json(REPORT_PAGE_SIZE));
  // Moves the records out of this function's own RecordPage and leaves its count as it was.
  report.append_new("issues", Json(issues.take_records()));
  report.append_new("changeCount", Json(changes.count()));
  report.append_new("changes", Json(changes.take_records()));
  // Stored as passed. Nothing here ties it to ready, so the caller has to pass null while issues
  // remain.
  report.append_new("target", std::move(target));
  return Json(std::move(report));
}

}  // namespace kesu::review
