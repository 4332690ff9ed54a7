// The indexer's limits: a byte budget charged before anything is kept in
// memory, bounds on stored text fields, and the one normal form of stored
// paths. Every exhausted limit reports "index resource admission exceeded".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/index_paths.hpp"
#include "result.hpp"

namespace kesu::index {

inline constexpr std::string_view ADMISSION_EXCEEDED = "index resource admission exceeded";
inline constexpr std::string_view FIELD_CONTAINS_NUL = "index field contains NUL";
inline constexpr std::string_view PATH_NOT_UTF8 = "index path is not UTF-8";

// The most one handle may hold, and the most all handles together may hold.
inline constexpr std::uint64_t HANDLE_ADMISSION_LIMIT = std::uint64_t{1} << 30;   // 1 GiB
inline constexpr std::uint64_t PROCESS_ADMISSION_LIMIT = std::uint64_t{2} << 30;  // 2 GiB

// The longest text field of an index file, before and after escaping.
inline constexpr std::size_t MAX_INDEX_FIELD_BYTES = 32768;

// A byte budget over the process-wide admitted-bytes counter. Each build and
// each opened index owns one; when it ends, the bytes it holds are given back.
// Movable (the moved-from handle holds nothing), not copyable.
class ResourceAdmission {
 public:
  ResourceAdmission() = default;
  ResourceAdmission(ResourceAdmission&& other) noexcept;
  ResourceAdmission& operator=(ResourceAdmission&& other) noexcept;
  ResourceAdmission(const ResourceAdmission&) = delete;
  ResourceAdmission& operator=(const ResourceAdmission&) = delete;
  ~ResourceAdmission();

  // Bytes this handle has admitted so far.
  std::uint64_t held() const { return held_; }

 private:
  friend platform::Result<void> admit_resources(ResourceAdmission& admission, std::uint64_t bytes);
  void release();

  std::atomic<std::uint64_t>* counter_ = &process_counter();
  std::uint64_t held_ = 0;
  std::uint64_t handle_limit_ = HANDLE_ADMISSION_LIMIT;
  std::uint64_t process_limit_ = PROCESS_ADMISSION_LIMIT;

  static std::atomic<std::uint64_t>& process_counter();
  friend std::uint64_t admitted_bytes();
};

// Charges `bytes` to the handle and to the process counter (compare-and-swap).
// Fails with "index resource admission exceeded" when either limit would be
// passed or a sum overflows; a failure changes neither.
platform::Result<void> admit_resources(ResourceAdmission& admission, std::uint64_t bytes);

// The process-wide count of admitted bytes (0 once every handle has ended).
std::uint64_t admitted_bytes();

// A stored text field: at most 32,768 bytes ("index resource admission
// exceeded", tested first) and no zero byte ("index field contains NUL").
platform::Result<void> check_index_field(std::string_view text);

// The length of `text` once escaped for tracks.tsv (tab, line feed, carriage
// return and backslash take two bytes). Fails like check_index_field, and with
// the admission text when the escaped length passes 32,768.
platform::Result<std::size_t> escaped_field_length(std::string_view text);

// The normal form of a stored path: `path` joined to `root` unless absolute,
// "." components dropped, ".." applied to the name before it (never checked
// against the root), separators of the style, a trailing separator kept, an
// empty result ".". An empty path gives the empty text. No file system access.
// Fails with "index path is not UTF-8" and the errors of check_index_field.
platform::Result<std::string> resolve_index_path(std::string_view root, std::string_view path,
                                                 PathStyle style = NATIVE_PATH_STYLE);

}  // namespace kesu::index
