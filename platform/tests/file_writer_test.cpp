#include "file_writer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "scratch_folder.hpp"

namespace kesu::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class FileWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = kesu::testing::fresh_test_folder("kesu_writer"); }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(FileWriterTest, BufferedWritesReachTheFileInOrder) {
  const fs::path path = dir_ / "out.tsv";
  std::ofstream(path) << "old content that is longer";
  auto writer = BufferedFileWriter::create(path.string(), 8);
  ASSERT_TRUE(writer.ok());
  std::string expected;
  for (const char* piece : {"abc", "defgh", "", "0123456789ABCDEF", "x"}) {
    ASSERT_TRUE(writer->write(piece).ok());
    expected += piece;
  }
  EXPECT_EQ(slurp(path).size(), 24u);  // the last piece still waits in the buffer
  ASSERT_TRUE(writer->flush().ok());
  EXPECT_EQ(slurp(path), expected);
}

TEST_F(FileWriterTest, WholeFileReplacesContent) {
  const fs::path path = dir_ / "keys.fst";
  std::ofstream(path) << "a much longer old content";
  ASSERT_TRUE(write_whole_file(path.string(), as_bytes("new")).ok());
  EXPECT_EQ(slurp(path), "new");
  EXPECT_FALSE(write_whole_file((dir_ / "no" / "such").string(), as_bytes("x")).ok());
  EXPECT_FALSE(BufferedFileWriter::create((dir_ / "no" / "such").string(), 8).ok());
}

TEST_F(FileWriterTest, SyncedWritesLeaveTheSameContent) {
  const fs::path table = dir_ / "tracks.tsv";
  auto writer = BufferedFileWriter::create(table.string(), 8);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->write("header\nrow").ok());
  ASSERT_TRUE(writer->write("!").ok());
  ASSERT_TRUE(writer->sync().ok());
  EXPECT_EQ(slurp(table), "header\nrow!");

  const fs::path whole = dir_ / "manifest.json";
  std::ofstream(whole) << "a much longer old content";
  ASSERT_TRUE(write_whole_file_synced(whole.string(), as_bytes("{}\n")).ok());
  EXPECT_EQ(slurp(whole), "{}\n");
  EXPECT_FALSE(write_whole_file_synced((dir_ / "no" / "such").string(), as_bytes("x")).ok());
}

}  // namespace
}  // namespace kesu::platform
