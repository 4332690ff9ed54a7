// Standard output and standard error, and the program's arguments. The bytes
// (UTF-8) go straight to the descriptors (on Windows the handles, a console
// switched to UTF-8), unbuffered, so nothing waits for a flush.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace kesu::platform {

// Writes all of `text` to standard output under the process-wide output lock.
// Failure: the system's error text; "Bad file descriptor" when standard
// output was closed at start (see `open_standard_streams`).
Result<void> write_stdout(std::string_view text);
// Writes `text` and then `tail` to standard output, holding the lock for both.
Result<void> write_stdout(std::string_view text, std::string_view tail);

// Writes all of `text` to standard error. Failure: the system's error text;
// "Bad file descriptor" when standard error was closed at start.
Result<void> write_stderr(std::string_view text);

// For a program's start: opens each of descriptors 0, 1 and 2 that is closed
// onto /dev/null, so that no file the program opens later takes its number
// and receives what is meant for the console. False when one stays closed.
// The streams found closed are remembered: a later write to one fails.
bool open_standard_streams();

// The program's arguments, its name first: on Linux the bytes of `argv`, on
// Windows the wide command line as UTF-8 (an unpaired surrogate gives bytes
// that are not valid UTF-8).
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes a write to a closed pipe fail instead of ending the process.
void ignore_broken_pipes();

// Makes a write past the file-size limit (ulimit -f) fail with "File too
// large" instead of ending the process. Windows has no such limit.
void ignore_file_size_limit_signal();

// The system's text for an errno value.
std::string system_error_text(int error_number);

}  // namespace kesu::platform
