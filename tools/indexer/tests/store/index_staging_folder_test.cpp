// The staging and generations folders of an index root as a sweep finds
// them, through the built program: ".staging" made for its owner only when
// missing, closed to others when an earlier version left it open;
// "generations" kept readable but closed to other writers; either refused
// when it is another user's; and the generation published readable by
// others as before.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <regex>
#include <string>

#include "index_scene.hpp"
#include "indexer_program.hpp"
#include "media_fixture.hpp"

namespace kesu::index {
namespace {

using namespace testing;

#ifndef _WIN32
constexpr fs::perms READ_BY_ALL = fs::perms::owner_all | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read |
                                  fs::perms::others_exec;

fs::perms permissions_of(const fs::path& path) {
  return fs::symlink_status(path).permissions() & fs::perms::all;
}

// permissions_of with the sticky, set-user and set-group bits.
fs::perms mode_of(const fs::path& path) {
  return fs::symlink_status(path).permissions() & fs::perms::mask;
}

uid_t owner_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_uid;
}

// A library of two songs indexed under `root`, a third added since; the
// programs run under the umask most systems give their users.
class StagingFolderAsFound : public ::testing::Test {
 protected:
  void SetUp() override {
    mask_ = ::umask(022);
    write_songs(dir_, "lib", 0, 2);
  }
  void TearDown() override { ::umask(mask_); }

  // A sweep of the library into root_, on `cores` cores (0: all).
  ProgramRun rebuild(int cores = 0) const {
    return run_program(dir_, {"rebuild", "--media-root", dir_.at("lib"), "--out", root_.string()},
                       {.cores = cores});
  }

