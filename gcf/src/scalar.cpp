/*
 * Converts single tokens into typed scalars or JSON values and writes JSON scalars back as tokens.
 * On reading, scan_token classifies a token by its first byte and converts numbers. Its two
 * callers, parse_gcf_scalar and read_gcf_value, then decode string text themselves, through
 * parse_quoted_string when the token is quoted. On writing, format_gcf_scalar asks
 * needs_gcf_quotes whether bare text could be misread, using the same number grammar as the
 * reader, so a change to that grammar affects both directions. No state is kept between calls, and
 * bad input comes back as an error Result whose message is part of the interface.
 */
#include "scalar.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>
#include <unordered_set>

#include "cut.hpp"
#include "json_writer.hpp"
#include "text.hpp"
#include "white_space.hpp"

namespace kesu::gcf {
namespace {

using platform::fail;

// These texts are listed in the header as part of the interface, so rewording one changes what
// callers see.
constexpr char UNTERMINATED_QUOTE[] = "unterminated_quote";
constexpr char TRAILING_AFTER_QUOTE[] = "trailing_characters: after closing quote";
constexpr char INCOMPLETE_UNICODE[] = "invalid_escape: incomplete unicode";
constexpr char ISOLATED_HIGH[] = "invalid_surrogate: isolated high surrogate";
constexpr char EXPECTED_LOW[] = "invalid_surrogate: expected low surrogate";
constexpr char ISOLATED_LOW[] = "invalid_surrogate: isolated low surrogate";
constexpr char MISSING_OUTSIDE_ROW[] = "invalid_missing: ~ outside tabular row cell";
constexpr char ATTACHMENT_OUTSIDE_ROW[] = "invalid_attachment_marker: ^ outside tabular row cell";

// Lower case, and indexed by a value from 0 to 15.
constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Plain range tests accept ASCII alone, ignore the locale and are well defined for negative char
// values, which std::isdigit is not.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four bytes at `pos` as a code unit, or -1 when one is no hex digit.
long hex4(std::string_view text, std::size_t pos) {
  // The caller must have checked that four bytes remain. The largest result is 0xFFFF, so -1
  // cannot be mistaken for a code unit. For "00e9" the value goes 0, 0, 14, 233.
  long value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hex_value(text[pos + k]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

// The four bytes at `pos` for a message, widened to the end of a character
// they cut so the message stays UTF-8.
std::string_view escape_bytes(std::string_view text, std::size_t pos) {
  // Also needs four bytes at `pos`. With "123é" the fourth byte is the first half of é, so the end
  // moves from 4 to 5 and takes in its continuation byte.
  std::size_t end = pos + 4;
  while (end < text.size() && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) ++end;
  return text.substr(pos, end - pos);
}

}  // namespace

// Adds the power of ten of the first non-zero digit to the written exponent and looks at the sign
// of the sum. The token must already match the number grammar, as it is indexed without further
// checks. Since the value is known to lie outside the double range on one side or the other, a cut
// at zero separates the two cases: 1e999 gives 0 + 999, true; 0.001e-400 gives -3 - 400, false.
bool float_literal_is_large(std::string_view token) {
  std::size_t k = token[0] == '-' ? 1 : 0;
  long long exponent10 = 0;
  long long position = 0;  // power of ten of the next digit, relative to the point
  std::size_t int_digits = 0;
  while (k + int_digits < token.size() && is_digit(token[k + int_digits])) ++int_digits;
  bool found = false;
  for (std::size_t i = 0; i < int_digits; ++i) {
    if (token[k + i] != '0') {
      // With four integer digits, the digit at index 0 stands for 10^3.
      exponent10 = static_cast<long long>(int_digits - 1 - i);
      found = true;
      break;
    }
  }
  k += int_digits;
  if (k < token.size() && token[k] == '.') {
    ++k;
    // The first fraction digit stands for 10^-1 and each further one for a power less, so 0.05
    // gives -2.
    position = -1;
    for (; k < token.size() && is_digit(token[k]); ++k, --position) {
      // A non-zero integer digit found earlier outranks the whole fraction, so it must not be
      // overwritten.
      if (!found && token[k] != '0') {
        exponent10 = position;
        found = true;
      }
    }
  }
  long long e = 0;
  if (k < token.size() && (token[k] == 'e' || token[k] == 'E')) {
    ++k;
    bool negative = false;
    // Reading token[k] is in bounds because the grammar demands a digit after the "e" or its sign.
    // The sign is compared and stepped over in one go.
    if (token[k] == '+' || token[k] == '-') negative = token[k++] == '-';
    for (; k < token.size(); ++k) {
      // Once e reaches 10^12 further digits are dropped, which keeps it below 10^13 and clear of
      // overflow. The sign of the final sum stays right unless the mantissa itself has about that
      // many digits.
      if (e < 1'000'000'000'000LL) e = e * 10 + (token[k] - '0');
    }
    if (negative) e = -e;
  }
  return exponent10 + e >= 0;
}

std::string integer_out_of_range_message(std::string_view text) {
  std::string m = "out_of_range: integer ";
  m += text;
  m += " is outside the canonical int64 domain [-9223372036854775808, 9223372036854775807]; "
       "model larger values as strings (SPEC 2.3.2)";
  return m;
}

std::string float_out_of_range_message(std::string_view text) {
  std::string m = "out_of_range: float ";
  m += text;
  m += " is outside the finite double domain [-1.7976931348623157e+308, "
       "1.7976931348623157e+308]; model larger values as strings";
  return m;
}

// ---------------------------------------------------------------- patterns

bool is_gcf_identifier(std::string_view text) {
  // The empty test must come first, as it makes text[0] readable.
  if (text.empty() || !(is_alpha(text[0]) || text[0] == '_')) return false;
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (!(is_alpha(c) || is_digit(c) || c == '_')) return false;
  }
  return true;
}

// Consumes the grammar part by part from the left and succeeds when nothing is left over. No
// conversion happens, so a match says nothing about range.
bool matches_gcf_number(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && text[i] == '-') ++i;
  if (i >= n) return false;
  // A leading zero stands alone: for "01" the position stops at 1, and the final test against n
  // refuses the text.
  if (text[i] == '0') {
    ++i;
  } else if (text[i] >= '1' && text[i] <= '9') {
    while (i < n && is_digit(text[i])) ++i;
  } else {
    return false;
  }
  if (i < n && text[i] == '.') {
    ++i;
    // Comparing with this start afterwards demands at least one digit, so "1." fails.
    const std::size_t start = i;
    while (i < n && is_digit(text[i])) ++i;
    if (i == start) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < n && is_digit(text[i])) ++i;
    if (i == start) return false;
  }
  return i == n;
}

