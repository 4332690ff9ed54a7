/*
 * Splits path text into a prefix, a root and components, and joins one path onto another by those
 * parts, without asking the file system. parse_path finds the Windows prefix first, because a
 * verbatim prefix changes which characters separate the rest. join_path parses both of its paths
 * and chooses from their prefixes and roots whether to replace, rebuild or append.
 */
#include "common/index_paths.hpp"

#include <algorithm>

namespace kesu::index {

namespace {

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The text up to the next separator and the rest after it (empty when none).
std::pair<std::string_view, std::string_view> next_piece(std::string_view s, bool verbatim) {
  const auto it = std::find_if(
      s.begin(), s.end(), [&](char c) { return verbatim ? c == '\\' : is_windows_separator(c); });
  const std::size_t at = static_cast<std::size_t>(it - s.begin());
  // With no separator the whole text is the piece. Otherwise the separator belongs to neither
  // part, so callers that need a length count it themselves.
  if (at == s.size()) return {s, {}};
  return {s.substr(0, at), s.substr(at + 1)};
}

// The lengths count bytes of the path as written, because parse_path goes on reading right after
// the prefix text. A path with no recognised prefix gives the default PathPrefix.
PathPrefix windows_prefix(std::string_view path) {
  PathPrefix prefix;
  const auto make = [&](PrefixKind kind, std::size_t length, std::string_view first,
                        std::string_view second) {
    prefix = {kind, path.substr(0, length), first, second};
    return prefix;
  };
  if (path.size() >= 2 && is_windows_separator(path[0]) && is_windows_separator(path[1])) {
    const std::string_view rest = path.substr(2);
    // A forward slash among the first eight bytes makes a verbatim path an
    // ordinary one, since verbatim paths know only backslashes.
    const bool no_slash = path.substr(0, 8).find('/') == std::string_view::npos;
    if (no_slash && rest.starts_with("?\\")) {
      const std::string_view body = rest.substr(2);
      if (body.starts_with("UNC\\")) {
        // The 8 is the length of "\\?\UNC\". With server "srv" and share "music" the prefix is 8 +
        // 3 + 1 + 5 = 17 bytes. Without a share, the separator after the server is left outside
        // the prefix.
        const auto [server, after] = next_piece(body.substr(4), true);
        const auto share = next_piece(after, true).first;
        return make(PrefixKind::kVerbatimUnc,
                    8 + server.size() + (share.empty() ? 0 : 1 + share.size()), server, share);
      }
      // The colon must end the path or be followed by a separator. "\\?\C:x" is therefore no disk
      // and falls through to the plain verbatim case, with "C:x" as its name.
      if (body.size() >= 2 && is_drive_letter(body[0]) && body[1] == ':' &&
          (body.size() == 2 || is_windows_separator(body[2])))
        return make(PrefixKind::kVerbatimDisk, 6, body.substr(0, 1), {});
      const auto name = next_piece(body, true).first;
      return make(PrefixKind::kVerbatim, 4 + name.size(), name, {});
    }
    if (rest.size() >= 2 && rest[0] == '.' && is_windows_separator(rest[1])) {
      const auto name = next_piece(rest.substr(2), false).first;
      return make(PrefixKind::kDeviceNs, 4 + name.size(), name, {});
    }
    const auto [server, after] = next_piece(rest, false);
    const auto share = next_piece(after, false).first;
    // Both parts are needed: "\\srv\music" gives 2 + 3 + 1 + 5 = 11 bytes, while "\\srv" alone has
    // no prefix and its leading separators are read as a root.
    if (!server.empty() && !share.empty())
      return make(PrefixKind::kUnc, 2 + server.size() + 1 + share.size(), server, share);
    return prefix;
  }
  if (path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':')
    return make(PrefixKind::kDisk, 2, path.substr(0, 1), {});
  return prefix;
}

}  // namespace

ParsedPath parse_path(std::string_view path, PathStyle style) {
  ParsedPath parsed;
  if (style == PathStyle::kWindows) parsed.prefix = windows_prefix(path);
  const bool verbatim = parsed.prefix.is_verbatim();
  const auto separates = [&](char c) { return verbatim ? c == '\\' : is_separator(c, style); };

  std::string_view rest = path.substr(parsed.prefix.text.size());
  if (parsed.prefix.kind != PrefixKind::kNone)
    parsed.components.push_back({ComponentKind::kPrefix, parsed.prefix.text});
  // Records a separator really written in the path. A root that merely follows from the prefix is
  // added below with empty text and leaves this false, and join_path relies on the difference.
  parsed.has_physical_root = !rest.empty() && separates(rest.front());
  if (parsed.has_physical_root) {
    parsed.components.push_back({ComponentKind::kRootDir, rest.substr(0, 1)});
  } else if (parsed.prefix.has_implicit_root() && !verbatim) {
    parsed.components.push_back({ComponentKind::kRootDir, rest.substr(0, 0)});
  } else if (!parsed.prefix.has_implicit_root() && rest.starts_with('.') &&
             (rest.size() == 1 || separates(rest[1]))) {
    // A leading "." is kept, so "./a" stays distinct from "a", while the loop drops later ones
    // unless the path is verbatim. The test for a separator or the end keeps ".hidden" an ordinary
    // name.
    parsed.components.push_back({ComponentKind::kCurDir, rest.substr(0, 1)});
    rest.remove_prefix(1);
  }

  while (!rest.empty()) {
    const auto it = std::find_if(rest.begin(), rest.end(), separates);
    const std::size_t length = static_cast<std::size_t>(it - rest.begin());
    const std::string_view piece = rest.substr(0, length);
    // The last piece has no separator after it, so length + 1 would go past the end without the
    // min.
    rest.remove_prefix(std::min(rest.size(), length + 1));
    if (piece.empty()) continue;
    if (piece == ".") {
      if (verbatim) parsed.components.push_back({ComponentKind::kCurDir, piece});
    } else if (piece == "..") {
      // Kept rather than folded with the piece before it: if that piece is a link, ".." need not
      // lead back to where the text suggests.
      parsed.components.push_back({ComponentKind::kParentDir, piece});
    } else {
      parsed.components.push_back({ComponentKind::kNormal, piece});
    }
  }
  return parsed;
}

std::string join_path(std::string_view root, std::string_view path, PathStyle style) {
  const ParsedPath joined = parse_path(path, style);
  // Such a path replaces the root entirely. Even the relative "D:x" joined to "C:\a" gives "D:x".
  if (joined.is_absolute(style) || joined.prefix.kind != PrefixKind::kNone)
    return std::string(path);
  const ParsedPath base = parse_path(root, style);

  if (base.prefix.is_verbatim() && !path.empty()) {
    // Verbatim paths are not normalised by the system, so the joined path's
    // components are pushed one by one.
    std::vector<PathComponent> buffer = base.components;
    for (const PathComponent& c : joined.components) {
      if (c.kind == ComponentKind::kRootDir) {
        // A verbatim base starts with its prefix component, so this keeps the prefix and drops
        // everything after it.
        buffer.resize(1);
        buffer.push_back(c);
      } else if (c.kind == ComponentKind::kParentDir) {
        // Removes an ordinary name and stops at the root or prefix: "\\?\C:\a" joined with
        // "..\..\b" gives "\\?\C:\b".
        if (!buffer.empty() && buffer.back().kind == ComponentKind::kNormal) buffer.pop_back();
      } else if (c.kind != ComponentKind::kCurDir) {
        buffer.push_back(c);
      }
    }
    std::string out;
    bool need_separator = false;
    for (const PathComponent& c : buffer) {
      // The root component writes its own backslash, so none is added before or after it.
      if (need_separator && c.kind != ComponentKind::kRootDir) out.push_back('\\');
      out += c.kind == ComponentKind::kRootDir ? std::string_view("\\") : c.text;
      need_separator = c.kind == ComponentKind::kRootDir  ? false
                       : c.kind == ComponentKind::kPrefix ? !c.text.empty()
                                                          : true;
    }
    return out;
  }

  // A path with a root but no prefix stays on the base's drive or share: "C:\a" joined with "\b"
  // gives "C:\b".
  if (joined.has_physical_root)
    return std::string(root.substr(0, base.prefix.text.size())) + std::string(path);
  std::string out(root);
  // "C:" joined with "a" must give "C:a", relative to that drive's current folder; a separator
  // would make it start at the drive's root. An empty root gets no separator for a like reason.
  const bool bare_drive =
      base.prefix.kind == PrefixKind::kDisk && base.prefix.text.size() == root.size();
  if (!root.empty() && !is_separator(root.back(), style) && !bare_drive)
    out.push_back(style == PathStyle::kWindows ? '\\' : '/');
  out += path;
  return out;
}

bool has_plain_pieces(std::string_view text) {
  std::size_t start = 0;
  for (;;) {
    // The min turns "not found" into the end of the text. Text that is empty or starts or ends
    // with "/", or holds "//", yields an empty piece and is refused. A backslash counts as an
    // ordinary character here.
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (end == text.size()) return true;
    start = end + 1;
  }
}

}  // namespace kesu::index
