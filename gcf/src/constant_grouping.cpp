/*
 * Reads sections whose header declares fields in braces, where a field can carry a constant
 * written once in the header or be lifted into group subheaders. parse_field_declarations turns
 * the brace text into a list, and parse_constant_section or parse_grouped_section takes that list
 * with the decode state and the index of the header line. Both rebuild full records as a JSON
 * array, report its compact JSON size to state.count as they go, and return the number of lines
 * used, header included. Constants and group values pass through parse_constant_value, so the same
 * spellings are refused in both places.
 */
#include "constant_grouping.hpp"

#include <string>
#include <unordered_set>
#include <utility>

#include "cut.hpp"
#include "json_writer.hpp"
#include "text_set.hpp"
#include "white_space.hpp"

namespace kesu::gcf {
namespace {

using platform::compact_json_size;
using platform::Error;
using platform::fail;
using platform::json_string_size;

constexpr char EMPTY_ENTRY[] = "malformed_header_field: empty field entry";
constexpr char EMPTY_NAME[] = "malformed_header_field: empty field name";
constexpr char AFTER_QUOTED_NAME[] =
    "malformed_header_field: unexpected characters after quoted field name";
constexpr char UNTERMINATED_NAME[] = "unterminated_quote: field name";
constexpr char EMPTY_CONSTANT[] =
    "invalid_const_value: empty constant value (the empty string is always quoted)";
constexpr char ABSENT_CONSTANT[] =
    "invalid_const_value: absent marker ~ is not valid in a field declaration";
constexpr char ATTACHMENT_CONSTANT[] = "invalid_const_value: attachment marker is not a scalar";
constexpr char NO_BARE_COLUMN[] =
    "no_bare_column: every field is constant; a row must carry at least one per-record column";
constexpr char MALFORMED_GROUP_CLAUSE[] = "invalid_group_header: malformed group clause";
constexpr char ONE_KEY_COLUMN[] =
    "invalid_group_header: a grouped section requires exactly one @ key column";
constexpr char GROUP_ATTACHMENT[] =
    "invalid_group_header: grouped records must not carry attachments";
constexpr char SUBHEADER_NO_BRACKET[] = "invalid_group_header: subheader missing count bracket [";
constexpr char SUBHEADER_NO_EQUALS[] = "invalid_group_header: subheader missing '='";
constexpr char EMPTY_GROUP[] = "invalid_count: a group names at least one record";
// A prefix only: the messages of parse_group_key carry no error code, so callers put this one in
// front.
constexpr char GROUP_HEADER[] = "invalid_group_header: ";

// The size test admits "^{}" as the shortest braced form; "^{" alone is not an attachment.
bool is_attachment_shape(std::string_view text) {
  return text == "^" ||
         (text.size() >= 3 && text[0] == '^' && text[1] == '{' && text.back() == '}');
}

// Needs a third character, so "##" alone does not end a section while "## " and "##!" do.
bool is_section_or_summary(std::string_view r) {
  return r.size() > 2 && r[0] == '#' && r[1] == '#' && (r[2] == ' ' || r[2] == '!');
}

// A path name: ">" inside and no empty segment.
bool is_path_name(std::string_view name) {
  if (name.find('>') == std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t gt = name.find('>', start);
    const std::size_t end = gt == std::string_view::npos ? name.size() : gt;
    // One test covers three cases: ">a" fails at once, "a>>b" in the middle, and "a>" on the last
    // pass, when start has reached the end of the name.
    if (end == start) return false;
    if (gt == std::string_view::npos) return true;
    start = gt + 1;
  }
}

// Commas between members in compact JSON: 3 members need 2. The zero case is split off because the
// unsigned subtraction would wrap.
std::uint64_t separators(std::size_t members) { return members > 0 ? members - 1 : 0; }

Error count_mismatch(std::uint64_t declared, std::uint64_t got) {
  return fail("count_mismatch: declared " + std::to_string(declared) + ", got " +
              std::to_string(got));
}

}  // namespace

// Constants are kept as raw text here and are not checked until a section parser evaluates them.
// The callback can only return a bool, so status carries its error out.
Result<std::vector<FieldDeclaration>> parse_field_declarations(std::string_view text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') {
    return fail("invalid field declaration: " + std::string(text));
  }
  std::vector<FieldDeclaration> declarations;
  if (text == "{}") return declarations;
  Result<void> status;
  for_each_unquoted_piece(text.substr(1, text.size() - 2), ',', [&](std::string_view raw) {
    std::string_view piece = trim_ws(raw);
    FieldDeclaration d;
    // The key mark goes before the emptiness test, so a lone "@" is reported as an empty entry.
    if (piece.starts_with("@")) {
      d.is_key = true;
      piece.remove_prefix(1);
    }
    if (piece.empty()) {
      status = fail(EMPTY_ENTRY);
      return false;
    }
    if (piece[0] == '"') {
      const std::size_t close = find_closing_quote(piece);
      if (close == std::string_view::npos) {
        status = fail(UNTERMINATED_NAME);
        return false;
      }
      auto name = parse_quoted_string(piece.substr(0, close + 1));
      if (!name.ok()) {
        status = std::move(name).take_error();
        return false;
      }
      d.name = std::move(name).value();
      // For "a"=5 with the name in quotes, close is 2, the equals sign is at 3 and the constant
      // starts at 4. Nothing after the equals sign gives a present but empty constant, which
      // parse_constant_value refuses later.
      if (close + 1 < piece.size()) {
        if (piece[close + 1] != '=') {
          status = fail(AFTER_QUOTED_NAME);
          return false;
        }
        d.constant = std::string(piece.substr(close + 2));
      }
    } else {
      // Only the first equals sign splits: a=b=c names a with the constant b=c. Without one, eq is
      // npos and substr takes the whole piece as the name.
      const std::size_t eq = piece.find('=');
      if (eq == 0) {
        status = fail(EMPTY_NAME);
        return false;
      }
      const std::string_view name = piece.substr(0, eq);
      if (!is_gcf_identifier(name)) {
        status = fail("invalid field name: " + std::string(name));
        return false;
      }
      d.name = std::string(name);
      if (eq != std::string_view::npos) d.constant = std::string(piece.substr(eq + 1));
    }
    declarations.push_back(std::move(d));
    return true;
  });
  if (!status.ok()) return std::move(status).take_error();
  // The views point into the names held by declarations, so this runs after the list has stopped
  // growing; a reallocation could leave them dangling.
  std::unordered_set<std::string_view> seen;
  for (const FieldDeclaration& d : declarations) {
    if (!seen.insert(d.name).second) return fail("duplicate_field_name: " + d.name);
  }
  return declarations;
}

