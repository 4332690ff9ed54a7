// Paths of the standard library's filesystem from and to this system's UTF-8
// path texts. On Windows the library would read narrow texts in the ANSI code
// page; these go through UTF-16 instead.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kesu::platform {

// The filesystem path of the UTF-8 text `path` (its bytes unchanged on Linux;
// on Windows a text that no UTF-16 can hold gives an empty path).
std::filesystem::path to_filesystem_path(std::string_view path);

// The UTF-8 text of `path` (its bytes on Linux; on Windows an unpaired
// surrogate gives bytes that are not valid UTF-8).
std::string from_filesystem_path(const std::filesystem::path& path);

}  // namespace kesu::platform
