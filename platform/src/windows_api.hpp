// The Windows side's shared ground: UTF-8 paths and texts to and from the
// wide-character API, and the API's error codes as the errno texts the
// POSIX side reports. Windows builds only.
#pragma once

#ifdef _WIN32

#include <cstdint>
#include <string>
#include <string_view>

#include "result.hpp"

namespace kesu::platform {

// `text` (UTF-8, also WTF-8 with lone surrogates) as UTF-16. Fails with
// "Invalid argument" when it holds bytes that no UTF-16 text could give.
Result<std::wstring> to_wide(std::string_view text);

// `text` as UTF-8. A lone surrogate, which no UTF-8 text can hold, becomes the
// three bytes of its code point (WTF-8): bytes that are not valid UTF-8, so
// such a name meets the checks of invalid UTF-8 names, and to_wide gives it
// back unchanged.
std::string from_wide(std::wstring_view text);

// The errno value of the API error `code`; 0 when none is near enough.
int errno_of_windows_error(std::uint32_t code);

// The system's error text of the API error `code`, as the errno texts read.
std::string windows_error_text(std::uint32_t code);

// windows_error_text, and the text is kept for take_resource_shortage when
// the error is a shortage of handles or memory.
std::string windows_failure_text(std::uint32_t code);

// windows_failure_text of opening the file `path` names, except that a
// folder, which Windows refuses as "access denied", gives "Is a directory" as
// opening it for writing does on POSIX systems.
std::string open_failure_text(std::uint32_t code, const std::wstring& path);

// The error text of the calling thread's last API error.
std::string last_windows_error_text();

}  // namespace kesu::platform

#endif
