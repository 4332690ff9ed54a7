// The outside programs the WMA fixture tests run, and file reading for them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "text.hpp"

namespace kesu::testing {

inline const std::string FFMPEG = "/usr/bin/ffmpeg";
inline const std::string FFPROBE = "/usr/bin/ffprobe";
inline const std::string PYTHON = "/usr/bin/python3";
// Tags, clears and dumps WMA files with mutagen.
inline const std::string ASF_MUTAGEN_SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/fixtures/asf_mutagen.py";

inline platform::Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return platform::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kesu::testing
