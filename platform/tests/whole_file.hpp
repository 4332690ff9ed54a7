// Whole-file reads and writes for the tests of every tree: a file that cannot
// be opened, read or written fails the test that asked, so a missing fixture
// shows as a failure of its own and not as a wrong comparison later.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "text.hpp"

namespace kesu::testing {

// The file's bytes; a file that cannot be opened fails the test and gives none.
// Text checks read them through platform::as_text.
inline platform::Bytes read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return platform::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file with `bytes`, making it if missing; a failed write fails the test.
inline void write_whole_file(const std::filesystem::path& path, platform::ByteSpan bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  EXPECT_FALSE(out.fail()) << path;
}

}  // namespace kesu::testing
