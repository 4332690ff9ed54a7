/*
 * Writes a JSON value as GCF text, choosing a layout for each array and object from its contents:
 * an inline list, a table, a keyed map, a plain list or nested members. encode_gcf refuses
 * unwritable numbers first; the writers then call one another recursively and append to one shared
 * GcfOutput. The caller builds the start of a line as a prefix, and the chosen layout finishes it.
 * Writers test the output limit as the text grows, and the first failure passes up through them.
 * Plans, rows and attachments point into the input value, so it must stay unchanged until encoding
 * ends.
 */
#include "generic.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "constant_grouping.hpp"
#include "scalar.hpp"

namespace kesu::gcf {
namespace {

using platform::fail;

constexpr char HEADER_LINE[] = "GCF profile=generic\n";
constexpr char ROOT_PREFIX[] = "## ";
// Turns off the delimiter test in append_string_scalar, for values that have the rest of their
// line to themselves.
constexpr char NO_DELIMITER = '\0';
constexpr char LIST_DELIMITER = ',';
constexpr char CELL_DELIMITER = '|';
constexpr char PATH_MARK = '>';
constexpr char KEY_COLUMN[] = "key";

bool is_scalar(const Json& v) { return !v.is_array() && !v.is_object(); }

// True for an empty array too, so write_array_value handles the empty case before it asks.
bool all_scalars(std::span<const Json> elements) {
  for (const Json& e : elements) {
    if (!is_scalar(e)) return false;
  }
  return true;
}

// Fields with the path mark in their name get no table column; their values go on attachment lines
// under the row.
bool is_path_field(std::string_view name) { return name.find(PATH_MARK) != std::string_view::npos; }

void indent(std::string& out, std::size_t depth) { out.append(2 * depth, ' '); }

// The largest 64-bit value has 20 digits, so the conversion cannot run out of room and its error
// code needs no test.
void append_decimal(std::string& out, std::uint64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void append_decimal(std::string& out, std::int64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// Names that are not plain identifiers are quoted, so a key holding characters of the line syntax
// can still be told from it.
void append_key(std::string& out, std::string_view name) {
  if (is_gcf_identifier(name)) {
    out += name;
  } else {
    append_quoted_gcf_string(name, out);
  }
}

// Quoting depends on the position: "a|b" must be quoted in a table cell, where the bar would end
// the cell, even if the string needs no quotes elsewhere.
void append_string_scalar(std::string& out, std::string_view s, char delimiter) {
  if (needs_gcf_quotes(s) ||
      (delimiter != NO_DELIMITER && s.find(delimiter) != std::string_view::npos)) {
    append_quoted_gcf_string(s, out);
  } else {
    out += s;
  }
}

// format_gcf_scalar, appended in place: integers and strings need no
// temporary text.
void append_scalar(std::string& out, const Json& v, char delimiter) {
  switch (v.kind()) {
    case Json::Kind::kNull:
      out += '-';
      return;
    case Json::Kind::kBool:
      out += v.as_bool() ? "true" : "false";
      return;
    case Json::Kind::kUnsigned:
      append_decimal(out, v.as_unsigned());
      return;
    case Json::Kind::kNegative:
      append_decimal(out, v.as_negative());
      return;
    case Json::Kind::kFloat:
      // The text is used without testing for a refusal, which relies on validate_gcf_numbers
      // having passed the whole value beforehand.
      out += format_gcf_number(v).text;
      return;
    case Json::Kind::kString:
      append_string_scalar(out, v.as_string(), delimiter);
      return;
    default:
      out += format_gcf_scalar(v);
  }
}

// "[N]: a,b" after the caller's prefix; the line can be long, so the limit
// is checked as it grows.
Result<void> write_inline_list(std::span<const Json> elements, GcfOutput& out) {
  // The count goes before the elements, so [1,2,3] becomes "[3]: 1,2,3". A string holding a comma
  // is quoted to keep it one element.
  std::string& t = out.text();
  t += '[';
  append_decimal(t, std::uint64_t{elements.size()});
  t += "]: ";
  bool first = true;
  for (const Json& e : elements) {
    if (!first) t += LIST_DELIMITER;
    first = false;
    append_scalar(t, e, LIST_DELIMITER);
    if (out.exceeded()) return out.check();
  }
  t += '\n';
  return out.check();
}

// Order counts: {a,b} and {b,a} are not the same here. FieldUnion then just takes its slower path,
// with the same result.
bool same_keys(const JsonObject& a, const JsonObject& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a.at(i).first != b.at(i).first) return false;
  }
  return true;
}

// The distinct member keys of `objects`, first-seen order. Consecutive
// objects with the same keys (the usual records) are passed over cheaply.
class FieldUnion {
 public:
  // Keeps views of the member names and a pointer to the object, so added objects must outlive the
  // union. Adding {a,b} and then {b,c} gives a, b, c.
  void add(const JsonObject& object) {
    // Skipping is sound because the previous object's keys are already in the set, so an object
    // with equal keys can add nothing.
    if (previous_ != nullptr && same_keys(*previous_, object)) return;
    for (const auto& member : object) {
      if (seen_.insert(member.first).second) fields_.push_back(member.first);
    }
    previous_ = &object;
  }
  bool contains(std::string_view name) const { return seen_.count(name) != 0; }
  FieldNames take() && { return std::move(fields_); }