// Looks at the first two or three bytes and ignores the rest, so "007abc" and "+1x" match although
// neither is a number.
bool matches_gcf_numeric_look_alike(std::string_view text) {
  if (text.size() < 2) return false;
  const char c0 = text[0];
  if (c0 == '+' || c0 == '-') {
    if (is_digit(text[1])) return true;
    // The third byte decides here: "-.5" matches, "-.x" does not.
    return text[1] == '.' && text.size() >= 3 && is_digit(text[2]);
  }
  if (c0 == '.') return is_digit(text[1]);
  return c0 == '0' && is_digit(text[1]);
}

// Runs in one pass with a flag. "x[3] :" matches; in "[a] b]:" the first "]" is followed by b, and
// the second has no "[" of its own, so there is no match.
bool contains_gcf_count_colon(std::string_view text) {
  // [^\]]* cannot hold "]", so a "[" can only pair with the first "]" after
  // it: every "]" that has a "[" since the previous "]" is a candidate.
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[') {
      open = true;
    } else if (c == ']') {
      if (!open) continue;
      open = false;
      // The look-ahead leaves i on the "]", so the skipped white space is walked again. That does
      // no harm, as it contains no bracket.
      std::size_t j = i + 1;
      std::size_t w;
      while (j < text.size() && (w = white_space_at(text, j)) != 0) j += w;
      if (j < text.size() && text[j] == ':') return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- reading

Result<std::string> parse_quoted_string(std::string_view token) {
  // The size test also refuses a lone quotation mark, which would otherwise have to serve as both
  // opening and closing one.
  if (token.size() < 2 || token[0] != '"') return fail(UNTERMINATED_QUOTE);
  std::string out;
  out.reserve(token.size() - 2);
  const std::size_t n = token.size();
  std::size_t i = 1;
  while (true) {
    // Copy the run of ordinary bytes at once.
    std::size_t run = i;
    while (run < n) {
      // The unsigned cast matters where char is signed: bytes from 0x80 up would be negative and
      // pass for control characters below.
      const auto b = static_cast<std::uint8_t>(token[run]);
      if (b == '"' || b == '\\' || b < 0x20) break;
      ++run;
    }
    out.append(token.data() + i, run - i);
    i = run;
    if (i >= n) return fail(UNTERMINATED_QUOTE);
    const auto b = static_cast<std::uint8_t>(token[i]);
    if (b == '"') {
      // The first unescaped quotation mark must also be the last byte of the token.
      if (i + 1 == n) return out;
      return fail(TRAILING_AFTER_QUOTE);
    }
    if (b < 0x20) {
      std::string m = "invalid_escape: unescaped control U+00";
      // The byte is below 0x20, so this digit is 0 or 1; byte 0x1F is reported as U+001f.
      m.push_back(HEX_DIGITS[b >> 4]);
      m.push_back(HEX_DIGITS[b & 0xF]);
      return fail(std::move(m));
    }
    // Reverse solidus.
    if (i + 1 >= n) return fail(UNTERMINATED_QUOTE);
    const char e = token[i + 1];
    switch (e) {
      case '"':
        out.push_back('"');
        // Here `continue` applies to the outer loop, so each simple escape goes straight back to
        // copying ordinary bytes.
        i += 2;
        continue;
      case '\\':
        out.push_back('\\');
        i += 2;
        continue;
      case '/':
        out.push_back('/');
        i += 2;
        continue;
      case 'b':
        out.push_back('\b');
        i += 2;
        continue;
      case 'f':
        out.push_back('\f');
        i += 2;
        continue;
      case 'n':
        out.push_back('\n');
        i += 2;
        continue;
      case 'r':
        out.push_back('\r');
        i += 2;
        continue;
      case 't':
        out.push_back('\t');
        i += 2;
        continue;
      case 'u':
        // Leaves the switch alone; the code after it handles the hex digits.
        break;
      default: {
        std::string m = "invalid_escape: unknown \\";
        // The whole character after the reverse solidus.
        std::size_t end = i + 2;
        while (end < n && (static_cast<std::uint8_t>(token[end]) & 0xC0) == 0x80) ++end;
        // Starts after the reverse solidus, since the message text already ends with one.
        m.append(token.data() + i + 1, end - (i + 1));
        return fail(std::move(m));
      }
    }
    const std::size_t digits = i + 2;
    if (n - digits < 4) return fail(INCOMPLETE_UNICODE);
    const long unit = hex4(token, digits);
    if (unit < 0) {
      std::string m = "invalid_escape: invalid unicode \\u";
      m += escape_bytes(token, digits);
      return fail(std::move(m));
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (n - digits < 10 || token[digits + 4] != '\\' || token[digits + 5] != 'u') {
        return fail(ISOLATED_HIGH);
      }
      const long low = hex4(token, digits + 6);
      if (low < 0) {
        std::string m = "invalid_surrogate: invalid low surrogate \\u";
        m += escape_bytes(token, digits + 6);
        return fail(std::move(m));
      }
      if (low < 0xDC00 || low > 0xDFFF) return fail(EXPECTED_LOW);
      platform::append_utf8(
          out, static_cast<char32_t>(0x10000 + (unit - 0xD800) * 0x400 + (low - 0xDC00)));
      i = digits + 10;
      continue;
    }
    // With this test and the branch above, no surrogate reaches append_utf8 as a character of its
    // own.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(ISOLATED_LOW);
    platform::append_utf8(out, static_cast<char32_t>(unit));
    i = digits + 4;
  }
}

namespace {

// A token's kind and payload; a string's text is left to the caller (decoded
// when the token is quoted, else the token itself).
struct Scan {
  // Says which payload field counts; the others keep their defaults.
  GcfScalar::Kind kind;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
};

// The first byte picks the candidates, and a case that does not fit the whole token breaks out to
// the number test. So "~x" and "truth" end up as bare strings, and "-5" goes on to be read as a
// number.
Result<Scan> scan_token(std::string_view token, bool in_row_cell) {
  using Kind = GcfScalar::Kind;
  // Comes first so that token[0] exists.
  if (token.empty()) return Scan{Kind::kString};
  switch (token[0]) {
    case '"':
      // The quoted text is not checked here; errors in it show up when the caller decodes it.
      return Scan{Kind::kString};
    case '~':
      if (token.size() == 1) {
        if (!in_row_cell) return fail(MISSING_OUTSIDE_ROW);
        return Scan{Kind::kAbsent};
      }
      break;
    case '^':
      if (token.size() == 1) {
        if (!in_row_cell) return fail(ATTACHMENT_OUTSIDE_ROW);
        return Scan{Kind::kAttachment};
      }
      break;
    case '-':
      if (token.size() == 1) return Scan{Kind::kNull};
      break;
    case 't':
      if (token == "true") return Scan{Kind::kBool, true};
      break;
    case 'f':
      if (token == "false") return Scan{Kind::kBool, false};
      break;
    default:
      break;
  }
  const char c0 = token[0];
  // The first-byte test spares ordinary words the grammar check. Text such as "01" that fails the
  // grammar is a bare string, not an error.
  if (!(c0 == '-' || is_digit(c0)) || !matches_gcf_number(token)) return Scan{Kind::kString};
  const char* first = token.data();
  const char* last = first + token.size();
  // The spelling decides the type, not the value: "1e3" is a float although it is whole.
  if (token.find_first_of(".eE") == std::string_view::npos) {
    Scan scan{Kind::kInteger};
    const auto r = std::from_chars(first, last, scan.integer);
    // The grammar has already been checked, so a failure here means the range, as for
    // 9223372036854775808.
    if (r.ec != std::errc() || r.ptr != last) return fail(integer_out_of_range_message(token));
    return scan;
  }
  Scan scan{Kind::kFloat};
  const auto r = std::from_chars(first, last, scan.real);
  // std::from_chars reports overflow and underflow with the same code and leaves the value
  // untouched, so the literal itself has to be examined next.
  if (r.ec == std::errc() && r.ptr == last && std::isfinite(scan.real)) return scan;
  if (float_literal_is_large(token)) return fail(float_out_of_range_message(token));
  // Underflow keeps the sign: -1e-999 reads as -0.0.
  scan.real = token[0] == '-' ? -0.0 : 0.0;
  return scan;
}

}  // namespace

Result<GcfScalar> parse_gcf_scalar(std::string_view token, bool in_row_cell) {
  KESU_ASSIGN_OR_RETURN(const Scan scan, scan_token(token, in_row_cell));
  switch (scan.kind) {
    case GcfScalar::Kind::kNull:
      return GcfScalar::null();
    case GcfScalar::Kind::kBool:
      return GcfScalar::of_bool(scan.boolean);
    case GcfScalar::Kind::kInteger:
      return GcfScalar::of_integer(scan.integer);
    case GcfScalar::Kind::kFloat:
      return GcfScalar::of_float(scan.real);
    case GcfScalar::Kind::kAbsent:
      return GcfScalar::absent();
    case GcfScalar::Kind::kAttachment:
      return GcfScalar::attachment();
    case GcfScalar::Kind::kString:
      break;
  }
  // The empty token is also of kind string, so it must be ruled out before its first byte is read.
  if (!token.empty() && token[0] == '"') {
    KESU_ASSIGN_OR_RETURN(std::string text, parse_quoted_string(token));
    return GcfScalar::of_string(std::move(text));
  }
  return GcfScalar::of_string(std::string(token));
}

Result<GcfMarker> read_gcf_value(std::string_view token, bool in_row_cell, Json& out,
                                 std::uint64_t& json_size) {
  // Both outputs are still untouched if this returns an error, and `out` stays so when decoding a
  // quoted string fails later.
  KESU_ASSIGN_OR_RETURN(const Scan scan, scan_token(token, in_row_cell));
  switch (scan.kind) {
    case GcfScalar::Kind::kNull:
      out = Json();
      json_size = 4;
      break;
    case GcfScalar::Kind::kBool:
      out = Json(scan.boolean);
      json_size = scan.boolean ? 4 : 5;
      break;
    case GcfScalar::Kind::kInteger:
      out = Json(scan.integer);
      // The number grammar makes the token the value's JSON text, except -0.
      json_size = token == "-0" ? 1 : token.size();
      break;
    case GcfScalar::Kind::kFloat:
      out = Json(scan.real);
      // Measured on the value, since a token such as 1.50 need not be spelled as the JSON writer
      // would spell it.
      json_size = platform::compact_json_size(out);
      break;
    case GcfScalar::Kind::kAbsent:
      json_size = 0;
      return GcfMarker::kAbsent;
    case GcfScalar::Kind::kAttachment:
      json_size = 0;
      return GcfMarker::kAttachment;
    case GcfScalar::Kind::kString:
      if (!token.empty() && token[0] == '"') {
        KESU_ASSIGN_OR_RETURN(std::string text, parse_quoted_string(token));
        // Must precede the move on the next line, which gives the text away.
        json_size = platform::json_string_size(text);
        out = Json(std::move(text));
      } else {
        json_size = platform::json_string_size(token);
        out = Json(token);
      }
      break;
  }
  return GcfMarker::kNone;
}

Result<GcfMarker> read_gcf_value(std::string_view token, bool in_row_cell, Json& out) {
  std::uint64_t json_size = 0;
  return read_gcf_value(token, in_row_cell, out, json_size);
}

// ---------------------------------------------------------------- writing

bool needs_gcf_quotes(std::string_view text) {
  if (text.empty()) return true;
  // Bare, these would read back as null, a marker or a boolean.
  if (text == "-" || text == "~" || text == "^" || text == "true" || text == "false") return true;
  if (text.size() >= 3 && text[0] == '^' && text[1] == '{' && text.back() == '}') return true;
  // The two tests differ in reach: "1e5" bare would turn into a float, while "007" would read back
  // as a string but is quoted all the same.
  if (matches_gcf_number(text) || matches_gcf_numeric_look_alike(text)) return true;
  // Spaces inside the text may stay bare. Other white space is caught anywhere in the text by the
  // loop below.
  if (text.front() == ' ' || text.back() == ' ') return true;
  if (text[0] == '#' || text[0] == '.' || text[0] == '@') return true;
  if (contains_gcf_count_colon(text)) return true;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b < 0x20 || b == '"' || b == ',' || b == '\\' || b == '|') return true;
    if (b < 0x80) continue;
    // Past the end this gives 0, which is no UTF-8 continuation byte, so a sequence cut short
    // matches none of the cases.
    const auto at = [&](std::size_t k) {
      return i + k < n ? static_cast<std::uint8_t>(text[i + k]) : std::uint8_t{0};
    };
    switch (b) {
      // Wider than white_space_at, which takes just U+0085 and U+00A0 from this range; here the
      // control characters in between force quotes too.
      case 0xC2:  // U+0080..U+00A0
        if (at(1) >= 0x80 && at(1) <= 0xA0) return true;
        break;
      case 0xE1:  // U+1680
        if (at(1) == 0x9A && at(2) == 0x80) return true;
        break;
      case 0xE2:
        if (at(1) == 0x80) {
          const std::uint8_t c = at(2);
          // U+2000..U+200A, U+2028, U+2029, U+202F
          if ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF) return true;
        } else if (at(1) == 0x81 && at(2) == 0x9F) {  // U+205F
          return true;
        }
        break;
      case 0xE3:  // U+3000
        if (at(1) == 0x80 && at(2) == 0x80) return true;
        break;
      // Not a White_Space character, so white_space_at does not know it, but it forces quotes
      // here.
      case 0xEF:  // U+FEFF
        if (at(1) == 0xBB && at(2) == 0xBF) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// GCF quotes escape exactly what JSON strings escape.
void append_quoted_gcf_string(std::string_view text, std::string& out) {
  platform::append_json_string(text, out);
}

std::string quote_gcf_string(std::string_view text) {
  std::string out;
  append_quoted_gcf_string(text, out);
  return out;
}

std::string format_gcf_key(std::string_view name) {
  // The identifier test alone decides, so a key named true stays bare although the same text as a
  // string value is quoted.
  if (is_gcf_identifier(name)) return std::string(name);
  return quote_gcf_string(name);
}

namespace {

// Shortest round-trip digits in scientific form with the exponent written
// with its sign and without leading zeros: 1e+16, 1.5e-7.
std::string scientific_text(double x) {
  // The longest shortest-form double takes 24 characters, so the conversion cannot run out of room
  // and its error code is not tested.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = sci.find('e');
  std::string out(sci.substr(0, e + 2));  // mantissa, "e" and the sign
  // std::to_chars writes at least two exponent digits, so 1.5e-07 has a zero to skip. The loop
  // after this stops before the last digit, so the exponent cannot vanish.
  std::size_t k = e + 2;
  while (k + 1 < sci.size() && sci[k] == '0') ++k;
  out += sci.substr(k);
  return out;
}

}  // namespace

GcfNumberText format_gcf_number(const Json& number) {
  GcfNumberText result;
  if (number.is_unsigned()) {
    const std::uint64_t u = number.as_unsigned();
    result.text = std::to_string(u);
    // The text is set even on refusal, so callers that want the result to be valid must test ok().
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      result.refusal = integer_out_of_range_message(result.text);
    }
    return result;
  }
  if (number.is_negative()) {
    result.text = std::to_string(number.as_negative());
    return result;
  }
  const double x = number.as_float();
  if (!std::isfinite(x)) {
    result.text = std::isnan(x) ? "nan" : (x < 0 ? "-inf" : "inf");
    result.refusal = float_out_of_range_message(result.text);
    return result;
  }
  // Also true for -0.0, which therefore loses its sign. Without this branch zero would fall below
  // the positional range and come out as 0e+0.
  if (x == 0) {
    result.text = "0";
    return result;
  }
  const double magnitude = std::fabs(x);
  // The bounds also keep the fixed form short enough for the buffer; 1e300 written that way would
  // need 301 digits. A whole float such as 2.0 is written "2" and so reads back as an integer.
  if (magnitude >= 0.000001 && magnitude < 9007199254740992.0) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    result.text.assign(buf, r.ptr);
    return result;
  }
  result.text = scientific_text(x);
  return result;
}

