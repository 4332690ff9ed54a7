/*
 * Turns the body lines of a generic-profile document into a JSON value by recursive descent over
 * an array of lines. decode_generic_body splits the body and picks the form of the root; object
 * bodies, sections, lists and tables are then read by functions that call one another, each told
 * where to start and at which level, and each reporting the lines it used so that its caller can
 * step over them. They share one GcfDecodeState, through which lines, nesting and the count of
 * compact JSON bytes pass. Sizes are counted while values are being built, so a byte limit can
 * stop the work before the whole value exists.
 */
#include "decode_generic.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "constant_grouping.hpp"
#include "cut.hpp"
#include "decimal.hpp"
#include "json_writer.hpp"
#include "quoted.hpp"
#include "white_space.hpp"

namespace kesu::gcf {
namespace {

using platform::compact_json_size;
using platform::Error;
using platform::fail;
using platform::json_string_size;

constexpr char TAB_INDENTATION[] = "tab_indentation: tabs in leading whitespace";
constexpr char EXTRA_AFTER_ROOT_SCALAR[] = "trailing_characters: extra lines after root scalar";
constexpr char FEWER_THAN_PRESENT[] =
    "count_mismatch: declared count is fewer than the rows present";
constexpr char INVALID_INDENT[] = "invalid_indent: indentation increases by more than one level";
constexpr char INVALID_COUNT[] = "invalid_count";
constexpr char KEYED_WITHOUT_FIELDS[] = "keyed_map: missing field declaration";
constexpr char KEYED_ZERO[] =
    "keyed_map: zero count [0:] is invalid (an empty object uses Section 7.7)";
constexpr char NO_CLOSING_BRACE[] = "invalid field declaration";
constexpr char MISSING_IN_VALUE[] = "invalid_missing: ~ in non-tabular context";
constexpr char ATTACHMENT_IN_VALUE[] = "invalid_attachment_marker: ^ in non-tabular context";
constexpr char KEYED_FEW_FIELDS[] = "keyed_map: header must declare at least two fields";
constexpr char KEYED_NOT_OBJECT[] = "keyed_map: row is not an object";
constexpr char INVALID_ATTACHMENT[] = "invalid attachment";
constexpr char ATTACHMENT_NO_BRACKET_END[] = "invalid_count: missing ]";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "## " or "##!" at the start of a text of at least three bytes.
bool is_section_or_summary(std::string_view r) {
  return r.size() >= 3 && r[0] == '#' && r[1] == '#' && (r[2] == ' ' || r[2] == '!');
}

// Marks a section whose count is left open. decode_generic_body and apply_summary_counts both use
// this test on lines that begin with "## ", so the number of deferred sections and the number of
// measured ones agree.
bool holds_open_count(std::string_view t) {
  return t.find("[?]") != std::string_view::npos || t.find("[?:]") != std::string_view::npos;
}

// Compact JSON bytes of a member's key, its colon and its comma.
std::uint64_t member_prefix_size(std::size_t index, std::string_view key) {
  // For a second member named `id` this is 1 + 4 + 1 = 6, the length of `,"id":`.
  return (index > 0 ? 1 : 0) + json_string_size(key) + 1;
}

// The test keeps the unsigned subtraction from wrapping round for an empty array or object.
std::uint64_t separators(std::size_t members) { return members > 0 ? members - 1 : 0; }

Error count_mismatch(std::uint64_t declared, std::uint64_t got) {
  return fail("count_mismatch: declared " + std::to_string(declared) + ", got " +
              std::to_string(got));
}

// A scalar outside row cells, where the markers are refused by the reader.
Result<Json> read_scalar(std::string_view token) {
  Json value;
  KESU_RETURN_IF_ERROR(read_gcf_value(token, false, value));
  return value;
}

// A token read with markers allowed where only Absent has a meaning: it
// reports whether the token was "~"; "^" is refused.
Result<bool> read_value_or_absent(std::string_view token, Json& value) {
  KESU_ASSIGN_OR_RETURN(const GcfMarker marker, read_gcf_value(token, true, value));
  if (marker == GcfMarker::kAttachment) return fail(ATTACHMENT_IN_VALUE);
  return marker == GcfMarker::kAbsent;
}

// The first blank directly followed by "[" outside quoted runs, or npos.
std::size_t find_section_bracket(std::string_view z) {
  // In `items [2]{a,b}` this gives 5, the index of the blank. The key is cut before it, and
  // parse_section trims the blank from the rest.
  return find_unquoted(z, [](std::string_view t, std::size_t i) {
    return t[i] == ' ' && i + 1 < t.size() && t[i + 1] == '[';
  });
}

// Where `marker` follows the leading key of a body line `r` (not empty):
// right after the closing quote of a quoted key, else the first `marker`
// past the line's first byte; npos when there is none.
std::size_t marker_after_key(std::string_view r, char marker) {
  // In `"a=b"=1` the closing quote is at 4 and the result is 5, so a marker inside the quoted key
  // is passed over. A quoted key with anything else right after its closing quote has no marker.
  if (r[0] == '"') {
    const std::size_t close = find_closing_quote(r);
    return close != std::string_view::npos && close + 1 < r.size() && r[close + 1] == marker
               ? close + 1
               : std::string_view::npos;
  }
  const std::size_t first = r.find(marker);
  // A marker on the first byte would leave an empty bare key, so it is reported as no marker.
  return first == 0 ? std::string_view::npos : first;
}

Error refuse_body_line(std::string_view r) {
  if (r.find('|') != std::string_view::npos) {
    return fail("orphan_inline_attachment: " + std::string(r));
  }
  return fail("invalid_line: unexpected content in object body: " + platform::quote_text(r));
}

// Column names of a table: a field with ">" after a non-empty head stands
// for that head; each name once.
FieldList column_names(const FieldList& fields) {
  // The fields `id`, `pos>x` and `pos>y` give the columns `id` and `pos`. The set holds views into
  // `fields` and not into `columns`, whose strings may move as that list grows.
  FieldList columns;
  std::unordered_set<std::string_view> seen;
  for (const std::string& f : fields) {
    const std::size_t gt = f.find('>');
    const std::string_view column =
        gt != std::string::npos && gt > 0 ? std::string_view(f).substr(0, gt) : f;
    if (seen.insert(column).second) columns.emplace_back(column);
  }
  return columns;
}

// Moves the listed columns out first, in column order, then the members that no column names, in
// their old order. `out` takes only names found in `row`, so equal sizes mean nothing is left
// over. The keys of `row` are not moved, which the second loop needs in order to tell which
// members are still to be taken.
JsonObject reorder_members(JsonObject& row, const FieldList& columns) {
  JsonObject out;
  out.reserve(row.size());
  for (const std::string& column : columns) {
    if (Json* value = row.find(column)) out.set(column, std::move(*value));
  }
  if (out.size() < row.size()) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string& key = row.at(i).first;
      if (!out.contains(key)) out.set(key, std::move(row.value_at(i)));
    }
  }
  return out;
}

