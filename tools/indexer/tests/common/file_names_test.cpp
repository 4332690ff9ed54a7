/*
 * Checks how a path is cut into file name, extension and stem, and how ASCII text compares without
 * regard to case. The name taken from each path is what the extension and stem are then taken
 * from, so a wrong name shows up in all three.
 */
#include "common/file_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kesu::index {
namespace {

TEST(FileNames, NameExtensionAndStem) {
  struct Case {
    const char* path;
    const char* name;
    // No value means no extension at all, while an empty one means the name ends in a dot, as
    // "song." does.
    std::optional<std::string> extension;
    const char* stem;
  };
  const Case cases[] = {
      {"/lib/Artist - Title.mp3", "Artist - Title.mp3", "mp3", "Artist - Title"},
      {"/lib/a.b.CDG", "a.b.CDG", "CDG", "a.b"},
      {"/lib/.cdg", ".cdg", std::nullopt, ".cdg"},
      {"/lib/..x", "..x", "x", "."},
      {"/lib/song.", "song.", "", "song"},
      {"/lib/noext", "noext", std::nullopt, "noext"},
      {"/lib/dir/", "dir", std::nullopt, "dir"},
      {"/lib/..", "", std::nullopt, ""},
      {"/", "", std::nullopt, ""},
      {"", "", std::nullopt, ""},
      {"plain.txt", "plain.txt", "txt", "plain"},
      // A backslash is part of a POSIX name.
      {"/lib/a\\b.mp3", "a\\b.mp3", "mp3", "a\\b"},
  };
  for (const Case& c : cases) {
    const std::string_view name = file_name_of(c.path, PathStyle::kPosix);
    EXPECT_EQ(name, c.name) << c.path;
    const auto extension = file_extension_of(name);
    EXPECT_EQ(extension ? std::optional<std::string>(std::string(*extension)) : std::nullopt,
              c.extension)
        << c.path;
    EXPECT_EQ(file_stem_of(name), c.stem) << c.path;
  }
  EXPECT_EQ(file_name_of("C:\\Music\\a.mp3", PathStyle::kWindows), "a.mp3");
  EXPECT_EQ(file_name_of("C:", PathStyle::kWindows), "");
}

TEST(FileNames, AsciiCaseFold) {
  EXPECT_TRUE(equals_ascii_ignoring_case("FLAC", "flac"));
  EXPECT_TRUE(equals_ascii_ignoring_case("", ""));
  EXPECT_FALSE(equals_ascii_ignoring_case("flac", "fla"));
  // These are the UTF-8 bytes of an upper and a lower case e with acute: 0x89 and 0xA9 differ by
  // 0x20, as ASCII letters do, yet must not fold.
  EXPECT_FALSE(equals_ascii_ignoring_case("\xC3\x89", "\xC3\xA9"));
}

}  // namespace
}  // namespace kesu::index
