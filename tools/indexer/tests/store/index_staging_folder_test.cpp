// The staging folder of an index root as a sweep finds it, through the built
// program: made for its owner only when missing, closed to others when an
// earlier version left it open, refused when it is another user's; and the
// generation it publishes readable by others as before.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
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

  ProgramRun rebuild() const {
    return run_program(dir_, {"rebuild", "--media-root", dir_.at("lib"), "--out", root_.string()});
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

// A user the staging folder shuts out reads the published index all the
// same.
TEST_F(StagingFolderAsFound, AnotherUserSearchesWhatTheSweepPublished) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the search as another user";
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
#endif

}  // namespace
}  // namespace kesu::index