// ------------------------------------------------------------------ tables

enum class Pending : std::uint8_t { kNone, kPlain, kInline };

// One call of parse_tabular_rows: the rows of one table.
class TableReader {
 public:
  // One reader serves one table. The state, the field list and the finish callback are held by
  // reference or pointer and must outlive it. The per-column vectors are sized once and reused for
  // each row.
  TableReader(GcfDecodeState& state, std::size_t level, const FieldList& fields, GcfCount count,
              const SharedSchemas* schemas, bool keyed, const RowFinish* finish)
      : s_(state),
        level_(level),
        fields_(fields),
        count_(count),
        keyed_(keyed),
        finish_(finish),
        shared_(schemas) {}

  // Takes rows from line `start` until a line is indented less or more than the table's level, a
  // section or summary line comes, or the declared count is reached. Later lines are left to the
  // caller, and so is the complaint about too few rows.
  Result<GcfValues> read(std::size_t start) {
    GcfValues out;
    bool prepared = false;
    std::size_t i = start;
    const std::size_t indent = 2 * level_;
    while (i < s_.size()) {
      const GcfLine& line = s_.line(i);
      if (line.blanks < indent) break;
      const std::string_view r = line.text.substr(indent);
      if (is_section_or_summary(r)) break;
      bool has_id = false;
      std::string_view cells = r;
      if (!r.empty() && r[0] == '@') {
        const std::size_t t = r.find(' ');
        // `@12 a|b` is a row with an id and the cells `a|b`. When the text after "@" is not all
        // digits, as in `@x a|b`, the whole line is cells, since a first cell may itself begin
        // with "@". A blank at index 2 or later means that at least one character follows the "@".
        if (t != std::string_view::npos && t >= 2) {
          has_id = true;
          for (std::size_t k = 1; k < t; ++k) has_id = has_id && is_digit(r[k]);
          if (has_id) cells = r.substr(t + 1);
        }
      } else if (!r.empty() && r[0] == ' ') {
        break;
      }
      if (!prepared) {
        // Only a table that has a row pays for the size of its field list.
        prepare();
        prepared = true;
      }
      KESU_ASSIGN_OR_RETURN(std::size_t used, read_row(i, cells, has_id, out.values));
      i += used;
      if (count_ && out.values.size() >= *count_) break;
    }
    out.lines = i - start;
    return out;
  }

 private:
  struct PathGroup {
    std::string head;
    std::vector<std::size_t> fields;
  };

  void prepare() {
    const std::size_t n = fields_.size();
    inline_schemas_.resize(n);
    pending_.resize(n);
    attached_.resize(n);
    path_values_.resize(n);
    path_absent_.resize(n);
    key_sizes_.reserve(n);
    for (const std::string& f : fields_) {
      key_sizes_.push_back(json_string_size(f) + 1);
      if (f.find('>') != std::string::npos) any_gt_ = true;
    }
    // Up to eight columns, field_index scans the list; wider tables get a hash index whose keys
    // are views into fields_. emplace keeps the first of two equal names, which is also what the
    // scan would find.
    if (n > 8) {
      index_.reserve(n);
      for (std::size_t i = 0; i < n; ++i) index_.emplace(fields_[i], i);
    }
    if (any_gt_) prepare_paths();
  }

