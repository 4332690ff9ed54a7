/*
 * Tests the two ways of writing a file: BufferedFileWriter, which collects small pieces, and the
 * functions that write a whole file at once. Content is read back from disk after a flush, a sync
 * or a whole write and compared. The later tests run both ways through write_fresh, which asks for
 * a new file in place of whatever holds the name, and check that folders are refused and that
 * links are replaced while their targets stay untouched.
 */
#include "file_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console.hpp"
#include "scratch_folder.hpp"
#include "whole_file.hpp"

namespace kesu::platform {
namespace {

using kesu::testing::read_whole_file;

namespace fs = std::filesystem;

class FileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = kesu::testing::fresh_test_folder("kesu_writer"); }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(FileWriterTest, BufferedWritesReachTheFileInOrder) {
  const fs::path path = dir_ / "out.tsv";
  // These 26 bytes are more than the 25 written below, so a missing truncation would leave a tail.
  std::ofstream(path) << "old content that is longer";
  auto writer = BufferedFileWriter::create(path.string(), 8);
  ASSERT_TRUE(writer.ok());
  std::string expected;
  for (const char* piece : {"abc", "defgh", "", "0123456789ABCDEF", "x"}) {
    ASSERT_TRUE(writer->write(piece).ok());
    expected += piece;
  }
  // With a buffer of 8, "abc" and "defgh" make 8 bytes and the long piece 16 more, all on disk by
  // now; only the "x" is held back.
  EXPECT_EQ(read_whole_file(path).size(), 24u);  // the last piece still waits in the buffer
  ASSERT_TRUE(writer->flush().ok());
  EXPECT_EQ(as_text(read_whole_file(path)), expected);
}

TEST_F(FileWriterTest, WholeFileReplacesContent) {
  const fs::path path = dir_ / "keys.fst";
  std::ofstream(path) << "a much longer old content";
  ASSERT_TRUE(write_whole_file(path.string(), as_bytes("new")).ok());
  EXPECT_EQ(as_text(read_whole_file(path)), "new");
  // Neither way creates missing parent folders.
  EXPECT_FALSE(write_whole_file((dir_ / "no" / "such").string(), as_bytes("x")).ok());
  EXPECT_FALSE(BufferedFileWriter::create((dir_ / "no" / "such").string(), 8).ok());
}

TEST_F(FileWriterTest, SyncedWritesLeaveTheSameContent) {
  const fs::path table = dir_ / "tracks.tsv";
  auto writer = BufferedFileWriter::create(table.string(), 8);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->write("header\nrow").ok());
  ASSERT_TRUE(writer->write("!").ok());
  // There is no flush before this, so sync itself has to write out what the buffer still holds.
  ASSERT_TRUE(writer->sync().ok());
  EXPECT_EQ(as_text(read_whole_file(table)), "header\nrow!");

  const fs::path whole = dir_ / "manifest.json";
  std::ofstream(whole) << "a much longer old content";
  ASSERT_TRUE(write_whole_file_synced(whole.string(), as_bytes("{}\n")).ok());
  EXPECT_EQ(as_text(read_whole_file(whole)), "{}\n");
  EXPECT_FALSE(write_whole_file_synced((dir_ / "no" / "such").string(), as_bytes("x")).ok());
}

// Both writers, each making its file afresh.
Result<void> write_fresh(const fs::path& path, std::string_view text, bool buffered) {
  if (!buffered)
    return write_whole_file_synced(path.string(), as_bytes(text), FileCreation::kFresh);
  // With a buffer of 4, "new" fits and reaches the file through sync, while "index bytes" is
  // larger than the buffer, so both paths are used.
  KESU_ASSIGN_OR_RETURN(auto writer,
                        BufferedFileWriter::create(path.string(), 4, FileCreation::kFresh));
  KESU_RETURN_IF_ERROR(writer.write(text));
  return writer.sync();
}

TEST_F(FileWriterTest, AFreshFileTakesThePlaceOfWhatStoodThere) {
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "whole file");
    const fs::path path = dir_ / "keys.fst";
    std::ofstream(path) << "a much longer old content";
    ASSERT_TRUE(write_fresh(path, "new", buffered).ok());
    EXPECT_EQ(as_text(read_whole_file(path)), "new");
    // The second write finds nothing at the path: a fresh file does not need an old one to
    // replace.
    fs::remove(path);
    ASSERT_TRUE(write_fresh(path, "made", buffered).ok());
    EXPECT_EQ(as_text(read_whole_file(path)), "made");

    const fs::path folder = dir_ / "folder";
    // The folder has content, so the check below can tell that a refused write removed nothing.
    fs::create_directories(folder / "inside");
    const auto refused = write_fresh(folder, "x", buffered);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), system_error_text(EISDIR));
    EXPECT_TRUE(fs::exists(folder / "inside"));
    fs::remove_all(folder);
  }
}

#ifndef _WIN32
TEST_F(FileWriterTest, AFreshFileNeverWritesThroughALinkInItsPlace) {
  const fs::path elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  for (const bool buffered : {false, true}) {
    SCOPED_TRACE(buffered ? "buffered" : "whole file");
    // Written anew in each round, so damage done by the first way of writing cannot pass unnoticed
    // in the second.
    std::ofstream(elsewhere / "target") << "someone else's";
    const fs::path symbolic = dir_ / "tracks.tsv";
    const fs::path dangling = dir_ / "postings.tsv";
    const fs::path hard = dir_ / "manifest.json";
    fs::create_symlink(elsewhere / "target", symbolic);
    fs::create_symlink(elsewhere / "absent", dangling);
    // A hard link is a plain file to look at, so only replacing the name, not truncating the file,
    // keeps the shared content whole.
    fs::create_hard_link(elsewhere / "target", hard);
    for (const fs::path& path : {symbolic, dangling, hard}) {
      ASSERT_TRUE(write_fresh(path, "index bytes", buffered).ok()) << path;
      // symlink_status does not follow, so this fails if the link is still there.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
      EXPECT_EQ(as_text(read_whole_file(path)), "index bytes");
    }
    EXPECT_EQ(as_text(read_whole_file(elsewhere / "target")), "someone else's");
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere / "absent")));
    // The count was 2 while the hard link stood; 1 shows that the name now belongs to a different
    // file.
    EXPECT_EQ(fs::hard_link_count(elsewhere / "target"), 1u);
    // The names must be free again, since creating a link over an existing file fails in the next
    // round.
    for (const fs::path& path : {symbolic, dangling, hard}) fs::remove(path);
  }
}
#endif

}  // namespace
}  // namespace kesu::platform
