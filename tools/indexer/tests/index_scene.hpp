// What the tests of the index under hostile conditions share: a library of
// numbered songs, the search of the built program, the live pointer, links
// planted as a user would, and a listing of a test folder that shows every
// change a program made to it (each entry's kind, a file's size and a hash of
// its bytes, a link's target), compared before and after a run to prove that
// nothing outside the folder the program was given has changed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "indexer_program.hpp"
#include "media_fixture.hpp"

namespace kesu::index::testing {

// Tracks "Artist n - Song Title n" for n in [first, first + count).
inline void write_songs(const TempDir& dir, const std::string& folder, int first, int count) {
  for (int i = first; i < first + count; ++i)
    dir.write(
        folder + "/Artist " + std::to_string(i) + " - Song Title " + std::to_string(i) + ".mp3",
        mpeg_frames(1));
}

// The number of matches of `query` in the index at `index`, or -1 when the
// search fails.
inline int matches(const TempDir& dir, const std::string& index, const std::string& query) {
  const ProgramRun run = run_program(dir, {"search", "--index", index, "--query", query});
  if (run.exit_code != 0) return -1;
  const std::string key = "\"matches\": ";
  const std::size_t at = run.out.find(key);
  if (at == std::string::npos) return -1;
  return std::atoi(run.out.c_str() + at + key.size());
}

inline std::string pointer_of(const std::filesystem::path& root) {
  return read_text(root / "current.txt");
}

// A sweep of `root` that failed with `error`: its FAILED line, its two error
// lines, and the generation `old_pointer` names still live, finding `songs`
// songs.
inline void expect_failed_sweep(const TempDir& dir, const ProgramRun& run, const std::string& error,
                                const std::filesystem::path& root, const std::string& old_pointer,
                                int songs) {
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.ends_with("FAILED\n")) << run.out;
  EXPECT_EQ(run.err, "kesu-indexer: index sweep failed: " + error + "\nError: \"" + error + "\"\n");
  EXPECT_EQ(pointer_of(root), old_pointer);
  EXPECT_EQ(matches(dir, root.string(), "song title"), songs);
}

using Listing = std::map<std::string, std::string>;

// FNV-1a over the file's bytes: enough to tell a changed file from its old self.
inline std::uint64_t content_hash(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t hash = 14695981039346656037ull;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      hash ^= static_cast<unsigned char>(buffer[i]);
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

// Every entry under `top`, links not followed, except what lies under `skip`
// and the files that hold the runs' own standard output and error.
inline Listing list_tree_except(const std::filesystem::path& top,
                                const std::filesystem::path& skip) {
  namespace fs = std::filesystem;
  Listing listing;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    if (path == skip) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string name = path.filename().string();
    if (name.starts_with(".stdout.") || name.starts_with(".stderr.")) continue;
    const std::string relative = fs::relative(path, top).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      listing[relative] = "link to " + fs::read_symlink(path).string();
    } else if (fs::is_directory(status)) {
      listing[relative] = "folder";
    } else if (fs::is_regular_file(status)) {
      listing[relative] = "file of " + std::to_string(fs::file_size(path)) + " bytes, hash " +
                          std::to_string(content_hash(path));
    } else {
      listing[relative] = "other";
    }
  }
  return listing;
}

// Plants a symbolic link at `link` that points to `target`, as a user would.
inline void plant_link(const std::string& target, const std::string& link) {
  const std::string command = "ln -s '" + target + "' '" + link + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace kesu::index::testing
