// The files media_package_files.py writes with independent encoders and
// tags with mutagen, made once for the test program and shared by its tests.
#pragma once

#include <string>

#include "script_files.hpp"

namespace kesu::media::testing {

inline const std::string MEDIA_PACKAGE_SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/media_package_files.py";
inline const std::string MEDIA_PACKAGE_PREFIX = "kesu_media_package_";

inline const kesu::testing::ScriptFiles& encoded_package_files() {
  static const kesu::testing::ScriptFiles files =
      kesu::testing::make_script_files(MEDIA_PACKAGE_SCRIPT, MEDIA_PACKAGE_PREFIX);
  return files;
}

}  // namespace kesu::media::testing
