/*
 * Runs the index store against real folders in a temporary directory, covering how a new index
 * goes live and what survives a failure. A writer takes the lock on an index root, stages a
 * numbered folder under .staging, builds into it and publishes it as a folder under generations,
 * which current.txt then names. The fixture holds the lock from SetUp onwards and hands it to the
 * staging, publishing, pointer and pruning calls. Publishing also takes the identity of the folder
 * that was built, so the path alone is not enough. Most failure tests publish generation 10 first,
 * then check that the pointer still names it.
 */
#include "store/generation_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "media_fixture.hpp"
#include "search/index_open.hpp"
#include "tables/index_build.hpp"

namespace kesu::index {
namespace {

using namespace testing;

// The root lies two missing levels deep, so taking the lock has to create its parent folders. A
// second attempt fails at once instead of waiting for the holder.
TEST(WriterLock, OneWriterAtATime) {
  TempDir dir;
  const std::string root = dir.at("a/b/root");
  // Lives outside the inner block so that the lock outlasts the result it came from and can be
  // released at a chosen point by reset().
  std::optional<IndexWriterLock> first;
  {
    auto lock = lock_index_writer(root);
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(lock->root, root);
    // The moved-from result is destroyed at the end of this block. Its destructor must not release
    // the lock, or the second attempt below would succeed.
    first.emplace(std::move(lock).value());
  }
  EXPECT_TRUE(fs::is_regular_file(root + "/writer.lock"));
  const auto second = lock_index_writer(root);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "index writer is busy");

  first.reset();
  // Releasing leaves the file behind, so its presence says nothing about whether a writer is
  // active. Only the held lock does.
  EXPECT_TRUE(fs::exists(root + "/writer.lock"));
  EXPECT_TRUE(lock_index_writer(root).ok());
}

TEST(WriterLock, LockFileKeepsItsContent) {
  TempDir dir;
  dir.write("root/writer.lock", "held before");
  // The temporary result dies at the end of this statement, so the lock is free again before the
  // file is read.
  ASSERT_TRUE(lock_index_writer(dir.at("root")).ok());
  EXPECT_EQ(read_text(dir.path() / "root/writer.lock"), "held before");
}

TEST(WriterLock, FileSystemFailures) {
  TempDir dir;
  dir.write("file", "x");
  // A regular file stands where the root folder belongs, so creating the root fails.
  auto lock = lock_index_writer(dir.at("file"));
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error(), "File exists");
  // Here the root is fine but a folder occupies the lock file's own name, so opening it as a file
  // fails.
  fs::create_directories(dir.path() / "root/writer.lock");
  lock = lock_index_writer(dir.at("root"));
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error(), "Is a directory");
}

// An index root with its lock taken, and a small media library to build.
class GenerationStoreTest : public ::testing::Test {
 protected:
  // A fatal failure here makes the test framework skip the test body, which is why lock() can
  // dereference the optional unchecked.
  void SetUp() override {
    dir_.write("lib/Foo Bar - Baz.mp3", mpeg_frames(1));
    dir_.write("lib/Other - Song.mp3", mpeg_frames(1));
    root_ = dir_.at("root");
    auto lock = lock_index_writer(root_);
    ASSERT_TRUE(lock.ok()) << lock.error();
    lock_.emplace(std::move(lock).value());
  }

  const IndexWriterLock& lock() const { return *lock_; }

  // The identity of the staging folder `name`, as the build's handle has it.
  platform::FileIdentity staged_identity(const std::string& name) const {
    auto folder = open_staging_dir(lock(), name);
    EXPECT_TRUE(folder.ok()) << folder.error();
    // ASSERT macros return without a value, so they cannot be used in a function that has a
    // result. Failures are recorded with EXPECT and an empty identity is returned instead.
    if (!folder.ok()) return {};
    const auto identity = folder->identity();
    EXPECT_TRUE(identity.ok()) << identity.error();
    return identity.ok() ? *identity : platform::FileIdentity{};
  }
  fs::path root() const { return root_; }

  // Stages `name` and gives its path, the handle closed as the sweep closes
  // it before publishing (Windows moves no folder held open).
  std::string stage(const std::string& name) const {
    auto staged = create_staging_dir(lock(), name);
    EXPECT_TRUE(staged.ok()) << staged.error();
    return staged.ok() ? staged->path : std::string();
  }

