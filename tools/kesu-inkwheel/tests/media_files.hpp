// What independent readers (a fixture script's mutagen, ffprobe) read from
// the media files the tests edit.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "adapter_request.hpp"
#include "json_reader.hpp"
#include "run_program.hpp"
#include "text.hpp"

namespace kesu::media::testing {

// The JSON value of `text`; text that does not parse fails the test and
// gives an empty object.
inline platform::Json parsed_json(const std::string& text) {
  auto value = platform::parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : platform::Json::object();
}

// The report of a request with `plan` (an inspection without one) over a
// stream of `bytes`, writable only with a plan; `after` takes the stream's
// bytes afterwards.
inline platform::Json adapter_report(const platform::Bytes& bytes,
                                     const std::optional<std::string>& plan,
                                     platform::Bytes* after = nullptr) {
  MemoryStream host(bytes, plan.has_value());
  platform::Json report = parsed_json(run_adapter_request(host, plan));
  if (after != nullptr) *after = host.bytes();
  return report;
}

// What fixture script `script` prints of the file with its "read" command.
inline platform::Json script_reading(const std::string& script, const std::filesystem::path& path) {
  const auto run = kesu::testing::run_program("/usr/bin/python3", {script, "read", path.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return parsed_json(run.out);
}

// ffprobe's value of the container tag `name`, without the line end.
inline std::string ffprobe_tag(const std::filesystem::path& path, const std::string& name) {
  const auto run = kesu::testing::run_program(
      "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "format_tags=" + name, "-of",
                           "default=noprint_wrappers=1:nokey=1", path.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string out = run.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace kesu::media::testing
