/*
 * Converts text between UTF-8 and the UTF-16 of the Windows API, and turns API error codes into
 * messages. Both conversions carry lone surrogates as three-byte sequences, so a file name that is
 * not proper UTF-16 survives the trip there and back. An error code is first mapped to an errno
 * value, whose text is used where there is one; otherwise the system's own message is fetched as
 * UTF-16 and passed through from_wide.
 */
#ifdef _WIN32

#include "windows_api.hpp"

#include <windows.h>

#include <cerrno>

#include "console.hpp"
#include "text.hpp"

// Not in every MinGW-w64 header set.
#ifndef ERROR_STOPPED_ON_SYMLINK
#define ERROR_STOPPED_ON_SYMLINK 681
#endif

namespace kesu::platform {

Result<std::wstring> to_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The run of high one bits gives the length; a stray continuation byte (0x80 to 0xBF) or a
    // lead of 0xF8 and above gives 0 and is refused.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return fail(system_error_text(EINVAL));
    // The shift leaves the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return fail(system_error_text(EINVAL));
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms and code points past U+10FFFF have no UTF-16 form.
    constexpr char32_t SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 0x80 that two bytes must reach, so it fails here; surrogates
    // pass.
    if (c < SMALLEST[length] || c > 0x10FFFF) return fail(system_error_text(EINVAL));
    if (c >= 0x10000) {
      // For U+1F600 the remainder is 0xF600: its upper ten bits give 0xD83D, its lower ten 0xDE00.
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
    i += length;
  }
  return out;
}

std::string from_wide(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char16_t>(text[i]);
    // A high surrogate at the end, or with no low one after it, keeps its own value.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      const char32_t low = static_cast<char16_t>(text[i + 1]);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // Surrogates too: append_utf8 writes any code point below U+110000.
    append_utf8(out, c);
  }
  return out;
}

// Several codes share one errno value, so the mapping cannot be reversed.
int errno_of_windows_error(std::uint32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_CANNOT_MAKE:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
      return EAGAIN;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_CANT_RESOLVE_FILENAME:
    case ERROR_STOPPED_ON_SYMLINK:
      return ELOOP;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    default:
      return 0;
  }
}

std::string windows_error_text(std::uint32_t code) {
  if (const int error = errno_of_windows_error(code); error != 0) return system_error_text(error);
  // No errno counterpart: the system's own words.
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer. Inserts are
  // ignored because no arguments are passed for them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring_view view(text, text == nullptr ? 0 : length);
  while (!view.empty() && (view.back() == L'\n' || view.back() == L'\r' || view.back() == L'.'))
    view.remove_suffix(1);
  // The view points into the system's buffer, so the copy has to be made before LocalFree.
  std::string out = view.empty() ? "Windows error " + std::to_string(code) : from_wide(view);
  if (text != nullptr) ::LocalFree(text);
  return out;
}

// Call it before another API call on this thread replaces the last error.
std::string last_windows_error_text() { return windows_error_text(::GetLastError()); }

}  // namespace kesu::platform

#endif