  // Stages `name`, builds the library into it and publishes it.
  void publish(const std::string& name) {
    const std::string staged = stage(name);
    const auto built = build_index_dir({dir_.at("lib")}, staged, indexer_worker_threads());
    // A fatal failure ends only this helper, not the test that called it, which carries on with
    // the state left behind.
    ASSERT_TRUE(built.ok()) << built.error();
    // The identity is read by reopening the folder after the build. That handle is local to
    // staged_identity and is closed before publish_generation starts.
    const auto published =
        publish_generation(lock(), staged, name, staged_identity(name), indexer_worker_threads());
    ASSERT_TRUE(published.ok()) << published.error();
    EXPECT_EQ(*published, dir_.at("root/generations/" + name));
  }

  // The names in `folder`, sorted.
  std::vector<std::string> names(const fs::path& folder) const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
      out.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order. The sort is by text, not by number, so "40" comes
    // before "5" and digits come before letters.
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir_;
  std::string root_;
  // Declared after dir_, so it is destroyed first and the lock is released before the temporary
  // directory object goes away.
  std::optional<IndexWriterLock> lock_;
};

using Names = std::vector<std::string>;

TEST_F(GenerationStoreTest, StagingNames) {
  // A name must consist of digits alone: these are empty, or have a letter, a sign, a space or a
  // path separator.
  for (const char* bad : {"", "12a", "-1", " 1", "1/2"}) {
    const auto staged = create_staging_dir(lock(), bad);
    ASSERT_FALSE(staged.ok()) << bad;
    EXPECT_EQ(staged.error(), "invalid generation name") << bad;
  }
  // The name is checked before anything is created, so a refused name leaves not even the .staging
  // folder.
  EXPECT_FALSE(fs::exists(root() / ".staging"));
  // Leading zeros are kept: the name is used as text and not turned into the number 42.
  const std::string staged = stage("0042");
  EXPECT_EQ(staged, dir_.at("root/.staging/0042"));
  EXPECT_TRUE(fs::is_directory(staged));
  EXPECT_TRUE(fs::is_empty(staged));
}

TEST_F(GenerationStoreTest, StagingRemovesNumberedLeftoversOnly) {
  dir_.write("root/.staging/17/tracks.tsv", "x");
  dir_.write("root/.staging/18/deep/er/file", "x");
  dir_.write("root/.staging/notes.txt", "keep");
  dir_.write("root/.staging/12b/file", "keep");
  dir_.write("outside/7/file", "keep");
  // The link has a numeric name and its target holds a numbered folder, so following it would
  // delete outside/7.
  fs::create_directory_symlink(dir_.at("outside"), root() / ".staging/99");
  stage("20");
  // 17 and 18 are gone, the second with its nested content. A file, a name that is not all digits
  // and a link stay. The parentheses keep the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ(names(root() / ".staging"), (Names{"12b", "20", "99", "notes.txt"}));
  EXPECT_TRUE(fs::exists(dir_.path() / "outside/7/file"));
}

TEST_F(GenerationStoreTest, PublishWritesTheSeventeenBytePointer) {
  publish("1234");
  EXPECT_EQ(read_text(root() / "current.txt"), "generations/1234\n");
  // "generations/" is 12 bytes, "1234" is 4 and the newline is 1, which makes 17. A carriage
  // return before the newline would give 18.
  EXPECT_EQ(fs::file_size(root() / "current.txt"), 17u);
  EXPECT_FALSE(fs::exists(root() / "current.txt.tmp"));
  // The staged folder is moved rather than copied, so nothing remains under .staging.
  EXPECT_TRUE(fs::is_empty(root() / ".staging"));
  const auto index = open_index(root_, indexer_worker_threads());
  ASSERT_TRUE(index.ok()) << index.error();
  EXPECT_EQ(index->tracks.size(), 2u);
}

