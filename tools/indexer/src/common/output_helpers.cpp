/*
 * Turns indexer data into output text and bytes: progress records, JSON strings, fixed-point
 * numbers, relative media paths and a capped buffer. Relative paths take a quick textual route
 * when both POSIX paths are plain, and otherwise are parsed and compared component by component;
 * both routes end in utf8_lossy, so the result is valid UTF-8. Progress output depends on one
 * shared atomic flag, and failures of the path and buffer functions come back as Result values.
 */
#include "common/output_helpers.hpp"

#include <algorithm>
#include <charconv>
#include <new>
#include <optional>

#include "console.hpp"
#include "json.hpp"
#include "json_writer.hpp"
#include "common/resource_limits.hpp"

namespace kesu::index {

using platform::fail;
using platform::Result;

namespace {

constexpr std::uint64_t MAX_PROGRESS_PERCENT = 99;

}  // namespace

// Each round copies the valid stretch, adds one U+FFFD and skips the fault. For "a", byte FF, "b",
// valid_up_to is 1 and error_len 1, so two bytes go and "b" is left for the next round. An
// error_len of 0 discards the whole remainder after one replacement.
std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto fault = platform::find_utf8_fault(platform::as_bytes(text));
    if (!fault) {
      out += text;
      break;
    }
    out += text.substr(0, fault->valid_up_to);
    out += "\xEF\xBF\xBD";
    text.remove_prefix(fault->error_len == 0 ? text.size() : fault->valid_up_to + fault->error_len);
  }
  return out;
}

// Beside 309 integral digits, a sign and the point, the buffer has room for 89 decimals, so
// `digits` must stay within that.
std::string format_fixed(double value, int digits) {
  // The largest double has 309 integral digits.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  return std::string(buffer, result.ptr);
}

std::string progress_line(std::uint64_t percent, std::uint64_t processed, std::uint64_t total,
                          std::string_view status) {
  platform::JsonObject record;
  record.set("percent", platform::Json(std::min(percent, MAX_PROGRESS_PERCENT)));
  record.set("processed", platform::Json(processed));
  record.set("total", platform::Json(total));
  record.set("status", platform::Json(std::string(status)));
  return "PROGRESS\t" + platform::to_compact_json(platform::Json(std::move(record))) + "\n";
}

bool progress_due(platform::MonotonicInstant last) {
  constexpr double PROGRESS_INTERVAL_MS = 200.0;
  // The flag is tested first, so the clock is not read while progress is off. Relaxed order is
  // enough because no other data is read on the strength of it.
  return PROGRESS_ENABLED.load(std::memory_order_relaxed) &&
         platform::milliseconds_since(last) >= PROGRESS_INTERVAL_MS;
}

void print_progress(std::uint64_t percent, std::uint64_t processed, std::uint64_t total,
                    std::string_view status) {
  if (!PROGRESS_ENABLED.load()) return;
  // Standard output is unbuffered, so the write is also the flush.
  (void)platform::write_stdout(progress_line(percent, processed, total, status));
}

std::string quoted_json_text(std::string_view text) {
  std::string quoted;
  platform::append_json_string(text, quoted);
  return quoted;
}

std::string json_escape_text(std::string_view text) {
  const std::string quoted = quoted_json_text(text);
  // Drops the two quotation marks: a"b is quoted to six characters, of which the inner four
  // remain. Empty text still has both marks, so the length cannot go below zero.
  return quoted.substr(1, quoted.size() - 2);
}

namespace {

// The part of `path` below `root` when both are POSIX paths of plain pieces,
// the root absolute (or "/") and the path the root, one '/' and more plain
// pieces: what the walk hands over for every track, and what the general
// rule gives for them.
std::optional<std::string_view> plain_rest_below(std::string_view root, std::string_view path) {
  // An empty result means only that the shortcut does not apply; the caller then uses the general
  // comparison, which decides whether the path is outside.
  if (root.empty() || root.front() != '/') return {};
  if (root.size() > 1 && !has_plain_pieces(root.substr(1))) return {};
  // For root "/" the joint is 0, so "/a/b" gives "a/b". For "/music" it is 6, and the '/' required
  // there rejects "/musical/x". The size test also turns away the root itself, with or without a
  // trailing slash.
  const std::size_t joint = root.size() > 1 ? root.size() : 0;
  if (path.size() <= joint + 1 || path.substr(0, joint) != root.substr(0, joint) ||
      path[joint] != '/')
    return {};
  const std::string_view rest = path.substr(joint + 1);
  if (!has_plain_pieces(rest)) return {};
  return rest;
}

}  // namespace

Result<std::string> relative_media_path(std::string_view root, std::string_view path,
                                        PathStyle style) {
  if (style == PathStyle::kPosix) {
    if (const auto rest = plain_rest_below(root, path)) return utf8_lossy(*rest);
  }
  const ParsedPath base = parse_path(root, style);
  const ParsedPath full = parse_path(path, style);
  // This also keeps full.components[i] in range in the loop below.
  if (base.components.size() > full.components.size())
    return fail(std::string(MEDIA_PATH_OUTSIDE_ROOT));
  for (std::size_t i = 0; i < base.components.size(); ++i) {
    const PathComponent& a = base.components[i];
    const PathComponent& b = full.components[i];
    // Prefixes compare by parsed parts and roots by kind alone, since a root may be written "\" or
    // "/" or only be implied. Names must match byte for byte, case included.
    const bool same =
        a.kind == b.kind &&
        (a.kind == ComponentKind::kPrefix ? base.prefix.same_as(full.prefix)
                                          : a.kind == ComponentKind::kRootDir || a.text == b.text);
    if (!same) return fail(std::string(MEDIA_PATH_OUTSIDE_ROOT));
  }
  // Spans from the first name below the root to the end of the last, inside the original text, so
  // a trailing separator is left out. It stays empty when path and root have equally many
  // components.
  std::string_view rest;
  if (full.components.size() > base.components.size()) {
    const char* first = full.components[base.components.size()].text.data();
    const PathComponent& last = full.components.back();
    rest = std::string_view(first,
                            static_cast<std::size_t>(last.text.data() + last.text.size() - first));
  }
  std::string out = utf8_lossy(rest);
  // Replacing single bytes cannot damage a multi-byte character, whose UTF-8 bytes are all 0x80 or
  // higher.
  if (style == PathStyle::kWindows)
    for (char& c : out)
      if (c == '\\') c = '/';
  return out;
}

Result<std::size_t> BoundedBuffer::write(platform::ByteSpan bytes) {
  // Subtracting from the capacity avoids overflow in a sum, and cannot wrap because the size never
  // exceeds CAPACITY. With 60 MiB held, 4 MiB still fits and one byte more is refused.
  if (bytes.size() > CAPACITY - bytes_.size()) return fail(std::string(ADMISSION_EXCEEDED));
  try {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  return bytes.size();
}

Result<void> BoundedBuffer::write_all(platform::ByteSpan bytes) {
  // write() takes everything or fails, so no loop over partial writes is needed.
  KESU_RETURN_IF_ERROR(write(bytes));
  return {};
}

}  // namespace kesu::index