Result<Json> parse_constant_value(std::string_view text) {
  // These three spellings are caught before the scalar parser so that each gets an error about
  // constants.
  if (text.empty()) return fail(EMPTY_CONSTANT);
  if (text == "~") return fail(ABSENT_CONSTANT);
  if (is_attachment_shape(text)) return fail(ATTACHMENT_CONSTANT);
  KESU_ASSIGN_OR_RETURN(GcfScalar scalar, parse_gcf_scalar(text, false));
  return scalar_to_json(std::move(scalar));
}

std::string format_constant_value(const Json& value) {
  if (value.is_null()) return "-";
  if (value.is_string()) {
    const std::string& s = value.as_string();
    // A closing brace forces quotes even when needs_gcf_quotes would not, so a}b is not written
    // bare inside a brace-delimited declaration.
    if (!needs_gcf_quotes(s) && s.find('}') == std::string::npos) return s;
    return quote_gcf_string(s);
  }
  return format_gcf_scalar(value);
}

// Constants are parsed once, the remaining columns go to parse_tabular_rows, and the finish
// callback puts the constants into each row at their declared places.
Result<GcfSection> parse_constant_section(GcfDecodeState& state, std::size_t header,
                                          std::size_t level,
                                          const std::vector<FieldDeclaration>& declarations,
                                          GcfCount declared_count) {
  // The order list: constants by index, per-row entries by name.
  struct Entry {
    std::string name;
    std::optional<std::size_t> constant;
  };
  std::vector<std::pair<std::string, Json>> constants;
  std::vector<std::uint64_t> constant_sizes;  // key, colon and value
  FieldList per_row;
  std::vector<Entry> order;
  std::unordered_set<std::string> per_row_entries;
  for (const FieldDeclaration& d : declarations) {
    if (d.constant) {
      KESU_ASSIGN_OR_RETURN(Json value, parse_constant_value(*d.constant));
      constant_sizes.push_back(json_string_size(d.name) + 1 + compact_json_size(value));
      order.push_back({d.name, constants.size()});
      constants.emplace_back(d.name, std::move(value));
      continue;
    }
    per_row.push_back(d.name);
    // Path columns a>b and a>c both belong to the row member a, so they share one order entry at
    // the place of the first.
    std::string entry = is_path_name(d.name) ? d.name.substr(0, d.name.find('>')) : d.name;
    if (per_row_entries.insert(entry).second) order.push_back({std::move(entry), std::nullopt});
  }
  if (per_row.empty()) return fail(NO_BARE_COLUMN);

  // A member of the row can share a constant's name only through a path
  // column's head or an attachment name holding ">"; then the member wins.
  bool collisions = false;
  // The sum is worked out once, so a row without name collisions needs no lookup per constant.
  std::uint64_t all_constants = 0;
  for (std::size_t k = 0; k < constants.size(); ++k) {
    const std::string& name = constants[k].first;
    collisions = collisions || name.find('>') != std::string::npos || per_row_entries.count(name);
    all_constants += constant_sizes[k];
  }
  // Rebuilds one row in declared order and returns how much its compact JSON grows. It captures
  // locals by reference, so it must not outlive this call.
  const RowFinish finish = [&](JsonObject& row) -> std::uint64_t {
    std::uint64_t added = collisions ? 0 : all_constants;
    std::size_t added_members = collisions ? 0 : constants.size();
    if (collisions) {
      for (std::size_t k = 0; k < constants.size(); ++k) {
        if (!row.contains(constants[k].first)) {
          added += constant_sizes[k];
          ++added_members;
        }
      }
    }
    JsonObject record;
    record.reserve(row.size() + added_members);
    for (const Entry& e : order) {
      if (e.constant) {
        record.set(e.name, constants[*e.constant].second);
      } else if (Json* value = row.find(e.name)) {
        record.set(e.name, std::move(*value));
      }
    }
    // Without collisions, a count below row plus constants means the row has members that no order
    // entry names. The loop adds those after the ordered ones and skips the names already handled.
    if (collisions || record.size() < row.size() + added_members) {
      for (std::size_t i = 0; i < row.size(); ++i) {
        const std::string& key = row.at(i).first;
        if (per_row_entries.count(key) == 0) record.set(key, std::move(row.value_at(i)));
      }
    }
    // Must run before row is replaced, as it needs the old member count. A row of 2 members
    // gaining 3 constants goes from 1 comma to 4, so 3 are added.
    added += separators(row.size() + added_members) - separators(row.size());
    row = std::move(record);
    return added;
  };

  NestingScope scope(state);
  if (!scope.ok()) return fail(NESTING_TOO_DEEP);
  // The two brackets of the array.
  KESU_RETURN_IF_ERROR(state.count(2));
  KESU_ASSIGN_OR_RETURN(
      GcfValues rows, parse_tabular_rows(state, header + 1, level, per_row, declared_count, nullptr,
                                         false, &finish));
  if (declared_count && *declared_count != rows.values.size()) {
    return count_mismatch(*declared_count, rows.values.size());
  }
  return GcfSection{Json(std::move(rows.values)), rows.lines + 1};
}

