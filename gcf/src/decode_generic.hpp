// The generic-profile GCF decoder: the body lines of a document turned into
// one JSON value. Object bodies, sections with their count brackets, list
// items, inline lists, tabular rows with their cells and attachment lines,
// keyed maps, and the deferred-count summary check live here; constant-column
// and grouped sections are in constant_grouping.hpp.
//
// Every parser reads the kept lines of one GcfDecodeState by index, starting
// at a given line and indentation level, and reports how many lines it
// consumed. The first failure ends decoding; no partial value is returned.
//
// Two limits hold for every document: values may nest at most GCF_MAX_DEPTH
// arrays and objects deep (one more fails with NESTING_TOO_DEEP), and the
// compact JSON of the value being built is counted as it grows, failing with
// DECODED_INPUT_EXCEEDS_LIMIT as soon as it passes the state's byte limit, so
// constant columns and group values cannot blow a small text up in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json.hpp"
#include "result.hpp"
#include "scalar.hpp"

namespace kesu::gcf {

using platform::JsonObject;

// Arrays and objects may nest this deep; one level more fails.
inline constexpr int GCF_MAX_DEPTH = 128;
inline constexpr char NESTING_TOO_DEEP[] =
    "nesting_too_deep: values nest deeper than 128 arrays and objects";
// The message of a decoded value whose compact JSON outgrows the byte limit.
inline constexpr char DECODED_INPUT_EXCEEDS_LIMIT[] = "Decoded input exceeds byte limit";
inline constexpr std::uint64_t NO_BYTE_LIMIT = UINT64_MAX;

using FieldList = std::vector<std::string>;
// A declared count; none for an open count ("?").
using GcfCount = std::optional<std::uint64_t>;

// One kept body line (trailing carriage returns removed) and the number of
// blanks it begins with.
struct GcfLine {
  std::string_view text;
  std::size_t blanks = 0;
};

// The kept lines of one document and the limits of decoding it.
class GcfDecodeState {
 public:
  explicit GcfDecodeState(std::vector<GcfLine> lines, std::uint64_t byte_limit = NO_BYTE_LIMIT)
      : lines_(std::move(lines)), limit_(byte_limit) {}

  const std::vector<GcfLine>& lines() const { return lines_; }
  std::size_t size() const { return lines_.size(); }
  const GcfLine& line(std::size_t i) const { return lines_[i]; }

  // Adds bytes of compact JSON that the value under construction has gained.
  // Fails with DECODED_INPUT_EXCEEDS_LIMIT once the total passes the limit.
  Result<void> count(std::uint64_t bytes) {
    std::uint64_t& tally = discarding_ > 0 ? discarded_ : counted_;
    tally += bytes;
    if (tally > limit_) return platform::fail(DECODED_INPUT_EXCEEDS_LIMIT);
    return {};
  }
  // Takes back bytes of a value that was replaced before it became final.
  void uncount(std::uint64_t bytes) { (discarding_ > 0 ? discarded_ : counted_) -= bytes; }
  std::uint64_t counted() const { return discarding_ > 0 ? discarded_ : counted_; }
  // Bytes that may still be counted before the limit is passed.
  std::uint64_t remaining() const { return limit_ - counted(); }

  // Container depth of the value being filled (0 outside the root value).
  int depth() const { return depth_; }

 private:
  friend class NestingScope;
  friend class DiscardScope;
  std::vector<GcfLine> lines_;
  std::uint64_t limit_;
  std::uint64_t counted_ = 0;
  int depth_ = 0;
  int discarding_ = 0;
  std::uint64_t discarded_ = 0;
};

// While it lives, the values built are read only to be dropped (a member
// that a later member of the same name replaces): they are counted apart,
// against the same limit, so they neither vanish from the memory bound nor
// add to the decoded value's count.
class DiscardScope {
 public:
  explicit DiscardScope(GcfDecodeState& state) : state_(state), saved_(state.discarded_) {
    ++state_.discarding_;
  }
  ~DiscardScope() {
    --state_.discarding_;
    state_.discarded_ = saved_;
  }
  DiscardScope(const DiscardScope&) = delete;
  DiscardScope& operator=(const DiscardScope&) = delete;

 private:
  GcfDecodeState& state_;
  std::uint64_t saved_;
};

// One array or object more around the values built while it lives.
// ok() is false when that passes GCF_MAX_DEPTH.
class NestingScope {
 public:
  explicit NestingScope(GcfDecodeState& state, int levels = 1) : state_(state), levels_(levels) {
    state_.depth_ += levels_;
  }
  ~NestingScope() { state_.depth_ -= levels_; }
  NestingScope(const NestingScope&) = delete;
  NestingScope& operator=(const NestingScope&) = delete;
  bool ok() const { return state_.depth_ <= GCF_MAX_DEPTH; }

 private:
  GcfDecodeState& state_;
  int levels_;
};

// A section's value and the lines it spans, its header line included.
struct GcfSection {
  Json value;
  std::size_t lines = 0;
};

// Values read from consecutive lines, and the lines they consumed.
struct GcfValues {
  Json::Array values;
  std::size_t lines = 0;
};

// The shared schema map of one table (attachment name -> field list), seen
// through the maps of the tables that enclose it.
class SharedSchemas {
 public:
  explicit SharedSchemas(const SharedSchemas* parent = nullptr) : parent_(parent) {}
  const FieldList* find(std::string_view name) const;
  void set(std::string name, FieldList fields) { own_[std::move(name)] = std::move(fields); }