TEST_F(GenerationStoreTest, PublishRefusesWhatItCannotPublish) {
  publish("10");
  struct Case {
    std::string staged;
    std::string name;
    std::string error;
  };
  const std::string staged = stage("20");
  // The build is complete, so the refusals below can only come from the path and the name.
  ASSERT_TRUE(build_index_dir({dir_.at("lib")}, staged, indexer_worker_threads()).ok());
  const std::vector<Case> cases = {
      {staged, "", "invalid staging path"},
      {staged, "2x", "invalid staging path"},
      {staged, "21", "invalid staging path"},
      {root_ + "/generations/20", "20", "invalid staging path"},
      {dir_.at("lib"), "20", "invalid staging path"},
  };
  for (const Case& c : cases) {
    // The identity is the right one in each case. Reading it again also shows that the previous
    // refusal left the staged folder in place.
    const auto published = publish_generation(lock(), c.staged, c.name, staged_identity("20"),
                                              indexer_worker_threads());
    ASSERT_FALSE(published.ok()) << c.staged << " " << c.name;
    EXPECT_EQ(published.error(), c.error) << c.staged << " " << c.name;
  }
  // Spelled differently, the same path is accepted.
  const auto published = publish_generation(lock(), root_ + "/./.staging//20/", "20",
                                            staged_identity("20"), indexer_worker_threads());
  ASSERT_TRUE(published.ok()) << published.error();
  EXPECT_EQ(read_text(root() / "current.txt"), "generations/20\n");
}

TEST_F(GenerationStoreTest, PublishKeepsAnExistingGeneration) {
  publish("10");
  dir_.write("root/generations/30/marker", "x");
  const std::string staged = stage("30");
  ASSERT_TRUE(build_index_dir({dir_.at("lib")}, staged, indexer_worker_threads()).ok());
  const auto published =
      publish_generation(lock(), staged, "30", staged_identity("30"), indexer_worker_threads());
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error(), "generation already exists");
  EXPECT_EQ(read_text(root() / "current.txt"), "generations/10\n");
  // The finished build stays in staging when its number is taken, and the existing folder is not
  // merged into or replaced.
  EXPECT_TRUE(fs::exists(root() / ".staging/30/manifest.json"));
  EXPECT_EQ(names(root() / "generations/30"), (Names{"marker"}));
}

TEST_F(GenerationStoreTest, AStagedFolderThatDoesNotOpenIsNotPublished) {
  publish("10");
  const std::string staged = stage("20");
  ASSERT_TRUE(build_index_dir({dir_.at("lib")}, staged, indexer_worker_threads()).ok());
  // Removing a file inside the folder does not change the folder's identity, so it is the attempt
  // to open the index that fails.
  fs::remove(fs::path(staged) / "manifest.json");
  const auto published =
      publish_generation(lock(), staged, "20", staged_identity("20"), indexer_worker_threads());
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error(), "No such file or directory");
  EXPECT_EQ(read_text(root() / "current.txt"), "generations/10\n");
  EXPECT_EQ(names(root() / "generations"), (Names{"10"}));
}

TEST_F(GenerationStoreTest, AFolderPutInPlaceOfTheBuiltOneIsNeitherPublishedNorRemoved) {
  publish("10");
  const std::string staged = stage("20");
  ASSERT_TRUE(build_index_dir({dir_.at("lib")}, staged, indexer_worker_threads()).ok());
  // Must be read before the rename. The identity belongs to the folder and moves with it, so
  // reading it by name later would describe the replacement and the check would pass.
  const platform::FileIdentity built = staged_identity("20");
  // Another process moves the built folder aside and puts a complete index
  // of its own at the name.
  fs::rename(staged, staged + ".aside");
  dir_.write("other/Planted - Song.mp3", mpeg_frames(1));
  ASSERT_TRUE(build_index_dir({dir_.at("other")}, staged, indexer_worker_threads()).ok());
  const auto published = publish_generation(lock(), staged, "20", built, indexer_worker_threads());
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error(), "index folder was replaced during the build");
  EXPECT_EQ(read_text(root() / "current.txt"), "generations/10\n");
  EXPECT_EQ(names(root() / "generations"), (Names{"10"}));
  // Removal with an identity that no longer matches counts as success but deletes nothing: both
  // the replacement and the folder moved aside survive.
  EXPECT_TRUE(remove_staging_dir(lock(), "20", built).ok());
  EXPECT_TRUE(fs::exists(staged + "/manifest.json"));
  EXPECT_TRUE(fs::exists(staged + ".aside/manifest.json"));
}

