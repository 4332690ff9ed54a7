/*
 * Turns a Json value into compact or indented text and computes the compact length without
 * building that text. Both writers recurse through the value and append to one string, and they
 * share the same string and number routines, so scalars look alike in either layout. The size
 * functions repeat the compact writer's choices as arithmetic, so a change to an escape or
 * separator has to be made on both sides. append_json_string depends on this: it sizes the buffer
 * by json_string_size and then fills it through a bare pointer.
 */
#include "json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kesu::platform {

namespace {

constexpr char HEX[] = "0123456789abcdef";

// The escape letter of each byte, 0 when it is written as it is; 'u' means \u00xx.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  // The short escapes must follow the loop: \b, \f, \n, \r and \t lie below 0x20 and would
  // otherwise be overwritten with 'u'.
  t['"'] = '"';
  t['\\'] = '\\';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  return t;
}
constexpr auto ESCAPE = make_escape_table();

char escape_of(std::uint8_t b) { return ESCAPE[b]; }

void append_integer(std::uint64_t v, std::string& out) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion always fits and
  // its error code needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_integer(std::int64_t v, std::string& out) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_number(const Json& v, std::string& out) {
  switch (v.kind()) {
    case Json::Kind::kUnsigned: append_integer(v.as_unsigned(), out); break;
    case Json::Kind::kNegative: append_integer(v.as_negative(), out); break;
    default:
      if (std::isfinite(v.as_float())) {
        out += format_json_float(v.as_float());
      } else {
        out += "null";
      }
  }
}

void append_compact(const Json& v, std::string& out) {
  switch (v.kind()) {
    case Json::Kind::kNull: out += "null"; break;
    case Json::Kind::kBool: out += v.as_bool() ? "true" : "false"; break;
    case Json::Kind::kString: append_json_string(v.as_string(), out); break;
    case Json::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : v.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        // Each nesting level takes a stack frame. The writer sets no depth limit of its own.
        append_compact(item, out);
      }
      out.push_back(']');
      break;
    }
    case Json::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : v.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(key, out);
        out.push_back(':');
        append_compact(value, out);
      }
      out.push_back('}');
      break;
    }
    default: append_number(v, out);
  }
}

void append_indent(int level, std::string& out) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// `level` is the depth of the line on which the value starts. The caller has already indented that
// line, so only the children and the closing bracket are indented here: at level 1 by four and two
// spaces.
void append_pretty(const Json& v, int level, std::string& out) {
  switch (v.kind()) {
    case Json::Kind::kArray: {
      const auto& items = v.as_array();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += "[\n";
      for (std::size_t i = 0; i < items.size(); ++i) {
        append_indent(level + 1, out);
        append_pretty(items[i], level + 1, out);
        out += i + 1 < items.size() ? ",\n" : "\n";
      }
      append_indent(level, out);
      out.push_back(']');
      return;
    }
    case Json::Kind::kObject: {
      const auto& members = v.as_object();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += "{\n";
      for (std::size_t i = 0; i < members.size(); ++i) {
        append_indent(level + 1, out);
        append_json_string(members.at(i).first, out);
        out += ": ";
        append_pretty(members.at(i).second, level + 1, out);
        out += i + 1 < members.size() ? ",\n" : "\n";
      }
      append_indent(level, out);
      out.push_back('}');
      return;
    }
    default: append_compact(v, out);
  }
}

// Formats the number and counts the characters, so the size cannot drift from what append_number
// writes.
std::uint64_t number_size(const Json& v) {
  std::string text;
  append_number(v, text);
  return text.size();
}

}  // namespace

