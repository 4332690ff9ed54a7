// The GCF encoder: one JSON value written as a generic-profile GCF document
// that decode_gcf reads back. Root forms, object bodies, list sections,
// inline lists, tables with constant columns, row attachments with inline
// object and shared table schemas, and keyed maps.
//
// Every writer appends to one GcfOutput and never takes anything back. The
// output has a byte limit: as soon as the text passes it, writing stops with
// STRUCTURED_OUTPUT_EXCEEDS_LIMIT, so a value whose GCF text grows far past
// its JSON (a table over a sparse key union writes rows x fields cells) is
// refused without building that text. Texts within the limit are the same
// as without one.
//
// The encoder never writes comments, summary lines, open counts, grouped
// sections or key columns. Values are only read; rows and attachments point
// into the value instead of copying it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode_generic.hpp"
#include "json.hpp"
#include "result.hpp"

namespace kesu::gcf {

// The failure of a text that passes the caller's byte limit.
inline constexpr char STRUCTURED_OUTPUT_EXCEEDS_LIMIT[] = "Structured output exceeds byte limit";
// The output bound of structured output (64 MiB).
inline constexpr std::uint64_t MAX_STRUCTURED_OUTPUT_BYTES = 64ull * 1024 * 1024;

// Field names in first-seen order, viewing the keys of the value encoded.
using FieldNames = std::vector<std::string_view>;

// The text being written and the number of bytes it may hold.
class GcfOutput {
 public:
  explicit GcfOutput(std::uint64_t max_bytes = NO_BYTE_LIMIT) : limit_(max_bytes) {}

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  std::uint64_t limit() const { return limit_; }
  // Whether the text has passed the limit.
  bool exceeded() const { return text_.size() > limit_; }
  // Fails with STRUCTURED_OUTPUT_EXCEEDS_LIMIT once the text has passed the limit.
  Result<void> check() const {
    if (exceeded()) return platform::fail(STRUCTURED_OUTPUT_EXCEEDS_LIMIT);
    return {};
  }

 private:
  std::string text_;
  std::uint64_t limit_;
};

// The GCF text of `value`: the header line "GCF profile=generic", then the
// root. Every line ends with a line feed. The only failure is the refusal of
// the first number format_gcf_number cannot write (an unsigned integer above
// 9223372036854775807: the integer out_of_range message), found before
// anything is written.
Result<std::string> encode_gcf(const Json& value);
// As encode_gcf(value), failing with STRUCTURED_OUTPUT_EXCEEDS_LIMIT as soon
// as the text passes `max_output_bytes`. A text of at most that many bytes is
// returned exactly as without a limit.
Result<std::string> encode_gcf(const Json& value, std::uint64_t max_output_bytes);

// Nothing, or the refusal message of the first number (depth first, elements
// and member values in order) that format_gcf_number refuses.
Result<void> validate_gcf_numbers(const Json& value);

// Appends the members of an object body at `depth`: scalars as K=text,
// objects as "## K" with their members one level deeper (or as keyed maps),
// arrays as "## K [0]", inline lists K[N]: a,b, tables or lists.
// Fails only with STRUCTURED_OUTPUT_EXCEEDS_LIMIT.
Result<void> write_root_members(const JsonObject& object, GcfOutput& out, std::size_t depth);

// Appends an array in list form: `prefix` + "[N]", then one "@i" item per
// element at `depth`. Fails only with STRUCTURED_OUTPUT_EXCEEDS_LIMIT.
Result<void> write_list_section(std::string_view prefix, std::span<const Json> elements,
                                GcfOutput& out, std::size_t depth);

// The table fields of an array: the distinct member keys of its elements in
// first-seen order; none when the array is empty, holds a non-object, or
// its union is empty.
std::optional<FieldNames> collect_tabular_fields(std::span<const Json> elements);

// How an object is written as a keyed map (a table whose key column holds
// the member keys).
struct KeyedMapPlan {
  // The object; every member value is an object.
  const JsonObject* object = nullptr;
  // The distinct member keys of the member values, first-seen order.
  FieldNames fields;
  // "key", with one "_" more in front while it equals a field.
  std::string key_column;
};

// The keyed-map plan of an object, or none: it needs at least two members,
// every value an object, a non-empty field union and one field without ">".
std::optional<KeyedMapPlan> plan_keyed_map(const JsonObject& object);

// Appends an object in keyed-map form: `prefix` + "[N:]{key,...}" and one
// row per member starting with the member key. Fails only with
// STRUCTURED_OUTPUT_EXCEEDS_LIMIT.
Result<void> write_keyed_map_section(std::string_view prefix, const KeyedMapPlan& plan,
                                     GcfOutput& out, std::size_t depth);

// One table row: an object, and for a keyed map the member key, which is the
// row's value in the key column (the first field).
struct TableRow {
  const JsonObject* object = nullptr;
  const std::string* key = nullptr;
};

// The rows of a table, read in place: the elements of an array (all
// objects), or the members of an object whose values are objects (a keyed
// map: each row with its member key).
class TableRows {
 public:
  static TableRows of_elements(std::span<const Json> elements) {
    TableRows rows;
    rows.elements_ = elements;
    return rows;
  }
  static TableRows of_members(const JsonObject& object) {
    TableRows rows;
    rows.members_ = &object.members();
    return rows;
  }

