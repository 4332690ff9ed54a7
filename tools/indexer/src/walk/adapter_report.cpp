#include "walk/adapter_report.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "json_reader.hpp"
#include "tags/providers.hpp"
#include "text.hpp"

namespace kesu::index {

namespace {

constexpr std::string_view OK_KEY = "ok";
constexpr std::string_view STYLE_KEY = "customNameStyle";
constexpr std::string_view CUSTOM_KEY = "custom";
constexpr std::string_view ITEM_KEY = "key";
constexpr std::string_view VALUES_KEY = "values";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end a plain run of string text: the quote and everything the
// quick pass leaves to the full reader or checks apart (escapes, controls,
// non-ASCII).
constexpr std::array<bool, 256> make_stop_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
  return t;
}
constexpr auto STOP = make_stop_table();

// Whether one of the eight bytes of `word` may be a STOP byte. It may say so
// when none is (the byte loop then decides), never the other way round.
bool may_hold_stop(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101u;
  constexpr std::uint64_t HIGH = 0x8080808080808080u;
  const auto zero_byte = [](std::uint64_t x) { return (x - ONES) & ~x & HIGH; };
  const std::uint64_t control = (word - ONES * 0x20) & ~word & HIGH;
  return ((word & HIGH) | control | zero_byte(word ^ (ONES * '"')) |
          zero_byte(word ^ (ONES * '\\'))) != 0;
}

// What a "values" member held, as far as the verdict looks.
struct ValuesSeen {
  bool present = false;
  bool is_array = false;
  std::size_t count = 0;
  std::optional<std::string_view> first_text;  // the first element, when a text
};

// A checking walk over compact JSON that reads strings as views of the text.
// Every method returns false where the full reader has to take over.
class Skimmer {
 public:
  Skimmer(std::string_view text, std::size_t at) : s_(text), i_(at) {}

  std::size_t position() const { return i_; }

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  bool take(char c) {
    if (!at(c)) return false;
    ++i_;
    return true;
  }

  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(s_.data());
    const std::size_t start = i_;
    bool ascii = true;
    while (true) {
      // Eight bytes at a time through the long plain runs, then byte by byte.
      for (std::uint64_t word; i_ + sizeof word <= s_.size(); i_ += sizeof word) {
        std::memcpy(&word, bytes + i_, sizeof word);
        if (may_hold_stop(word)) break;
      }
      while (i_ < s_.size() && !STOP[bytes[i_]]) ++i_;
      if (i_ >= s_.size()) return false;
      if (bytes[i_] == '"') break;
      if (bytes[i_] < 0x80) return false;  // an escape or a control
      ascii = false;
      ++i_;
    }
    out = s_.substr(start, i_ - start);
    ++i_;
    return ascii || platform::is_valid_utf8(out);
  }

