// The records of a compatibility report: the review text shown for every
// source frame, the issue and change records, and the report around them with
// its counters and its pages of 512 records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tags/id3v2.hpp"
#include "json.hpp"
#include "review/conversion_types.hpp"

namespace kesu::review {

using platform::Json;

// A review text is cut to this many characters (Unicode scalar values).
inline constexpr std::size_t MAX_REVIEW_CHARS = 65536;
// Records a report page lists, and the last page a plan may ask for.
inline constexpr std::size_t REPORT_PAGE_SIZE = 512;
inline constexpr std::uint64_t MAX_REPORT_PAGE = 128;

// What a report shows of a source frame's content.
struct ReviewText {
  std::string text;
  bool limited = false;  // cut to MAX_REVIEW_CHARS
};

// The review text of `frame`: TXXX as description, line feed, values; other T
// frames and IPLS as their values; COMM and USLT as description, line feed,
// text; each separated by line feeds. Every other frame, an empty body and
// anything that does not decode show "<body bytes> encoded bytes; original
// raw frame". Never fails.
ReviewText build_review_text(const tags::Id3Frame& frame);

// An issue: a source frame that its resolution cannot handle, with the
// resolutions that would.
struct CompatibilityIssue {
  std::size_t index = 0;
  std::string frame;
  std::string reason;
  std::vector<std::string> choices;
  std::string selected;
  ReviewText review;
  std::size_t bytes = 0;  // of the source frame's body
};

// A change: what a source frame became.
struct CompatibilityChange {
  std::size_t index = 0;
  std::string frame;
  std::vector<std::string> output;  // IDs of the frames written, in order
  std::string action;
  std::string note;
  ReviewText review;
  std::size_t bytes = 0;
};

// The record of an issue: index, frame, reason, choices, selected, text,
// reviewLimited, bytes.
Json issue_record(const CompatibilityIssue& issue);
// The record of a change: index, frame, output, action, note, text,
// reviewLimited, bytes.
Json change_record(const CompatibilityChange& change);
// The record of a TDAT or TIME frame folded into the recording date: index,
// frame, action "merge", note.
Json merge_change_record(std::size_t index, std::string_view frame);

// A list of records of which a report shows one page: counts every record and
// keeps those of the page.
class RecordPage {
 public:
  explicit RecordPage(std::uint64_t page) : first_(page * REPORT_PAGE_SIZE) {}
  // Whether the next record belongs to the page; callers build it only then.
  bool shows_next() const { return count_ >= first_ && count_ < first_ + REPORT_PAGE_SIZE; }
  // Counts the next record and keeps `record` when it belongs to the page.
  void add(Json record);
  // Counts the next record, which is not on the page.
  void skip() { ++count_; }
  std::size_t count() const { return count_; }
  Json::Array take_records() { return std::move(records_); }

 private:
  std::size_t first_;
  std::size_t count_ = 0;
  Json::Array records_;
};

// The counters and settings a report states.
struct CompatibilitySummary {
  std::uint8_t source_version = 4;
  std::uint8_t target_version = 4;
  std::string encoding;
  std::size_t frame_count = 0;
  std::size_t limited_conversions = 0;
  std::size_t archives = 0;
  std::size_t discarded = 0;
  std::size_t restored = 0;
  std::uint64_t page = 0;
};

// The CompatibilityReport: ok, ready (no issue), sourceVersion, targetVersion,
// encoding, encodingScope, frameCount, unresolved, limitedConversions,
// archives, discarded, restored, issueCount, page, pageSize, issues,
// changeCount, changes, target (`target`, null when not ready).
Json build_compatibility_report(const CompatibilitySummary& summary, RecordPage issues,
                                RecordPage changes, Json target);

}  // namespace kesu::review