  std::size_t size() const { return members_ != nullptr ? members_->size() : elements_.size(); }
  bool empty() const { return size() == 0; }
  TableRow operator[](std::size_t i) const {
    if (members_ != nullptr) {
      const JsonObject::Member& m = (*members_)[i];
      return {&m.second.as_object(), &m.first};
    }
    return {&elements_[i].as_object(), nullptr};
  }

 private:
  std::span<const Json> elements_;
  const JsonObject::Members* members_ = nullptr;
};

// The rows of a keyed map, one per member in member order.
TableRows build_keyed_rows(const KeyedMapPlan& plan);

// One column of a table: a field whose name holds no ">".
struct TableColumn {
  std::string header;         // the name as format_gcf_key writes it
  std::string_view key;       // the member key
  bool constant = false;      // the same scalar text in every row
  std::string constant_text;  // format_constant_value's text when constant
};

// A value written after its row: what does not fit in a cell, and every
// member whose name holds ">".
struct RowAttachment {
  std::string_view name;
  const Json* value = nullptr;
  // The column's inline object schema, written as a values line.
  const FieldNames* inline_schema = nullptr;
  bool values_line = false;
  // The member's shared table schema: after the first row its arrays are
  // written as "[N]" and bare rows.
  const FieldNames* shared_schema = nullptr;
};

// Appends `rows` as one table: `prefix` + "[N]{declarations}" (":]" when
// `keyed`; then `fields` starts with the key column). `fields` holds every
// member key of the rows (collect_tabular_fields). One line of cells per
// row at `depth` ("@r " first when attachments follow), and the attachment
// lines after each row. Constant columns only when `constants_allowed`, not
// keyed and at least two rows. A table whose every field holds ">" is written
// as a list. Fails only with STRUCTURED_OUTPUT_EXCEEDS_LIMIT, also before
// writing when the rows alone would pass the limit.
Result<void> write_tabular_section(std::string_view prefix, const TableRows& rows,
                                   const FieldNames& fields, GcfOutput& out, std::size_t depth,
                                   bool keyed, bool constants_allowed);

// The header declarations: the header text, or header text + "=" + constant
// text for a constant column.
std::vector<std::string> build_field_declarations(std::span<const TableColumn> columns);

// Appends an array attachment "<indentation>.<name_text> ..." as "[0]", an
// inline list, a table (no constants) or a list; `depth` is the depth of its
// content. Fails only with STRUCTURED_OUTPUT_EXCEEDS_LIMIT.
Result<void> write_array_attachment(std::string_view indentation, std::string_view name_text,
                                    std::span<const Json> elements, GcfOutput& out,
                                    std::size_t depth);

}  // namespace kesu::gcf