  // Splits names such as `pos>at>x` into `pos`, `at`, `x` and gathers the fields that share a
  // first piece into one group. A name with an empty piece, such as `a>` or `a>>b`, is no path and
  // its cell is read like that of a plain column.
  void prepare_paths() {
    path_pieces_.resize(fields_.size());
    std::unordered_map<std::string_view, std::size_t> group_of_head;
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      const std::string& name = fields_[f];
      if (name.find('>') == std::string::npos) continue;
      std::vector<std::string> pieces;
      bool all_filled = true;
      std::size_t start = 0;
      while (true) {
        const std::size_t gt = name.find('>', start);
        const std::string_view piece =
            std::string_view(name).substr(start, gt == std::string::npos ? gt : gt - start);
        if (piece.empty()) all_filled = false;
        pieces.emplace_back(piece);
        if (gt == std::string::npos) break;
        start = gt + 1;
      }
      if (!all_filled) continue;
      path_pieces_[f] = std::move(pieces);
      // The map's keys are views into path_pieces_, which was given its full size above and must
      // not grow while the map is in use.
      const auto [it, added] = group_of_head.emplace(path_pieces_[f][0], groups_.size());
      if (added) groups_.push_back({path_pieces_[f][0], {}});
      groups_[it->second].fields.push_back(f);
    }
    columns_ = column_names(fields_);
    replaced_.assign(fields_.size(), 0);
    for (const PathGroup& group : groups_) {
      std::optional<std::size_t> f = field_index(group.head);
      if (f && is_path(*f)) f.reset();
      group_fields_.push_back(f);
    }
  }

  // path_pieces_ stays empty in a table without ">" in its names, so its emptiness has to be
  // tested before it is indexed.
  bool is_path(std::size_t f) const { return !path_pieces_.empty() && !path_pieces_[f].empty(); }

  // A plain field named like the head of a path group that this row fills:
  // the group replaces its attachment, which is read and dropped.
  void mark_replaced_fields() {
    // Needs path_absent_ of the current row, so it can run only after all cells are read. One
    // present path field is enough for a group to replace the column.
    std::fill(replaced_.begin(), replaced_.end(), 0);
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      if (!group_fields_[g]) continue;
      for (const std::size_t f : groups_[g].fields) {
        if (!path_absent_[f]) {
          replaced_[*group_fields_[g]] = 1;
          break;
        }
      }
    }
  }

  bool is_replaced(std::optional<std::size_t> f) const {
    return f && !replaced_.empty() && replaced_[*f] != 0;
  }

  std::optional<std::size_t> field_index(std::string_view name) const {
    if (!index_.empty()) {
      const auto it = index_.find(name);
      if (it == index_.end()) return std::nullopt;
      return it->second;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (fields_[i] == name) return i;
    }
    return std::nullopt;
  }

  // An attachment whose name holds ">" need not be a column. Such names have no slot in attached_
  // and are remembered by their text instead.
  bool is_attached(std::string_view name, std::optional<std::size_t> f) const {
    if (f) return attached_[*f] != 0;
    return extra_attached_.count(std::string(name)) != 0;
  }

  // An object with one member per schema field from "|"-separated values.
  Result<Json> values_object(const FieldList& schema, std::string_view text, std::string_view name,
                             std::uint64_t& size) {
    split_unquoted_into(text, '|', values_);
    if (values_.size() != schema.size()) {
      return fail("inline_width_mismatch: " + std::string(name) + " expected " +
                  std::to_string(schema.size()) + ", got " + std::to_string(values_.size()));
    }
    NestingScope scope(s_);
    if (!scope.ok()) return fail(NESTING_TOO_DEEP);
    JsonObject object;
    // Starts with the two braces. With the schema x, y and the text `1|~` the result is {"x":1}: 2
    // for the braces, 4 for the key and colon, 1 for the value, 7 in all. An absent value leaves
    // its member out and costs nothing.
    size = 2;
    for (std::size_t k = 0; k < schema.size(); ++k) {
      Json value;
      KESU_ASSIGN_OR_RETURN(const bool absent, read_value_or_absent(values_[k], value));
      if (absent) continue;
      size += member_prefix_size(object.size(), schema[k]) + compact_json_size(value);
      object.set(schema[k], std::move(value));
    }
    KESU_RETURN_IF_ERROR(s_.count(size));
    return Json(std::move(object));
  }

  // Reads the row at line `i` and its attachment lines; returns the lines used.
  Result<std::size_t> read_row(std::size_t i, std::string_view cells_text, bool has_id,
                               Json::Array& rows) {
    split_unquoted_into(cells_text, '|', cells_);
    if (cells_.size() != fields_.size()) {
      return fail("row_width_mismatch: expected " + std::to_string(fields_.size()) +
                  " fields, got " + std::to_string(cells_.size()));
    }
    NestingScope scope(s_);
    if (!scope.ok()) return fail(NESTING_TOO_DEEP);
    // Nested attachments add to the state's count while they are read. Remembering the count here
    // lets the end of this method add only the part of the row that is not in it yet.
    const std::uint64_t counted_at_start = s_.counted();
    // Compact JSON of the members (key, colon, value) as they stand; values
    // that are arrays or objects are in the state's count already.
    std::uint64_t members_size = 0;
    JsonObject row;
    // Room for the cells that give members; absent cells take none, however
    // many columns the header declares.
    std::size_t present = 0;
    for (const std::string_view cell : cells_) present += cell != "~";
    row.reserve(present);
    bool any_pending = false;
    bool any_attachment = false;
    std::fill(pending_.begin(), pending_.end(), Pending::kNone);
    for (std::size_t f = 0; f < fields_.size(); ++f) {
      const std::string_view cell = cells_[f];
      // Path cells are put aside, because a group can be built only once all of its fields in this
      // row are known. add_path_groups picks them up from path_values_ and path_absent_.
      if (is_path(f)) {
        KESU_ASSIGN_OR_RETURN(const bool absent, read_value_or_absent(cell, path_values_[f]));
        path_absent_[f] = absent;
        continue;
      }
      // A cell such as `^{x,y}` gives the schema for its values line, and the schema stays with
      // the column. A plain `^` in the same column of a later row then also stands for an inline
      // attachment with the fields x and y.
      if (cell.size() >= 3 && cell[0] == '^' && cell[1] == '{' && cell.back() == '}') {
        KESU_ASSIGN_OR_RETURN(inline_schemas_[f], parse_field_names(cell.substr(1)));
        pending_[f] = Pending::kInline;
        any_pending = true;
        continue;
      }
      Json value;
      std::uint64_t value_size = 0;
      KESU_ASSIGN_OR_RETURN(const GcfMarker marker, read_gcf_value(cell, true, value, value_size));
      if (marker == GcfMarker::kAbsent) continue;
      if (marker == GcfMarker::kAttachment) {
        pending_[f] = inline_schemas_[f] ? Pending::kInline : Pending::kPlain;
        any_pending = true;
        continue;
      }
      // Commas are left out here and added once the final number of members is known.
      members_size += key_sizes_[f] + value_size;
      row.set(fields_[f], std::move(value));
    }

    // When no cell is pending, marks from an earlier row may remain, but they have no effect: a
    // marked column has no ">" in its name, and read_attachments refuses a line for such a column
    // unless it is pending in this row.
    if (any_pending && !groups_.empty()) mark_replaced_fields();
    std::size_t used = 1;
    // Only a row with an id takes the lines below it as attachments.
    if (has_id) {
      std::fill(attached_.begin(), attached_.end(), 0);
      // A fresh set: clearing keeps the buckets of the largest row ever seen.
      if (!extra_attached_.empty()) std::unordered_set<std::string>().swap(extra_attached_);
      KESU_ASSIGN_OR_RETURN(used, read_attachments(i, row, members_size, any_attachment));
      if (any_pending) {
        for (std::size_t f = 0; f < fields_.size(); ++f) {
          if (pending_[f] != Pending::kNone && !attached_[f]) {
            return fail("missing_attachment: " + fields_[f]);
          }
        }
      }
    }

    // Must follow the attachments, because a group takes the place of any member that already has
    // its head's name.
    if (!groups_.empty()) KESU_RETURN_IF_ERROR(add_path_groups(row, members_size));
    // Attached and grouped members were added behind those of the cells, so the row is put back
    // into column order. columns_ is filled only when some name holds ">"; otherwise the field
    // names are the columns themselves.
    if (any_gt_) {
      row = reorder_members(row, columns_);
    } else if (any_attachment) {
      row = reorder_members(row, fields_);
    }

    // The row's compact JSON, or the keyed map member it becomes.
    std::uint64_t size = 2 + separators(row.size()) + members_size;
    // The callback gets the row before it is stored and returns the bytes to add to its size.
    if (finish_) size += (*finish_)(row);
    if (keyed_ && !fields_.empty()) {
      // The row {"id":"k","v":1} has 16 bytes. Without its key member (5 for name and colon, 3 for
      // the value) and one comma, 7 remain for {"v":1}. As a map member it is "k":{"v":1}, so 3 +
      // 1 + 7 = 11. A key that is no string is written as JSON text and then quoted: 7 takes one
      // byte as a value but three as a name.
      if (const Json* key = row.find(fields_[0])) {
        const std::uint64_t key_size = compact_json_size(*key);
        const std::uint64_t name_size =
            key->is_string() ? key_size : json_string_size(platform::to_compact_json(*key));
        const std::uint64_t rest = size - key_sizes_[0] - key_size - (row.size() > 1 ? 1 : 0);
        size = name_size + 1 + rest;
      }
    }
    if (!rows.empty()) ++size;
    // Both numbers are unsigned, so the difference is taken in the direction that does not wrap.
    // What nested values have already counted is not counted a second time.
    const std::uint64_t already = s_.counted() - counted_at_start;
    if (size >= already) {
      KESU_RETURN_IF_ERROR(s_.count(size - already));
    } else {
      s_.uncount(already - size);
    }
    rows.emplace_back(std::move(row));
    ++rows_done_;
    return used;
  }

  // Adds a member that an attachment line gives; `value_size` is the
  // compact JSON of the value.
  void attach(JsonObject& row, std::string name, Json value, std::uint64_t value_size,
              std::uint64_t& members_size) {
    if (const Json* old = row.find(name)) {
      // The cell of a field whose name holds ">" without being a path.
      const std::uint64_t old_size = compact_json_size(*old);
      members_size -= json_string_size(name) + 1 + old_size;
      // A replaced array or object is in the state's count already and has to leave it too. A
      // scalar has so far been added to members_size alone.
      if (old->is_array() || old->is_object()) s_.uncount(old_size);
    }
    members_size += json_string_size(name) + 1 + value_size;
    row.set(std::move(name), std::move(value));
  }

  // Takes the lines below a row as long as each is a `.name` line or a values line for a waiting
  // inline column. The first line that is neither ends the walk and is left for the next row or
  // the caller. The result includes the row's own line.
  Result<std::size_t> read_attachments(std::size_t i, JsonObject& row, std::uint64_t& members_size,
                                       bool& any_attachment) {
    const std::size_t u = level_;
    const std::size_t n = s_.size();
    std::size_t j = i + 1;
    std::size_t next_inline = 0;  // no pending inline field before this one is unattached
    while (j < n) {
      const GcfLine& line = s_.line(j);
      if (line.blanks < 2 * u) break;
      // An attachment line may stand at the row's own indentation or one level deeper. At level 1,
      // four blanks or more drop four, while two or three drop two.
      const std::string_view r2 = line.text.substr(line.blanks >= 2 * u + 2 ? 2 * u + 2 : 2 * u);
      if (!r2.empty() && r2[0] == '.') {
        const std::string_view after_dot = r2.substr(1);
        AttachmentName split = split_attachment_name(after_dot);
        const std::string_view a = trim_ws_start(split.rest);
        const std::optional<std::size_t> f = field_index(split.name);
        const bool pending = f && pending_[*f] != Pending::kNone;
        // An attachment needs a marker cell in its column. Only a name that holds ">" may come
        // without one; it may be no column at all, or a column whose cell already gave a value,
        // which attach then replaces.
        if (!pending && split.name.find('>') == std::string::npos) {
          return fail("orphan_attachment: " + split.name);
        }
        if (is_attached(split.name, f)) return fail("duplicate_attachment: " + split.name);
        std::optional<DiscardScope> discard;
        // The attachment of a replaced column is still parsed, so that its lines are used up and
        // its errors are reported, but the value never reaches the row.
        if (is_replaced(f)) discard.emplace(s_);
        // A column with an inline schema takes `.name 1|2` as its values, unless the text begins
        // with `{}` or `[`. A leading "=" is no exception and belongs to the first value here.
        if (f && inline_schemas_[*f] && !a.starts_with("{}") && !a.starts_with("[")) {
          std::uint64_t size = 0;
          KESU_ASSIGN_OR_RETURN(Json value,
                                values_object(*inline_schemas_[*f], a, split.name, size));
          mark_attached(split.name, f);
          if (!discard) attach(row, std::move(split.name), std::move(value), size, members_size);
          any_attachment = true;
          ++j;
          continue;
        }
        // split_attachment_name also gives an empty name when the quoted text cannot be read, so
        // an empty name is accepted only where it is written as `""`.
        if (split.name.empty() && !after_dot.starts_with("\"\"")) {
          return fail(INVALID_ATTACHMENT);
        }
        std::optional<FieldList> candidate;
        const std::uint64_t counted_before = s_.counted();
        Json value;
        std::size_t lines = 1;
        bool nested = true;
        if (a.starts_with("{}")) {
          NestingScope scope(s_);
          if (!scope.ok()) return fail(NESTING_TOO_DEEP);
          KESU_RETURN_IF_ERROR(s_.count(2));
          JsonObject object;
          // The members stand two levels below the row, which is one level below a `.name` line
          // that is itself indented by one.
          KESU_ASSIGN_OR_RETURN(std::size_t body, parse_object_body(s_, j + 1, u + 2, object));
          value = Json(std::move(object));
          lines += body;
        } else if (a.starts_with("=")) {
          KESU_ASSIGN_OR_RETURN(const bool absent, read_value_or_absent(a.substr(1), value));
          // `=~` gives the member a null, whereas `~` in a cell leaves the member out.
          if (absent) value = Json();
          nested = false;
        } else if (a.starts_with("[")) {
          const std::size_t close = a.find(']');
          if (close == std::string_view::npos) return fail(ATTACHMENT_NO_BRACKET_END);
          const std::string_view tail = a.substr(close + 1);
          const FieldList* shared = nullptr;
          if (tail.starts_with("{")) {
            KESU_ASSIGN_OR_RETURN(GcfSection section, parse_section(s_, j, u + 2, a));
            value = std::move(section.value);
            lines = section.lines;
            // Only the first row can teach a schema. When its attachment declares `{...}`, later
            // attachments of the same name may give just `[n]` and have their rows read with those
            // fields. A list that parse_field_names refuses teaches nothing, but the value read
            // above stands.
            if (rows_done_ == 0) {
              if (const auto brace = find_closing_brace(tail)) {
                auto names = parse_field_names(tail.substr(0, *brace + 1));
                if (names.ok()) candidate = std::move(names).value();
              }
            }
          } else if (tail == ":" || tail.starts_with(": ") ||
                     (shared = shared_.find(split.name)) == nullptr) {
            // Reached for inline lists, and for a bare `[n]` whose name has no schema in this
            // table or an enclosing one.
            KESU_ASSIGN_OR_RETURN(GcfSection section, parse_section(s_, j, u + 2, a));
            value = std::move(section.value);
            lines = section.lines;
          } else {
            KESU_ASSIGN_OR_RETURN(lines,
                                  read_shared_table(j, a.substr(1, close - 1), a, *shared, value));
          }
        } else {
          return fail("invalid attachment form: " + std::string(a));
        }
        // Arrays and objects were counted as they were built, so the growth of the count is their
        // size and they need not be measured again. A scalar has counted nothing yet.
        const std::uint64_t size =
            nested ? s_.counted() - counted_before : compact_json_size(value);
        mark_attached(split.name, f);
        if (candidate) shared_.set(split.name, std::move(*candidate));
        if (!discard) attach(row, std::move(split.name), std::move(value), size, members_size);
        any_attachment = true;
        j += lines;
        continue;
      }
      // A values line for the first pending inline attachment not yet attached.
      while (next_inline < fields_.size() &&
             !(pending_[next_inline] == Pending::kInline && !attached_[next_inline])) {
        ++next_inline;
      }
      // No inline column is waiting for values, so the line is not an attachment.
      if (next_inline == fields_.size()) break;
      const std::string& name = fields_[next_inline];
      if (!inline_schemas_[next_inline]) return fail("missing inline schema for field: " + name);
      std::optional<DiscardScope> discard;
      if (is_replaced(next_inline)) discard.emplace(s_);
      std::uint64_t size = 0;
      KESU_ASSIGN_OR_RETURN(Json value,
                            values_object(*inline_schemas_[next_inline], r2, name, size));
      attached_[next_inline] = 1;
      if (!discard) attach(row, name, std::move(value), size, members_size);
      any_attachment = true;
      ++j;
    }
    return j - i;
  }

  void mark_attached(const std::string& name, std::optional<std::size_t> f) {
    if (f) {
      attached_[*f] = 1;
    } else {
      extra_attached_.insert(name);
    }
  }

  // An attachment "[n]" (nothing after the bracket) whose name has a shared
  // schema: its rows, or a list when the next line is an item.
  Result<std::size_t> read_shared_table(std::size_t j, std::string_view content, std::string_view a,
                                        const FieldList& schema, Json& value) {
    const std::size_t u = level_;
    GcfCount count;
    if (content != "?") {
      KESU_ASSIGN_OR_RETURN(count, parse_count(content));
    }
    // An empty table is complete on its header line, so the next line is not looked at.
    if (count && *count == 0) {
      NestingScope scope(s_);
      if (!scope.ok()) return fail(NESTING_TOO_DEEP);
      KESU_RETURN_IF_ERROR(s_.count(2));
      value = Json::array();
      return std::size_t{1};
    }
    if (j + 1 < s_.size()) {
      const GcfLine& next = s_.line(j + 1);
      std::string_view t = next.text;
      if (next.blanks >= 2 * (u + 2)) t.remove_prefix(2 * (u + 2));
      if (trim_ws_start(t).starts_with("@")) {
        // parse_section reads the attachment from its header line again and does its own nesting
        // and counting. For that reason this check has to come before the scope and the two bytes
        // below.
        KESU_ASSIGN_OR_RETURN(GcfSection section, parse_section(s_, j, u + 2, a));
        value = std::move(section.value);
        return section.lines;
      }
    }
    NestingScope scope(s_);
    if (!scope.ok()) return fail(NESTING_TOO_DEEP);
    KESU_RETURN_IF_ERROR(s_.count(2));
    // Passing shared_ on lets attachments inside these rows use the schemas learnt by this table
    // and by those around it.
    KESU_ASSIGN_OR_RETURN(GcfValues rows,
                          parse_tabular_rows(s_, j + 1, u + 2, schema, count, &shared_));
    if (count && *count != rows.values.size()) return count_mismatch(*count, rows.values.size());
    value = Json(std::move(rows.values));
    return 1 + rows.lines;
  }

  // With `pos>x` = 1 and `pos>y` absent the row gets "pos":{"x":1}. If all fields of a group are
  // absent there is no member; if all are null, the head itself becomes null instead of an object
  // full of nulls. Nothing is counted in the state here: the sizes go into members_size, which
  // read_row settles at its end.
  Result<void> add_path_groups(JsonObject& row, std::uint64_t& members_size) {
    for (const PathGroup& group : groups_) {
      bool all_absent = true;
      bool all_null = true;
      for (const std::size_t f : group.fields) {
        if (path_absent_[f]) {
          all_null = false;
        } else {
          all_absent = false;
          if (!path_values_[f].is_null()) all_null = false;
        }
      }
      if (all_absent) continue;
      Json value;
      if (!all_null) {
        JsonObject head;
        for (const std::size_t f : group.fields) {
          if (path_absent_[f]) continue;
          const std::vector<std::string>& pieces = path_pieces_[f];
          // `pos>at>x` opens two objects, `pos` and `at`, which is one fewer than its pieces.
          NestingScope scope(s_, static_cast<int>(pieces.size() - 1));
          if (!scope.ok()) return fail(NESTING_TOO_DEEP);
          JsonObject* at = &head;
          for (std::size_t k = 1; k + 1 < pieces.size(); ++k) {
            Json* next = at->find(pieces[k]);
            if (next == nullptr) {
              next = &at->set(pieces[k], Json::object());
            } else if (!next->is_object()) {
              // `a>b` and `a>b>c` cannot both be present in one row, whichever comes first. This
              // is the case where `a>b` came first and put a value where an object is needed; the
              // check below the loop finds the other order.
              return fail("path_collision: " + fields_[f]);
            }
            at = &next->as_object();
          }
          if (at->contains(pieces.back())) return fail("path_collision: " + fields_[f]);
          at->set(pieces.back(), std::move(path_values_[f]));
        }
        value = Json(std::move(head));
      }
      if (const Json* old = row.find(group.head)) {
        // A cell's scalar: attachments of this name were dropped as read.
        members_size -= json_string_size(group.head) + 1 + compact_json_size(*old);
      }
      members_size += json_string_size(group.head) + 1 + compact_json_size(value);
      row.set(group.head, std::move(value));
    }
    return {};
  }

  GcfDecodeState& s_;
  const std::size_t level_;
  const FieldList& fields_;
  const GcfCount count_;
  const bool keyed_;
  const RowFinish* finish_;
  // Schemas from the first row's attachments. Lookups that fail here go on to the enclosing
  // tables.
  SharedSchemas shared_;
  // Per column, the schema of the latest `^{...}` cell. Unlike pending_ and attached_, it is not
  // reset between rows.
  std::vector<std::optional<FieldList>> inline_schemas_;
  std::vector<Pending> pending_;
  std::vector<char> attached_;
  std::unordered_set<std::string> extra_attached_;
  std::vector<Json> path_values_;
  std::vector<char> path_absent_;
  std::vector<std::uint64_t> key_sizes_;
  std::vector<std::vector<std::string>> path_pieces_;  // per field; empty: no path field
  std::vector<PathGroup> groups_;
  std::vector<std::optional<std::size_t>> group_fields_;  // per group: the plain field of its head
  std::vector<char> replaced_;                            // per field, for the current row
  FieldList columns_;
  bool any_gt_ = false;
  // Filled only for more than eight columns; field_index takes an empty map as the sign to scan
  // instead.
  std::unordered_map<std::string_view, std::size_t> index_;
  // Views into the current row's line, overwritten by the next row. A nested table is read by a
  // reader of its own, so recursion does not disturb them.
  std::vector<std::string_view> cells_;
  std::vector<std::string_view> values_;
  std::size_t rows_done_ = 0;
};