std::string format_gcf_scalar(const Json& value, std::optional<char> delimiter) {
  switch (value.kind()) {
    case Json::Kind::kNull:
      return "-";
    case Json::Kind::kBool:
      return value.as_bool() ? "true" : "false";
    case Json::Kind::kString: {
      const std::string& s = value.as_string();
      // A comma or a bar already forces quotes, so the delimiter test matters for other
      // separators, such as a semicolon.
      if (needs_gcf_quotes(s) || (delimiter && s.find(*delimiter) != std::string::npos)) {
        return quote_gcf_string(s);
      }
      return s;
    }
    case Json::Kind::kUnsigned:
    case Json::Kind::kNegative:
    case Json::Kind::kFloat:
      // Takes the text and drops any refusal, so the range must have been checked beforehand.
      return format_gcf_number(value).text;
    default:
      // Nested values have no scalar form; callers never pass one.
      return platform::to_compact_json(value);
  }
}

// ---------------------------------------------------------------- cutting

std::vector<std::string_view> split_unquoted(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  split_unquoted_into(text, separator, pieces);
  return pieces;
}

std::optional<std::size_t> find_closing_brace(std::string_view text) {
  const std::size_t at = find_unquoted_char(text, '}');
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

Result<std::vector<std::string>> parse_field_names(std::string_view text) {
  // The size test guards text[0]. As that byte is "{", a brace found here has an index of at least
  // 1, which keeps the subtraction below from wrapping.
  const auto close = text.size() >= 2 && text[0] == '{' ? find_closing_brace(text) : std::nullopt;
  if (!close) return fail("invalid field declaration: " + std::string(text));
  std::vector<std::string> names;
  // For "{a,b}" the brace is at 4, so three bytes from index 1 give "a,b".
  const std::string_view inner = text.substr(1, *close - 1);
  // Needed because splitting an empty text yields one empty piece, which would be refused as a
  // field name.
  if (inner.empty()) return names;
  for (const std::string_view raw : split_unquoted(inner, ',')) {
    const std::string_view piece = trim_ws(raw);
    // The size test stops a lone quotation mark from counting as both ends. A piece such as "a" x
    // "b" gets in here but fails in parse_quoted_string, as text follows its first closing mark.
    if (piece.size() >= 2 && piece.front() == '"' && piece.back() == '"') {
      auto name = parse_quoted_string(piece);
      if (!name.ok()) return std::move(name).take_error();
      names.push_back(std::move(name).value());
    } else if (is_gcf_identifier(piece)) {
      names.emplace_back(piece);
    } else {
      return fail("invalid field name: " + std::string(piece));
    }
  }
  // Holds views into `names`, so it is filled after that vector is complete; growth during the
  // loop above could move the strings and leave the views dangling.
  std::unordered_set<std::string_view> seen;
  seen.reserve(names.size());
  for (const std::string& name : names) {
    // Compares decoded names, so {a,"a"} is a duplicate.
    if (!seen.insert(name).second) return fail("duplicate_field_name: " + name);
  }
  return names;
}

}  // namespace kesu::gcf
