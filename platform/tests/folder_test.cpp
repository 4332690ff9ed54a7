#include "folder.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "file_writer.hpp"
#include "files.hpp"
#include "scratch_folder.hpp"
#include "whole_file.hpp"

namespace kesu::platform {
namespace {

namespace fs = std::filesystem;

class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kesu::testing::fresh_test_folder("kesu_folder");
    fs::create_directories(dir_ / "root/sub");
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "outside/victim.txt", std::ios::binary) << "outside";
    std::ofstream(dir_ / "root/file.txt", std::ios::binary) << "file";
    fs::create_directory_symlink(dir_ / "outside", dir_ / "root/linked");
    fs::create_symlink(dir_ / "outside/victim.txt", dir_ / "root/victim.txt");
    auto root = Folder::open((dir_ / "root").string());
    ASSERT_TRUE(root.ok()) << root.error();
    root_.emplace(std::move(root).value());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::optional<Folder> root_;
};

// A folder below is opened, made or removed only as the folder it is: a link
// there is refused with the system's link text, a file with its own.
TEST_F(FolderTest, AFolderBelowIsNeverReachedThroughALink) {
  struct Case {
    const char* name;
    const char* error;  // "" when it opens
  };
  const Case cases[] = {
      {"sub", ""},
      {"linked", "Too many levels of symbolic links"},
      {"file.txt", "Not a directory"},
      {"missing", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = root_->open_folder(c.name);
    EXPECT_EQ(opened.ok() ? "" : opened.error(), c.error);
    const auto made = root_->make_folder(c.name);
    EXPECT_EQ(made.ok() ? "" : made.error(), std::string(c.error) == "No such file or directory"
                                                 ? std::string()
                                                 : std::string(c.error));
  }
  EXPECT_EQ(root_->remove_tree("linked").error(), "Not a directory");
  EXPECT_TRUE(fs::exists(dir_ / "outside/victim.txt"));
  EXPECT_EQ(root_->entry_kind("linked")->value(), FileKind::kSymlink);
  EXPECT_FALSE(root_->entry_kind("gone")->has_value());
}

// Files are made afresh: a link at the name goes, and what it named keeps its
// bytes; the file lands in the folder opened, even after its path changed.
TEST_F(FolderTest, FilesAreMadeInTheFolderOpenedNeverThroughALink) {
  ASSERT_TRUE(write_whole_file_synced(*root_, "victim.txt", as_bytes("new")).ok());
  EXPECT_FALSE(fs::is_symlink(dir_ / "root/victim.txt"));
  EXPECT_EQ(platform::as_text(kesu::testing::read_whole_file(dir_ / "root/victim.txt")), "new");
  EXPECT_EQ(platform::as_text(kesu::testing::read_whole_file(dir_ / "outside/victim.txt")),
            "outside");

  auto sub = root_->open_folder("sub");
  ASSERT_TRUE(sub.ok());
  fs::rename(dir_ / "root/sub", dir_ / "root/moved");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "root/sub");
  auto writer = BufferedFileWriter::create(*sub, "table.tsv", 16);
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->write("row\n").ok());
  ASSERT_TRUE(writer->sync().ok());
  EXPECT_EQ(platform::as_text(kesu::testing::read_whole_file(dir_ / "root/moved/table.tsv")),
            "row\n");
  EXPECT_FALSE(fs::exists(dir_ / "outside/table.tsv"));
  ASSERT_TRUE(sub->sync().ok());

  ASSERT_TRUE(root_->rename("moved", *root_, "renamed").ok());
  EXPECT_TRUE(fs::exists(dir_ / "root/renamed/table.tsv"));
  EXPECT_EQ(root_->remove_file("file.txt").value(), true);
  EXPECT_EQ(root_->remove_file("file.txt").value(), false);
  EXPECT_EQ(root_->remove_file("renamed").error(), "Is a directory");
  ASSERT_TRUE(root_->remove_tree("renamed").ok());
  EXPECT_FALSE(fs::exists(dir_ / "root/renamed"));
}