// The elements of an inline list; the caller has counted and nested the
// array itself.
Result<GcfSection> read_inline_list(GcfDecodeState& s, std::string_view text, GcfCount count) {
  // The split gives at least one piece, even for an empty text, so the empty list is handled in
  // parse_section. Comparing the count first refuses a wrong list before its values are read.
  const std::size_t pieces = count_unquoted_pieces(text, ',');
  if (count && *count != pieces) return count_mismatch(*count, pieces);
  Json::Array values;
  // Every element is at least one byte and a comma of the decoded text, so
  // the budget bounds what may be reserved.
  values.reserve(std::min<std::uint64_t>(pieces, s.remaining() / 2 + 1));
  std::uint64_t size = 0;
  // The callback can only stop the walk, so an error leaves it through this variable.
  Result<void> status;
  for_each_unquoted_piece(text, ',', [&](std::string_view piece) {
    const std::uint64_t comma = values.empty() ? 0 : 1;
    Json& value = values.emplace_back();
    std::uint64_t value_size = 0;
    auto read = read_gcf_value(trim_ws(piece), false, value, value_size);
    if (!read.ok()) {
      status = std::move(read).take_error();
      return false;
    }
    size += comma + value_size;
    // Counted in blocks: a call per element would cost more than the element.
    if ((values.size() & 1023) == 0) {
      status = s.count(size);
      size = 0;
      if (!status.ok()) return false;
    }
    return true;
  });
  KESU_RETURN_IF_ERROR(std::move(status));
  KESU_RETURN_IF_ERROR(s.count(size));
  return GcfSection{Json(std::move(values)), 1};
}

}  // namespace

