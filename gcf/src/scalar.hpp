// GCF scalars: how one null, boolean, number or string is written as a token
// and read back, the rule that decides when a string may stand bare, and the
// quote-aware cutting of header and row text.
//
// All functions are pure. Texts are UTF-8; positions count bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "result.hpp"

namespace kesu::gcf {

using platform::Json;
using platform::Result;

// What one scalar token reads as. Absent ("~") and Attachment ("^") occur
// only in tabular row cells.
struct GcfScalar {
  enum class Kind : std::uint8_t { kNull, kBool, kInteger, kFloat, kString, kAbsent, kAttachment };

  Kind kind = Kind::kNull;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;

  static GcfScalar null() { return {}; }
  static GcfScalar of_bool(bool b) { return {Kind::kBool, b, 0, 0, {}}; }
  static GcfScalar of_integer(std::int64_t i) { return {Kind::kInteger, false, i, 0, {}}; }
  static GcfScalar of_float(double d) { return {Kind::kFloat, false, 0, d, {}}; }
  static GcfScalar of_string(std::string s) { return {Kind::kString, false, 0, 0, std::move(s)}; }
  static GcfScalar absent() { return {Kind::kAbsent, false, 0, 0, {}}; }
  static GcfScalar attachment() { return {Kind::kAttachment, false, 0, 0, {}}; }

  friend bool operator==(const GcfScalar&, const GcfScalar&) = default;
};

// The out_of_range message for an integer outside the signed 64-bit range;
// `text` is the token or the number's decimal text.
std::string integer_out_of_range_message(std::string_view text);
// The out_of_range message for a number literal beyond the finite double range.
std::string float_out_of_range_message(std::string_view text);

// For a number literal (an optional "-", digits with an optional fraction,
// an optional exponent) whose value is no finite non-zero double: whether it
// overflowed (true: its first significant digit stands at or above the
// units) rather than underflowed.
bool float_literal_is_large(std::string_view token);

// Reads one token, exactly as cut by the caller (not trimmed): "" is the empty
// string, a leading quotation mark a quoted string, "-" null, "true"/"false"
// booleans, JSON-grammar numbers integers (no ".", "e", "E") or floats, "~"
// and "^" markers when `in_row_cell`, anything else the bare string itself.
// Messages: those of parse_quoted_string; "invalid_missing: ~ outside tabular
// row cell"; "invalid_attachment_marker: ^ outside tabular row cell"; the
// integer out_of_range message; the float out_of_range message for a literal
// beyond the double range (such as 1e999). Literals too small for a double
// read as zero of their sign.
Result<GcfScalar> parse_gcf_scalar(std::string_view token, bool in_row_cell);

// parse_gcf_scalar and the scalar's JSON value in one step, for the
// decoder's inner loops: the value is stored in `out`, while the markers "~"
// and "^" (only when `in_row_cell`) are returned and leave `out` unchanged.
// Messages as parse_gcf_scalar.
enum class GcfMarker : std::uint8_t { kNone, kAbsent, kAttachment };
Result<GcfMarker> read_gcf_value(std::string_view token, bool in_row_cell, Json& out);
// As above, also giving the compact JSON size of the value read (0 for a marker).
Result<GcfMarker> read_gcf_value(std::string_view token, bool in_row_cell, Json& out,
                                 std::uint64_t& json_size);

// Decodes a whole quoted token, both quotation marks included. Escapes: \" \\ \/
// \b \f \n \r \t and \uXXXX with surrogate pairs. Messages:
// "unterminated_quote", "trailing_characters: after closing quote",
// "invalid_escape: unescaped control U+00xx", "invalid_escape: unknown \c",
// "invalid_escape: incomplete unicode", "invalid_escape: invalid unicode \uXXXX",
// "invalid_surrogate: isolated high surrogate", "invalid_surrogate: invalid low
// surrogate \uXXXX", "invalid_surrogate: expected low surrogate",
// "invalid_surrogate: isolated low surrogate".
Result<std::string> parse_quoted_string(std::string_view token);

// The identifier pattern ^[a-zA-Z_][a-zA-Z0-9_]*$ over the whole text.
bool is_gcf_identifier(std::string_view text);
// The number pattern ^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?$
// over the whole text.
bool matches_gcf_number(std::string_view text);
// The numeric look-alike pattern ^[+-]\.?[0-9]|^\.[0-9]|^0[0-9] at the start.
bool matches_gcf_numeric_look_alike(std::string_view text);
// The count-colon pattern \[[^\]]*\]\s*: anywhere in the text (\s: Unicode
// White_Space; [^\]] also matches line breaks).
bool contains_gcf_count_colon(std::string_view text);

// Whether a string must be written quoted so that it reads back as itself.
bool needs_gcf_quotes(std::string_view text);

// The text in quotation marks with \" \\ \b \t \n \f \r and \u00xx for other
// controls; everything else unchanged.
std::string quote_gcf_string(std::string_view text);
// quote_gcf_string appended to `out`.
void append_quoted_gcf_string(std::string_view text, std::string& out);

// A member key or field name: bare when it is an identifier, else quoted.
std::string format_gcf_key(std::string_view name);

// A written number, or its refusal.
struct GcfNumberText {
  // The written number; on refusal the number's decimal text.
  std::string text;
  // The out_of_range message when the number cannot be written.
  std::optional<std::string> refusal;

  bool ok() const { return !refusal.has_value(); }
};

// Writes a JSON number: integers in decimal (unsigned ones above the signed
// 64-bit range refused with the integer out_of_range message); floats as "0"
// for zero, shortest positional digits for 1e-6 <= |x| < 2^53, else shortest
// scientific digits with a signed exponent (1e+16, 1.5e-7). Non-finite floats
// are refused with the float out_of_range message.
GcfNumberText format_gcf_number(const Json& number);

// Writes a scalar: null "-", booleans, numbers by format_gcf_number (callers
// pass only numbers it accepts), strings quoted when needs_gcf_quotes or when
// they hold `delimiter`.
std::string format_gcf_scalar(const Json& value, std::optional<char> delimiter = std::nullopt);

// Cuts `text` at every `separator` outside quoted runs (a quotation mark
// toggles a run; inside one a reverse solidus makes the next byte ordinary).
// Pieces are views into `text`, untrimmed; there is always at least one.
std::vector<std::string_view> split_unquoted(std::string_view text, char separator);

// Index of the first "}" outside quoted runs, or none.
std::optional<std::size_t> find_closing_brace(std::string_view text);

// Reads a plain field list "{a,"b c",d}" (from "{" to the first "}" outside
// quotes; the rest is ignored). Messages: "invalid field declaration: " +
// text; parse_quoted_string's; "invalid field name: " + piece;
// "duplicate_field_name: " + name.
Result<std::vector<std::string>> parse_field_names(std::string_view text);

}  // namespace kesu::gcf