  bool value(int depth) {
    if (i_ >= s_.size()) return false;
    switch (s_[i_]) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"': {
        std::string_view ignored;
        return string(ignored);
      }
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  // An object or array opened at `depth`, with its first member or element
  // (if any) under the cursor: calls `each` per member or element; false ends
  // the walk.
  template <typename Each>
  bool members(int depth, Each&& each) {
    if (depth > platform::JSON_MAX_DEPTH || !take('{')) return false;
    if (take('}')) return true;
    while (true) {
      std::string_view key;
      if (!string(key) || !take(':') || !each(key)) return false;
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  template <typename Each>
  bool elements(int depth, Each&& each) {
    if (depth > platform::JSON_MAX_DEPTH || !take('[')) return false;
    if (take(']')) return true;
    while (true) {
      if (!each()) return false;
      if (take(']')) return true;
      if (!take(',')) return false;
    }
  }

  bool object(int depth) {
    return members(depth, [&](std::string_view) { return value(depth); });
  }

  bool array(int depth) {
    return elements(depth, [&] { return value(depth); });
  }

 private:
  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // The full reader's number grammar; a token that is not a plain 64-bit
  // integer must read back as a finite double (the full reader fails on
  // some of the others).
  bool number() {
    const std::size_t start = i_;
    take('-');
    if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
    const std::size_t int_start = i_;
    if (take('0')) {
      if (i_ < s_.size() && is_digit(s_[i_])) return false;
    } else {
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    bool plain = i_ - int_start < 19;
    if (take('.')) {
      plain = false;
      if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (at('e') || at('E')) {
      plain = false;
      ++i_;
      if (!take('+')) take('-');
      if (i_ >= s_.size() || !is_digit(s_[i_])) return false;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (plain) return true;
    double read = 0;
    const auto r = std::from_chars(s_.data() + start, s_.data() + i_, read);
    return r.ec == std::errc() && r.ptr == s_.data() + i_ && std::isfinite(read);
  }

  std::string_view s_;
  std::size_t i_;
};

// The verdict of the "custom" array at `at` (checked already) under `style`.
std::optional<ProviderVerdict> custom_verdict(std::string_view text, std::size_t at,
                                              const std::optional<std::string_view>& style) {
  Skimmer walk(text, at);
  constexpr int DEPTH = 2;
  std::optional<ProviderVerdict> kept;
  std::optional<ProviderVerdict> decided;
  const bool walked = walk.elements(DEPTH, [&] {
    std::optional<std::string_view> key;
    bool key_seen = false;
    ValuesSeen values;
    if (walk.at('{')) {
      const bool read = walk.members(DEPTH + 1, [&](std::string_view name) {
        if (name == ITEM_KEY) {
          if (key_seen) return false;
          key_seen = true;
          std::string_view text_key;
          if (!walk.at('"')) return walk.value(DEPTH + 1);
          if (!walk.string(text_key)) return false;
          key = text_key;
          return true;
        }
        if (name == VALUES_KEY) {
          if (values.present) return false;
          values.present = true;
          if (!walk.at('[')) return walk.value(DEPTH + 1);
          values.is_array = true;
          return walk.elements(DEPTH + 2, [&] {
            if (values.count++ == 0 && walk.at('"')) {
              std::string_view first;
              if (!walk.string(first)) return false;
              values.first_text = first;
              return true;
            }
            return walk.value(DEPTH + 2);
          });
        }
        return walk.value(DEPTH + 1);
      });
      if (!read) return false;
    } else if (!walk.value(DEPTH)) {
      return false;
    }
    if (!is_provider_key_for_style(style, key.value_or(""))) return true;
    if (kept) {
      decided = ProviderVerdict::none();
    } else if (!values.is_array) {
      decided = ProviderVerdict::undecided();
    } else if (values.count != 1) {
      decided = ProviderVerdict::none();
    } else {
      std::optional<std::string> code;
      if (values.first_text) code = tags::normalize_provider_code(*values.first_text);
      kept = code ? ProviderVerdict::with_code(std::move(*code)) : ProviderVerdict::none();
      return true;
    }
    return false;  // decided: the rest cannot change it
  });
  if (decided) return decided;
  if (!walked) return std::nullopt;
  return kept.value_or(ProviderVerdict::undecided());
}

}  // namespace

std::optional<ProviderVerdict> skim_provider_verdict(std::string_view text) {
  Skimmer walk(text, 0);
  std::optional<bool> ok;
  std::optional<std::optional<std::string_view>> style;
  std::optional<std::size_t> custom_at;
  bool custom_seen = false;
  const bool read = walk.members(1, [&](std::string_view name) {
    if (name == OK_KEY) {
      if (ok) return false;
      ok = walk.at('t');
      return walk.value(1);
    }
    if (name == STYLE_KEY) {
      if (style) return false;
      style.emplace();
      if (!walk.at('"')) return walk.value(1);
      std::string_view text_style;
      if (!walk.string(text_style)) return false;
      *style = text_style;
      return true;
    }
    if (name == CUSTOM_KEY) {
      if (custom_seen) return false;
      custom_seen = true;
      if (walk.at('[')) custom_at = walk.position();
      return walk.value(1);
    }
    return walk.value(1);
  });
  if (!read || walk.position() != text.size()) return std::nullopt;
  if (!ok.value_or(false) || !custom_at) return ProviderVerdict::undecided();
  return custom_verdict(text, *custom_at, style.value_or(std::nullopt));
}

ProviderVerdict provider_from_report_text_fully_parsed(std::string_view text) {
  const auto report = platform::parse_json(text);
  return report.ok() ? provider_from_media_report(*report) : ProviderVerdict::undecided();
}

ProviderVerdict provider_from_report_text(std::string_view text) {
  if (auto verdict = skim_provider_verdict(text)) return std::move(*verdict);
  return provider_from_report_text_fully_parsed(text);
}

}  // namespace kesu::index
