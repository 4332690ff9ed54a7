// What independent readers (a fixture script's mutagen, ffprobe) read from
// the media files the tests edit.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapter_request.hpp"
#include "json_reader.hpp"
#include "media/package_edits.hpp"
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

// Whether the report's "warnings" hold `text`.
// A report member's text, or "" where the member is missing or no string.
inline std::string text_of(const platform::Json& value, const char* key) {
  const platform::Json* member = value.get(key);
  return member != nullptr && member->is_string() ? member->as_string() : "";
}

inline bool has_warning(const platform::Json& report, std::string_view text) {
  const platform::Json* warnings = report.get("warnings");
  if (warnings == nullptr || !warnings->is_array()) return false;
  for (const platform::Json& warning : warnings->as_array())
    if (warning.is_string() && warning.as_string() == text) return true;
  return false;
}

// The report's warnings of tags an edit kept beside the one it wrote.
inline std::vector<std::string> kept_warnings(const platform::Json& report) {
  std::vector<std::string> out;
  if (const platform::Json* warnings = report.get("warnings"))
    for (const platform::Json& warning : warnings->as_array())
      if (warning.is_string() && warning.as_string().starts_with(WARN_SECONDARY_TAG_KEPT))
        out.push_back(warning.as_string());
  return out;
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
