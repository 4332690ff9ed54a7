/*
 * Parses a JSON text into a Json value by recursive descent over a single cursor, in one forward
 * pass. parse_value() picks a parser from the first byte, and arrays and objects call it again for
 * their contents. Parsers return false after storing an error, and callers pass that straight up,
 * so the first failure ends the parse and nothing is unwound. Nested containers share two scratch
 * stacks: each remembers the height at which it began and cuts the stack back to it when done.
 * Errors carry a line and a column counted in bytes.
 */
#include "json_reader.hpp"

#include <array>
#include <charconv>
#include <iterator>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "text.hpp"

namespace kesu::platform {

namespace {

constexpr char EOF_VALUE[] = "EOF while parsing a value";
constexpr char EOF_STRING[] = "EOF while parsing a string";
constexpr char EOF_LIST[] = "EOF while parsing a list";
constexpr char EOF_OBJECT[] = "EOF while parsing an object";
constexpr char EXPECTED_VALUE[] = "expected value";
constexpr char INVALID_NUMBER[] = "invalid number";
constexpr char INVALID_ESCAPE[] = "invalid escape";
constexpr char INVALID_CODE_POINT[] = "invalid unicode code point";
constexpr char LONE_SURROGATE[] = "lone leading surrogate in hex escape";

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digit's value 0 to 15, or -1 for a byte that is no hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at `p` (first byte >= 0x80, `n`
// bytes available), or 0.
std::size_t utf8_sequence_length(const std::uint8_t* p, std::size_t n) {
  const std::uint8_t b0 = p[0];
  // Bounds for the second byte, narrowed below for four lead bytes. E0 and F0 raise the lower
  // bound to refuse overlong forms, ED lowers the upper one to refuse surrogates, and F4 to stop
  // at U+10FFFF. So ED A0 80, which would spell U+D800, gives 0.
  std::uint8_t lo = 0x80, hi = 0xBF;
  std::size_t width;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // The length test comes first, so a sequence cut off by the end of the input is refused before
  // p[1] is read.
  if (n < width || p[1] < lo || p[1] > hi) return 0;
  for (std::size_t k = 2; k < width; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  return width;
}

// Bytes that end a plain run inside a string: quote, backslash, controls and
// everything non-ASCII (checked as UTF-8).
constexpr std::array<bool, 256> make_special_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
  return t;
}
constexpr auto SPECIAL = make_special_table();

// Containers collect their first elements on a shared scratch stack and are
// then allocated at their exact size; past this many elements they grow on
// their own, so one huge array is never held twice.
constexpr std::size_t SCRATCH_ARRAY_LIMIT = 256;
// Kept low because each new member is compared with all the scratch keys of its object.
constexpr std::size_t SCRATCH_OBJECT_LIMIT = 16;

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  // Exactly one value is accepted, with white space allowed on both sides; empty input fails as a
  // missing value.
  Result<Json> document() {
    skip_space();
    Json value;
    if (!parse_value(value)) return std::move(error_);
    skip_space();
    if (i_ < s_.size()) return error_here("trailing characters");
    return value;
  }

 private:
  // Fails with `description` at the byte under the cursor (or at the end).
  Error error_here(const char* description) { return error_at(description, i_ + 1); }

  Error error_at(const char* description, std::size_t end) {
    if (end > s_.size()) end = s_.size();
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < end; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    return fail(std::string(description) + " at line " + std::to_string(line) + " column " +
                std::to_string(end - line_start));
  }

  bool set_error(const char* description) {
    error_ = error_here(description);
    return false;
  }

  void skip_space() {
    while (i_ < s_.size() && is_json_space(s_[i_])) ++i_;
  }

  bool at_end() const { return i_ >= s_.size(); }

  // Expects white space to be skipped already. On success the cursor is just past the value; on
  // failure `out` is left as it was.
  bool parse_value(Json& out) {
    if (at_end()) return set_error(EOF_VALUE);
    switch (s_[i_]) {
      case '{':
        return parse_object(out);
      case '[':
        return parse_array(out);
      case '"': {
        std::string text;
        if (!parse_string(text)) return false;
        out = Json(std::move(text));
        return true;
      }
      case 't':
        return parse_word("true", Json(true), out);
      case 'f':
        return parse_word("false", Json(false), out);
      case 'n':
        return parse_word("null", Json(), out);
      default:
        if (s_[i_] == '-' || is_digit(s_[i_])) return parse_number(out);
        return set_error(EXPECTED_VALUE);
    }
  }