 private:
  FieldNames fields_;
  std::unordered_set<std::string_view> seen_;
  const JsonObject* previous_ = nullptr;
};

// The hint only saves a search. When the name at that position differs, the full lookup decides,
// so a wrong hint costs time but never gives a wrong member.
const Json* find_member(const JsonObject& object, std::string_view key, std::size_t hint) {
  // Records usually hold their members in field order.
  if (hint < object.size()) {
    const auto& member = object.at(hint);
    if (member.first == key) return &member.second;
  }
  return object.find(key);
}

Result<void> write_object_item(std::string_view item_prefix, const JsonObject& object,
                               GcfOutput& out, std::size_t depth);

// An array in one of the bracket positions: "[0]", an inline list, a table or
// a list. `inline_prefix` precedes the inline list (a member's is its key
// without "## "); `depth` is where its items or rows stand.
Result<void> write_array_value(std::string_view prefix, std::string_view inline_prefix,
                               std::span<const Json> elements, GcfOutput& out, std::size_t depth,
                               bool constants_allowed) {
  // The order of the tests matters: an empty array would count as all scalars, and only arrays
  // with a non-scalar element are tried as a table. Mixed arrays, and arrays of objects without
  // any members, end up as lists.
  std::string& t = out.text();
  if (elements.empty()) {
    t += prefix;
    t += "[0]\n";
    return out.check();
  }
  if (all_scalars(elements)) {
    t += inline_prefix;
    return write_inline_list(elements, out);
  }
  if (auto fields = collect_tabular_fields(elements)) {
    return write_tabular_section(prefix, TableRows::of_elements(elements), *fields, out, depth,
                                 false, constants_allowed);
  }
  return write_list_section(prefix, elements, out, depth);
}

// "@i" (and for nested values a blank) at the list's indentation.
std::string item_prefix(std::size_t depth, std::size_t index) {
  // Built as a separate string because nested items hand it on as the prefix of whatever layout
  // they get.
  std::string j;
  indent(j, depth);
  j += '@';
  append_decimal(j, std::uint64_t{index});
  return j;
}

Result<void> write_list_item(std::size_t index, const Json& element, GcfOutput& out,
                             std::size_t depth) {
  std::string j = item_prefix(depth, index);
  std::string& t = out.text();
  if (is_scalar(element)) {
    t += j;
    t += " =";
    append_scalar(t, element, NO_DELIMITER);
    t += '\n';
    return out.check();
  }
  // The scalar form has its own " =" and returned above; the blank added here separates the item
  // id from the bracket or braces of a nested value.
  j += ' ';
  if (element.is_object()) return write_object_item(j, element.as_object(), out, depth);
  // Rows or items of a nested array stand one level below this item. write_object_item gets the
  // item's own depth instead and adds the level itself. Constant columns are not allowed in this
  // position.
  return write_array_value(j, j, element.as_array(), out, depth + 1, false);
}

Result<void> write_object_item(std::string_view prefix, const JsonObject& object, GcfOutput& out,
                               std::size_t depth) {
  // The keyed form is tried first. Otherwise "{}" marks an object whose members follow one level
  // deeper; for an empty object no lines follow.
  if (auto plan = plan_keyed_map(object)) {
    return write_keyed_map_section(prefix, *plan, out, depth + 1);
  }
  std::string& t = out.text();
  t += prefix;
  t += "{}\n";
  KESU_RETURN_IF_ERROR(out.check());
  return write_root_members(object, out, depth + 1);
}

// A table whose every field is a path field, written as a list of its rows.
Result<void> write_row_list(std::string_view prefix, const TableRows& rows, GcfOutput& out,
                            std::size_t depth) {
  // Only unkeyed tables get here: a keyed one has its key column, which is never a path field, so
  // the row keys are not lost by writing objects alone.
  std::string& t = out.text();
  t += prefix;
  t += '[';
  append_decimal(t, std::uint64_t{rows.size()});
  t += "]\n";
  KESU_RETURN_IF_ERROR(out.check());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string j = item_prefix(depth, i);
    j += ' ';
    KESU_RETURN_IF_ERROR(write_object_item(j, *rows[i].object, out, depth));
  }
  return {};
}

// ---------------------------------------------------------------- tables

// Whether every member of `object` is a scalar.
bool flat_object(const JsonObject& object) {
  // An empty object counts as flat.
  for (const auto& member : object) {
    if (!is_scalar(member.second)) return false;
  }
  return true;
}

// Names must agree in order as well as in content, since an inline schema is declared once and
// later rows give cells by position.
bool same_key_list(const JsonObject& object, const FieldNames& keys) {
  if (object.size() != keys.size()) return false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (object.at(i).first != keys[i]) return false;
  }
  return true;
}

