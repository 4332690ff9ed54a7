/*
 * Tests the exclusive file lock between two opens in one process and between two processes, and
 * what opening does to the file and to links in its place. Opening and locking are separate steps:
 * open can succeed while another holder has the lock, and try_lock_exclusive then reports the
 * refusal.
 */
#include "file_lock.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "console.hpp"
#include "scratch_folder.hpp"

namespace kesu::platform {
namespace {

namespace fs = std::filesystem;

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kesu::testing::fresh_test_folder("kesu_lock");
    path_ = (dir_ / "writer.lock").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string path_;
};

TEST_F(FileLockTest, SecondOpenInTheSameProcessIsRefusedUntilTheFirstCloses) {
  {
    auto first = FileLock::open(path_);
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_TRUE(first->try_lock_exclusive().ok());
    auto second = FileLock::open(path_);
    ASSERT_TRUE(second.ok());
    // The lock belongs to the open file and not to the process; a per-process lock would let this
    // second one through.
    EXPECT_FALSE(second->try_lock_exclusive().ok());
  }
  // Leaving the block destroyed both objects, which released the lock; the file itself stays.
  auto third = FileLock::open(path_);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third->try_lock_exclusive().ok());
  EXPECT_TRUE(fs::exists(path_));
}

#ifndef _WIN32
TEST_F(FileLockTest, AnotherProcessIsRefused) {
  auto held = FileLock::open(path_);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(held->try_lock_exclusive().ok());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it runs neither the rest of the test nor TearDown, which
  // would delete the folder under the parent. Exit code 0 means that it could open the file but
  // not lock it.
  if (child == 0) {
    auto other = FileLock::open(path_);
    ::_exit(other.ok() && !other->try_lock_exclusive().ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#endif

TEST_F(FileLockTest, OpenNeverTruncates) {
  std::ofstream(path_) << "keep";
  {
    auto lock = FileLock::open(path_);
    ASSERT_TRUE(lock.ok());
  }
  EXPECT_EQ(fs::file_size(path_), 4u);
  EXPECT_FALSE(FileLock::open((dir_ / "missing" / "writer.lock").string()).ok());
}

#ifndef _WIN32
TEST_F(FileLockTest, WithoutFollowingALinkInItsPlaceIsRefused) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "held") << "someone else's";
  // The refusal must not depend on whether the link's target exists.
  for (const char* target : {"held", "absent"}) {
    SCOPED_TRACE(target);
    fs::remove(path_);
    fs::create_symlink(elsewhere / target, path_);
    const auto refused = FileLock::open(path_, /*follow_final_link=*/false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), system_error_text(ELOOP));
  }
  // The refused open must not have created the dangling link's target.
  EXPECT_FALSE(fs::exists(elsewhere / "absent"));
  // Following is what it always was: a dangling link's target is made.
  ASSERT_TRUE(FileLock::open(path_).ok());
  EXPECT_TRUE(fs::exists(elsewhere / "absent"));
  // Removes the link and not its target, so the next open makes a plain file.
  fs::remove(path_);
  auto own = FileLock::open(path_, /*follow_final_link=*/false);
  ASSERT_TRUE(own.ok()) << own.error();
  EXPECT_TRUE(own->try_lock_exclusive().ok());
}
#endif

}  // namespace
}  // namespace kesu::platform