  // Compares byte by byte so that the error falls on the first wrong byte: `trux` is blamed at the
  // x, while `tru` reports the end of input. What follows the word is left to the caller, so
  // `truex` fails there.
  bool parse_word(std::string_view word, Json value, Json& out) {
    for (char c : word) {
      if (at_end()) return set_error(EOF_VALUE);
      if (s_[i_] != c) return set_error(EXPECTED_VALUE);
      ++i_;
    }
    out = std::move(value);
    return true;
  }

  // Bounds the recursion, and with it the call stack. JSON_MAX_DEPTH nested containers pass and
  // one more fails, arrays and objects counted together. It runs before the cursor moves, so the
  // error points at the opening bracket. Each successful container gives its level back at its
  // end.
  bool enter() {
    if (++depth_ > JSON_MAX_DEPTH) return set_error("recursion limit exceeded");
    return true;
  }

  bool parse_array(Json& out) {
    if (!enter()) return false;
    ++i_;
    // An index rather than an iterator, because nested arrays push onto the same vector and may
    // reallocate it. By the time parse_value() returns they have cut it back to the height they
    // found.
    const std::size_t base = values_.size();
    Json::Array own;
    bool grown = false;
    skip_space();
    if (at_end()) return set_error(EOF_LIST);
    if (s_[i_] != ']') {
      while (true) {
        Json item;
        if (!parse_value(item)) return false;
        if (!grown && values_.size() - base < SCRATCH_ARRAY_LIMIT) {
          values_.push_back(std::move(item));
        } else {
          // Reached first by element 257: the 256 before it move from the scratch stack into
          // `own`, which has room for 1024, and later elements go there directly.
          if (!grown) {
            grown = true;
            own.reserve(SCRATCH_ARRAY_LIMIT * 4);
            own.insert(own.end(), std::make_move_iterator(values_.begin() + base),
                       std::make_move_iterator(values_.end()));
            // Drops the moved-from leftovers, so that nested arrays start from this height again.
            values_.resize(base);
          }
          own.push_back(std::move(item));
        }
        skip_space();
        if (at_end()) return set_error(EOF_LIST);
        if (s_[i_] == ']') break;
        if (s_[i_] != ',') return set_error("expected `,` or `]`");
        ++i_;
        skip_space();
        // After a comma another element must follow, so the end of input here is a missing value,
        // not an unfinished list.
        if (at_end()) return set_error(EOF_VALUE);
        if (s_[i_] == ']') return set_error("trailing comma");
      }
    }
    ++i_;
    --depth_;
    if (!grown) {
      // The range's length is known up front, so this allocates once for the exact count; an empty
      // array takes nothing from the stack.
      own.assign(std::make_move_iterator(values_.begin() + base),
                 std::make_move_iterator(values_.end()));
      values_.resize(base);
    }
    out = Json(std::move(own));
    return true;
  }

  bool parse_object(Json& out) {
    if (!enter()) return false;
    ++i_;
    const std::size_t base = members_.size();
    // Past the scratch window members are collected unchecked and indexed in
    // one pass at the end, which is much faster for huge objects.
    Json::Object::Members own;
    bool grown = false;
    skip_space();
    if (at_end()) return set_error(EOF_OBJECT);
    if (s_[i_] != '}') {
      while (true) {
        // The cursor is on a readable byte here in every round: the end of input was ruled out
        // before the loop and again after each comma.
        if (s_[i_] != '"') return set_error("key must be a string");
        std::string key;
        if (!parse_string(key)) return false;
        skip_space();
        if (at_end()) return set_error(EOF_OBJECT);
        if (s_[i_] != ':') return set_error("expected `:`");
        ++i_;
        skip_space();
        Json value;
        if (!parse_value(value)) return false;
        if (grown) {
          own.emplace_back(std::move(key), std::move(value));
        } else {
          add_scratch_member(base, std::move(key), std::move(value));
          // Only distinct keys count, as a repeated one overwrites in place. The 17th moves all of
          // them to `own`, and from then on repeats are left for the JsonObject constructor to
          // merge.
          if (members_.size() - base > SCRATCH_OBJECT_LIMIT) {
            grown = true;
            own = take_scratch_members(base);
          }
        }
        skip_space();
        if (at_end()) return set_error(EOF_OBJECT);
        if (s_[i_] == '}') break;
        if (s_[i_] != ',') return set_error("expected `,` or `}`");
        ++i_;
        skip_space();
        if (at_end()) return set_error(EOF_VALUE);
        if (s_[i_] == '}') return set_error("trailing comma");
      }
    }
    ++i_;
    --depth_;
    if (!grown) own = take_scratch_members(base);
    out = Json(Json::Object(std::move(own)));
    return true;
  }