TEST_F(GenerationStoreTest, AFailedPointerWriteUndoesThePublication) {
  publish("10");
  // A folder where the temporary pointer goes cannot be written as a file.
  fs::create_directories(root() / "current.txt.tmp/sub");
  const std::string staged = stage("20");
  ASSERT_TRUE(build_index_dir({dir_.at("lib")}, staged, indexer_worker_threads()).ok());
  const auto published =
      publish_generation(lock(), staged, "20", staged_identity("20"), indexer_worker_threads());
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error(), "Is a directory");
  EXPECT_EQ(read_text(root() / "current.txt"), "generations/10\n");
  // No generations/20 is left over, so a later attempt under the same name would not meet
  // "generation already exists".
  EXPECT_EQ(names(root() / "generations"), (Names{"10"}));
  EXPECT_TRUE(open_index(root_, indexer_worker_threads()).ok());
}

#ifndef _WIN32
// A staging folder that others may write in since it was made fails every
// step that reaches into it; the next staging closes it again.
TEST_F(GenerationStoreTest, AStagingFolderOthersMayWriteInFailsThePublication) {
  publish("10");
  const std::string staged = stage("20");
  ASSERT_TRUE(build_index_dir({dir_.at("lib")}, staged, indexer_worker_threads()).ok());
  // Has to be taken while the permissions are still strict, since open_staging_dir refuses the
  // folder afterwards.
  const platform::FileIdentity built = staged_identity("20");
  fs::permissions(root() / ".staging", fs::perms::group_write, fs::perm_options::add);
  const std::string shared = "index staging folder is writable by other users";
  const auto published = publish_generation(lock(), staged, "20", built, indexer_worker_threads());
  ASSERT_FALSE(published.ok());
  EXPECT_EQ(published.error(), shared);
  EXPECT_EQ(remove_staging_dir(lock(), "20", built).error(), shared);
  EXPECT_EQ(open_staging_dir(lock(), "20").error(), shared);
  EXPECT_EQ(read_text(root() / "current.txt"), "generations/10\n");
  EXPECT_TRUE(fs::exists(staged + "/manifest.json"));

  ASSERT_TRUE(create_staging_dir(lock(), "30").ok());
  // The mask drops special bits such as set-group-ID, leaving the ordinary permissions to be
  // compared: full access for the owner and none for anyone else.
  EXPECT_EQ(fs::status(root() / ".staging").permissions() & fs::perms::all, fs::perms::owner_all);
  // Staging 30 also cleared the leftover 20, as any new staging does with numbered folders.
  EXPECT_EQ(names(root() / ".staging"), (Names{"30"}));
}
#endif

TEST_F(GenerationStoreTest, PointerWriteReplacesThePointer) {
  dir_.write("root/current.txt", "generations/1\n");
  // The pointer is written without looking for the generation: no folder 987 exists here.
  ASSERT_TRUE(write_current_pointer(lock(), "987").ok());
  EXPECT_EQ(read_text(root() / "current.txt"), "generations/987\n");
  EXPECT_FALSE(fs::exists(root() / "current.txt.tmp"));
  // The subfolder makes the blocking folder non-empty, so a plain remove cannot clear it out of
  // the way.
  fs::create_directories(root() / "current.txt.tmp/sub");
  const auto bad = write_current_pointer(lock(), "988");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Is a directory");
  EXPECT_EQ(read_text(root() / "current.txt"), "generations/987\n");
}

TEST_F(GenerationStoreTest, PruneKeepsTheLiveGenerationAndOtherEntries) {
  publish("30");
  for (const char* name : {"10", "20"})
    dir_.write("root/generations/" + std::string(name) + "/f", "x");
  dir_.write("root/generations/backup/f", "x");
  dir_.write("root/generations/5", "a plain file");
  dir_.write("outside/1/f", "x");
  fs::create_directory_symlink(dir_.at("outside/1"), root() / "generations/40");
  dir_.write("root/.staging/31/f", "x");
  dir_.write("root/.staging/readme", "x");
  // Stands for a pointer write that was cut short: the text has no newline and never reached
  // current.txt.
  dir_.write("root/current.txt.tmp", "generations/3");

  const auto pruned = prune_generations(lock(), indexer_worker_threads());
  ASSERT_TRUE(pruned.ok()) << pruned.error();
  // 10 and 20 are removed. The live 30 stays, as do the link 40, the plain file 5 and the folder
  // whose name is not a number.
  EXPECT_EQ(names(root() / "generations"), (Names{"30", "40", "5", "backup"}));
  EXPECT_EQ(names(root() / ".staging"), (Names{"readme"}));
  EXPECT_FALSE(fs::exists(root() / "current.txt.tmp"));
  EXPECT_TRUE(fs::exists(dir_.path() / "outside/1/f"));
  EXPECT_TRUE(open_index(root_, indexer_worker_threads()).ok());
  // Nothing left to do is no failure.
  EXPECT_TRUE(prune_generations(lock(), indexer_worker_threads()).ok());
}

