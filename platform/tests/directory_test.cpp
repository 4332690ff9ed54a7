/*
 * Tests listing, resolving, creating and removing folders against real files. The fixture gives
 * each test a fresh scratch folder and removes it afterwards, and the tests build their trees in
 * it with std::filesystem, so the functions under test are checked by independent means. Much of
 * the care goes to symbolic links: what a listing reports for them, when opening follows them, and
 * that removing a tree leaves their targets alone.
 */
#include "directory.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scratch_folder.hpp"

namespace kesu::platform {
namespace {

namespace fs = std::filesystem;

class DirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = kesu::testing::fresh_test_folder("kesu_directory"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Gives the full path of a name inside the scratch folder; the name may hold several levels, as
  // in "a/b".
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

// Reads a listing to its end, which next() reports as a success without a value. The entries are
// sorted by name because folders come in no fixed order. A failure is recorded in the calling test
// and ends the reading, so the caller gets what was read so far.
std::vector<DirectoryEntry> list_all(const std::string& path) {
  auto listing = DirectoryListing::open(path);
  EXPECT_TRUE(listing.ok()) << listing.error();
  std::vector<DirectoryEntry> out;
  if (!listing.ok()) return out;
  for (;;) {
    auto entry = listing->next();
    EXPECT_TRUE(entry.ok());
    if (!entry.ok() || !entry->has_value()) break;
    out.push_back(**entry);
  }
  std::sort(out.begin(), out.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return out;
}

#ifndef _WIN32
TEST_F(DirectoryTest, ListingTellsFoldersAndLinksWithoutFollowing) {
  std::ofstream(at("file.mp3")) << "x";
  fs::create_directory(at("folder"));
  fs::create_directory_symlink(at("folder"), at("folder_link"));
  fs::create_symlink(at("file.mp3"), at("file_link"));
  // The target does not exist, yet the link must still be listed as a link.
  fs::create_symlink(at("missing"), at("dangling"));
  const std::string odd_name = "caf\xE9.mp3";  // Latin-1, not UTF-8
  std::ofstream(at(odd_name)) << "x";
  // A fifo is neither folder, link nor plain file, so all three flags must be false for it.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);

  struct Expected {
    std::string name;
    bool is_folder;
    bool is_link;
    bool is_plain_file;
  };
  // Kept in byte order of the names, since entries are compared by position: "file.mp3" comes
  // before "file_link" because '.' sorts below '_'. A link to a folder has is_folder false, which
  // shows that the target was not consulted.
  const std::vector<Expected> expected = {
      {"caf\xE9.mp3", false, false, true}, {"dangling", false, true, false},
      {"fifo", false, false, false},       {"file.mp3", false, false, true},
      {"file_link", false, true, false},   {"folder", true, false, false},
      {"folder_link", false, true, false},
  };
  const auto entries = list_all(dir_.string());
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].is_folder, expected[i].is_folder) << entries[i].name;
    EXPECT_EQ(entries[i].is_link, expected[i].is_link) << entries[i].name;
    EXPECT_EQ(entries[i].is_plain_file, expected[i].is_plain_file) << entries[i].name;
  }
}
#endif

// The 1500 names take about 74,000 bytes together, so a listing that reads in batches has to
// refill without losing or repeating an entry.
TEST_F(DirectoryTest, ListsFoldersLargerThanOneBatch) {
  std::vector<std::string> names;
  for (int i = 0; i < 1500; ++i) {
    names.push_back("track number " + std::to_string(i) + " with a rather long file name.mp3");
    std::ofstream(at(names.back())) << "x";
  }
  std::sort(names.begin(), names.end());
  const auto entries = list_all(dir_.string());
  ASSERT_EQ(entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(entries[i].name, names[i]);
    EXPECT_TRUE(entries[i].is_plain_file);
  }
}

TEST_F(DirectoryTest, OpenFailures) {
  std::ofstream(at("file")) << "x";
  fs::create_directory(at("folder"));
  fs::create_directory_symlink(at("folder"), at("link"));
  EXPECT_FALSE(DirectoryListing::open(at("missing")).ok());
  EXPECT_FALSE(DirectoryListing::open(at("file")).ok());
  EXPECT_TRUE(DirectoryListing::open(at("link")).ok());
  // The second argument false refuses a link as the last part of the path; without it the same
  // link opens.
  EXPECT_FALSE(DirectoryListing::open(at("link"), false).ok());
  EXPECT_TRUE(list_all(at("folder")).empty());
}

TEST_F(DirectoryTest, CanonicalPathResolvesLinksAndDots) {
  fs::create_directories(at("a/b"));
  fs::create_directory_symlink(at("a/b"), at("l"));
  // The scratch folder may itself lie behind a link, so the expected path starts from its resolved
  // form.
  const std::string real = fs::canonical(dir_).string() + "/a/b";
  EXPECT_EQ(*canonical_path(at("l")), real);
  // The dot, the step up and back, and the trailing slash all vanish, leaving the same a/b.
  EXPECT_EQ(*canonical_path(at("a/./b/../b/")), real);
  const auto missing = canonical_path(at("nope"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(DirectoryTest, CreateDirectoriesMakesMissingParents) {
  ASSERT_TRUE(create_directories(at("x/y/z")).ok());
  EXPECT_TRUE(fs::is_directory(at("x/y/z")));
  // Folders that already exist count as success, with or without a trailing slash, so a caller may
  // repeat the call.
  EXPECT_TRUE(create_directories(at("x/y/z")).ok());
  EXPECT_TRUE(create_directories(at("x/y/")).ok());
  std::ofstream(at("plain")) << "x";
  // A plain file in the way is an error, both as the last part and as a parent.
  EXPECT_FALSE(create_directories(at("plain")).ok());
  EXPECT_FALSE(create_directories(at("plain/sub")).ok());
}

TEST_F(DirectoryTest, CreateDirectoryMakesOneFolder) {
  ASSERT_TRUE(create_directory(at("one")).ok());
  EXPECT_TRUE(fs::is_directory(at("one")));
  // Unlike create_directories, this one fails on an existing folder, so a success tells the caller
  // that the folder is new.
  const auto again = create_directory(at("one"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "File exists");
  // The parent x is missing and is not made.
  const auto deep = create_directory(at("x/y"));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "No such file or directory");
}

#ifndef _WIN32
TEST_F(DirectoryTest, RemoveTreeNeverFollowsLinks) {
  // Outside the tree: a folder and a file that links inside point at.
  fs::create_directories(at("outside/keep"));
  std::ofstream(at("outside/keep/file")) << "x";
  std::ofstream(at("outside/file")) << "x";

  fs::create_directories(at("tree/a/b/c"));
  std::ofstream(at("tree/top")) << "x";
  std::ofstream(at("tree/a/b/c/deep")) << "x";
  // Many entries in one folder test that removing while listing skips none; a file left behind
  // would keep its folder from being removed.
  for (int i = 0; i < 300; ++i) std::ofstream(at("tree/a/many " + std::to_string(i))) << "x";
  // Links at two depths lead out of the tree. If either were followed, the files under "outside"
  // would be gone at the end.
  fs::create_directory_symlink(at("outside"), at("tree/folder_link"));
  fs::create_directory_symlink(at("outside/keep"), at("tree/a/b/nested_link"));
  fs::create_symlink(at("outside/file"), at("tree/file_link"));
  fs::create_symlink(at("missing"), at("tree/a/dangling"));
  ASSERT_EQ(::mkfifo(at("tree/a/fifo").c_str(), 0600), 0);

  const auto removed = remove_tree(at("tree"));
  ASSERT_TRUE(removed.ok()) << removed.error();
  // symlink_status looks at the path itself, so even a link left in its place would be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("tree"))));
  EXPECT_TRUE(fs::is_regular_file(at("outside/keep/file")));
  EXPECT_TRUE(fs::is_regular_file(at("outside/file")));
}
#endif

// The root must be a real folder: a link to one is refused with the same message as a plain file,
// and the folder behind it keeps its content.
TEST_F(DirectoryTest, RemoveTreeRefusesALinkOrAFile) {
  fs::create_directories(at("real/sub"));
  fs::create_directory_symlink(at("real"), at("link"));
  std::ofstream(at("plain")) << "x";
  const auto link = remove_tree(at("link"));
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(), "Not a directory");
  EXPECT_TRUE(fs::is_directory(at("real/sub")));
  const auto plain = remove_tree(at("plain"));
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error(), "Not a directory");
  const auto missing = remove_tree(at("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

#ifndef _WIN32
TEST_F(DirectoryTest, TemporaryDirectoryFollowsTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  // Copied now because the setenv calls below may invalidate the pointer from getenv.
  const std::string before = saved ? saved : "";
  ::setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(temporary_directory(), "/some/where");
  ::setenv("TMPDIR", "", 1);
  // An empty value counts the same as an unset one.
  EXPECT_EQ(temporary_directory(), "/tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temporary_directory(), "/tmp");
  // The pointer only tells whether the variable was set; if it was not, the unsetenv above has
  // already restored that state. The checks are EXPECT, not ASSERT, so a failed one still reaches
  // this line.
  if (saved) ::setenv("TMPDIR", before.c_str(), 1);
}
#endif

}  // namespace
}  // namespace kesu::platform
