// GCF field declarations with constants and a key column, the constant-column
// section (a value given once in the header and copied into every record),
// and the grouped section (records gathered under "column=value [n]"
// subheaders). Both sections count every copied value against the decode
// state's byte limit as they build their records.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode_generic.hpp"

namespace kesu::gcf {

// One entry of a declaration list such as {@id,title,kind=track}.
struct FieldDeclaration {
  std::string name;                     // decoded column name
  bool is_key = false;                  // began with "@"
  std::optional<std::string> constant;  // raw text after the first "=", if any

  friend bool operator==(const FieldDeclaration&, const FieldDeclaration&) = default;
};

// Reads a declaration list, "{" to "}" inclusive. Messages: "invalid field
// declaration: " + text, "malformed_header_field: empty field entry",
// "malformed_header_field: empty field name", "malformed_header_field:
// unexpected characters after quoted field name", "unterminated_quote: field
// name", "invalid field name: " + name, "duplicate_field_name: " + name, and
// parse_quoted_string's.
Result<std::vector<FieldDeclaration>> parse_field_declarations(std::string_view text);

// The value of a constant declaration or of a group subheader. Messages:
// "invalid_const_value: empty constant value (the empty string is always
// quoted)", "invalid_const_value: absent marker ~ is not valid in a field
// declaration", "invalid_const_value: attachment marker is not a scalar", and
// parse_gcf_scalar's.
Result<Json> parse_constant_value(std::string_view text);

// The written value part of a constant declaration; `value` is a scalar.
std::string format_constant_value(const Json& value);

// Reads a tabular section whose declarations carry constants (and no key
// column): rows hold only the other columns, and every record gets the
// constants at their declared places. Messages: "no_bare_column: every field
// is constant; a row must carry at least one per-record column",
// "count_mismatch: declared N, got M", and those of the constants and rows.
Result<GcfSection> parse_constant_section(GcfDecodeState& state, std::size_t header,
                                          std::size_t level,
                                          const std::vector<FieldDeclaration>& declarations,
                                          GcfCount declared_count);

// Reads a grouped section; `clause` is the trimmed "group=" text after the
// declaration list. Messages: the "invalid_group_header: ..." family,
// "invalid_count: " + text, "invalid_count: a group names at least one
// record", "duplicate_group: " + text, "duplicate_key: " + text,
// "count_mismatch: group G declared N rows, found fewer", "row_width_mismatch:
// expected N fields, got M", "count_mismatch: declared N, got M".
Result<GcfSection> parse_grouped_section(GcfDecodeState& state, std::size_t header,
                                         std::size_t level,
                                         const std::vector<FieldDeclaration>& declarations,
                                         std::string_view clause, GcfCount declared_count);

// A group column name, bare identifier or quoted. Messages: "empty key",
// "malformed quoted key: " + text, "invalid key: " + text.
Result<std::string> parse_group_key(std::string_view text);

// A subheader such as kind=track [2], without the row indentation.
struct GroupSubheader {
  std::string column;
  Json value;
  std::uint64_t count = 0;
};
// Messages: "invalid_group_header: subheader missing count bracket [",
// "invalid_count: " + text, "invalid_count: a group names at least one
// record", "invalid_group_header: subheader missing '='",
// "invalid_group_header: " + a group-key message, parse_constant_value's.
Result<GroupSubheader> parse_group_subheader(std::string_view line);

}  // namespace kesu::gcf
