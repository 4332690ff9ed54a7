#ifdef _WIN32

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "console.hpp"
#include "windows_api.hpp"

namespace kesu::platform {

namespace {

std::mutex& stdout_lock() {
  static std::mutex lock;
  return lock;
}

// Which of the standard handles (input, output, error) were missing when the
// program started; set once before any thread starts.
std::array<bool, 3>& closed_at_start() {
  static std::array<bool, 3> closed{};
  return closed;
}

std::size_t stream_number(DWORD which) {
  return which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : 2;
}

Result<void> write_all(DWORD which, std::string_view text) {
  // What goes to a stream the caller closed is lost, though the handle now
  // holds the null device.
  if (closed_at_start()[stream_number(which)]) return fail(system_error_text(EBADF));
  const HANDLE handle = ::GetStdHandle(which);
  while (!text.empty()) {
    // WriteFile takes at most 4 GiB at once; consoles take less.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(handle, text.data(), want, &written, nullptr))
      return fail(last_windows_error_text());
    text.remove_prefix(written);
  }
  return {};
}

}  // namespace

std::string system_error_text(int error_number) {
  // The C runtime's texts differ from the POSIX side's and lack some; the
  // messages read the same on both sides.
  switch (error_number) {
    case ENOENT:
      return "No such file or directory";
    case EACCES:
      return "Permission denied";
    case EEXIST:
      return "File exists";
    case ENOTDIR:
      return "Not a directory";
    case EISDIR:
      return "Is a directory";
    case ENOTEMPTY:
      return "Directory not empty";
    case EAGAIN:
      return "Resource temporarily unavailable";
    case EMFILE:
      return "Too many open files";
    case ENFILE:
      return "Too many open files in system";
    case ENOMEM:
      return "Cannot allocate memory";
    case ENOSPC:
      return "No space left on device";
    case EPIPE:
      return "Broken pipe";
    case ELOOP:
      return "Too many levels of symbolic links";
    case ENAMETOOLONG:
      return "File name too long";
    case EXDEV:
      return "Invalid cross-device link";
    case EROFS:
      return "Read-only file system";
    case EBADF:
      return "Bad file descriptor";
    case ENOTSUP:
      return "Operation not supported";
    case EINVAL:
      return "Invalid argument";
    case EIO:
      return "Input/output error";
    default:
      return std::strerror(error_number);
  }
}

Result<void> write_stdout(std::string_view text) {
  std::lock_guard<std::mutex> guard(stdout_lock());
  return write_all(STD_OUTPUT_HANDLE, text);
}

Result<void> write_stdout(std::string_view text, std::string_view tail) {
  std::lock_guard<std::mutex> guard(stdout_lock());
  KESU_RETURN_IF_ERROR(write_all(STD_OUTPUT_HANDLE, text));
  return write_all(STD_OUTPUT_HANDLE, tail);
}

Result<void> write_stderr(std::string_view text) { return write_all(STD_ERROR_HANDLE, text); }

bool open_standard_streams() {
  for (const DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
      DWORD mode = 0;
      // A console shows the UTF-8 bytes as the characters they are.
      if (which != STD_INPUT_HANDLE && ::GetConsoleMode(handle, &mode))
        ::SetConsoleOutputCP(CP_UTF8);
      continue;
    }
    closed_at_start()[stream_number(which)] = true;
    const bool input = which == STD_INPUT_HANDLE;
    const HANDLE null =
        ::CreateFileW(L"NUL", input ? GENERIC_READ : GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (null == INVALID_HANDLE_VALUE || !::SetStdHandle(which, null)) return false;
  }
  return true;
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(from_wide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

// A write to a closed pipe fails on Windows anyway.
void ignore_broken_pipes() {}

void ignore_file_size_limit_signal() {}

}  // namespace kesu::platform

#endif
