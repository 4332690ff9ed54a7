#include "json_reader.hpp"

#include <charconv>
#include <cmath>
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

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto fault = find_utf8_fault(as_bytes(s.substr(0, s.size() < 4 ? s.size() : 4)));
  const auto b0 = static_cast<std::uint8_t>(s[0]);
  const std::size_t width = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  if (fault && fault->valid_up_to < width) return 0;
  return width;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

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

  bool parse_word(std::string_view word, Json value, Json& out) {
    for (char c : word) {
      if (at_end()) return set_error(EOF_VALUE);
      if (s_[i_] != c) return set_error(EXPECTED_VALUE);
      ++i_;
    }
    out = std::move(value);
    return true;
  }

  bool enter() {
    if (++depth_ > JSON_MAX_DEPTH) return set_error("recursion limit exceeded");
    return true;
  }

  bool parse_array(Json& out) {
    if (!enter()) return false;
    ++i_;
    Json::Array items;
    skip_space();
    if (at_end()) return set_error(EOF_LIST);
    if (s_[i_] != ']') {
      while (true) {
        Json item;
        if (!parse_value(item)) return false;
        items.push_back(std::move(item));
        skip_space();
        if (at_end()) return set_error(EOF_LIST);
        if (s_[i_] == ']') break;
        if (s_[i_] != ',') return set_error("expected `,` or `]`");
        ++i_;
        skip_space();
        if (at_end()) return set_error(EOF_VALUE);
        if (s_[i_] == ']') return set_error("trailing comma");
      }
    }
    ++i_;
    --depth_;
    out = Json(std::move(items));
    return true;
  }

  bool parse_object(Json& out) {
    if (!enter()) return false;
    ++i_;
    Json::Object members;
    skip_space();
    if (at_end()) return set_error(EOF_OBJECT);
    if (s_[i_] != '}') {
      while (true) {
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
        members.set(std::move(key), std::move(value));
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
    out = Json(std::move(members));
    return true;
  }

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

  bool parse_string(std::string& out) {
    ++i_;  // opening quote
    while (true) {
      // Copy the plain run up to the next byte that needs attention.
      const std::size_t run = i_;
      while (i_ < s_.size()) {
        const auto b = static_cast<std::uint8_t>(s_[i_]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++i_;
      }
      out.append(s_.data() + run, i_ - run);
      if (at_end()) return set_error(EOF_STRING);
      const auto b = static_cast<std::uint8_t>(s_[i_]);
      if (b == '"') {
        ++i_;
        return true;
      }
      if (b < 0x20) return set_error("control character (\\u0000-\\u001F) found while parsing a string");
      if (b >= 0x80) {
        const std::size_t len = utf8_sequence_length(s_.substr(i_));
        if (len == 0 || i_ + len > s_.size()) return set_error(INVALID_CODE_POINT);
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
          --i_;
          return set_error(INVALID_ESCAPE);
      }
    }
  }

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
        if (magnitude == 0) {
          out = Json(-0.0);
          return true;
        }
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
        if (exponent < 1000000000000LL) exponent = exponent * 10 + (token[k] - '0');
      }
      if (neg) exponent = -exponent;
    }
    return (lead > 0 ? lead : -zeros_after_point) + exponent;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;
  Error error_;
};

}  // namespace

Result<Json> parse_json(std::string_view text) { return Reader(text).document(); }

}  // namespace kesu::platform