 private:
  const SharedSchemas* parent_;
  std::unordered_map<std::string, FieldList> own_;
};

// Decodes the body of a generic-profile document: the text after the header
// line, with the trailing line ends of the whole text removed. Adds to the
// messages below "tab_indentation: tabs in leading whitespace", the summary
// count_mismatch messages, "trailing_characters: extra lines after root
// scalar", "count_mismatch: declared count is fewer than the rows present",
// NESTING_TOO_DEEP and DECODED_INPUT_EXCEEDS_LIMIT.
Result<Json> decode_generic_body(std::string_view body, std::uint64_t byte_limit = NO_BYTE_LIMIT);

// Reads the members at `level` from line `start` into `object` until a line
// belongs to an enclosing context. Returns the lines consumed. Messages:
// "invalid_indent: indentation increases by more than one level",
// "duplicate_key: " + key, "orphan_inline_attachment: " + line,
// "invalid_line: unexpected content in object body: " + quoted line, and
// those of the values it reads.
Result<std::size_t> parse_object_body(GcfDecodeState& state, std::size_t start, std::size_t level,
                                      JsonObject& object);

// Reads the section whose header is line `header`; `text` is the header from
// its count bracket on, and its items or rows stand at `level`. Gives an
// array, or an object for a keyed bracket. Messages: "invalid_count",
// parse_count's, "keyed_map: missing field declaration", "keyed_map: zero
// count [0:] is invalid (an empty object uses Section 7.7)", "count_mismatch:
// declared N, got M", "invalid field declaration", "malformed_header_field:
// unexpected content after field declaration: " + rest, "invalid field name:
// @name (an @ key column is valid only in a grouped section)", and those of
// the field, row, constant and group readers.
Result<GcfSection> parse_section(GcfDecodeState& state, std::size_t header, std::size_t level,
                                 std::string_view text);

// Reads "@i" item lines at `level` from line `start`. Message:
// "invalid_item_id: expected @N, got @id", and those of the items.
Result<GcfValues> parse_list_items(GcfDecodeState& state, std::size_t start, std::size_t level);

// Checks the "counts=" entries of a summary line against the measured lines
// of the `deferred` open-count sections. Messages: "count_mismatch: summary
// has N count entries but M deferred sections", "count_mismatch: invalid count
// value 'entry'", "count_mismatch: section P declared N in summary, actual M".
Result<void> apply_summary_counts(std::string_view summary, std::size_t deferred,
                                  const std::vector<GcfLine>& lines);

// A count: "0", or digits with an optional "+" and no leading zero, within
// 64 bits. Message: "invalid_count: " + text.
Result<std::uint64_t> parse_count(std::string_view text);

// The JSON value of a scalar. Messages: "invalid_missing: ~ in non-tabular
// context", "invalid_attachment_marker: ^ in non-tabular context", and the
// float out_of_range message for a non-finite float.
Result<Json> scalar_to_json(GcfScalar scalar);

// A member key: trimmed, then decoded when it is quoted (its message on failure).
Result<std::string> parse_member_key(std::string_view text);

// Completes a row object once its members are in order (the constant
// columns of a constant section); returns the compact JSON bytes it added.
using RowFinish = std::function<std::uint64_t(JsonObject& row)>;

// Reads table rows at `level` from line `start`: cells cut at "|", markers,
// inline schemas, path columns and the attachment lines of rows with an id.
// Stops at the first line that is no row, or when a known `count` is
// reached. `schemas` is the enclosing table's shared schema map, or none.
// With `keyed`, rows are counted against the byte limit in the form a keyed
// map gives them; `finish`, when given, completes each row. Messages: "row_width_mismatch: expected
// N fields, got M", "inline_width_mismatch: name expected N, got M", "missing_attachment: " + name,
// "duplicate_attachment: " + name, "orphan_attachment: " + name, "invalid attachment", "invalid
// attachment form: " + text, "invalid_count: missing ]", "missing inline schema for field: " +
// name, "count_mismatch: declared N, got M", "path_collision: " + field (one path column needs a
// member that another makes a leaf), and those of the values read.
Result<GcfValues> parse_tabular_rows(GcfDecodeState& state, std::size_t start, std::size_t level,
                                     const FieldList& fields, GcfCount count,
                                     const SharedSchemas* schemas, bool keyed = false,
                                     const RowFinish* finish = nullptr);

// The row's members in the order of the table's column names (a path field
// stands for its first piece), then its other members in their order.
JsonObject order_row_members(JsonObject row, const FieldList& fields);

// Turns keyed rows into one object: each row's first-field member becomes the
// member name (its text when a string, else its compact JSON). Messages:
// "keyed_map: header must declare at least two fields", "keyed_map: row is not
// an object", "keyed_map: row missing key column " + field, "keyed_map:
// duplicate member key " + name.
Result<JsonObject> build_keyed_map(Json::Array rows, const FieldList& fields);

// An attachment line after its dot: the name (quoted or up to the first
// blank) and the rest. A quoted name without a closing mark, or one that does
// not decode, gives an empty name and the whole text as the rest.
struct AttachmentName {
  std::string name;
  std::string_view rest;
};
AttachmentName split_attachment_name(std::string_view text);

}  // namespace kesu::gcf