// ------------------------------------------------------------------ public

const FieldList* SharedSchemas::find(std::string_view name) const {
  // Goes from the innermost table outwards, so a table's own schema hides one of the same name
  // further out. The result points into the owner's map and holds only as long as that entry is
  // left unchanged.
  for (const SharedSchemas* at = this; at != nullptr; at = at->parent_) {
    if (at->own_.empty()) continue;
    const auto it = at->own_.find(std::string(name));
    if (it != at->own_.end()) return &it->second;
  }
  return nullptr;
}

Result<std::uint64_t> parse_count(std::string_view text) {
  if (text == "0") return std::uint64_t{0};
  // Of the texts that begin with a zero only `0` itself is a count, so `02` fails here although
  // parse_unsigned_decimal would take it.
  if (text.size() >= 2 && text[0] == '0') return fail("invalid_count: " + std::string(text));
  const auto value = parse_unsigned_decimal(text);
  if (!value) return fail("invalid_count: " + std::string(text));
  return *value;
}

Result<Json> scalar_to_json(GcfScalar scalar) {
  switch (scalar.kind) {
    case GcfScalar::Kind::kNull:
      return Json();
    case GcfScalar::Kind::kBool:
      return Json(scalar.boolean);
    case GcfScalar::Kind::kInteger:
      return Json(scalar.integer);
    case GcfScalar::Kind::kFloat:
      // JSON has no form for infinities or NaN. NaN is tested first because its comparison with
      // zero is false and would name it "inf".
      if (!std::isfinite(scalar.real)) {
        return fail(float_out_of_range_message(
            std::isnan(scalar.real) ? "nan" : (scalar.real < 0 ? "-inf" : "inf")));
      }
      return Json(scalar.real);
    case GcfScalar::Kind::kString:
      return Json(std::move(scalar.text));
    case GcfScalar::Kind::kAbsent:
      return fail(MISSING_IN_VALUE);
    case GcfScalar::Kind::kAttachment:
      return fail(ATTACHMENT_IN_VALUE);
  }
  return fail(MISSING_IN_VALUE);
}

