/*
 * Keeps the indexer's memory charges, text fields and stored paths within their bounds. A charge
 * is tested against the handle's own limit, then reserved on one atomic counter that the handles
 * point to, and only then noted in the handle, so that ending a handle gives back what it took.
 * Paths take a short route when root and path are already plain; otherwise they are joined, parsed
 * and rebuilt piece by piece. Both routes end in the same UTF-8 and field checks.
 */
#include "common/resource_limits.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "text.hpp"

namespace kesu::index {

using platform::fail;
using platform::Result;

// A function-local static is built on first use, so a handle made during static initialisation
// still finds a live counter.
std::atomic<std::uint64_t>& ResourceAdmission::process_counter() {
  static std::atomic<std::uint64_t> counter{0};
  return counter;
}

std::uint64_t admitted_bytes() { return ResourceAdmission::process_counter().load(); }

// Taking the held bytes and leaving zero behind means the two destructors together give them back
// once.
ResourceAdmission::ResourceAdmission(ResourceAdmission&& other) noexcept
    : counter_(other.counter_),
      held_(std::exchange(other.held_, 0)),
      handle_limit_(other.handle_limit_),
      process_limit_(other.process_limit_) {}

ResourceAdmission& ResourceAdmission::operator=(ResourceAdmission&& other) noexcept {
  if (this != &other) {
    // The old charge goes back before `held_` is overwritten, or it would stay on the counter for
    // good. The self-move test keeps a handle from releasing its own charge.
    release();
    counter_ = other.counter_;
    held_ = std::exchange(other.held_, 0);
    handle_limit_ = other.handle_limit_;
    process_limit_ = other.process_limit_;
  }
  return *this;
}

ResourceAdmission::~ResourceAdmission() { release(); }

void ResourceAdmission::release() {
  if (held_ != 0) counter_->fetch_sub(held_);
  held_ = 0;
}

Result<void> admit_resources(ResourceAdmission& admission, std::uint64_t bytes) {
  const std::uint64_t held = admission.held_;
  // Written as a subtraction because `held + bytes` could wrap; the first test keeps the
  // subtraction itself from wrapping. With a limit of 100, 60 held and 40 asked, 60 > 60 is false
  // and the charge passes; 41 asked fails.
  if (bytes > admission.handle_limit_ || held > admission.handle_limit_ - bytes)
    return fail(std::string(ADMISSION_EXCEEDED));
  std::uint64_t count = admission.counter_->load();
  while (true) {
    if (bytes > admission.process_limit_ || count > admission.process_limit_ - bytes)
      return fail(std::string(ADMISSION_EXCEEDED));
    // A failed exchange loads the current total into `count`, so the next round tests the process
    // limit against fresh data.
    if (admission.counter_->compare_exchange_weak(count, count + bytes)) break;
  }
  // `held_` is a plain integer: threads may charge different handles at once, but not the same
  // one.
  admission.held_ = held + bytes;
  return {};
}

Result<void> check_index_field(std::string_view text) {
  if (text.size() > MAX_INDEX_FIELD_BYTES) return fail(std::string(ADMISSION_EXCEEDED));
  if (text.find('\0') != std::string_view::npos) return fail(std::string(FIELD_CONTAINS_NUL));
  return {};
}

Result<std::size_t> escaped_field_length(std::string_view text) {
  KESU_RETURN_IF_ERROR(check_index_field(text));
  std::size_t length = 0;
  // The text is at most 32,768 bytes here, so the sum cannot overflow. A tab between two letters
  // counts 1 + 2 + 1 = 4.
  for (char c : text) length += (c == '\t' || c == '\n' || c == '\r' || c == '\\') ? 2 : 1;
  if (length > MAX_INDEX_FIELD_BYTES) return fail(std::string(ADMISSION_EXCEEDED));
  return length;
}

namespace {

// The result for a relative path of plain pieces below an absolute root of
// plain pieces (or "/"), as the general rules give it: the two joined by one
// separator. This is what the build meets for every track.
std::optional<std::string> join_plain_paths(std::string_view root, std::string_view path) {
  if (root.empty() || root.front() != '/' || path.empty() || path.front() == '/') return {};
  if (root.size() > 1 && !has_plain_pieces(root.substr(1))) return {};
  if (!has_plain_pieces(path)) return {};
  std::string joined;
  joined.reserve(root.size() + 1 + path.size());
  joined.append(root);
  // The root "/" already ends in the separator; adding one would give "//a".
  if (root.size() > 1) joined.push_back('/');
  joined.append(path);
  return joined;
}

}  // namespace

Result<std::string> resolve_index_path(std::string_view root, std::string_view path,
                                       PathStyle style) {
  if (path.empty()) return std::string();
  if (style == PathStyle::kPosix) {
    if (auto joined = join_plain_paths(root, path)) {
      if (!platform::is_valid_utf8(*joined)) return fail(std::string(PATH_NOT_UTF8));
      KESU_RETURN_IF_ERROR(check_index_field(*joined));
      return std::move(*joined);
    }
  }
  // An absolute path, or one with a prefix, replaces the root.
  const std::string full = join_path(root, path, style);
  if (!platform::is_valid_utf8(full)) return fail(std::string(PATH_NOT_UTF8));

  // A trailing separator, or a last piece ".", marks a folder; it survives
  // unless a ".." that climbs out of a name, or a name, says otherwise.
  bool trailing = !full.empty() && is_separator(full.back(), style);
  if (!trailing) {
    std::size_t end = full.size();
    while (end > 0 && is_separator(full[end - 1], style)) --end;
    // Isolates the last piece: "a/b/." yields "." and counts as a folder, "a/.b" yields ".b" and
    // does not.
    std::size_t start = end;
    while (start > 0 && !is_separator(full[start - 1], style)) --start;
    trailing = full.substr(start, end - start) == ".";
  }

  const char separator = style == PathStyle::kWindows ? '\\' : '/';
  const ParsedPath parsed = parse_path(full, style);
  std::string buffer;
  // The kind of each appended component and the buffer length before it.
  std::vector<std::pair<ComponentKind, std::size_t>> appended;
  bool has_root = false;
  const bool drive_prefix = parsed.prefix.kind == PrefixKind::kDisk;
  // Decides whether a leading ".." can be kept: it has meaning without a prefix or after a drive,
  // as long as no root has been seen.
  const bool may_climb = parsed.prefix.kind == PrefixKind::kNone || drive_prefix;
  const auto append = [&](ComponentKind kind, std::string_view text) {
    // The length is taken before the separator is added, so cutting back to it removes name and
    // separator together. A name right after a bare drive gets no separator: "C:" and "a" give
    // "C:a", since "C:\a" would be a different, rooted path.
    const std::size_t before = buffer.size();
    const bool bare_drive =
        drive_prefix && appended.size() == 1 && appended.back().first == ComponentKind::kPrefix;
    if (!buffer.empty() && !is_separator(buffer.back(), style) && !bare_drive)
      buffer.push_back(separator);
    buffer += text;
    appended.emplace_back(kind, before);
  };

  bool flag = trailing;
  for (const PathComponent& c : parsed.components) {
    switch (c.kind) {
      case ComponentKind::kPrefix:
        buffer += c.text;
        appended.emplace_back(c.kind, 0);
        has_root = parsed.prefix.has_implicit_root();
        flag = trailing;
        break;
      case ComponentKind::kRootDir:
        appended.emplace_back(c.kind, buffer.size());
        buffer.push_back(separator);
        has_root = true;
        flag = trailing;
        break;
      case ComponentKind::kCurDir:
        break;
      case ComponentKind::kParentDir:
        // For "/m/a/.." the buffer shrinks from "/m/a" to "/m", and the set flag later makes it
        // "/m/". With no name to remove, ".." is kept in a relative path ("../.." stays whole) and
        // dropped after a root.
        if (!appended.empty() && appended.back().first == ComponentKind::kNormal) {
          buffer.resize(appended.back().second);
          appended.pop_back();
          flag = true;
        } else if (!has_root && may_climb) {
          append(ComponentKind::kParentDir, "..");
          flag = false;
        }
        break;
      case ComponentKind::kNormal:
        append(ComponentKind::kNormal, c.text);
        flag = trailing;
        break;
    }
  }
  // A full path of "a/.." ends here as "."; with nothing left in `appended`, no separator follows
  // it.
  if (buffer.empty()) buffer.push_back('.');
  if (flag && !appended.empty() && appended.back().first == ComponentKind::kNormal)
    buffer.push_back(separator);

  if (!platform::is_valid_utf8(buffer)) return fail(std::string(PATH_NOT_UTF8));
  // The size limit applies to the normal form, so a longer joined text passes if its ".." pieces
  // shorten it enough.
  KESU_RETURN_IF_ERROR(check_index_field(buffer));
  return buffer;
}

}  // namespace kesu::index
