// The ID3 fixtures written by mutagen (fixtures/make_*.py) and the records
// mutagen read back from them, as files of the source tree.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "whole_file.hpp"

namespace kesu::tags {

inline const std::string FIXTURES =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/fixtures/";

// The bytes of fixture file `name`; a missing file fails the test.
inline std::string read_fixture(const std::string& name) {
  return std::string(platform::as_text(kesu::testing::read_whole_file(FIXTURES + name)));
}

}  // namespace kesu::tags