// The table fields of an array of flat objects, or none.
std::optional<FieldNames> flat_table_fields(const Json::Array& elements) {
  // collect_tabular_fields returns none unless every element is an object, which makes the
  // as_object calls below valid. An empty array gives none too.
  auto fields = collect_tabular_fields(elements);
  if (!fields) return std::nullopt;
  for (const Json& e : elements) {
    if (!flat_object(e.as_object())) return std::nullopt;
  }
  return fields;
}

}  // namespace

// ---------------------------------------------------------------- document

Result<std::string> encode_gcf(const Json& value) { return encode_gcf(value, NO_BYTE_LIMIT); }

Result<std::string> encode_gcf(const Json& value, std::uint64_t max_output_bytes) {
  // Runs before any text is written, so the writers below can format numbers without handling
  // refusals.
  KESU_RETURN_IF_ERROR(validate_gcf_numbers(value));
  GcfOutput out(max_output_bytes);
  std::string& t = out.text();
  t += HEADER_LINE;
  KESU_RETURN_IF_ERROR(out.check());
  if (value.is_array()) {
    KESU_RETURN_IF_ERROR(
        write_array_value(ROOT_PREFIX, ROOT_PREFIX, value.as_array(), out, 0, true));
  } else if (value.is_object()) {
    // Plans point into the value and are used at once, while it is still alive.
    if (auto plan = plan_keyed_map(value.as_object())) {
      KESU_RETURN_IF_ERROR(write_keyed_map_section(ROOT_PREFIX, *plan, out, 0));
    } else {
      KESU_RETURN_IF_ERROR(write_root_members(value.as_object(), out, 0));
    }
  } else {
    // A root scalar is a single "=value" line after the header, for example "=5".
    t += '=';
    append_scalar(t, value, NO_DELIMITER);
    t += '\n';
    KESU_RETURN_IF_ERROR(out.check());
  }
  return std::move(out.text());
}