// A quoted key is decoded and a bare one is kept as trimmed. A single quotation mark is too short
// to be a quoted text and stays a bare key.
Result<std::string> parse_member_key(std::string_view text) {
  const std::string_view key = trim_ws(text);
  if (key.size() >= 2 && key[0] == '"') return parse_quoted_string(key);
  return std::string(key);
}

// `"a b" {}` gives the name `a b` and the rest ` {}`; the blank is kept for the caller to trim. A
// quoted name that does not close or cannot be decoded gives an empty name with the whole text as
// the rest.
AttachmentName split_attachment_name(std::string_view text) {
  if (!text.empty() && text[0] == '"') {
    const std::size_t close = find_closing_quote(text);
    if (close != std::string_view::npos) {
      auto name = parse_quoted_string(text.substr(0, close + 1));
      if (name.ok()) return {std::move(name).value(), text.substr(close + 1)};
    }
    return {std::string(), text};
  }
  const std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return {std::string(text), std::string_view()};
  return {std::string(text.substr(0, blank)), text.substr(blank)};
}

// The row comes by value because its members are moved out of it.
JsonObject order_row_members(JsonObject row, const FieldList& fields) {
  return reorder_members(row, column_names(fields));
}

// Takes each row's first column out and uses it as the member name for the remaining row. Nothing
// is counted here, since the table reader has already counted keyed rows in the shape they get in
// the map.
Result<JsonObject> build_keyed_map(Json::Array rows, const FieldList& fields) {
  if (fields.size() < 2) return fail(KEYED_FEW_FIELDS);
  JsonObject result;
  for (Json& row : rows) {
    JsonObject* object = row.if_object();
    if (object == nullptr) return fail(KEYED_NOT_OBJECT);
    Json* key = object->find(fields[0]);
    if (key == nullptr) return fail("keyed_map: row missing key column " + fields[0]);
    // A string key is moved out, which leaves its member hollow until the erase below drops it.
    // Other keys are written as JSON, so the number 7 and the string "7" give the same name and
    // count as duplicates.
    std::string name =
        key->is_string() ? std::move(key->as_string()) : platform::to_compact_json(*key);
    object->erase(fields[0]);
    if (result.contains(name)) return fail("keyed_map: duplicate member key " + name);
    result.set(std::move(name), std::move(row));
  }
  return result;
}

Result<GcfValues> parse_tabular_rows(GcfDecodeState& state, std::size_t start, std::size_t level,
                                     const FieldList& fields, GcfCount count,
                                     const SharedSchemas* schemas, bool keyed,
                                     const RowFinish* finish) {
  TableReader reader(state, level, fields, count, schemas, keyed, finish);
  return reader.read(start);
}

// Reads lines such as `@0 =1`, `@1 {}` and `@2 [2]: a,b`. A line of another shape ends the list
// without an error and is left to the caller.
Result<GcfValues> parse_list_items(GcfDecodeState& s, std::size_t start, std::size_t level) {
  GcfValues out;
  std::size_t i = start;
  const std::size_t indent = 2 * level;
  while (i < s.size()) {
    const GcfLine& line = s.line(i);
    if (line.blanks < indent) break;
    const std::string_view r = line.text.substr(indent);
    if (r.empty() || is_section_or_summary(r) || r[0] != '@') break;
    const std::size_t blank = r.find(' ');
    if (blank == std::string_view::npos) break;
    const std::string_view id = r.substr(1, blank - 1);
    // A numeric id must be the item's position counted from 0, so a list that starts with `@1`
    // fails with "expected @0, got @1".
    if (const auto number = parse_unsigned_decimal(id)) {
      if (*number != out.values.size()) {
        return fail("invalid_item_id: expected @" + std::to_string(out.values.size()) + ", got @" +
                    std::string(id));
      }
    }
    const std::string_view item = r.substr(blank + 1);
    if (item.empty()) break;
    const std::uint64_t comma = out.values.empty() ? 0 : 1;
    if (item[0] == '=') {
      KESU_ASSIGN_OR_RETURN(Json value, read_scalar(item.substr(1)));
      KESU_RETURN_IF_ERROR(s.count(comma + compact_json_size(value)));
      out.values.push_back(std::move(value));
      ++i;
    } else if (item.starts_with("{}")) {
      NestingScope scope(s);
      if (!scope.ok()) return fail(NESTING_TOO_DEEP);
      KESU_RETURN_IF_ERROR(s.count(comma + 2));
      JsonObject object;
      KESU_ASSIGN_OR_RETURN(std::size_t body, parse_object_body(s, i + 1, level + 1, object));
      out.values.emplace_back(std::move(object));
      i += 1 + body;
    } else if (item[0] == '[') {
      // Only the comma is counted here, because parse_section counts the brackets and the
      // contents. The two branches above count their values themselves.
      KESU_RETURN_IF_ERROR(s.count(comma));
      KESU_ASSIGN_OR_RETURN(GcfSection section, parse_section(s, i, level + 1, item));
      out.values.push_back(std::move(section.value));
      i += section.lines;
    } else {
      break;
    }
  }
  out.lines = i - start;
  return out;
}

