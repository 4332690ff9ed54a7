// Path texts split into components under Windows or POSIX rules, without file
// system access: the ground of resolve_index_path and relative_media_path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kesu::index {

// Windows: drive, share, device and verbatim prefixes, "\" and "/" both
// separate (only "\" after a verbatim prefix), joins use "\". POSIX: "/" only
// separates, so a backslash is part of a name.
enum class PathStyle { kWindows, kPosix };

// The style of the platform the program runs on.
#ifdef _WIN32
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::kWindows;
#else
inline constexpr PathStyle NATIVE_PATH_STYLE = PathStyle::kPosix;
#endif

// The separator the programs join names with: after a Windows extended-length
// prefix only a backslash separates.
inline constexpr char NATIVE_SEPARATOR = NATIVE_PATH_STYLE == PathStyle::kWindows ? '\\' : '/';

enum class PrefixKind {
  kNone,
  kDisk,          // C:
  kUnc,           // \\server\share
  kDeviceNs,      // \\.\COM1
  kVerbatim,      // \\?\name
  kVerbatimUnc,   // \\?\UNC\server\share
  kVerbatimDisk,  // \\?\C:
};

// A Windows path prefix: its kind, its text as written, and its parsed parts
// (the drive letter, server and share, or name), which decide equality.
struct PathPrefix {
  PrefixKind kind = PrefixKind::kNone;
  std::string_view text;
  std::string_view first;
  std::string_view second;

  bool is_verbatim() const {
    return kind == PrefixKind::kVerbatim || kind == PrefixKind::kVerbatimUnc ||
           kind == PrefixKind::kVerbatimDisk;
  }
  // Every prefix but a plain drive brings its own root.
  bool has_implicit_root() const { return kind != PrefixKind::kNone && kind != PrefixKind::kDisk; }
  bool same_as(const PathPrefix& other) const {
    return kind == other.kind && first == other.first && second == other.second;
  }
};

enum class ComponentKind { kPrefix, kRootDir, kCurDir, kParentDir, kNormal };

// One component; `text` points into the parsed path (empty for a root that
// only a prefix implies).
struct PathComponent {
  ComponentKind kind;
  std::string_view text;
};

struct ParsedPath {
  PathPrefix prefix;
  bool has_physical_root = false;
  // Prefix, root or leading ".", then the names; empty pieces are dropped and
  // "." pieces too, except after a verbatim prefix.
  std::vector<PathComponent> components;

  bool has_root() const { return has_physical_root || prefix.has_implicit_root(); }
  // Windows: a root and a prefix; POSIX: a root.
  bool is_absolute(PathStyle style) const {
    return has_root() && (style == PathStyle::kPosix || prefix.kind != PrefixKind::kNone);
  }
};

// `path` split into its components. `path` must outlive the result.
ParsedPath parse_path(std::string_view path, PathStyle style);

// Whether `c` separates components under `style` (outside verbatim paths).
inline bool is_separator(char c, PathStyle style) {
  return style == PathStyle::kWindows ? (c == '\\' || c == '/') : c == '/';
}

// Whether no piece of `text` between '/' separators is empty, "." or "..",
// so that the POSIX rules change nothing in it when it is joined or split.
bool has_plain_pieces(std::string_view text);

// `path` joined onto `root` as a path buffer's push does it: a path with a
// prefix or an absolute path replaces the root; a path with a root but no
// prefix keeps only the root's prefix; otherwise one separator goes between
// them unless the root ends in one or is a bare drive ("C:").
std::string join_path(std::string_view root, std::string_view path, PathStyle style);

}  // namespace kesu::index