// Walks the whole value depth first and stops at the first number that cannot be written,
// returning the refusal of format_gcf_number.
Result<void> validate_gcf_numbers(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::kUnsigned:
    case Json::Kind::kFloat: {
      // Only these kinds can be refused; the common ones are not formatted twice.
      const bool writable =
          value.is_unsigned()
              ? value.as_unsigned() <=
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
              : std::isfinite(value.as_float());
      // Unsigned values up to the signed 64-bit maximum and finite floats pass without formatting.
      // For the others format_gcf_number has the last word, so exceeding the quick test is not a
      // failure in itself.
      if (writable) return {};
      GcfNumberText text = format_gcf_number(value);
      if (!text.ok()) return fail(std::move(*text.refusal));
      return {};
    }
    case Json::Kind::kArray:
      for (const Json& e : value.as_array()) KESU_RETURN_IF_ERROR(validate_gcf_numbers(e));
      return {};
    case Json::Kind::kObject:
      for (const auto& member : value.as_object()) {
        KESU_RETURN_IF_ERROR(validate_gcf_numbers(member.second));
      }
      return {};
    default:
      return {};
  }
}

// Scalars become "key=value", other members open a section with "## key", except inline lists. An
// empty object writes nothing, so the caller's own header line must already stand for it.
Result<void> write_root_members(const JsonObject& object, GcfOutput& out, std::size_t depth) {
  std::string& t = out.text();
  std::string prefix;
  std::string inline_prefix;
  for (const auto& [key, value] : object) {
    if (is_scalar(value)) {
      indent(t, depth);
      append_key(t, key);
      t += '=';
      append_scalar(t, value, NO_DELIMITER);
      t += '\n';
      KESU_RETURN_IF_ERROR(out.check());
      continue;
    }
    prefix.clear();
    indent(prefix, depth);
    prefix += ROOT_PREFIX;
    append_key(prefix, key);
    if (value.is_object()) {
      // Rows of a keyed map stand at the same level as its header, while the members of an
      // ordinary object below go one level deeper.
      if (auto plan = plan_keyed_map(value.as_object())) {
        prefix += ' ';
        KESU_RETURN_IF_ERROR(write_keyed_map_section(prefix, *plan, out, depth));
        continue;
      }
      t += prefix;
      t += '\n';
      KESU_RETURN_IF_ERROR(out.check());
      KESU_RETURN_IF_ERROR(write_root_members(value.as_object(), out, depth + 1));
      continue;
    }
    prefix += ' ';
    // Both prefixes are needed because write_array_value picks the layout. With key a, [1,2]
    // becomes "a[2]: 1,2", without "## " or a blank before the bracket, while an empty array
    // becomes "## a [0]".
    inline_prefix.clear();
    indent(inline_prefix, depth);
    append_key(inline_prefix, key);
    KESU_RETURN_IF_ERROR(
        write_array_value(prefix, inline_prefix, value.as_array(), out, depth, true));
  }
  return {};
}

Result<void> write_list_section(std::string_view prefix, std::span<const Json> elements,
                                GcfOutput& out, std::size_t depth) {
  std::string& t = out.text();
  t += prefix;
  t += '[';
  append_decimal(t, std::uint64_t{elements.size()});
  t += "]\n";
  KESU_RETURN_IF_ERROR(out.check());
  // Indexes start at 0 and follow the array's order; parse_list_items checks that the ids run on
  // as expected.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    KESU_RETURN_IF_ERROR(write_list_item(i, elements[i], out, depth));
  }
  return {};
}

// Gives the union of the member names, so rows may lack some of them. One element that is no
// object rules the table out.
std::optional<FieldNames> collect_tabular_fields(std::span<const Json> elements) {
  if (elements.empty()) return std::nullopt;
  for (const Json& e : elements) {
    if (!e.is_object()) return std::nullopt;
  }
  FieldUnion fields;
  for (const Json& e : elements) fields.add(e.as_object());
  FieldNames names = std::move(fields).take();
  // Objects without a single member would leave a table with no columns, so the array is written
  // as a list.
  if (names.empty()) return std::nullopt;
  return names;
}

