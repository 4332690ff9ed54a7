// The outside programs the WMA fixture tests run.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace kesu::testing {

inline const std::string FFMPEG = "/usr/bin/ffmpeg";
inline const std::string FFPROBE = "/usr/bin/ffprobe";
inline const std::string PYTHON = "/usr/bin/python3";
// Tags, clears and dumps WMA files with mutagen.
inline const std::string ASF_MUTAGEN_SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/fixtures/asf_mutagen.py";

}  // namespace kesu::testing
