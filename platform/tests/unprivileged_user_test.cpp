// The support for tests whose child drops its rights, from a folder that
// user cannot enter, as a build tree in root's home folder (mode 0700) is.
#include "unprivileged_user.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "scratch_folder.hpp"

namespace kesu::testing {
namespace {

namespace fs = std::filesystem;

// Runs `program` as UNPRIVILEGED_ID with no arguments; its exit code.
int run_unprivileged(const std::string& program) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!become_unprivileged()) ::_exit(126);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UnprivilegedUser, AProgramOutOfItsReachRunsAsACopyWithinIt) {
  const fs::path dir = fresh_test_folder("kesu_unprivileged");
  fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const fs::path closed = dir / "home";
  fs::create_directories(closed / "build");
  fs::permissions(closed, fs::perms::owner_all);
  const fs::path program = closed / "build/true";
  fs::copy_file("/bin/true", program);
  if (::geteuid() != 0) {
    // The children of a test that is not root keep its rights.
    EXPECT_EQ(unprivileged_cannot_reach(closed), "");
    EXPECT_EQ(program_unprivileged_can_run(program.string()), program.string());
    fs::remove_all(dir);
    GTEST_SKIP() << "needs root to run a child as another user";
  }
  if (const std::string why = unprivileged_cannot_reach(dir); !why.empty()) {
    fs::remove_all(dir);
    GTEST_SKIP() << why;
  }
  EXPECT_EQ(unprivileged_cannot_reach(closed),
            "the unprivileged user cannot enter " + closed.string());
  EXPECT_EQ(unprivileged_cannot_reach(closed / "build"),
            "the unprivileged user cannot enter " + closed.string());
  EXPECT_FALSE(unprivileged_may(program, X_OK));
  EXPECT_EQ(run_unprivileged(program.string()), 127);

  const std::string copy = program_unprivileged_can_run(program.string());
  EXPECT_NE(copy, program.string());
  EXPECT_TRUE(unprivileged_may(copy, X_OK));
  EXPECT_EQ(run_unprivileged(copy), 0);
  // One copy a program; a program already in reach runs as it is.
  EXPECT_EQ(program_unprivileged_can_run(program.string()), copy);
  EXPECT_EQ(program_unprivileged_can_run(copy), copy);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kesu::testing
#endif