// `text` is the header from its bracket on, and `header` is the index of that line; content on
// further lines starts at the next one. The forms are `[n]{a,b}` for a table, `[n:]{a,b}` for a
// keyed map, a field list with constants or a `group=` clause, `[n]: x,y` for an inline list and
// `[n]` for list items. The lines reported include the header line.
Result<GcfSection> parse_section(GcfDecodeState& s, std::size_t header, std::size_t level,
                                 std::string_view text) {
  text = trim_ws_start(text);
  if (text.empty() || text[0] != '[') return fail(INVALID_COUNT);
  const std::size_t close = text.find(']');
  if (close == std::string_view::npos) return fail(INVALID_COUNT);
  const std::string_view content = text.substr(1, close - 1);
  const std::string_view tail = text.substr(close + 1);
  const bool keyed = !content.empty() && content.back() == ':';
  const std::string_view count_text = keyed ? content.substr(0, content.size() - 1) : content;
  if (keyed && !tail.starts_with("{")) return fail(KEYED_WITHOUT_FIELDS);
  GcfCount count;
  // With `?` the count stays empty, and the checks against the number of values read are skipped.
  if (count_text != "?") {
    KESU_ASSIGN_OR_RETURN(count, parse_count(count_text));
  }
  // An empty optional is not equal to zero, so `[?:]` passes.
  if (keyed && count == std::uint64_t{0}) return fail(KEYED_ZERO);

  std::string_view declaration;
  std::string_view remainder;
  if (tail.starts_with("{")) {
    const auto brace = find_closing_brace(tail);
    if (!brace) return fail(NO_CLOSING_BRACE);
    declaration = tail.substr(0, *brace + 1);
    remainder = trim_ws(tail.substr(*brace + 1));
    if (!keyed && remainder.empty() && declaration.find_first_of("=@") != std::string_view::npos) {
      KESU_ASSIGN_OR_RETURN(std::vector<FieldDeclaration> declarations,
                            parse_field_declarations(declaration));
      bool constant = false;
      for (const FieldDeclaration& d : declarations) {
        if (d.is_key) {
          return fail("invalid field name: @" + d.name +
                      " (an @ key column is valid only in a grouped section)");
        }
        constant = constant || d.constant.has_value();
      }
      // A list that holds "=" or "@" but turns out to have neither a constant nor a key column
      // goes on below and is read as a plain table.
      if (constant) return parse_constant_section(s, header, level, declarations, count);
    } else if (!keyed && remainder.starts_with("group=")) {
      KESU_ASSIGN_OR_RETURN(std::vector<FieldDeclaration> declarations,
                            parse_field_declarations(declaration));
      return parse_grouped_section(s, header, level, declarations, remainder, count);
    } else if (!remainder.empty()) {
      return fail("malformed_header_field: unexpected content after field declaration: " +
                  std::string(remainder));
    }
  }

  NestingScope scope(s);
  if (!scope.ok()) return fail(NESTING_TOO_DEEP);
  // The two brackets or braces of all the forms below, the empty ones included. Constant and
  // grouped sections have returned by now and do not pass this step.
  KESU_RETURN_IF_ERROR(s.count(2));

  if (!declaration.empty()) {
    KESU_ASSIGN_OR_RETURN(FieldList fields, parse_field_names(declaration));
    KESU_ASSIGN_OR_RETURN(GcfValues rows,
                          parse_tabular_rows(s, header + 1, level, fields, count, nullptr, keyed));
    if (count && *count != rows.values.size()) return count_mismatch(*count, rows.values.size());
    if (keyed) {
      KESU_ASSIGN_OR_RETURN(JsonObject map, build_keyed_map(std::move(rows.values), fields));
      return GcfSection{Json(std::move(map)), rows.lines + 1};
    }
    return GcfSection{Json(std::move(rows.values)), rows.lines + 1};
  }
  if (count == std::uint64_t{0} && !tail.starts_with(":")) return GcfSection{Json::array(), 1};
  // An empty inline list is settled here, because splitting an empty text would give one empty
  // element. `[0]:` and `[?]:` give an empty array, while `[2]:` fails with "declared 2, got 0".
  if (tail == ":" || tail == ": ") {
    if (!count || *count == 0) return GcfSection{Json::array(), 1};
    return count_mismatch(*count, 0);
  }
  if (tail.starts_with(": ")) return read_inline_list(s, tail.substr(2), count);
  KESU_ASSIGN_OR_RETURN(GcfValues items, parse_list_items(s, header + 1, level));
  // The items are read without regard to the count, so too many fail here as well as too few. A
  // table with a positive count stops once it has that many rows.
  if (count && *count != items.values.size()) return count_mismatch(*count, items.values.size());
  return GcfSection{Json(std::move(items.values)), items.lines + 1};
}