  // A repeated key keeps its first position and takes the last value.
  void add_scratch_member(std::size_t base, std::string key, Json value) {
    for (std::size_t k = base; k < members_.size(); ++k) {
      if (members_[k].first == key) {
        members_[k].second = std::move(value);
        return;
      }
    }
    members_.emplace_back(std::move(key), std::move(value));
  }

  // Moves out the members above `base` and leaves those of the enclosing objects, which lie below
  // it, untouched.
  Json::Object::Members take_scratch_members(std::size_t base) {
    Json::Object::Members taken(std::make_move_iterator(members_.begin() + base),
                                            std::make_move_iterator(members_.end()));
    members_.resize(base);
    return taken;
  }

  // Reads exactly four digits, leaving the cursor after them, or on the offending byte when one is
  // not hex.
  bool read_hex4(std::uint32_t& unit) {
    unit = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return set_error(EOF_STRING);
      const int h = hex_value(s_[i_]);
      if (h < 0) return set_error(INVALID_ESCAPE);
      unit = unit * 16 + static_cast<std::uint32_t>(h);
      ++i_;
    }
    return true;
  }

  // The offset of the quote that closes the string containing `from`, or the
  // end of the input.
  std::size_t closing_quote_bound(std::size_t from) const {
    while (true) {
      const void* hit = std::memchr(s_.data() + from, '"', s_.size() - from);
      if (hit == nullptr) return s_.size();
      const std::size_t q = static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data());
      // A quote after an odd run of backslashes is escaped. In `a\"b"` the quote at offset 2
      // follows one backslash and is passed over; the one at offset 4 follows none and is
      // returned.
      std::size_t backslashes = 0;
      while (q - backslashes > from && s_[q - backslashes - 1] == '\\') ++backslashes;
      if (backslashes % 2 == 0) return q;
      from = q + 1;
    }
  }

  bool parse_string(std::string& out) {
    ++i_;  // opening quote
    // Read as unsigned bytes: a plain char may be negative above 0x7F and could not index the
    // table.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s_.data());
    const std::size_t n = s_.size();
    {
      // Most strings hold no escapes: take them in one piece.
      std::size_t j = i_;
      while (j < n && !SPECIAL[bytes[j]]) ++j;
      if (j < n && bytes[j] == '"') {
        out.assign(s_.data() + i_, j - i_);
        i_ = j + 1;
        return true;
      }
      // Escapes only shrink the text, so its raw length up to the closing
      // quote (or the end) bounds the decoded size.
      out.reserve(closing_quote_bound(j) - i_);
    }
    while (true) {
      {
        // Copies a whole plain run at once; the byte it stops at is then a quote, a control,
        // non-ASCII or a backslash, handled in that order.
        std::size_t j = i_;
        while (j < n && !SPECIAL[bytes[j]]) ++j;
        out.append(s_.data() + i_, j - i_);
        i_ = j;
      }
      if (at_end()) return set_error(EOF_STRING);
      const std::uint8_t b = bytes[i_];
      if (b == '"') {
        ++i_;
        return true;
      }
      if (b < 0x20) return set_error("control character (\\u0000-\\u001F) found while parsing a string");
      if (b >= 0x80) {
        const std::size_t len = utf8_sequence_length(bytes + i_, n - i_);
        if (len == 0) return set_error(INVALID_CODE_POINT);
        out.append(s_.data() + i_, len);
        i_ += len;
        continue;
      }
      // Escape.
      ++i_;
      if (at_end()) return set_error(EOF_STRING);
      const char e = s_[i_];
      ++i_;
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t unit;
          if (!read_hex4(unit)) return false;
          // A trailing surrogate may not come first. The cursor has already passed the digits, so
          // it steps back to blame the last of them.
          if (unit >= 0xDC00 && unit <= 0xDFFF) {
            --i_;
            return set_error(INVALID_CODE_POINT);
          }
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (at_end()) return set_error(EOF_STRING);
            if (s_[i_] != '\\') return set_error(LONE_SURROGATE);
            ++i_;
            if (at_end()) return set_error(EOF_STRING);
            if (s_[i_] != 'u') return set_error(LONE_SURROGATE);
            ++i_;
            std::uint32_t low;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) {
              --i_;
              return set_error(LONE_SURROGATE);
            }
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, unit);
          break;
        }
        default:
          // Back onto the letter after the backslash, so that the error points at it.
          --i_;
          return set_error(INVALID_ESCAPE);
      }
    }
  }

  // Checks the JSON grammar by hand first, since from_chars alone would accept spellings such as
  // `01` or `1.`. The digits alone then decide the kind: a point or an exponent makes a float, so
  // `1.0` and `1e0` are not integers.
  bool parse_number(Json& out) {
    const std::size_t start = i_;
    const bool negative = s_[i_] == '-';
    if (negative) {
      ++i_;
      if (at_end()) return set_error(EOF_VALUE);
    }
    if (!is_digit(s_[i_])) return set_error(INVALID_NUMBER);
    const std::size_t int_start = i_;
    if (s_[i_] == '0') {
      ++i_;
      if (!at_end() && is_digit(s_[i_])) return set_error(INVALID_NUMBER);
    } else {
      while (!at_end() && is_digit(s_[i_])) ++i_;
    }
    const std::size_t int_end = i_;
    bool is_float = false;
    if (!at_end() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (at_end()) return set_error(EOF_VALUE);
      if (!is_digit(s_[i_])) return set_error(INVALID_NUMBER);
      while (!at_end() && is_digit(s_[i_])) ++i_;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end()) return set_error(EOF_VALUE);
      if (!is_digit(s_[i_])) return set_error(INVALID_NUMBER);
      while (!at_end() && is_digit(s_[i_])) ++i_;
    }
    const std::string_view token = s_.substr(start, i_ - start);

    if (!is_float) {
      const std::string_view digits = s_.substr(int_start, int_end - int_start);
      std::uint64_t magnitude = 0;
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
      if (r.ec == std::errc()) {
        if (!negative) {
          out = Json(magnitude);
          return true;
        }
        // The integer kinds cannot hold a negative zero, so `-0` becomes a float to keep its sign.
        if (magnitude == 0) {
          out = Json(-0.0);
          return true;
        }
        // The negative range reaches one further than the positive: 9223372036854775808 is allowed
        // here. Subtracting in unsigned arithmetic avoids the signed overflow that negating that
        // magnitude would cause.
        if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
          out = Json(static_cast<std::int64_t>(0 - magnitude));
          return true;
        }
      }
      // Beyond the 64-bit ranges: a float.
    }
    return parse_float(token, out);
  }

  bool parse_float(std::string_view token, Json& out) {
    double value = 0;
    const auto r = std::from_chars(token.data(), token.data() + token.size(), value);
    if (r.ec == std::errc() && std::isfinite(value)) {
      out = Json(value);
      return true;
    }
    // Out of range: tiny magnitudes round to zero, huge ones fail.
    if (decimal_magnitude(token) < 0) {
      out = Json(token[0] == '-' ? -0.0 : 0.0);
      return true;
    }
    return set_error_at_token_end("number out of range");
  }

  bool set_error_at_token_end(const char* description) {
    // The cursor is already one past the token, so `i_` itself, without the usual + 1, blames its
    // last byte.
    error_ = error_at(description, i_);
    return false;
  }

  // Roughly the decimal exponent of the token's value: positive when it is
  // at least 1, negative when below 1. Only its sign matters here.
  static long long decimal_magnitude(std::string_view token) {
    std::size_t k = token[0] == '-' ? 1 : 0;
    long long lead = 0;  // digits before the point, not counting leading zeros
    long long zeros_after_point = 0;
    bool seen_nonzero = false;
    for (; k < token.size() && is_digit(token[k]); ++k) {
      if (token[k] != '0') seen_nonzero = true;
      if (seen_nonzero) ++lead;
    }
    if (k < token.size() && token[k] == '.') {
      ++k;
      for (; k < token.size() && is_digit(token[k]); ++k) {
        if (!seen_nonzero) {
          if (token[k] == '0') {
            ++zeros_after_point;
          } else {
            seen_nonzero = true;
          }
        }
      }
    }
    if (!seen_nonzero) return -1;  // zero in any spelling
    long long exponent = 0;
    if (k < token.size() && (token[k] == 'e' || token[k] == 'E')) {
      ++k;
      bool neg = false;
      if (token[k] == '+' || token[k] == '-') neg = token[k++] == '-';
      for (; k < token.size(); ++k) {
        // Stops growing once past the cap, so an exponent of any length cannot overflow.
        // parse_number() has made sure that only digits remain here.
        if (exponent < 1000000000000LL) exponent = exponent * 10 + (token[k] - '0');
      }
      if (neg) exponent = -exponent;
    }
    // For 0.001e5 there are no leading digits and two zeros after the point, which gives -2 + 5 =
    // 3.
    return (lead > 0 ? lead : -zeros_after_point) + exponent;
  }

  // A view, not a copy: the caller's text must stay alive during the parse. Strings in the result
  // are copied out of it.
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
  Error error_;
  std::vector<Json> values_;                    // scratch for arrays
  Json::Object::Members members_;  // scratch for objects
};

}  // namespace

Result<Json> parse_json(std::string_view text) { return Reader(text).document(); }

}  // namespace kesu::platform