// A keyed map needs at least two members, all of them objects, and at least one field that can be
// a column. The plan keeps a pointer to the object, which must outlive it.
std::optional<KeyedMapPlan> plan_keyed_map(const JsonObject& object) {
  if (object.size() < 2) return std::nullopt;
  for (const auto& member : object) {
    if (!member.second.is_object()) return std::nullopt;
  }
  FieldUnion fields;
  for (const auto& member : object) fields.add(member.second.as_object());
  KeyedMapPlan plan;
  // The key column must not share a name with a real field. If the members have a field "key", the
  // column becomes "_key"; if they have that too, "__key".
  plan.key_column = KEY_COLUMN;
  while (fields.contains(plan.key_column)) plan.key_column.insert(0, 1, '_');
  plan.object = &object;
  plan.fields = std::move(fields).take();
  if (plan.fields.empty()) return std::nullopt;
  // Path fields alone would leave a table whose only column is the key, so such objects are
  // written as ordinary members.
  bool plain_field = false;
  for (std::string_view f : plan.fields) {
    if (!is_path_field(f)) plain_field = true;
  }
  if (!plain_field) return std::nullopt;
  return plan;
}

Result<void> write_keyed_map_section(std::string_view prefix, const KeyedMapPlan& plan,
                                     GcfOutput& out, std::size_t depth) {
  // The key column has to come first: write_tabular_section treats field 0 of a keyed table as the
  // row's key and shifts member positions by one.
  FieldNames columns;
  columns.reserve(plan.fields.size() + 1);
  columns.push_back(plan.key_column);
  columns.insert(columns.end(), plan.fields.begin(), plan.fields.end());
  return write_tabular_section(prefix, build_keyed_rows(plan), columns, out, depth, true, false);
}

TableRows build_keyed_rows(const KeyedMapPlan& plan) { return TableRows::of_members(*plan.object); }

// ---------------------------------------------------------------- tables

namespace {

// A field whose first-row value makes it a candidate for an inline object
// schema (an object of scalars) or a shared table schema (an array of
// objects of scalars); a later row holding anything but null or a matching
// value drops it.
struct SchemaCandidate {
  std::size_t field = 0;  // index into the section's fields
  // Chooses what keys means and which schema list a surviving candidate fills.
  bool inline_object = false;
  bool alive = true;
  FieldNames keys;  // the first object's keys, or the first array's fields
};

bool matches_candidate(const Json& value, const SchemaCandidate& candidate) {
  // Null needs no schema: it is written as a scalar, so it does not break the promise made by the
  // first row.
  if (value.is_null()) return true;
  if (candidate.inline_object) {
    return value.is_object() && flat_object(value.as_object()) &&
           same_key_list(value.as_object(), candidate.keys);
  }
  if (!value.is_array()) return false;
  const auto fields = flat_table_fields(value.as_array());
  // The later array must give the same fields in the same order. {a,b} in the first row and {b,a}
  // in a later one drops the candidate.
  return fields && *fields == candidate.keys;
}

// The schema walks of all candidates in one pass over the members the rows
// hold (absent members pass anyway), so the work follows the value's size
// rather than rows x fields.
void walk_schema_candidates(const TableRows& rows, std::size_t first, const FieldNames& fields,
                            std::vector<SchemaCandidate>& candidates) {
  if (candidates.empty()) return;
  std::unordered_map<std::string_view, std::size_t> by_name;
  by_name.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i)
    by_name.emplace(fields[candidates[i].field], i);
  // Counts the candidates still standing, so the walk can end as soon as the last one is dropped
  // instead of reading the remaining rows.
  std::size_t alive = candidates.size();
  for (std::size_t r = first; r < rows.size(); ++r) {
    for (const auto& [name, value] : *rows[r].object) {
      const auto it = by_name.find(name);
      if (it == by_name.end()) continue;
      SchemaCandidate& candidate = candidates[it->second];
      if (!candidate.alive || matches_candidate(value, candidate)) continue;
      candidate.alive = false;
      if (--alive == 0) return;
    }
  }
}