TEST_F(GenerationStoreTest, PruneWithoutALiveGenerationRemovesNothing) {
  dir_.write("root/generations/10/f", "x");
  // With no pointer there is no telling which generation is live, so pruning fails before it
  // removes anything.
  auto pruned = prune_generations(lock(), indexer_worker_threads());
  ASSERT_FALSE(pruned.ok());
  EXPECT_EQ(pruned.error(), "missing current generation");
  EXPECT_TRUE(fs::exists(root() / "generations/10/f"));

  // A pointer to a generation that does not open: nothing removed either.
  dir_.write("root/current.txt", "generations/99\n");
  pruned = prune_generations(lock(), indexer_worker_threads());
  ASSERT_FALSE(pruned.ok());
  EXPECT_EQ(pruned.error(), "No such file or directory");
  EXPECT_TRUE(fs::exists(root() / "generations/10/f"));

  // The prefix is wrong, and the error differs from the one for generations/99 although neither
  // folder exists: the form of the pointer is checked before the index is opened.
  dir_.write("root/current.txt", "elsewhere/99\n");
  pruned = prune_generations(lock(), indexer_worker_threads());
  ASSERT_FALSE(pruned.ok());
  EXPECT_EQ(pruned.error(), "invalid current index pointer");
}

TEST_F(GenerationStoreTest, PruneWithoutAStagingFolder) {
  publish("10");
  // Pruning accepts a missing .staging folder, whereas remove_numbered_dirs called directly
  // reports a missing folder as an error.
  fs::remove_all(root() / ".staging");
  EXPECT_TRUE(prune_generations(lock(), indexer_worker_threads()).ok());
}

TEST_F(GenerationStoreTest, RemovalNeverGoesThroughALinkedFolder) {
  dir_.write("outside/12/f", "x");
  fs::create_directory_symlink(dir_.at("outside"), root() / "linked");
  // The second argument is the one path to spare, and nullopt spares none. The folder being
  // cleared may not itself be a link, even one that leads to a real folder.
  const auto removed = remove_numbered_dirs(root_ + "/linked", std::nullopt);
  ASSERT_FALSE(removed.ok());
  EXPECT_EQ(removed.error(), "Not a directory");
  EXPECT_TRUE(fs::exists(dir_.path() / "outside/12/f"));
  const auto missing = remove_numbered_dirs(root_ + "/missing", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST_F(GenerationStoreTest, RemovalKeepsThePathGiven) {
  for (const char* name : {"1", "2", "3"}) dir_.write("root/g/" + std::string(name) + "/f", "x");
  // The path to keep is compared by its components, so "/g/./2/" still protects folder 2 while 1
  // and 3 are removed.
  ASSERT_TRUE(remove_numbered_dirs(root_ + "/g", root_ + "/g/./2/").ok());
  EXPECT_EQ(names(root() / "g"), (Names{"2"}));
}

TEST(GenerationStore, PathComponents) {
  // Repeated slashes, "." parts and a trailing slash are ignored. The leading slash, letter case
  // and number of parts all count.
  EXPECT_TRUE(same_path_components("/a/b/c", "/a//b/./c/"));
  EXPECT_FALSE(same_path_components("/a/b/c", "a/b/c"));
  EXPECT_FALSE(same_path_components("/a/b/c", "/a/b/C"));
  EXPECT_FALSE(same_path_components("/a/b", "/a/b/c"));
  // ".." is not resolved, because b could be a link, and then /a/b/../c would be a different place
  // from /a/c.
  EXPECT_FALSE(same_path_components("/a/b/../c", "/a/c"));
}

}  // namespace
}  // namespace kesu::index