// Adds the members at one level to `object` until a line is indented less. A line at this level
// must be a `## key` heading, `key=value` or `key[n]: ...`; others are errors and do not end the
// body, and so is a line with extra blanks, such as three at level 1. The caller opens the nesting
// scope and counts the two braces, while this function counts the members.
Result<std::size_t> parse_object_body(GcfDecodeState& s, std::size_t start, std::size_t level,
                                      JsonObject& object) {
  std::size_t i = start;
  const std::size_t indent = 2 * level;
  while (i < s.size()) {
    const GcfLine& line = s.line(i);
    if (line.blanks < indent) break;
    const std::string_view r = line.text.substr(indent);
    if (r.empty()) break;
    if (r[0] == ' ') return fail(INVALID_INDENT);

    if (r.starts_with("## ")) {
      const std::string_view z = r.substr(3);
      const std::size_t w = find_section_bracket(z);
      KESU_ASSIGN_OR_RETURN(std::string key,
                            parse_member_key(w == std::string_view::npos ? z : z.substr(0, w)));
      if (object.contains(key)) return fail("duplicate_key: " + key);
      const std::uint64_t prefix = member_prefix_size(object.size(), key);
      if (w != std::string_view::npos) {
        KESU_RETURN_IF_ERROR(s.count(prefix));
        // The rows or items of a section stand at the same indentation as its heading, whereas the
        // members of a nested object, read below, stand one level deeper.
        KESU_ASSIGN_OR_RETURN(GcfSection section, parse_section(s, i, level, z.substr(w)));
        object.append_new(std::move(key), std::move(section.value));
        i += section.lines;
      } else {
        NestingScope scope(s);
        if (!scope.ok()) return fail(NESTING_TOO_DEEP);
        KESU_RETURN_IF_ERROR(s.count(prefix + 2));
        JsonObject child;
        KESU_ASSIGN_OR_RETURN(std::size_t body, parse_object_body(s, i + 1, level + 1, child));
        object.append_new(std::move(key), Json(std::move(child)));
        i += 1 + body;
      }
      continue;
    }

    std::size_t eq = marker_after_key(r, '=');
    // A bare key with a count bracket before its "=" heads a section.
    if (r[0] != '"' && eq != std::string_view::npos &&
        r.substr(0, eq).find('[') != std::string_view::npos) {
      // In `tags[2]: a=1,b` the first "=" belongs to a list element and does not follow a key.
      eq = std::string_view::npos;
    }
    if (eq != std::string_view::npos) {
      KESU_ASSIGN_OR_RETURN(std::string key, parse_member_key(r.substr(0, eq)));
      if (object.contains(key)) return fail("duplicate_key: " + key);
      KESU_ASSIGN_OR_RETURN(Json value, read_scalar(r.substr(eq + 1)));
      KESU_RETURN_IF_ERROR(
          s.count(member_prefix_size(object.size(), key) + compact_json_size(value)));
      object.append_new(std::move(key), std::move(value));
      ++i;
      continue;
    }

    // This comes after the search for "=", so a member such as `@x=1` has already been taken.
    if (r[0] == '@' || r.starts_with("##")) return refuse_body_line(r);

    const std::size_t bracket = marker_after_key(r, '[');
    if (bracket == std::string_view::npos) return refuse_body_line(r);
    const std::size_t close = r.find(']', bracket);
    if (close == std::string_view::npos) return refuse_body_line(r);
    const std::string_view after = r.substr(close + 1);
    // Without the `## ` heading only the inline form is allowed: `tags[2]: a,b` is a member, while
    // `tags[2]` alone is refused.
    if (after != ":" && !after.starts_with(": ")) return refuse_body_line(r);
    KESU_ASSIGN_OR_RETURN(std::string key, parse_member_key(r.substr(0, bracket)));
    if (object.contains(key)) return fail("duplicate_key: " + key);
    KESU_RETURN_IF_ERROR(s.count(member_prefix_size(object.size(), key)));
    KESU_ASSIGN_OR_RETURN(GcfSection section, parse_section(s, i, level, r.substr(bracket)));
    object.append_new(std::move(key), std::move(section.value));
    i += section.lines;
  }
  return i - start;
}

// Compares the counts given in the summary line with the lines that follow each section whose own
// count was left open. Only the first `counts=` token is used; if there is none, or it is empty,
// nothing is checked.
Result<void> apply_summary_counts(std::string_view summary, std::size_t deferred,
                                  const std::vector<GcfLine>& lines) {
  std::optional<std::string_view> token;
  for_each_ws_token(summary, [&](std::string_view t) {
    if (!t.starts_with("counts=")) return true;
    token = t;
    return false;
  });
  if (!token || *token == "counts=") return {};
  const std::string_view entries = token->substr(7);
  // `counts=3,5` leaves `3,5`, whose single comma means two entries, one for each deferred section
  // in the order of the headings.
  const std::size_t entry_count =
      static_cast<std::size_t>(std::count(entries.begin(), entries.end(), ',')) + 1;
  if (entry_count != deferred) {
    return fail("count_mismatch: summary has " + std::to_string(entry_count) +
                " count entries but " + std::to_string(deferred) + " deferred sections");
  }
  std::vector<std::uint64_t> measures;
  bool open = false;
  for (const GcfLine& line : lines) {
    const std::string_view t = trim_ws_start(line.text);
    if (t.starts_with("## ")) {
      // A section's measure runs from its heading to the next "## " line at whatever indentation,
      // and leaves out lines that begin with "." after their blanks. With an open heading followed
      // by the rows `1` and `2` it is 2.
      open = holds_open_count(t);
      if (open) measures.push_back(0);
    } else if (open && !t.starts_with(".")) {
      ++measures.back();
    }
  }
  std::size_t position = 0;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = entries.find(',', from);
    const std::string_view entry =
        entries.substr(from, comma == entries.npos ? comma : comma - from);
    const auto number = parse_unsigned_decimal(entry);
    if (!number) return fail("count_mismatch: invalid count value '" + std::string(entry) + "'");
    const std::uint64_t measure = position < measures.size() ? measures[position] : 0;
    if (*number != measure) {
      return fail("count_mismatch: section " + std::to_string(position) + " declared " +
                  std::to_string(*number) + " in summary, actual " + std::to_string(measure));
    }
    if (comma == entries.npos) break;
    from = comma + 1;
    ++position;
  }
  return {};
}

Result<Json> decode_generic_body(std::string_view body, std::uint64_t byte_limit) {
  std::vector<GcfLine> lines;
  std::optional<std::string_view> summary;
  std::size_t deferred = 0;
  std::size_t pos = 0;
  while (pos < body.size()) {
    std::size_t end = body.find('\n', pos);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::size_t blanks = 0;
    while (blanks < line.size() && line[blanks] == ' ') ++blanks;
    // Tested before comments are dropped, so a tab in front of a "# " line is refused too.
    if (blanks < line.size() && line[blanks] == '\t') return fail(TAB_INDENTATION);
    const std::string_view t = trim_ws_start(line);
    if (t.starts_with("# ")) continue;
    if (t.starts_with("##! ")) {
      // The summary does not join the body lines, wherever it stands. If there are several, the
      // last one is used.
      summary = t;
      continue;
    }
    if (t.starts_with("## ") && holds_open_count(t)) ++deferred;
    lines.push_back({line, blanks});
  }
  // Has to run before the lines are moved into the state. A summary is looked at only when some
  // section left its count open.
  if (summary && deferred > 0)
    KESU_RETURN_IF_ERROR(apply_summary_counts(*summary, deferred, lines));

  GcfDecodeState s(std::move(lines), byte_limit);
  if (s.size() == 0) {
    KESU_RETURN_IF_ERROR(s.count(2));
    return Json::object();
  }
  const std::string_view t0 = trim_ws_start(s.line(0).text);
  if (t0.starts_with("=")) {
    if (s.size() > 1) return fail(EXTRA_AFTER_ROOT_SCALAR);
    KESU_ASSIGN_OR_RETURN(Json value, read_scalar(t0.substr(1)));
    KESU_RETURN_IF_ERROR(s.count(compact_json_size(value)));
    return value;
  }
  if (t0.starts_with("## [")) {
    KESU_ASSIGN_OR_RETURN(GcfSection section, parse_section(s, 0, 0, t0.substr(3)));
    // Nothing may follow a root section, so lines it did not use mean that more rows are present
    // than were declared.
    if (section.lines < s.size()) return fail(FEWER_THAN_PRESENT);
    return std::move(section.value);
  }
  NestingScope scope(s);
  KESU_RETURN_IF_ERROR(s.count(2));
  JsonObject root;
  // The line count returned needs no check: at level 0 no line is indented too little, and empty
  // lines were dropped above, so the body either uses all lines or fails.
  KESU_RETURN_IF_ERROR(parse_object_body(s, 0, 0, root));
  return Json(std::move(root));
}

}  // namespace kesu::gcf
