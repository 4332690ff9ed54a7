// The ID3 fixtures written by mutagen (fixtures/make_*.py) and the records
// mutagen read back from them, as files of the source tree.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace kesu::tags {

inline const std::string FIXTURES =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/fixtures/";

// The bytes of fixture file `name`; a missing file fails the test.
inline std::string read_fixture(const std::string& name) {
  std::ifstream in(FIXTURES + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kesu::tags
