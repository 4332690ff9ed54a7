// Symbolic links planted where the index writes, through the built program:
// as the pointer's temporary file, as the four index files of a build, as the
// generations and staging folders and as the lock file. None of them is ever
// written through, and nothing outside the folder the program was given
// changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index_scene.hpp"
#include "indexer_program.hpp"
#include "media_fixture.hpp"

namespace kesu::index {
namespace {

using namespace testing;

// The system's message for ELOOP. The sweep and lock tests compare standard error with it as a
// whole, so they hold only where the system words it exactly like this.
constexpr const char* TOO_MANY_LINKS = "Too many levels of symbolic links";

// A library of three songs, a folder of files a planted link points to, and
// the folder handed to the program (`scratch`), which alone may change.
class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    write_songs(dir_, "lib", 0, 3);
    dir_.write("outside/victim.txt", "precious bytes\n");
    // Folders with numbers for names, one filled and one empty, so that a sweep that followed a
    // planted link would find entries it could take for generations.
    dir_.write("outside/gens/17/keep.txt", "an old generation of someone else's\n");
    fs::create_directories(dir_.path() / "outside/gens/18");
  }

  std::string scratch() const { return dir_.at("scratch"); }
  std::string outside(const std::string& name) const { return dir_.at("outside/" + name); }
  // Covers the library as well as `outside`, so a file newly made through a dangling link shows up
  // as a difference just as a changed one does.
  Listing around_scratch() const { return list_tree_except(dir_.path(), scratch()); }
  ProgramRun run(const std::string& command) const {
    // prune-cache is run without a media root; the other commands need the library to read from.
    if (command == "prune-cache") return run_program(dir_, {command, "--out", scratch()});
    return run_program(dir_, {command, "--media-root", dir_.at("lib"), "--out", scratch()});
  }

  TempDir dir_;
};

// symlink_status looks at the link itself. Plain is_regular_file(path) would follow it and accept
// a link to victim.txt.
bool is_plain_file(const fs::path& path) { return fs::is_regular_file(fs::symlink_status(path)); }

TEST_F(PlantedLinks, APointerLinkIsReplacedNeverFollowed) {
  for (const std::string target : {"victim.txt", "absent.txt"}) {
    SCOPED_TRACE(target);
    fs::remove_all(scratch());
    // A first sweep leaves a published index, so the sweep under test has a pointer to replace.
    ASSERT_EQ(run("rebuild").exit_code, 0);
    plant_link(outside(target), scratch() + "/current.txt.tmp");
    const Listing before = around_scratch();

    // The local `run` hides the member function even in its own initializer, hence `this->`.
    const ProgramRun run = this->run("rebuild");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(run.out.find("\nUPDATED\t") != std::string::npos) << run.out;
    EXPECT_TRUE(is_plain_file(scratch() + "/current.txt"));
    // Asks about the link itself: fs::exists on the path alone would follow a leftover link to
    // absent.txt and wrongly report nothing there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(scratch() + "/current.txt.tmp")));
    EXPECT_EQ(matches(dir_, scratch(), "song title"), 3);
    EXPECT_EQ(around_scratch(), before);
  }
}

TEST_F(PlantedLinks, LinksAsTheIndexFilesOfABuildAreReplacedNeverFollowed) {
  const std::vector<std::string> files = {"tracks.tsv", "postings.tsv", "keys.fst",
                                          "manifest.json"};
  // The second pass links to names never written, such as outside/absent-keys.fst, where following
  // the link would create a file instead of overwriting one.
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "dangling links" : "links to files");
    fs::remove_all(scratch());
    fs::create_directories(scratch());
    for (const std::string& file : files) {
      if (!dangling) dir_.write("outside/" + file, "someone else's " + file + "\n");
      plant_link(outside(dangling ? "absent-" + file : file), scratch() + "/" + file);
    }
    // Taken after the loop, since the first pass itself writes files into `outside`.
    const Listing before = around_scratch();

    const ProgramRun run = this->run("build");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    for (const std::string& file : files)
      EXPECT_TRUE(is_plain_file(scratch() + "/" + file)) << file;
    EXPECT_EQ(matches(dir_, scratch(), "song title"), 3);
    EXPECT_EQ(around_scratch(), before);
  }
}

TEST_F(PlantedLinks, AGenerationsOrStagingLinkFailsTheSweep) {
  for (const std::string folder : {"generations", ".staging"}) {
    SCOPED_TRACE(folder);
    fs::remove_all(scratch());
    fs::create_directories(scratch());
    // The target is an existing folder, so the failure comes from the link and not from a missing
    // directory.
    plant_link(outside("gens"), scratch() + "/" + folder);
    const Listing before = around_scratch();

    const ProgramRun run = this->run("rebuild");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.ends_with("FAILED\n")) << run.out;
    // The message is expected twice: once from the sweep, once as the program's closing error
    // line.
    EXPECT_EQ(run.err, std::string("kesu-indexer: index sweep failed: ") + TOO_MANY_LINKS +
                           "\nError: \"" + TOO_MANY_LINKS + "\"\n");
    EXPECT_FALSE(fs::exists(scratch() + "/current.txt"));
    EXPECT_EQ(around_scratch(), before);
  }
}

TEST_F(PlantedLinks, ALockFileLinkIsNeverOpened) {
  // victim.txt would be opened as it is; made-by-the-lock does not exist, so a lock file created
  // through the link would appear in the listing.
  for (const std::string target : {"victim.txt", "made-by-the-lock"}) {
    for (const std::string command : {"build", "rebuild", "prune-cache"}) {
      SCOPED_TRACE(command + " with writer.lock linked to " + target);
      fs::remove_all(scratch());
      fs::create_directories(scratch());
      plant_link(outside(target), scratch() + "/writer.lock");
      const Listing before = around_scratch();

      const ProgramRun run = this->run(command);
      EXPECT_EQ(run.exit_code, 1);
      const std::string error = std::string("Error: \"") + TOO_MANY_LINKS + "\"\n";
      // Only rebuild runs as a sweep, so it alone prints FAILED and the sweep's own message before
      // the error that all three commands share.
      if (command == "rebuild") {
        EXPECT_EQ(run.out, "FAILED\n");
        EXPECT_EQ(run.err, std::string("kesu-indexer: index sweep failed: ") + TOO_MANY_LINKS +
                               "\n" + error);
      } else {
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, error);
      }
      // A build puts its manifest directly in this folder, so its absence shows that the command
      // stopped at the lock.
      EXPECT_FALSE(fs::exists(scratch() + "/manifest.json"));
      EXPECT_EQ(around_scratch(), before);
    }
  }
}

}  // namespace
}  // namespace kesu::index