  TempDir dir_;
  fs::path root_ = dir_.path() / "root";
  mode_t mask_ = 0;
};

TEST_F(StagingFolderAsFound, ASweepBuildsOnlyInAStagingFolderNoOtherUserCanWriteIn) {
  struct Case {
    const char* kind;
    bool present;
    fs::perms perms;
    bool other_user;    // owned by UNPRIVILEGED_ID: root only
    const char* error;  // "" when the sweep publishes
  };
  const Case cases[] = {
      {"missing", false, fs::perms::none, false, ""},
      {"readable by all, as a umask of 022 left it", true, READ_BY_ALL, false, ""},
      {"writable by its group, as a umask of 002 left it", true,
       READ_BY_ALL | fs::perms::group_write, false, ""},
      {"writable by all", true, fs::perms::all, false, ""},
      {"another user's", true, fs::perms::owner_all, true,
       "index staging folder belongs to another user"},
      {"another user's, writable by all", true, fs::perms::all, true,
       "index staging folder belongs to another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    if (c.other_user && ::geteuid() != 0) {
      std::printf("left out (needs root to give a folder away): %s\n", c.kind);
      continue;
    }
    fs::remove_all(root_);
    fs::remove_all(dir_.path() / "lib");
    write_songs(dir_, "lib", 0, 2);
    ASSERT_EQ(rebuild().exit_code, 0);
    const std::string old_pointer = pointer_of(root_);
    const fs::path staging = root_ / ".staging";
    fs::remove_all(staging);
    if (c.present) {
      fs::create_directory(staging);
      fs::permissions(staging, c.perms);
      if (c.other_user) {
        ASSERT_EQ(::chown(staging.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
      }
    }
    write_songs(dir_, "lib", 2, 1);

    const ProgramRun run = rebuild();
    if (*c.error != '\0') {
      expect_failed_sweep(dir_, run, c.error, root_, old_pointer, 2);
      // Another user's folder is left as it was found.
      EXPECT_EQ(permissions_of(staging), c.perms);
      EXPECT_EQ(owner_of(staging), UNPRIVILEGED_ID);
      EXPECT_TRUE(fs::is_empty(staging));
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(matches(dir_, root_.string(), "song title"), 3);
    EXPECT_EQ(permissions_of(staging), fs::perms::owner_all);
    EXPECT_EQ(owner_of(staging), ::geteuid());
    // The generation the sweep built in private is published readable by
    // whoever may read the root, as before.
    const std::string pointer = pointer_of(root_);
    const fs::path live = root_ / pointer.substr(0, pointer.size() - 1);
    EXPECT_EQ(permissions_of(live), READ_BY_ALL);
    EXPECT_EQ(permissions_of(live / "tracks.tsv"), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read |
                                                       fs::perms::others_read);
  }
}

// What one core and all cores must agree on: the exit code and standard
// error, the clock's figures aside.
std::string sweep_outcome(const ProgramRun& run) {
  static const std::regex clock_figures("[0-9]+\\.[0-9]{3}");
  return std::to_string(run.exit_code) + "\n" + std::regex_replace(run.err, clock_figures, "N");
}

using GenerationsFolderAsFound = StagingFolderAsFound;

// Whoever may change the entries of "generations" could move the live
// generation aside and put a folder of their own under its name: a sweep
// takes the write permission from group and others (the rest of the mode
// kept, so whoever could read the generations still can) and refuses
// another user's, on one core and on all alike.
TEST_F(GenerationsFolderAsFound, ASweepPublishesOnlyInAGenerationsFolderNoOtherUserCanChange) {
  struct Case {
    const char* kind;
    bool present;
    fs::perms perms;
    bool other_user;    // owned by UNPRIVILEGED_ID: root only
    const char* error;  // "" when the sweep publishes
    fs::perms after;    // the mode the sweep leaves
  };
  const fs::perms readable_group_write = READ_BY_ALL | fs::perms::group_write;
  const Case cases[] = {
      {"missing", false, fs::perms::none, false, "", READ_BY_ALL},
      {"readable by all, as a umask of 022 left it", true, READ_BY_ALL, false, "", READ_BY_ALL},
      {"its user's alone", true, fs::perms::owner_all, false, "", fs::perms::owner_all},
      {"writable by its group, as a umask of 002 left it", true, readable_group_write, false, "",
       READ_BY_ALL},
      {"writable by all", true, fs::perms::all, false, "", READ_BY_ALL},
      {"writable by all, sticky", true, fs::perms::all | fs::perms::sticky_bit, false, "",
       READ_BY_ALL | fs::perms::sticky_bit},
      {"another user's", true, READ_BY_ALL, true,
       "index generations folder belongs to another user", READ_BY_ALL},
      {"another user's, writable by all", true, fs::perms::all, true,
       "index generations folder belongs to another user", fs::perms::all},
  };
  const fs::path generations = root_ / "generations";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    if (c.other_user && ::geteuid() != 0) {
      std::printf("left out (needs root to give a folder away): %s\n", c.kind);
      continue;
    }
    std::string one_core;
    for (const int cores : {1, 0}) {
      SCOPED_TRACE(cores == 1 ? "one core" : "all cores");
      fs::remove_all(root_);
      fs::remove_all(dir_.path() / "lib");
      write_songs(dir_, "lib", 0, 2);
      std::string old_pointer;
      if (c.present) {
        ASSERT_EQ(rebuild().exit_code, 0);
        old_pointer = pointer_of(root_);
        fs::permissions(generations, c.perms);
        if (c.other_user) {
          ASSERT_EQ(::chown(generations.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
        }
      }
      write_songs(dir_, "lib", 2, 1);

      const ProgramRun run = rebuild(cores);
      if (cores == 1) {
        one_core = sweep_outcome(run);
      } else {
        EXPECT_EQ(sweep_outcome(run), one_core);
      }
      EXPECT_EQ(mode_of(generations), c.after);
      if (*c.error != '\0') {
        expect_failed_sweep(dir_, run, c.error, root_, old_pointer, 2);
        // Nothing published: another user's folder holds what it held, as
        // it was found, and the staged build is gone.
        EXPECT_EQ(owner_of(generations), UNPRIVILEGED_ID);
        int held = 0;
        for (const auto& entry : fs::directory_iterator(generations)) {
          ++held;
          EXPECT_EQ("generations/" + entry.path().filename().string() + "\n", old_pointer);
        }
        EXPECT_EQ(held, 1);
        EXPECT_TRUE(fs::is_empty(root_ / ".staging"));
        continue;
      }
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(matches(dir_, root_.string(), "song title"), 3);
      EXPECT_EQ(owner_of(generations), ::geteuid());
      const std::string pointer = pointer_of(root_);
      EXPECT_NE(pointer, old_pointer);
      EXPECT_EQ(permissions_of(root_ / pointer.substr(0, pointer.size() - 1)), READ_BY_ALL);
    }
  }
}

// A user the staging folder shuts out reads the published index all the
// same.
TEST_F(StagingFolderAsFound, AnotherUserSearchesWhatTheSweepPublished) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the search as another user";
  if (const std::string why = unprivileged_cannot_reach(dir_.path()); !why.empty())
    GTEST_SKIP() << why;
  ASSERT_EQ(rebuild().exit_code, 0);
  const ProgramRun search = run_program(
      dir_, {"search", "--index", root_.string(), "--query", "song title"}, {.unprivileged = true});
  EXPECT_EQ(search.exit_code, 0) << search.err;
  EXPECT_TRUE(search.out.find("\"matches\": 2") != std::string::npos) << search.out;
  const ProgramRun plant = run_program(
      dir_, {"build", "--media-root", dir_.at("lib"), "--out", (root_ / ".staging/1").string()},
      {.unprivileged = true});
  EXPECT_EQ(plant.exit_code, 1);
  EXPECT_EQ(plant.err, "Error: \"Permission denied\"\n");
  EXPECT_FALSE(fs::exists(root_ / ".staging/1"));
}

// After a sweep over a "generations" open to all, as an earlier version
// under a umask of 0 left it, another user still searches the live
// generation but can neither move it aside nor put a folder beside it.
TEST_F(GenerationsFolderAsFound, AnotherUserCannotChangeTheGenerationsASweepPublishedIn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a command as another user";
  if (const std::string why = unprivileged_cannot_reach(dir_.path()); !why.empty())
    GTEST_SKIP() << why;
  ASSERT_EQ(rebuild().exit_code, 0);
  fs::permissions(root_ / "generations", fs::perms::all);
  write_songs(dir_, "lib", 2, 1);
  ASSERT_EQ(rebuild().exit_code, 0);
  const std::string pointer = pointer_of(root_);
  const ProgramRun search = run_program(
      dir_, {"search", "--index", root_.string(), "--query", "song title"}, {.unprivileged = true});
  EXPECT_EQ(search.exit_code, 0) << search.err;
  EXPECT_TRUE(search.out.find("\"matches\": 3") != std::string::npos) << search.out;
  // A folder of theirs beside the live one, made as a build would make it.
  const ProgramRun plant = run_program(
      dir_, {"build", "--media-root", dir_.at("lib"), "--out", (root_ / "generations/1").string()},
      {.unprivileged = true});
  EXPECT_EQ(plant.exit_code, 1);
  EXPECT_EQ(plant.err, "Error: \"Permission denied\"\n");
  EXPECT_FALSE(fs::exists(root_ / "generations/1"));
  EXPECT_EQ(pointer_of(root_), pointer);
}

// A program kept where the unprivileged user cannot go, as a build tree in
// root's home folder (mode 0700) is, still runs as that user.
TEST_F(StagingFolderAsFound, AChildThatDropsItsRightsRunsAProgramOutOfItsReach) {
  if (const std::string why = unprivileged_cannot_reach(dir_.path()); !why.empty())
    GTEST_SKIP() << why;
  ASSERT_EQ(rebuild().exit_code, 0);
  const fs::path closed = dir_.path() / "home";
  fs::create_directories(closed / "build");
  fs::permissions(closed, fs::perms::owner_all);
  const std::string program = (closed / "build/kesu-indexer").string();
  fs::copy_file(INDEXER_PROGRAM, program);
  const ProgramRun search =
      run_program(dir_, {"search", "--index", root_.string(), "--query", "song title"},
                  {.unprivileged = true, .program = program});
  EXPECT_EQ(search.exit_code, 0) << search.err;
  EXPECT_TRUE(search.out.find("\"matches\": 2") != std::string::npos) << search.out;
}
#endif

}  // namespace
}  // namespace kesu::index
