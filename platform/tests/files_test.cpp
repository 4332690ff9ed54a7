/*
 * Exercises path lookup, reading, renaming, removing and folder syncing against real files,
 * comparing failures by their exact system error text. The fixture gives each test a folder
 * holding a ten-byte data.bin and deletes it afterwards, so a test may replace or remove that file
 * freely. The last two tests lower the descriptor limit of the whole process to provoke a
 * shortage, then read the per-thread record that a failed open leaves. They must put the limit
 * back before anything else needs a descriptor.
 */
#include "files.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>

#include "scratch_folder.hpp"

namespace kesu::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kesu::testing::fresh_test_folder("kesu_files");
    // Each byte is the digit of its own offset, so the text read back shows where a read began.
    // The temporary stream closes at the end of the statement, which flushes the bytes before a
    // test opens the file.
    std::ofstream(dir_ / "data.bin", std::ios::binary) << "0123456789";
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string at(const char* name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(FilesTest, PathExists) {
  // The link itself exists but its target does not; the lookup follows links, so the answer for it
  // is false.
  fs::create_symlink(dir_ / "missing", dir_ / "dangling");
  EXPECT_EQ(path_exists(at("data.bin")).value(), true);
  EXPECT_EQ(path_exists(at(".")).value(), true);
  EXPECT_EQ(path_exists(at("missing")).value(), false);
  EXPECT_EQ(path_exists(at("dangling")).value(), false);
  // A file where a folder is expected is a failure, not an absence.
  const auto under_file = path_exists(at("data.bin") + "/x");
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error(), "Not a directory");
}

TEST_F(FilesTest, StatusWithAndWithoutFollowingLinks) {
  fs::create_symlink(dir_ / "data.bin", dir_ / "link");
  struct Case {
    const char* name;
    bool follow;
    FileKind kind;
  };
  const Case cases[] = {
      {"data.bin", false, FileKind::kRegular},
      {"link", false, FileKind::kSymlink},
      {"link", true, FileKind::kRegular},
      {".", false, FileKind::kDirectory},
  };
  for (const auto& c : cases) {
    const auto status = read_file_status(at(c.name), c.follow);
    ASSERT_TRUE(status.ok()) << c.name;
    EXPECT_EQ(status->kind, c.kind) << c.name << " " << c.follow;
  }
  EXPECT_EQ(read_file_status(at("data.bin"), false)->size, 10u);
  EXPECT_FALSE(read_file_status(at("missing"), false).ok());
}

// By default a link is followed. Passing false refuses one as the last part of the path, while a
// regular file still opens.
TEST_F(FilesTest, OpenRefusesAFinalLinkOnlyWhenAsked) {
  fs::create_symlink(dir_ / "data.bin", dir_ / "link");
  EXPECT_TRUE(ReadOnlyFile::open(at("link")).ok());
  EXPECT_FALSE(ReadOnlyFile::open(at("link"), false).ok());
  EXPECT_TRUE(ReadOnlyFile::open(at("data.bin"), false).ok());
}

#ifndef _WIN32
TEST_F(FilesTest, OpeningAFifoDoesNotWait) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here, so
  // such an open would hang the test.
  auto file = ReadOnlyFile::open(at("fifo"));
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->status()->kind, FileKind::kOther);
}
#endif