TEST_F(FolderTest, AFolderKeepsItsIdentityAcrossARenameAndAnotherAtItsNameIsLeftAlone) {
  // Closed before the move: Windows moves no folder held open.
  const auto built = root_->open_folder("sub")->identity();
  ASSERT_TRUE(built.ok()) << built.error();
  std::ofstream(dir_ / "root/sub/kept.txt", std::ios::binary) << "built";
  // Another process moves the folder aside and puts one of its own there.
  fs::rename(dir_ / "root/sub", dir_ / "root/aside");
  fs::create_directories(dir_ / "root/sub");
  std::ofstream(dir_ / "root/sub/theirs.txt", std::ios::binary) << "theirs";

  EXPECT_FALSE(*root_->open_folder("sub")->identity() == *built);
  EXPECT_TRUE(*root_->open_folder("aside")->identity() == *built);

  const auto other = root_->remove_tree_if("sub", *built);
  ASSERT_TRUE(other.ok()) << other.error();
  EXPECT_FALSE(*other);
  EXPECT_EQ(platform::as_text(kesu::testing::read_whole_file(dir_ / "root/sub/theirs.txt")),
            "theirs");
  const auto same = root_->remove_tree_if("aside", *built);
  ASSERT_TRUE(same.ok()) << same.error();
  EXPECT_TRUE(*same);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "root/aside")));
  // A link at the name is never followed, and nothing is removed.
  const auto linked = root_->remove_tree_if("linked", *built);
  EXPECT_FALSE(linked.ok());
  EXPECT_EQ(platform::as_text(kesu::testing::read_whole_file(dir_ / "outside/victim.txt")),
            "outside");
}

// A file is read from the folder opened: a link at its name is refused, and
// after the folder moved another at its old name is not what is read.
TEST_F(FolderTest, FilesAreReadInTheFolderOpenedNeverThroughALink) {
  auto sub = root_->open_folder("sub");
  ASSERT_TRUE(sub.ok());
  std::ofstream(dir_ / "root/sub/table.tsv", std::ios::binary) << "ours";
  fs::rename(dir_ / "root/sub", dir_ / "root/moved");
  fs::create_directories(dir_ / "root/sub");
  std::ofstream(dir_ / "root/sub/table.tsv", std::ios::binary) << "theirs";
  const auto file = sub->open_file("table.tsv");
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(platform::as_text(file->read_up_to(0, 100).value()), "ours");
  EXPECT_EQ(sub->entry_status("table.tsv")->size, 4u);

  EXPECT_EQ(root_->open_file("victim.txt").error(), "Too many levels of symbolic links");
  EXPECT_EQ(root_->entry_status("victim.txt")->kind, FileKind::kSymlink);
  EXPECT_EQ(root_->entry_status("linked")->kind, FileKind::kSymlink);
  EXPECT_EQ(root_->entry_status("sub")->kind, FileKind::kDirectory);
  EXPECT_EQ(root_->entry_status("missing").error(), "No such file or directory");
  EXPECT_EQ(root_->open_file("missing").error(), "No such file or directory");
}

// The lock file is opened in the folder opened: after the folder's path
// became a link elsewhere, the lock is made and held inside it, and a link
// at the lock's own name is refused, nothing made where it points.
TEST_F(FolderTest, ALockFileIsOpenedInTheFolderOpenedNeverThroughALink) {
  auto sub = root_->open_folder("sub");
  ASSERT_TRUE(sub.ok());
  fs::rename(dir_ / "root/sub", dir_ / "root/moved");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "root/sub");
  auto lock = sub->open_lock_file("writer.lock");
  ASSERT_TRUE(lock.ok()) << lock.error();
  EXPECT_TRUE(lock->try_lock_exclusive().ok());
  EXPECT_TRUE(fs::exists(dir_ / "root/moved/writer.lock"));
  EXPECT_FALSE(fs::exists(dir_ / "outside/writer.lock"));
  // A second open of the same file is refused its lock; the file keeps its
  // bytes.
  std::ofstream(dir_ / "root/moved/writer.lock", std::ios::binary) << "kept";
  auto second = sub->open_lock_file("writer.lock");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second->try_lock_exclusive().ok());
  EXPECT_EQ(fs::file_size(dir_ / "root/moved/writer.lock"), 4u);

  for (const char* name : {"victim.txt", "linked"}) {
    SCOPED_TRACE(name);
    const auto refused = root_->open_lock_file(name);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Too many levels of symbolic links");
  }
  fs::create_symlink(dir_ / "outside/absent.lock", dir_ / "root/dangling.lock");
  EXPECT_EQ(root_->open_lock_file("dangling.lock").error(), "Too many levels of symbolic links");
  EXPECT_FALSE(fs::exists(dir_ / "outside/absent.lock"));
  EXPECT_EQ(platform::as_text(kesu::testing::read_whole_file(dir_ / "outside/victim.txt")),
            "outside");
}

