// A fresh folder under the temporary directory for one test, removed with
// everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kesu::tags::testing {

class ScratchDir {
 public:
  // `stem` begins the folder's name; an empty path() means it could not be made.
  explicit ScratchDir(const std::string& stem) {
#ifdef _WIN32
    // No mkdtemp: the process number and a count make the name unique.
    static int count = 0;
    for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
      const auto candidate =
          std::filesystem::temp_directory_path() /
          (stem + "_" + std::to_string(getpid()) + "_" + std::to_string(++count));
      std::error_code error;
      if (std::filesystem::create_directory(candidate, error)) path_ = candidate;
    }
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "_XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
#endif
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kesu::tags::testing
