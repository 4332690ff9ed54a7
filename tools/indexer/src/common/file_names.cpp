/*
 * Cuts names out of path text without reading the file system. The results are views into the
 * caller's text, which must outlive them. Extension and stem both split at the dot that
 * extension_dot picks, so they agree on where a name divides.
 */
#include "common/file_names.hpp"

namespace kesu::index {

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// The position of the dot that starts the extension, or npos.
std::size_t extension_dot(std::string_view name) {
  // The last dot of ".." is at position 1, so without this test it would count as the start of an
  // empty extension.
  if (name == "..") return std::string_view::npos;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string_view::npos;
  return dot;
}

}  // namespace

std::string_view file_name_of(std::string_view path, PathStyle style) {
  std::size_t end = path.size();
  while (end > 0 && is_separator(path[end - 1], style)) --end;
  std::size_t start = end;
  while (start > 0 && !is_separator(path[start - 1], style)) --start;
  const std::string_view name = path.substr(start, end - start);
  if (name == "." || name == "..") return {};
  // A path that is just a drive, such as "C:" or "C:" reached with no separator before it, names
  // no file.
  if (style == PathStyle::kWindows && start == 0 && name.size() == 2 && name[1] == ':') return {};
  return name;
}

std::optional<std::string_view> file_extension_of(std::string_view name) {
  const std::size_t dot = extension_dot(name);
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view file_stem_of(std::string_view name) {
  const std::size_t dot = extension_dot(name);
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

}  // namespace kesu::index