// What tells a folder just made from one another process put at its name:
// its owner, who else may write in it, and whether it holds anything.
TEST_F(FolderTest, AFolderMadeForItsOwnerOnlyIsTold) {
  ASSERT_TRUE(root_->create_folder("private", FolderAccess::kOwnerOnly).ok());
  auto made = root_->open_folder("private");
  ASSERT_TRUE(made.ok()) << made.error();
  const auto mine = made->ownership();
  ASSERT_TRUE(mine.ok()) << mine.error();
  EXPECT_TRUE(mine->owned_by_caller);
  EXPECT_FALSE(mine->open_to_others);
  EXPECT_FALSE(mine->writable_by_others);
  EXPECT_TRUE(made->is_empty().value());
  std::ofstream(dir_ / "root/private/file", std::ios::binary) << "x";
  EXPECT_FALSE(made->is_empty().value());
  // The listing is the folder's, not the path's.
  fs::rename(dir_ / "root/private", dir_ / "root/aside");
  fs::create_directories(dir_ / "root/private");
  EXPECT_FALSE(made->is_empty().value());
  EXPECT_TRUE(root_->open_folder("private")->is_empty().value());
#ifndef _WIN32
  const auto mode = [&](const char* name) {
    return fs::status(dir_ / "root" / name).permissions() & fs::perms::all;
  };
  EXPECT_EQ(mode("aside"), fs::perms::owner_all);
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(made->set_access(FolderAccess::kEveryone).ok());
  EXPECT_EQ(mode("aside"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  EXPECT_TRUE(made->ownership()->open_to_others);
  EXPECT_FALSE(made->ownership()->writable_by_others);
  fs::permissions(dir_ / "root/aside", fs::perms::all);
  EXPECT_TRUE(made->ownership()->writable_by_others);
  ASSERT_TRUE(made->set_access(FolderAccess::kOwnerOnly).ok());
  EXPECT_EQ(mode("aside"), fs::perms::owner_all);
  ::umask(mask);
#endif
}

#ifndef _WIN32
// Taking write permission from group and others keeps every other bit of
// the mode, whatever the umask.
TEST_F(FolderTest, WriteTakenFromOthersKeepsTheRestOfTheMode) {
  using P = fs::perms;
  const P read_by_all =
      P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec;
  struct Case {
    P before;
    P after;
  };
  const Case cases[] = {
      {P::all, read_by_all},
      {read_by_all | P::group_write, read_by_all},
      {read_by_all, read_by_all},
      {P::owner_all, P::owner_all},
      {P::owner_all | P::others_write, P::owner_all},
      {P::all | P::sticky_bit, read_by_all | P::sticky_bit},
      {P::all | P::set_gid, read_by_all | P::set_gid},
  };
  const mode_t mask = ::umask(077);
  auto sub = root_->open_folder("sub");
  ASSERT_TRUE(sub.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    fs::permissions(dir_ / "root/sub", c.before);
    ASSERT_TRUE(sub->take_write_from_others().ok());
    EXPECT_EQ(fs::status(dir_ / "root/sub").permissions() & P::mask, c.after);
    EXPECT_FALSE(sub->ownership()->writable_by_others);
  }
  ::umask(mask);
}
#endif

}  // namespace
}  // namespace kesu::platform
