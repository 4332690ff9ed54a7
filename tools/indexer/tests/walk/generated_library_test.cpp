// The benchmark library generator (bench/gen_library.py) keeps every size it
// offers inside the walk's limits, so a benchmark measures the index and not
// a walk that gives up; and what its --count mode tells is what it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "indexer_program.hpp"
#include "media_fixture.hpp"
#include "walk/media_walk.hpp"

namespace kesu::index {
namespace {

using namespace testing;

struct WalkCounts {
  std::uint64_t tracks = 0;
  std::uint64_t folders = 0;  // with the root
  std::uint64_t entries = 0;
  std::uint64_t depth = 0;
};

const std::string GENERATOR = "/usr/bin/python3 '" KESU_SOURCE_DIR "/bench/gen_library.py'";

// The generator's "tracks=T folders=F entries=E depth=D" line for `arguments`.
WalkCounts counted(const TempDir& dir, const std::string& arguments) {
  const std::string command =
      GENERATOR + " --count " + arguments + " > '" + dir.at("counts.txt") + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  WalkCounts out;
  std::istringstream in(read_text(dir.path() / "counts.txt"));
  for (std::string item; in >> item;) {
    const auto equals = item.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = item.substr(0, equals);
    const std::uint64_t value = std::stoull(item.substr(equals + 1));
    if (name == "tracks") out.tracks = value;
    if (name == "folders") out.folders = value;
    if (name == "entries") out.entries = value;
    if (name == "depth") out.depth = value;
  }
  return out;
}

TEST(GeneratedLibrary, EverySizeStaysInsideTheWalkLimits) {
  const struct {
    std::uint64_t tracks;
    int adapter_share;
  } cases[] = {{1, 0}, {200, 0}, {200, 100}, {100'000, 0}, {500'000, 0}};
  const WalkLimits limits;
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tracks) + " tracks, adapter share " +
                 std::to_string(c.adapter_share));
    const WalkCounts counts =
        counted(dir, "--tracks " + std::to_string(c.tracks) + " --adapter-share " +
                         std::to_string(c.adapter_share));
    EXPECT_EQ(counts.tracks, c.tracks);
    EXPECT_LE(counts.tracks, limits.max_tracks);
    // With the root taken, at most folders - 2 others wait when one more is
    // queued, so this bounds the queue too.
    EXPECT_LE(counts.folders, limits.max_folders);
    EXPECT_LE(counts.folders, limits.max_queued_folders + 1);
    EXPECT_LE(counts.entries, limits.max_entries);
    EXPECT_LE(counts.depth, limits.max_depth);
  }
}

TEST(GeneratedLibrary, RefusesMoreTracksThanAnIndexHolds) {
  TempDir dir;
  const std::string command = GENERATOR + " --count --tracks " +
                              std::to_string(WalkLimits{}.max_tracks + 1) + " > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
}

TEST(GeneratedLibrary, CountsAreThoseOfTheWrittenTree) {
  TempDir dir;
  const std::string library = dir.at("library");
  const std::string generate = GENERATOR + " '" + library + "' --tracks 3000 2> /dev/null";
  ASSERT_EQ(std::system(generate.c_str()), 0) << generate;
  WalkCounts seen{0, 1, 0, 0};
  // The walk lists every folder and follows no link.
  for (auto it = std::filesystem::recursive_directory_iterator(library);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    ++seen.entries;
    if (it->is_directory() && !it->is_symlink()) {
      ++seen.folders;
      seen.depth = std::max<std::uint64_t>(seen.depth, static_cast<std::uint64_t>(it.depth()) + 1);
    }
  }
  const ProgramRun build =
      run_program(dir, {"build", "--media-root", library, "--out", dir.at("index")});
  ASSERT_EQ(build.exit_code, 0) << build.err;
  const auto at = build.out.find("\"tracks\":");
  ASSERT_NE(at, std::string::npos) << build.out;
  seen.tracks = std::stoull(build.out.substr(at + 9));
  const WalkCounts told = counted(dir, "--tracks 3000");
  EXPECT_EQ(told.tracks, seen.tracks);
  EXPECT_EQ(told.folders, seen.folders);
  EXPECT_EQ(told.entries, seen.entries);
  EXPECT_EQ(told.depth, seen.depth);
}

}  // namespace
}  // namespace kesu::index