Result<std::string> parse_group_key(std::string_view text) {
  if (text.empty()) return fail("empty key");
  if (text[0] == '"') {
    const std::size_t close = find_closing_quote(text);
    // The closing quote must be the last character. An unterminated quote gives npos, which cannot
    // equal size - 1 for a non-empty text, so it fails too.
    if (close == text.size() - 1) return parse_quoted_string(text);
    return fail("malformed quoted key: " + std::string(text));
  }
  if (!is_gcf_identifier(text)) return fail("invalid key: " + std::string(text));
  return std::string(text);
}

Result<GroupSubheader> parse_group_subheader(std::string_view line) {
  // Searching from the right lets the value itself hold " [": in kind=a [x] [3] the count is 3 and
  // the value is a [x].
  const std::size_t open = line.rfind(" [");
  if (line.empty() || line.back() != ']' || open == std::string_view::npos) {
    return fail(SUBHEADER_NO_BRACKET);
  }
  GroupSubheader sub;
  const std::string_view count_text = line.substr(open + 2, line.size() - 1 - (open + 2));
  KESU_ASSIGN_OR_RETURN(sub.count, parse_count(count_text));
  if (sub.count == 0) return fail(EMPTY_GROUP);
  const std::string_view head = line.substr(0, open);
  // An equals sign inside a quoted column name does not split the head.
  const std::size_t eq = find_unquoted_char(head, '=');
  if (eq == std::string_view::npos) return fail(SUBHEADER_NO_EQUALS);
  auto column = parse_group_key(head.substr(0, eq));
  if (!column.ok()) return fail(GROUP_HEADER + column.error());
  sub.column = std::move(column).value();
  KESU_ASSIGN_OR_RETURN(sub.value, parse_constant_value(head.substr(eq + 1)));
  return sub;
}

