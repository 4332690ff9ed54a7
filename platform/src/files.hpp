// Files: whole-file reads with a byte bound.
#pragma once

#include <cstdint>
#include <string>

#include "result.hpp"
#include "text.hpp"

namespace kesu::platform {

// Reads at most `max_bytes` bytes from the start of the file at `path`
// (fewer when the file is shorter). Failure: the system's error text.
Result<Bytes> read_file_prefix(const std::string& path, std::uint64_t max_bytes);

// Reads at most `max_bytes` bytes of standard input.
Result<Bytes> read_stdin_prefix(std::uint64_t max_bytes);

}  // namespace kesu::platform