// The cells of `schema`'s fields from a flat object, joined by "|".
void append_schema_cells(const JsonObject& object, const FieldNames& schema, std::string& t) {
  for (std::size_t i = 0; i < schema.size(); ++i) {
    if (i > 0) t += CELL_DELIMITER;
    const Json* v = find_member(object, schema[i], i);
    // "~" marks an absent member and keeps the later cells in their positions; a member that is
    // null is written "-" instead.
    if (v == nullptr) {
      t += '~';
    } else {
      append_scalar(t, *v, CELL_DELIMITER);
    }
  }
}

Result<void> write_row_attachment(const RowAttachment& a, std::size_t row, GcfOutput& out,
                                  std::size_t depth) {
  std::string& t = out.text();
  // A values line carries no name. The reader matches it by position, so these lines must keep the
  // order of the "^" cells in the row.
  if (a.values_line) {
    indent(t, depth);
    append_schema_cells(a.value->as_object(), *a.inline_schema, t);
    t += '\n';
    return out.check();
  }
  std::string prefix;
  indent(prefix, depth);
  prefix += '.';
  append_key(prefix, a.name);
  const Json& value = *a.value;
  if (is_scalar(value)) {
    t += prefix;
    t += " =";
    append_scalar(t, value, NO_DELIMITER);
    t += '\n';
    return out.check();
  }
  prefix += ' ';
  // Content under an attachment stands two levels below the row's depth, one past the ".name"
  // line's own members' usual place, in the object and array forms alike.
  if (value.is_object()) {
    if (auto plan = plan_keyed_map(value.as_object())) {
      return write_keyed_map_section(prefix, *plan, out, depth + 2);
    }
    t += prefix;
    t += "{}\n";
    KESU_RETURN_IF_ERROR(out.check());
    return write_root_members(value.as_object(), out, depth + 2);
  }
  const Json::Array& elements = value.as_array();
  // The row number decides, not the queue: row 0 takes the general array path below. An array with
  // a shared schema is never empty, because an empty one has no fields to match.
  if (a.shared_schema != nullptr && row > 0) {
    // The first row declared the fields; later rows give the count alone.
    t += prefix;
    t += '[';
    append_decimal(t, std::uint64_t{elements.size()});
    t += "]\n";
    KESU_RETURN_IF_ERROR(out.check());
    for (const Json& e : elements) {
      indent(t, depth + 2);
      append_schema_cells(e.as_object(), *a.shared_schema, t);
      t += '\n';
      KESU_RETURN_IF_ERROR(out.check());
    }
    return {};
  }
  return write_array_attachment(std::string(2 * depth, ' '), format_gcf_key(a.name), elements, out,
                                depth + 2);
}

}  // namespace