TEST_F(FilesTest, PositionedReads) {
  auto file = ReadOnlyFile::open(at("data.bin"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->status()->size, 10u);

  std::uint8_t four[4];
  ASSERT_TRUE(file->read_exact_at(6, four).ok());
  EXPECT_EQ(as_text(four), "6789");
  ASSERT_TRUE(file->read_exact_at(0, four).ok());
  EXPECT_EQ(as_text(four), "0123");
  // Only 3 of the 10 bytes lie at or after offset 7, so an exact read of 4 fails instead of
  // returning a part.
  const auto short_read = file->read_exact_at(7, four);
  ASSERT_FALSE(short_read.ok());
  EXPECT_EQ(short_read.error(), "failed to fill whole buffer");
  // Asking for no bytes succeeds even at the end of the file.
  EXPECT_TRUE(file->read_exact_at(10, std::span<std::uint8_t>()).ok());

  std::uint8_t many[8];
  // Unlike the exact read, this one reports how much it got: 4 bytes from offset 6 into a buffer
  // of 8, and 0 at the end.
  EXPECT_EQ(*file->read_at(6, many), 4u);
  EXPECT_EQ(as_text(std::span(many, 4)), "6789");
  EXPECT_EQ(*file->read_at(10, many), 0u);
  // The largest 64-bit offset does not fit a signed file offset; it must still count as past the
  // end, not as an error.
  EXPECT_EQ(*file->read_at(~std::uint64_t{0}, many), 0u);

  EXPECT_EQ(as_text(*file->read_up_to(3, 4)), "3456");
  EXPECT_EQ(as_text(*file->read_up_to(8, 100)), "89");
  EXPECT_EQ(file->read_up_to(20, 100)->size(), 0u);
}

TEST_F(FilesTest, RenameReplacesAFile) {
  std::ofstream(dir_ / "next.tmp", std::ios::binary) << "new";
  ASSERT_TRUE(rename_path(at("next.tmp"), at("data.bin")).ok());
  EXPECT_EQ(read_file_prefix(at("data.bin"), 100)->size(), 3u);
  EXPECT_FALSE(fs::exists(dir_ / "next.tmp"));
  // The first rename used up its source, so the same call now fails, and the replaced data.bin is
  // not touched.
  const auto missing = rename_path(at("next.tmp"), at("data.bin"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// A reader holding the old file open while the new one is renamed over it
// (Windows refuses the rename until the reader closes).
TEST_F(FilesTest, RenameReplacesAFileAReaderHoldsOpen) {
  std::ofstream(dir_ / "next.tmp", std::ios::binary) << "new";
  auto reader = ReadOnlyFile::open(at("data.bin"));
  ASSERT_TRUE(reader.ok());
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Moving the reader into a local closes the file when the lambda ends, about 100 ms after the
    // thread starts. Where an open reader blocks the rename, rename_path has to outlast that delay
    // to succeed.
    ReadOnlyFile closed = std::move(*reader);
  });
  const auto renamed = rename_path(at("next.tmp"), at("data.bin"));
  // Joined before the assertion, because a failed ASSERT returns at once and destroying a joinable
  // thread ends the process.
  closer.join();
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(as_text(*read_file_prefix(at("data.bin"), 100)), "new");
}

TEST_F(FilesTest, RemoveFile) {
  fs::create_symlink(dir_ / "data.bin", dir_ / "link");
  fs::create_directory(dir_ / "folder");
  // Removing a link leaves its target. True means something was removed, false that nothing was
  // there; a folder is an error.
  EXPECT_EQ(remove_file(at("link")).value(), true);
  EXPECT_TRUE(fs::exists(dir_ / "data.bin"));
  EXPECT_EQ(remove_file(at("data.bin")).value(), true);
  EXPECT_EQ(remove_file(at("data.bin")).value(), false);
  const auto folder = remove_file(at("folder"));
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "Is a directory");
}

TEST_F(FilesTest, SyncsFolders) {
  EXPECT_TRUE(sync_folder(dir_.string()).ok());
  EXPECT_EQ(sync_folder(at("data.bin")).error(), "Not a directory");
  EXPECT_EQ(sync_folder(at("missing")).error(), "No such file or directory");
}

#ifndef _WIN32
// A file that is missing is its own fault; a process out of descriptors is
// not, and the record says so once.
TEST_F(FilesTest, OnlyAShortageOfTheProcessIsRecorded) {
  (void)take_resource_shortage();
  EXPECT_FALSE(ReadOnlyFile::open(at("missing")).ok());
  EXPECT_EQ(take_resource_shortage(), std::nullopt);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Every descriptor below the limit is in use, so the next open fails.
  rlimit tight = saved;
  // Descriptors 0, 1 and 2 are normally the standard streams, so a limit of 3 leaves no number for
  // a new one. Those already open keep working.
  tight.rlim_cur = 3;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const auto opened = ReadOnlyFile::open(at("data.bin"));
  const auto read = read_file_prefix(at("data.bin"), 4);
  // The limit goes back before the results are checked, so a failed check cannot leave the process
  // short for later tests.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(opened.error(), "Too many open files");
  EXPECT_EQ(read.error(), "Too many open files");
  // Two opens failed but one record is kept, and taking it empties it.
  EXPECT_EQ(take_resource_shortage(), "Too many open files");
  EXPECT_EQ(take_resource_shortage(), std::nullopt);
  EXPECT_TRUE(is_resource_shortage(ENOMEM));
  EXPECT_FALSE(is_resource_shortage(EACCES));
}

// A thread that ran short keeps the record to itself: another thread's
// record stays empty, and the one that ran short finds it afterwards.
TEST_F(FilesTest, AShortageIsRecordedForTheThreadThatRanShort) {
  (void)take_resource_shortage();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  tight.rlim_cur = 3;
  // The threads start, and wait for their turn, while descriptors are to
  // spare: a sanitized build's checks at a thread's start need one.
  std::promise<void> go_worker;
  std::promise<void> go_other;
  std::latch running(2);
  std::optional<std::string> seen_by_worker;
  // Starts with a value so that the empty result checked below proves the other thread really took
  // its record.
  std::optional<std::string> left_for_other = std::string("unset");
  std::thread worker([&, go = go_worker.get_future()]() mutable {
    running.count_down();
    go.wait();
    (void)ReadOnlyFile::open(at("data.bin"));
    seen_by_worker = take_resource_shortage();
  });
  std::thread other([&, go = go_other.get_future()]() mutable {
    running.count_down();
    go.wait();
    left_for_other = take_resource_shortage();
  });
  // Both threads must be running before the limit drops.
  running.wait();
  // EXPECT rather than ASSERT, since returning here would destroy two joinable threads.
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  go_worker.set_value();
  worker.join();
  (void)ReadOnlyFile::open(at("data.bin"));
  go_other.set_value();
  other.join();
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(seen_by_worker, "Too many open files");
  EXPECT_EQ(left_for_other, std::nullopt);
  // This thread's own failed open came after the worker had finished, and neither thread's take
  // removed its record.
  EXPECT_EQ(take_resource_shortage(), "Too many open files");
  EXPECT_EQ(take_resource_shortage(), std::nullopt);
}
#endif

}  // namespace
}  // namespace kesu::platform
