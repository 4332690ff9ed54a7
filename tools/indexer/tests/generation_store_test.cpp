/*
 * Checks the lock that keeps index writers apart: taking it creates the root directory with its
 * parents and a writer.lock file, and a second attempt fails at once instead of waiting. The lock
 * lasts as long as its owning object, while the file outlives it.
 */
#include "generation_store.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "media_fixture.hpp"

namespace kesu::index {
namespace {

using namespace testing;

TEST(WriterLock, OneWriterAtATime) {
  TempDir dir;
  const std::string root = dir.at("a/b/root");
  std::optional<IndexWriterLock> first;
  {
    auto lock = lock_index_writer(root);
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(lock->root, root);
    // Moving the lock out of the block must carry the hold along, or the second attempt below
    // would succeed.
    first.emplace(std::move(lock).value());
  }
  EXPECT_TRUE(fs::is_regular_file(root + "/writer.lock"));
  const auto second = lock_index_writer(root);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "index writer is busy");

  first.reset();
  EXPECT_TRUE(fs::exists(root + "/writer.lock"));
  EXPECT_TRUE(lock_index_writer(root).ok());
}

TEST(WriterLock, LockFileKeepsItsContent) {
  TempDir dir;
  dir.write("root/writer.lock", "held before");
  ASSERT_TRUE(lock_index_writer(dir.at("root")).ok());
  EXPECT_EQ(read_text(dir.path() / "root/writer.lock"), "held before");
}

TEST(WriterLock, FileSystemFailures) {
  TempDir dir;
  dir.write("file", "x");
  // The root is a regular file, so no directory can be made there.
  auto lock = lock_index_writer(dir.at("file"));
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error(), "File exists");
  fs::create_directories(dir.path() / "root/writer.lock");
  lock = lock_index_writer(dir.at("root"));
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error(), "Is a directory");
}

}  // namespace
}  // namespace kesu::index
