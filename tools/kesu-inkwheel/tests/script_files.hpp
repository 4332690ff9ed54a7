// Files that a fixture script writes with independent tools, made once per
// test program into a temporary folder of its own, with the JSON the script
// prints (what an independent reader reads from them).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "json_reader.hpp"
#include "run_program.hpp"

namespace kesu::testing {

struct ScriptFiles {
  std::filesystem::path folder;
  platform::Json expected;
};

// The folder of this test program for `prefix`.
inline std::filesystem::path script_folder(const std::string& prefix) {
  return std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
}

// Runs `script` (with the system Python, which has mutagen) into a fresh
// folder; a failing script fails the test that asked.
inline ScriptFiles make_script_files(const std::string& script, const std::string& prefix) {
  ScriptFiles out;
  out.folder = script_folder(prefix);
  std::filesystem::remove_all(out.folder);
  std::filesystem::create_directories(out.folder);
  const auto run = run_program("/usr/bin/python3", {script, out.folder.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto parsed = platform::parse_json(run.out);
  EXPECT_TRUE(parsed.ok()) << run.err;
  out.expected = parsed.ok() ? *parsed : platform::Json::object();
  return out;
}

// The member `name` of `expected` (what a script printed); an empty object,
// and a failed test, when there is none.
inline const platform::Json& expected_member(const platform::Json& expected,
                                             const std::string& name) {
  const platform::Json* found = expected.get(name);
  EXPECT_NE(found, nullptr) << name;
  static const platform::Json none = platform::Json::object();
  return found != nullptr ? *found : none;
}

// Removes the folder when the test program ends.
class ScriptFilesCleanup : public ::testing::Environment {
 public:
  explicit ScriptFilesCleanup(std::string prefix) : prefix_(std::move(prefix)) {}
  void TearDown() override { std::filesystem::remove_all(script_folder(prefix_)); }

 private:
  std::string prefix_;
};

}  // namespace kesu::testing