Result<void> write_tabular_section(std::string_view prefix, const TableRows& rows,
                                   const FieldNames& fields, GcfOutput& out, std::size_t depth,
                                   bool keyed, bool constants_allowed) {
  std::vector<TableColumn> columns;
  std::vector<std::size_t> column_fields;
  std::vector<std::size_t> path_fields;
  // Splits fields into columns and path fields. From here on, columns and column_fields run in
  // parallel, the latter giving each column's index into fields.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (is_path_field(fields[i])) {
      path_fields.push_back(i);
    } else {
      columns.push_back({format_gcf_key(fields[i]), fields[i], false, {}});
      column_fields.push_back(i);
    }
  }
  if (columns.empty()) return write_row_list(prefix, rows, out, depth);

  // A keyed row's key is no member; the other members usually stand in field order.
  const std::size_t key_fields = keyed ? 1 : 0;
  const auto member = [&](const TableRow& row, std::size_t field) -> const Json* {
    if (field < key_fields) return nullptr;
    return find_member(*row.object, fields[field], field - key_fields);
  };

  // Constants first: their walks stop at the first row that differs, and they
  // give the cells per row that bound the table's size below.
  if (constants_allowed && !keyed && rows.size() >= 2) {
    // A column is constant when every row holds the member as a scalar with the same value or the
    // same text. One absent member is enough to rule it out, since the header value would add it
    // to that row.
    std::size_t constants = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const Json* first = member(rows[0], column_fields[c]);
      if (first == nullptr || !is_scalar(*first)) continue;
      std::string text = format_constant_value(*first);
      bool constant = true;
      for (std::size_t r = 1; r < rows.size() && constant; ++r) {
        const Json* v = member(rows[r], column_fields[c]);
        constant =
            v != nullptr && is_scalar(*v) && (*v == *first || format_constant_value(*v) == text);
      }
      if (!constant) continue;
      columns[c].constant = true;
      columns[c].constant_text = std::move(text);
      ++constants;
    }
    // At least one cell must remain per row. For two rows {a:1,b:2}, a moves to the header and b
    // stays, giving each row line the cell 2.
    if (constants == columns.size()) {
      columns.back().constant = false;
      columns.back().constant_text.clear();
    }
  }

  // Every row line holds at least one byte a per-row cell, the separators,
  // the indentation and the line feed: refuse a table whose rows alone would
  // pass the limit before any walk over rows x fields.
  KESU_RETURN_IF_ERROR(out.check());
  std::uint64_t cells = 0;
  for (const TableColumn& column : columns) cells += column.constant ? 0 : 1;
  // Adds up to 2 * depth blanks, one byte per cell, cells - 1 bars and a line feed. At depth 1
  // with 3 cells that is 2 + 3 + 2 + 1 = 8. It cannot be zero, as at least one column is not
  // constant.
  const std::uint64_t row_bytes = 2 * depth + 2 * cells;
  // The check above has already failed if the text passed the limit, so the subtraction does not
  // wrap. Dividing avoids an overflow of rows times bytes: with room for 100 bytes and 8 per row,
  // 12 rows pass and 13 fail.
  const std::uint64_t room = out.limit() - out.text().size();
  if (rows.size() > room / row_bytes) return fail(STRUCTURED_OUTPUT_EXCEEDS_LIMIT);

  // Both lists are indexed by field and point to the keys inside candidates, which must not grow
  // or move once the pointers are set.
  std::vector<const FieldNames*> inline_schema(fields.size(), nullptr);
  std::vector<const FieldNames*> shared_schema(fields.size(), nullptr);
  std::vector<SchemaCandidate> candidates;
  if (!rows.empty()) {
    // Only values in the first row can start a schema. Path fields may share a table schema but
    // get no inline one, having no cell to declare it in.
    for (std::size_t i = key_fields; i < fields.size(); ++i) {
      const Json* v = member(rows[0], i);
      if (v == nullptr) continue;
      if (v->is_object() && !is_path_field(fields[i])) {
        const JsonObject& object = v->as_object();
        // Fewer than 3 keys never make a schema, and later objects must match these.
        if (object.size() < 3 || !flat_object(object)) continue;
        FieldNames keys;
        keys.reserve(object.size());
        for (const auto& m : object) keys.push_back(m.first);
        candidates.push_back({i, true, true, std::move(keys)});
      } else if (v->is_array()) {
        if (auto table = flat_table_fields(v->as_array())) {
          candidates.push_back({i, false, true, std::move(*table)});
        }
      }
    }
    walk_schema_candidates(rows, 1, fields, candidates);
    for (const SchemaCandidate& c : candidates) {
      if (!c.alive) continue;
      (c.inline_object ? inline_schema : shared_schema)[c.field] = &c.keys;
    }
  }

  std::string& t = out.text();
  t += prefix;
  t += '[';
  append_decimal(t, std::uint64_t{rows.size()});
  // The colon in the bracket marks a keyed map: "[2:]{key,a}" against "[2]{a,b}".
  t += keyed ? ":]{" : "]{";
  const std::vector<std::string> declarations = build_field_declarations(columns);
  for (std::size_t i = 0; i < declarations.size(); ++i) {
    if (i > 0) t += ',';
    t += declarations[i];
  }
  t += "}\n";
  KESU_RETURN_IF_ERROR(out.check());

  std::vector<RowAttachment> queue;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const TableRow row = rows[r];
    queue.clear();
    // Remembered because the row id is inserted afterwards: whether the row needs one is known
    // only when its cells and path fields have been seen.
    const std::size_t line_start = t.size();
    indent(t, depth);
    bool first = true;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const TableColumn& column = columns[c];
      if (column.constant) continue;
      if (!first) t += CELL_DELIMITER;
      first = false;
      const std::size_t field = column_fields[c];
      // The key comes from the row itself, since member returns null for this field.
      if (field < key_fields) {
        append_string_scalar(t, *row.key, CELL_DELIMITER);
        continue;
      }
      const Json* v = member(row, field);
      if (v == nullptr) {
        t += '~';
      } else if (is_scalar(*v)) {
        append_scalar(t, *v, CELL_DELIMITER);
      } else if (v->is_object() && inline_schema[field] != nullptr) {
        // The first row declares the keys, as in "^{a,b,c}", and later rows write a bare "^". The
        // first row is sure to hold the object, because the candidate was made from it.
        if (r == 0) {
          t += "^{";
          const FieldNames& keys = *inline_schema[field];
          for (std::size_t k = 0; k < keys.size(); ++k) {
            if (k > 0) t += ',';
            append_key(t, keys[k]);
          }
          t += '}';
        } else {
          t += '^';
        }
        queue.push_back({column.key, v, inline_schema[field], true, nullptr});
      } else {
        t += '^';
        queue.push_back({column.key, v, nullptr, false, shared_schema[field]});
      }
      if (out.exceeded()) return out.check();
    }
    // Path fields have no cell, so they are queued after the columns' attachments, and an absent
    // one leaves no trace in the row.
    for (const std::size_t p : path_fields) {
      if (const Json* v = member(row, p)) {
        queue.push_back({fields[p], v, nullptr, false, shared_schema[p]});
      }
    }
    if (!queue.empty()) {
      std::string id = "@";
      append_decimal(id, std::uint64_t{r});
      id += ' ';
      // Goes in after the indentation: row 3 with the cells "1|^" becomes "@3 1|^". Rows without
      // attachments carry no id.
      t.insert(line_start + 2 * depth, id);
    }
    t += '\n';
    KESU_RETURN_IF_ERROR(out.check());
    // Attachments must directly follow their row and keep the queue's order. The queue is cleared
    // for the next row.
    for (const RowAttachment& a : queue) {
      KESU_RETURN_IF_ERROR(write_row_attachment(a, r, out, depth));
    }
  }
  return {};
}

// Constant columns appear as name=value and the others by name alone, in column order, so the
// cells of a row match the declarations that have no value.
std::vector<std::string> build_field_declarations(std::span<const TableColumn> columns) {
  std::vector<std::string> declarations;
  declarations.reserve(columns.size());
  for (const TableColumn& column : columns) {
    if (column.constant) {
      declarations.push_back(column.header + "=" + column.constant_text);
    } else {
      declarations.push_back(column.header);
    }
  }
  return declarations;
}

Result<void> write_array_attachment(std::string_view indentation, std::string_view name_text,
                                    std::span<const Json> elements, GcfOutput& out,
                                    std::size_t depth) {
  // One prefix serves for both layouts, so an inline list keeps the blank before its bracket here:
  // ".a [2]: 1,2".
  std::string prefix(indentation);
  prefix += '.';
  prefix += name_text;
  prefix += ' ';
  return write_array_value(prefix, prefix, elements, out, depth, false);
}

}  // namespace kesu::gcf
