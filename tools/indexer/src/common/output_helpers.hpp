// Small output operations of the indexer: progress lines, JSON string
// escaping for hand-built records, the relative paths the walk stores, and
// the capped buffer that keys.fst is built into.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "clock.hpp"
#include "common/index_paths.hpp"
#include "result.hpp"
#include "text.hpp"

namespace kesu::index {

// Off at start; rebuild and watch turn it on before their first sweep, and
// nothing turns it off. print_progress writes only while it is on.
inline std::atomic<bool> PROGRESS_ENABLED{false};

// The progress line: "PROGRESS", a tab, {"percent":P,"processed":N,
// "total":T,"status":S} in compact JSON (percent capped at 99), a line feed.
std::string progress_line(std::uint64_t percent, std::uint64_t processed, std::uint64_t total,
                          std::string_view status);

// Whether a long step should print its next progress line: progress is on
// and at least 200 ms have passed since `last` (the step's start or its last
// line).
bool progress_due(platform::MonotonicInstant last);

// Writes progress_line to standard output and flushes it when
// PROGRESS_ENABLED is on; a failed write or flush is ignored.
void print_progress(std::uint64_t percent, std::uint64_t processed, std::uint64_t total,
                    std::string_view status);

// `text` as the inside of a JSON string: \" \\ \b \f \n \r \t, other
// characters below U+0020 as \u00xx (lower-case hex), everything else,
// U+007F and non-ASCII included, unchanged. No quotation marks around it.
std::string json_escape_text(std::string_view text);

// json_escape_text in quotation marks: the text as a JSON string.
std::string quoted_json_text(std::string_view text);

// `value` in fixed-point notation with exactly `digits` digits after the
// decimal point, no exponent, in every locale (1.5 with 6 gives "1.500000").
std::string format_fixed(double value, int digits);

// `text` with each maximal ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

inline constexpr std::string_view MEDIA_PATH_OUTSIDE_ROOT = "media path is not under its root";

// `path` relative to `root` when the root's components (prefix, root, folder
// names) equal the first components of `path` exactly, as UTF-8 text (each
// ill-formed sequence becomes U+FFFD); Windows style turns "\" into "/",
// POSIX style keeps a backslash as part of a name. `root` itself gives "".
// Fails with "media path is not under its root".
platform::Result<std::string> relative_media_path(std::string_view root, std::string_view path,
                                                  PathStyle style = NATIVE_PATH_STYLE);

// An append-only in-memory byte buffer of at most 64 MiB.
class BoundedBuffer {
 public:
  static constexpr std::size_t CAPACITY = 64 * 1024 * 1024;

  // Appends all of `bytes` and returns their number, or appends nothing and
  // fails with "index resource admission exceeded" when the buffer would pass
  // its capacity (or with "out of memory" when memory runs out).
  platform::Result<std::size_t> write(platform::ByteSpan bytes);
  // The same, for a caller that needs every byte taken.
  platform::Result<void> write_all(platform::ByteSpan bytes);

  // Makes room for `bytes` bytes (at most the capacity) ahead of the writes,
  // so that a writer that knows about its size does not copy the content as
  // it grows; room never written to stays untouched.
  void reserve(std::size_t bytes) { bytes_.reserve(std::min(bytes, CAPACITY)); }

  const platform::Bytes& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  // Hands the content over and leaves the buffer empty.
  platform::Bytes take() { return std::move(bytes_); }

 private:
  platform::Bytes bytes_;
};

}  // namespace kesu::index
