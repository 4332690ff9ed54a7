/*
 * Converts between UTF-8 path text and std::filesystem::path, through to_wide and from_wide on
 * Windows and byte for byte elsewhere.
 */
#include "filesystem_path.hpp"

#ifdef _WIN32
#include "windows_api.hpp"
#endif

namespace kesu::platform {

#ifdef _WIN32

std::filesystem::path to_filesystem_path(std::string_view path) {
  auto wide = to_wide(path);
  // An empty path is the only sign of a failed conversion; the error text ends here.
  if (!wide.ok()) return {};
  return std::filesystem::path(std::move(*wide));
}

std::string from_filesystem_path(const std::filesystem::path& path) {
  return from_wide(path.native());
}

#else

std::filesystem::path to_filesystem_path(std::string_view path) {
  return std::filesystem::path(path);
}

std::string from_filesystem_path(const std::filesystem::path& path) { return path.native(); }

#endif

}  // namespace kesu::platform