// Each row line holds only the cells that are neither constant nor the group value. With
// {@id,kind,unit=kg,n} grouped by kind, the row 7|5 under kind=a [1] becomes id 7, kind a, unit
// kg, n 5.
Result<GcfSection> parse_grouped_section(GcfDecodeState& state, std::size_t header,
                                         std::size_t level,
                                         const std::vector<FieldDeclaration>& declarations,
                                         std::string_view clause, GcfCount declared_count) {
  if (!clause.starts_with("group=")) return fail(MALFORMED_GROUP_CLAUSE);
  auto group_key = parse_group_key(trim_ws(clause.substr(6)));
  if (!group_key.ok()) return fail(GROUP_HEADER + group_key.error());
  const std::string group_column = std::move(group_key).value();

  const FieldDeclaration* key = nullptr;
  std::size_t keys = 0;
  const FieldDeclaration* group = nullptr;
  for (const FieldDeclaration& d : declarations) {
    if (d.is_key) {
      key = &d;
      ++keys;
    }
    if (d.name == group_column) group = &d;
  }
  if (keys != 1) return fail(ONE_KEY_COLUMN);
  if (group == nullptr) {
    return fail("invalid_group_header: group column " + group_column + " is not a declared field");
  }
  if (group == key) {
    return fail("invalid_group_header: group column " + group_column + " is the key column");
  }
  // The group value comes from the subheaders, so a constant in the header would be a second
  // source for it.
  if (group->constant) {
    return fail("invalid_group_header: group column " + group_column + " is a constant column");
  }

  // One slot per declaration, in order: the group value, a constant, or the
  // next cell.
  struct Slot {
    const FieldDeclaration* declaration;
    std::uint64_t key_size;  // key and colon
    Json constant;
    std::uint64_t constant_size = 0;
  };
  std::vector<Slot> slots;
  std::size_t per_row = 0;
  bool any_gt = false;
  FieldList declared;
  for (const FieldDeclaration& d : declarations) {
    Slot slot{&d, json_string_size(d.name) + 1, Json(), 0};
    if (d.constant) {
      KESU_ASSIGN_OR_RETURN(slot.constant, parse_constant_value(*d.constant));
      slot.constant_size = compact_json_size(slot.constant);
    } else if (&d != group) {
      ++per_row;
    }
    any_gt = any_gt || d.name.find('>') != std::string::npos;
    declared.push_back(d.name);
    slots.push_back(std::move(slot));
  }

  NestingScope scope(state);
  if (!scope.ok()) return fail(NESTING_TOO_DEEP);
  KESU_RETURN_IF_ERROR(state.count(2));
  // Opened once for all records, but its failure is reported only when a row is reached, so a
  // section without records does not fail for their depth.
  NestingScope record_scope(state);
  const bool records_fit = record_scope.ok();

  Json::Array records;
  TextSet group_texts;
  // Lives outside the group loop: a key must be unique across the whole section, not just within
  // its group.
  TextSet key_texts;
  std::vector<std::string_view> cells;
  const std::size_t indent = 2 * level;
  const std::size_t n = state.size();
  std::size_t i = header + 1;
  while (i < n) {
    const GcfLine& sub_line = state.line(i);
    // Tested before the text is cut, since substr throws when indent lies past the end of the
    // line.
    if (level > 0 && sub_line.blanks < indent) break;
    const std::string_view sub_text = sub_line.text.substr(indent);
    if (is_section_or_summary(sub_text)) break;
    KESU_ASSIGN_OR_RETURN(GroupSubheader sub, parse_group_subheader(sub_text));
    if (sub.column != group_column) {
      return fail("invalid_group_header: subheader column " + sub.column +
                  " does not match group column " + group_column);
    }
    // Duplicates are compared by this formatted text, not by the spelling in the subheader.
    const std::string group_text = format_gcf_scalar(sub.value);
    if (!group_texts.insert(group_text)) return fail("duplicate_group: " + group_text);
    const std::uint64_t group_size = compact_json_size(sub.value);
    ++i;
    for (std::uint64_t r = 0; r < sub.count; ++r, ++i) {
      const GcfLine* row_line = i < n ? &state.line(i) : nullptr;
      if (row_line == nullptr || (level > 0 && row_line->blanks < indent) ||
          is_section_or_summary(row_line->text.substr(indent))) {
        return fail("count_mismatch: group " + group_text + " declared " +
                    std::to_string(sub.count) + " rows, found fewer");
      }
      split_unquoted_into(row_line->text.substr(indent), '|', cells);
      if (cells.size() != per_row) {
        return fail("row_width_mismatch: expected " + std::to_string(per_row) + " fields, got " +
                    std::to_string(cells.size()));
      }
      if (!records_fit) return fail(NESTING_TOO_DEEP);
      JsonObject record;
      // Group and constant slots are always present, and each cell other than "~" adds one. The
      // result only sizes the reservation.
      std::size_t present = slots.size() - per_row;
      for (const std::string_view text : cells) present += text != "~";
      record.reserve(present);
      // Starts with the two braces; each member then adds its key, colon, value and, after the
      // first, a comma.
      std::uint64_t size = 2;
      std::size_t cell = 0;
      for (const Slot& slot : slots) {
        const FieldDeclaration& d = *slot.declaration;
        Json value;
        std::uint64_t value_size = 0;
        if (&d == group) {
          value = sub.value;
          value_size = group_size;
        } else if (d.constant) {
          value = slot.constant;
          value_size = slot.constant_size;
        } else {
          const std::string_view text = cells[cell++];
          if (is_attachment_shape(text)) return fail(GROUP_ATTACHMENT);
          KESU_ASSIGN_OR_RETURN(GcfScalar scalar, parse_gcf_scalar(text, true));
          // An absent cell leaves its member out and adds no size, but cell has already moved on,
          // so later slots stay aligned.
          if (scalar.kind == GcfScalar::Kind::kAbsent) continue;
          KESU_ASSIGN_OR_RETURN(value, scalar_to_json(std::move(scalar)));
          value_size = compact_json_size(value);
        }
        size += (record.empty() ? 0 : 1) + slot.key_size + value_size;
        record.set(d.name, std::move(value));
      }
      const Json* key_value = record.find(key->name);
      // Reached when the key cell is "~".
      if (key_value == nullptr) {
        return fail("invalid_group_header: record missing key column " + key->name);
      }
      std::string key_text = format_gcf_scalar(*key_value);
      if (!key_texts.insert(key_text)) return fail("duplicate_key: " + key_text);
      if (any_gt) record = order_row_members(std::move(record), declared);
      // Counted before the record is stored, with a comma for every record after the first.
      KESU_RETURN_IF_ERROR(state.count(size + (records.empty() ? 0 : 1)));
      records.emplace_back(std::move(record));
    }
  }
  // The header's count covers the records of all groups together; each subheader's own count was
  // enforced in the row loop.
  if (declared_count && *declared_count != records.size()) {
    return count_mismatch(*declared_count, records.size());
  }
  // i is the first line not used, so the difference includes the header line.
  return GcfSection{Json(std::move(records)), i - header};
}

}  // namespace kesu::gcf
