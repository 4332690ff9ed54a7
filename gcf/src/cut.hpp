// Quote-aware scanning shared by the scalar layer and the decoders. A
// quotation mark opens or closes a quoted run; inside a run a reverse solidus
// makes the next byte ordinary.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kesu::gcf {

// The first index i outside quoted runs at which `match(text, i)` holds, or
// npos.
template <class F>
std::size_t find_unquoted(std::string_view text, F&& match) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (match(text, i)) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The first unquoted `target` byte, or npos.
inline std::size_t find_unquoted_char(std::string_view text, char target) {
  return find_unquoted(text, [target](std::string_view t, std::size_t i) { return t[i] == target; });
}

// Calls `piece(text)` for each piece between `separator`s outside quoted
// runs, in order; stops early when `piece` returns false. There is always at
// least one piece.
template <class F>
void for_each_unquoted_piece(std::string_view text, char separator, F&& piece) {
  // A separator is never quoted, so each piece is scanned from a clear state.
  for (;;) {
    const std::size_t at = find_unquoted_char(text, separator);
    if (at == std::string_view::npos) break;
    if (!piece(text.substr(0, at))) return;
    text.remove_prefix(at + 1);
  }
  piece(text);
}

inline std::size_t count_unquoted_pieces(std::string_view text, char separator) {
  std::size_t n = 0;
  for_each_unquoted_piece(text, separator, [&](std::string_view) {
    ++n;
    return true;
  });
  return n;
}

// Fills `out` with the pieces (views into `text`).
inline void split_unquoted_into(std::string_view text, char separator,
                                std::vector<std::string_view>& out) {
  out.clear();
  for_each_unquoted_piece(text, separator, [&](std::string_view p) {
    out.push_back(p);
    return true;
  });
}

// Index of the quotation mark that closes the quoted run opened by text[0],
// or npos.
inline std::size_t find_closing_quote(std::string_view text) {
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace kesu::gcf