void append_json_string(std::string_view text, std::string& out) {
  // Most texts need no escape: they are copied whole.
  std::size_t plain = 0;
  while (plain < text.size() && ESCAPE[static_cast<std::uint8_t>(text[plain])] == 0) ++plain;
  if (plain == text.size()) {
    const std::size_t at = out.size();
    // `text` must not point into `out`, because growing the string may move its buffer.
    out.resize(at + text.size() + 2);
    char* dst = out.data() + at;
    dst[0] = '"';
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(dst + 1, text.data(), text.size());
    dst[text.size() + 1] = '"';
    return;
  }
  // Size first, then fill: long texts with many escapes are written without
  // reallocating or per-escape appends.
  const std::size_t start = out.size();
  const auto size = static_cast<std::size_t>(json_string_size(text));
  // One byte more holds the separator or line feed that usually follows, so
  // a long text is not copied again for it.
  if (out.capacity() <= start + size) out.reserve(start + size + 1);
  out.resize(start + size);
  // Taken only after the resize, which may have moved the buffer.
  char* dst = out.data() + start;
  *dst++ = '"';
  for (const char c : text) {
    const auto b = static_cast<std::uint8_t>(c);
    const char e = ESCAPE[b];
    if (e == 0) {
      *dst++ = c;
    } else if (e == 'u') {
      dst[0] = '\\';
      dst[1] = 'u';
      dst[2] = '0';
      dst[3] = '0';
      dst[4] = HEX[b >> 4];
      dst[5] = HEX[b & 15];
      dst += 6;
    } else {
      dst[0] = '\\';
      dst[1] = e;
      dst += 2;
    }
  }
  *dst = '"';
}

std::uint64_t json_string_size(std::string_view text) {
  std::uint64_t size = 2 + text.size();
  for (char c : text) {
    const char e = escape_of(static_cast<std::uint8_t>(c));
    if (e != 0) size += e == 'u' ? 5 : 1;
  }
  return size;
}

void append_compact_json(const Json& value, std::string& out) { append_compact(value, out); }

std::string to_compact_json(const Json& value) {
  std::string out;
  append_compact(value, out);
  return out;
}

std::string to_pretty_json(const Json& value) {
  std::string out;
  append_pretty(value, 0, out);
  return out;
}

std::uint64_t compact_json_size(const Json& v) {
  switch (v.kind()) {
    case Json::Kind::kNull: return 4;
    case Json::Kind::kBool: return v.as_bool() ? 4 : 5;
    case Json::Kind::kString: return json_string_size(v.as_string());
    case Json::Kind::kArray: {
      const auto& items = v.as_array();
      // Two brackets and a comma between neighbours. The test for empty keeps the unsigned size()
      // - 1 from wrapping around.
      std::uint64_t size = 2 + (items.empty() ? 0 : items.size() - 1);
      for (const Json& item : items) size += compact_json_size(item);
      return size;
    }
    case Json::Kind::kObject: {
      const auto& members = v.as_object();
      std::uint64_t size = 2 + (members.empty() ? 0 : members.size() - 1);
      // The 1 is the colon.
      for (const auto& [key, value] : members) size += json_string_size(key) + 1 + compact_json_size(value);
      return size;
    }
    default: return number_size(v);
  }
}

std::string format_json_float(double value) {
  if (!std::isfinite(value)) return "null";
  // Negative zero compares equal to 0, so only the sign bit tells the two apart.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  // sci is "[-]d[.ddd]e(+|-)xx": collect the digits and the exponent.
  std::string out;
  std::size_t k = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    k = 1;
  }
  std::string digits;
  for (; sci[k] != 'e'; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  int exponent = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + k + 1 + (sci[k + 1] == '+'), sci.data() + sci.size(), exponent);
  const int n = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // value = 0.digits x 10^kk
  // Integral value: 1500 has digits "15" and kk = 4, so two zeros are added to give "1500.0".
  if (n <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // Here n > kk, so at least one digit follows the point: 123.45 has digits "12345" and kk = 3.
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    // 0.00001 has the digit "1" and kk = -4, so four zeros go before it.
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    // kk - 1 is the exponent for one digit before the point: 1.5e-7 has kk = -6.
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace kesu::platform
