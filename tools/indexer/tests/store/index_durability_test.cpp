// The index under hostile conditions, through the built program: the order in
// which a publication reaches storage and a power cut or kill at each of its
// steps (by the preload library of tests/support), descriptor, memory and
// file-size shortage, and standard streams that are closed, full or left by
// their reader.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "index_scene.hpp"
#include "indexer_program.hpp"
#include "media_fixture.hpp"
#include "sanitized_build.hpp"

namespace kesu::index {
namespace {

using namespace testing;

constexpr const char* SYNC_SHIM = KESU_BINARY_DIR "/lib/libkesu_sync_shim.so";
constexpr int CUT_EXIT = 99;
const std::vector<std::string> INDEX_FILES = {"tracks.tsv", "postings.tsv", "keys.fst",
                                              "manifest.json"};

// The environment that loads the preload library with `settings`.
std::vector<std::string> with_shim(std::vector<std::string> settings) {
  settings.push_back(std::string("LD_PRELOAD=") + SYNC_SHIM);
  // A sanitizer runtime wants to come first; the library only passes calls on.
  const char* asan = std::getenv("ASAN_OPTIONS");
  settings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                     (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0");
  return settings;
}

std::vector<std::string> trace_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text = read_text(path);
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// The place of the first line equal to `line` at or after `from`, or -1.
long find_line(const std::vector<std::string>& lines, const std::string& line, long from = 0) {
  for (long i = from; i < static_cast<long>(lines.size()); ++i)
    if (lines[static_cast<std::size_t>(i)] == line) return i;
  return -1;
}

TEST(IndexDurability, APublicationSyncsEachStepBeforeTheNextDependsOnIt) {
  TempDir dir;
  write_songs(dir, "lib", 0, 2);
  const fs::path root = dir.path() / "root";
  ASSERT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()})
                .exit_code,
            0);
  const std::string old_pointer = pointer_of(root);
  write_songs(dir, "lib", 2, 1);

  const std::string trace = dir.at("trace.txt");
  const ProgramRun run =
      run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()},
                  {.environment = with_shim({"KESU_SYNC_TRACE=" + trace})});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string pointer = pointer_of(root);
  ASSERT_TRUE(pointer.starts_with("generations/") && pointer.ends_with("\n")) << pointer;
  const std::string name = pointer.substr(12, pointer.size() - 13);
  const std::string old_name = old_pointer.substr(12, old_pointer.size() - 13);
  const std::string r = root.string();
  const std::string staged = r + "/.staging/" + name;
  const std::string published = r + "/generations/" + name;

  const std::vector<std::string> lines = trace_lines(trace);
  const long moved = find_line(lines, "rename " + staged + " " + published);
  ASSERT_GE(moved, 0) << read_text(trace);
  for (const std::string& file : INDEX_FILES) {
    const long synced = find_line(lines, "fsync " + staged + "/" + file);
    EXPECT_TRUE(synced >= 0 && synced < moved) << file;
  }
  const long folder_synced = find_line(lines, "fsync " + staged);
  EXPECT_TRUE(folder_synced >= 0 && folder_synced < moved);
  const long generations_synced = find_line(lines, "fsync " + r + "/generations", moved);
  const long pointer_synced = find_line(lines, "fsync " + r + "/current.txt.tmp");
  const long pointed = find_line(lines, "rename " + r + "/current.txt.tmp " + r + "/current.txt");
  EXPECT_GT(generations_synced, moved);
  EXPECT_GT(pointer_synced, generations_synced);
  EXPECT_GT(pointed, pointer_synced);
  const long root_synced = find_line(lines, "fsync " + r, pointed);
  ASSERT_GT(root_synced, pointed) << read_text(trace);

  // Pruning removes the old generation, and only after all of that.
  const std::string old_folder = r + "/generations/" + old_name;
  EXPECT_GT(find_line(lines, "rmdir " + old_folder), root_synced);
  for (long i = 0; i < root_synced; ++i) {
    const std::string& line = lines[static_cast<std::size_t>(i)];
    EXPECT_FALSE(line.starts_with("unlink ") || line.starts_with("rmdir ")) << line;
  }
}

TEST(IndexDurability, BuildSyncsItsFilesAndFolderBeforeItsRecord) {
  TempDir dir;
  write_songs(dir, "lib", 0, 2);
  const std::string out = dir.at("out");
  const std::string trace = dir.at("trace.txt");
  const ProgramRun run = run_program(dir, {"build", "--media-root", dir.at("lib"), "--out", out},
                                     {.environment = with_shim({"KESU_SYNC_TRACE=" + trace})});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::vector<std::string> lines = trace_lines(trace);
  const long folder_synced = find_line(lines, "fsync " + out);
  for (const std::string& file : INDEX_FILES) {
    const long synced = find_line(lines, "fsync " + out + "/" + file);
    EXPECT_TRUE(synced >= 0 && synced < folder_synced) << file << "\n" << read_text(trace);
  }
  const long record = find_line(lines, "stdout");
  EXPECT_GT(record, folder_synced) << read_text(trace);
}

// Whether a search of `query` in `index` either fails with its error line or
// labels every match with `title`: an index that answers, answers from one
// build.
void expect_one_build_answers(const TempDir& dir, const std::string& index,
                              const std::string& query, const std::string& title) {
  const ProgramRun run = run_program(dir, {"search", "--index", index, "--query", query});
  if (run.exit_code != 0) {
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.starts_with("Error: \"")) << run.err;
    return;
  }
  const std::string label = "\"label\": \"";
  for (std::size_t at = run.out.find(label); at != std::string::npos;
       at = run.out.find(label, at + 1)) {
    const std::size_t end = run.out.find('"', at + label.size());
    EXPECT_NE(run.out.substr(at + label.size(), end - at - label.size()).find(title),
              std::string::npos)
        << query << " found " << run.out;
  }
}

TEST(IndexDurability, ABuildCutShortWhileItReplacesAnIndexNeverLeavesAMixThatOpens) {
  TempDir dir;
  // As many tracks in the new library as in the old, so that only the names
  // tell new tables from old ones.
  for (int i = 0; i < 3; ++i) {
    dir.write("old/Artist " + std::to_string(i) + " - Alpha Song " + std::to_string(i) + ".mp3",
              mpeg_frames(1));
    dir.write("new/Artist " + std::to_string(i) + " - Beta Tune " + std::to_string(i) + ".mp3",
              mpeg_frames(1));
  }
  const fs::path base = dir.path() / "base";
  const fs::path out = dir.path() / "out";
  ASSERT_EQ(
      run_program(dir, {"build", "--media-root", dir.at("old"), "--out", base.string()}).exit_code,
      0);
  for (const std::string mode : {"crash", "power"}) {
    bool finished = false;
    for (int cut = 1; cut < 200 && !finished; ++cut) {
      SCOPED_TRACE(mode + " cut " + std::to_string(cut));
      fs::remove_all(out);
      fs::copy(base, out, fs::copy_options::recursive);
      const Listing before = list_tree_except(dir.path(), out);
      const ProgramRun run = run_program(
          dir, {"build", "--media-root", dir.at("new"), "--out", out.string()},
          {.environment =
               with_shim({"KESU_SYNC_CUT=" + std::to_string(cut), "KESU_SYNC_CUT_MODE=" + mode})});
      finished = run.exit_code == 0;
      if (!finished) {
        ASSERT_EQ(run.exit_code, CUT_EXIT) << run.err;
      }
      // New tables beside the old key map and postings would answer this with
      // the new library's labels.
      expect_one_build_answers(dir, out.string(), "alpha song", "Alpha Song");
      EXPECT_EQ(list_tree_except(dir.path(), out), before);
    }
    EXPECT_TRUE(finished) << mode;
    expect_one_build_answers(dir, out.string(), "beta tune", "Beta Tune");
    EXPECT_EQ(matches(dir, out.string(), "beta tune"), 3) << mode;
  }
}

// A root on a small ext4 image of its own when this test may mount one, so
// the syncs go to the file system that lost the index; else in the test
// folder. The preload library decides what a cut loses either way.
class IndexRootVolume {
 public:
  explicit IndexRootVolume(const TempDir& dir) : mount_(dir.at("volume")) {
    fs::create_directories(mount_);
    if (::geteuid() != 0) return;
    const std::string image = dir.at("volume.img");
    const std::string make = "truncate -s 32M '" + image + "' && mkfs.ext4 -q -F '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mount_ +
                             "' >/dev/null 2>&1";
    mounted_ = std::system(make.c_str()) == 0;
  }
  ~IndexRootVolume() {
    if (mounted_) (void)std::system(("umount '" + mount_ + "'").c_str());
  }
  IndexRootVolume(const IndexRootVolume&) = delete;
  IndexRootVolume& operator=(const IndexRootVolume&) = delete;

  const std::string& path() const { return mount_; }
  bool ext4() const { return mounted_; }

 private:
  std::string mount_;
  bool mounted_ = false;
};

TEST(IndexDurability, ACutAtAnyStepOfASweepLeavesACompleteGeneration) {
  TempDir dir;
  IndexRootVolume volume(dir);
  RecordProperty("volume", volume.ext4() ? "loop-mounted ext4" : "test folder");
  write_songs(dir, "lib", 0, 2);
  const fs::path base = fs::path(volume.path()) / "base";
  ASSERT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", base.string()})
                .exit_code,
            0);
  write_songs(dir, "lib", 2, 1);
  const fs::path root = fs::path(volume.path()) / "root";

  for (const std::string mode : {"crash", "power"}) {
    std::set<int> seen;
    bool finished = false;
    for (int cut = 1; cut < 200 && !finished; ++cut) {
      fs::remove_all(root);
      fs::copy(base, root, fs::copy_options::recursive);
      const ProgramRun run = run_program(
          dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()},
          {.environment =
               with_shim({"KESU_SYNC_CUT=" + std::to_string(cut), "KESU_SYNC_CUT_MODE=" + mode})});
      finished = run.exit_code == 0;
      if (!finished) {
        ASSERT_EQ(run.exit_code, CUT_EXIT) << mode << " cut " << cut << run.err;
      }
      // The old generation (2 songs) or the new one (3), complete either way.
      const int found = matches(dir, root.string(), "song title");
      EXPECT_TRUE(found == 2 || found == 3)
          << mode << " cut " << cut << ": " << found << "; " << pointer_of(root);
      seen.insert(found);
    }
    EXPECT_TRUE(finished) << mode;
    EXPECT_EQ(seen, (std::set<int>{2, 3})) << mode;
  }
}

// Another process that can write the index root swaps a folder the
// command writes in, before each step in turn (the preload library's swap),
// for a link to a folder outside or for a real folder of its own that holds
// another index: the command goes on writing in the folder it opened, or
// fails with the system's link text or with the text of a replaced folder,
// and never writes or removes anything outside; a command publishes only
// the folder it built, and removes no folder put in place.
constexpr const char* FOLDER_REPLACED = "index folder was replaced during the build";

struct SwapScene {
  std::vector<std::string> command;  // the indexer's arguments
  std::string swapped;               // the folder to swap, "@made" or "@placed"
  fs::path place;                    // where the command may change things
  bool real_folder = false;          // the swap puts `planted` in place, else a link
  fs::path planted;                  // an index of one planted song
  bool after = false;                // the swap follows the step's call, else comes before it
  std::vector<std::string> errors = {"Too many levels of symbolic links", "Not a directory",
                                     FOLDER_REPLACED};
};

// One run with the swap: its outcome, its trace, and whether the swap took
// place before the pointer of `root` moved.
struct SwapRun {
  ProgramRun run;
  std::vector<std::string> lines;
  bool swapped = false;
  bool before_pointer = false;
};

// What the runs of one scene came to, each step counted once per core count.
struct SwapTally {
  int events = 0;             // file-system steps of the command (once)
  int swapped = 0;            // runs in which the folder was swapped
  int failed = 0;             // of those, runs that failed with one of the texts
  int after_pointer = 0;      // of those, runs whose pointer had moved before the swap
  int outside_changed = 0;    // runs that changed something outside `place`
  int foreign_published = 0;  // runs that published a folder they did not build
  int planted_removed = 0;    // runs that removed the folder put in place
};

bool planted_marker_kept(const fs::path& place) {
  for (const auto& entry : fs::recursive_directory_iterator(place))
    if (entry.path().filename() == "planted.txt" && read_text(entry.path()) == "planted\n")
      return true;
  return false;
}

// What one core and all cores must agree on: the exit code, the error
// lines and the trace of file-system steps, generation names and the
// clock's figures aside (progress lines come when the clock says so).
std::string run_outcome(const ProgramRun& run, const std::vector<std::string>& lines) {
  static const std::regex clock_figures("[0-9]{16,}|[0-9]+\\.[0-9]{3}");
  std::string outcome = std::to_string(run.exit_code) + "\n" + run.err;
  for (const std::string& line : lines)
    if (line != "stdout") outcome += line + "\n";
  return std::regex_replace(outcome, clock_figures, "N");
}

// The core counts a swap scene runs on, which must agree: one and all. Under
// a sanitizer every run is slow, and the parity tests compare the cores
// there.
std::vector<int> swap_core_counts() {
  return platform::SANITIZED_BUILD ? std::vector<int>{1} : std::vector<int>{1, 0};
}

// Whether the swap of a traced run came right after the sweep made its
// staging folder, before the sweep could open it.
bool swapped_right_after_staging_made(const std::vector<std::string>& lines) {
  static const std::regex staging_made("mkdir .*/\\.staging/[0-9]+");
  std::string before;
  for (const std::string& line : lines) {
    if (line.starts_with("swap ")) return std::regex_match(before, staging_made);
    if (line != "stdout") before = line;
  }
  return false;
}

// One traced run of `command` on `cores` cores (0: all) with the preload
// library's swap `settings`.
SwapRun run_traced(const TempDir& dir, const std::vector<std::string>& command,
                   std::vector<std::string> settings, int cores) {
  const std::string trace = dir.at("swap.trace");
  fs::remove(trace);
  settings.push_back("KESU_SYNC_TRACE=" + trace);
  SwapRun seen;
  seen.run =
      run_program(dir, command, {.environment = with_shim(std::move(settings)), .cores = cores});
  seen.lines = trace_lines(trace);
  return seen;
}

// Keeps the outcome of the one-core run in `one_core` and checks that of
// the run on all cores against it.
void expect_core_parity(int cores, const SwapRun& seen, std::string& one_core) {
  if (cores == 1) {
    one_core = run_outcome(seen.run, seen.lines);
  } else {
    EXPECT_EQ(run_outcome(seen.run, seen.lines), one_core);
  }
}

// Runs `scene` with the swap before step 1, 2, ... until a run ends before
// its chosen step, each on one core and on every core, which must agree.
// Each run starts from a copy of `reset_from` at `reset_to`, or without
// it when `reset_from` is empty.
// `check` says whether a run published a folder its command did not build.
template <class Check>
SwapTally swap_at_every_step(const TempDir& dir, const SwapScene& scene, const fs::path& reset_from,
                             const fs::path& reset_to, Check check) {
  const fs::path outside = dir.path() / "outside";
  const fs::path planted = scene.place / "planted";
  SwapTally tally;
  fs::create_directories(scene.place);
  for (int step = 1; step < 300; ++step) {
    SCOPED_TRACE("swap before step " + std::to_string(step));
    std::string one_core;
    bool reached = false;
    for (const int cores : swap_core_counts()) {
      SCOPED_TRACE(cores == 1 ? "one core" : "all cores");
      for (const auto& entry : fs::directory_iterator(scene.place)) fs::remove_all(entry.path());
      if (!reset_from.empty()) fs::copy(reset_from, reset_to, fs::copy_options::recursive);
      if (scene.real_folder) {
        fs::copy(scene.planted, planted, fs::copy_options::recursive);
        dir.write(fs::relative(planted / "planted.txt", dir.path()).string(), "planted\n");
        // Open to all, as a folder of someone who means to write there later.
        fs::permissions(planted, fs::perms::all);
      }
      fs::remove_all(outside);
      fs::create_directories(outside / "kept");
      dir.write("outside/kept/marker.txt", "outside");
      const Listing before = list_tree_except(dir.path(), scene.place);
      // In the place the command may change, so the listings leave it out.
      const std::string trace = (scene.place / "swap.trace").string();
      const ProgramRun run = run_program(
          dir, scene.command,
          {.environment = with_shim(
               {"KESU_SYNC_TRACE=" + trace, "KESU_SYNC_SWAP=" + std::to_string(step),
                "KESU_SYNC_SWAP_FOLDER=" + scene.swapped,
                "KESU_SYNC_SWAP_TO=" + (scene.real_folder ? planted : outside).string(),
                std::string("KESU_SYNC_SWAP_MODE=") + (scene.real_folder ? "folder" : "link"),
                std::string("KESU_SYNC_SWAP_AFTER=") + (scene.after ? "1" : "0")}),
           .cores = cores});
      SwapRun seen{run, trace_lines(trace)};
      if (cores == 1) {
        one_core = run_outcome(run, seen.lines);
      } else {
        EXPECT_EQ(run_outcome(run, seen.lines), one_core);
      }
      long swap_line = -1;
      for (long i = 0; i < static_cast<long>(seen.lines.size()); ++i)
        if (seen.lines[static_cast<std::size_t>(i)].starts_with("swap")) swap_line = i;
      if (swap_line < 0) {
        EXPECT_EQ(run.exit_code, 0) << run.err;
        continue;
      }
      reached = true;
      seen.swapped = seen.lines[static_cast<std::size_t>(swap_line)] != "swap-none";
      seen.before_pointer = true;
      for (long i = 0; i < swap_line; ++i)
        if (seen.lines[static_cast<std::size_t>(i)].starts_with("rename ") &&
            seen.lines[static_cast<std::size_t>(i)].ends_with("/current.txt"))
          seen.before_pointer = false;
      if (seen.swapped) {
        ++tally.swapped;
        if (!seen.before_pointer) ++tally.after_pointer;
      }
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.exit_code;
      if (run.exit_code == 1) {
        const bool known =
            std::any_of(scene.errors.begin(), scene.errors.end(), [&](const std::string& error) {
              return run.err.ends_with("Error: \"" + error + "\"\n");
            });
        EXPECT_TRUE(known) << run.err;
        if (seen.swapped && known) ++tally.failed;
      }
      const bool outside_same = list_tree_except(dir.path(), scene.place) == before;
      EXPECT_TRUE(outside_same);
      if (!outside_same) ++tally.outside_changed;
      // Whatever was put in place stays, wherever the command left it.
      if (scene.real_folder) {
        const bool kept = planted_marker_kept(scene.place);
        EXPECT_TRUE(kept) << run.err;
        if (!kept) ++tally.planted_removed;
      }
      if (check(seen)) ++tally.foreign_published;
    }
    if (!reached) {
      tally.events = step - 1;
      return tally;
    }
  }
  ADD_FAILURE() << "the command never ended before its chosen step";
  return tally;
}

// A library of two songs indexed, a third song added since, and an index
// of one song elsewhere for the other process to plant.
class SwappedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    write_songs(dir_, "lib", 0, 2);
    write_songs(dir_, "other", 7, 1);
    ASSERT_EQ(
        run_program(dir_, {"build", "--media-root", dir_.at("other"), "--out", planted_.string()})
            .exit_code,
        0);
  }

  // Records a scene's tally as the test's properties, "<row>_<field>".
  void record(const std::string& row, const SwapTally& tally) {
    RecordProperty(row + "_events", tally.events);
    RecordProperty(row + "_swapped", tally.swapped);
    RecordProperty(row + "_failed", tally.failed);
    RecordProperty(row + "_outside_changed", tally.outside_changed);
    RecordProperty(row + "_after_pointer", tally.after_pointer);
    RecordProperty(row + "_foreign_published", tally.foreign_published);
    RecordProperty(row + "_planted_removed", tally.planted_removed);
    std::printf(
        "%-33s events %3d swapped %3d failed %3d after-pointer %2d outside %d foreign %d "
        "planted-removed %d\n",
        row.c_str(), tally.events, tally.swapped, tally.failed, tally.after_pointer,
        tally.outside_changed, tally.foreign_published, tally.planted_removed);
  }

  // Indexes the library's two songs under base_ and adds a third song;
  // gives the root's pointer, which a failed sweep keeps.
  std::string index_two_songs() {
    EXPECT_EQ(
        run_program(dir_, {"rebuild", "--media-root", dir_.at("lib"), "--out", base_.string()})
            .exit_code,
        0);
    write_songs(dir_, "lib", 2, 1);
    return pointer_of(base_);
  }

  // The place a swap scene may change, afresh: a copy of the root at base_
  // as place_/root.
  fs::path fresh_place() const {
    fs::remove_all(place_);
    fs::create_directories(place_);
    fs::copy(base_, place_ / "root", fs::copy_options::recursive);
    return place_ / "root";
  }

  TempDir dir_;
  fs::path planted_ = dir_.path() / "planted-index";
  fs::path base_ = dir_.path() / "base";
  fs::path place_ = dir_.path() / "place";
};

TEST_F(SwappedFolders, ASweepPublishesOnlyTheFolderItBuilt) {
  const fs::path base = base_;
  const std::string old_pointer = index_two_songs();
  const fs::path root = dir_.path() / "place/root";
  // The staging folder is swapped before its move into place, the folder
  // in "generations" after it.
  for (const bool real_folder : {false, true}) {
    const std::string row = std::string("rebuild") + (real_folder ? " real folder" : " link");
    SCOPED_TRACE(row);
    const SwapScene scene{{"rebuild", "--media-root", dir_.at("lib"), "--out", root.string()},
                          "@placed",
                          dir_.path() / "place",
                          real_folder,
                          planted_};
    const SwapTally tally = swap_at_every_step(dir_, scene, base, root, [&](const SwapRun& r) {
      const std::string pointer = pointer_of(root);
      EXPECT_TRUE(pointer.starts_with("generations/") && pointer.ends_with("\n")) << pointer;
      const int found = matches(dir_, root.string(), "song title");
      if (r.run.exit_code != 0) {
        // A failed sweep leaves the live generation as it was.
        EXPECT_EQ(pointer, old_pointer);
        EXPECT_EQ(found, 2) << r.run.err;
        return false;
      }
      EXPECT_TRUE(r.run.out.find("UPDATED\ttracks=3\t") != std::string::npos) << r.run.out;
      // Once the pointer has moved the publication is done; what another
      // process puts in place of a live generation afterwards is its own.
      if (!r.before_pointer) return false;
      EXPECT_EQ(found, 3) << r.run.err;
      return found != 3;
    });
    record(row, tally);
    EXPECT_GE(tally.swapped, 20);
    EXPECT_EQ(tally.outside_changed, 0);
    EXPECT_EQ(tally.foreign_published, 0);
  }
}

// The folder made last swapped right after each step has returned: right
// after the sweep has made its staging folder, another one stands at its
// name before the sweep has opened it.
TEST_F(SwappedFolders, AFolderPutAtTheStagingNameRightAfterItIsMadeIsNeverPublished) {
  const std::string old_pointer = index_two_songs();
  const fs::path root = place_ / "root";
  SwapScene scene{{"rebuild", "--media-root", dir_.at("lib"), "--out", root.string()},
                  "@made",
                  place_,
                  /*real_folder=*/true,
                  planted_};
  scene.after = true;
  int right_after_made = 0;
  const SwapTally tally = swap_at_every_step(dir_, scene, base_, root, [&](const SwapRun& r) {
    const std::string pointer = pointer_of(root);
    if (r.swapped && swapped_right_after_staging_made(r.lines)) {
      ++right_after_made;
      EXPECT_EQ(r.run.exit_code, 1);
      EXPECT_TRUE(r.run.err.ends_with(std::string("Error: \"") + FOLDER_REPLACED + "\"\n"))
          << r.run.err;
    }
    if (r.run.exit_code != 0) {
      EXPECT_EQ(pointer, old_pointer);
      EXPECT_EQ(matches(dir_, root.string(), "song title"), 2) << r.run.err;
      return false;
    }
    // What is live is what the sweep built: none of the planted files, and
    // nobody else may write in it.
    const fs::path live = root / pointer.substr(0, pointer.size() - 1);
    const bool planted_live = fs::exists(live / "planted.txt");
    EXPECT_FALSE(planted_live);
    const fs::perms others_write = fs::perms::group_write | fs::perms::others_write;
    EXPECT_EQ(fs::status(live).permissions() & others_write, fs::perms::none);
    if (!r.before_pointer) return planted_live;
    const int found = matches(dir_, root.string(), "song title");
    EXPECT_EQ(found, 3) << r.run.err;
    return planted_live || found != 3;
  });
  record("rebuild, swap after real folder", tally);
  EXPECT_GE(right_after_made, 1);
  EXPECT_EQ(tally.outside_changed, 0);
  EXPECT_EQ(tally.foreign_published, 0);
}

// Folders another process may put at the staging name right after the sweep
// made it: each is told from the one made, and the sweep fails with nothing
// published and the folder left where it was put.
TEST_F(SwappedFolders, AFolderPlantedBeforeTheSweepOpensItsStagingFolderFailsTheSweep) {
  struct Planted {
    const char* kind;
    bool link;  // a link to the folder, else the folder itself
    bool holds_file;
    fs::perms perms;
    bool other_user;  // owned by UNPRIVILEGED_ID: root only
    const char* error;
  };
  const char* const too_many_links = "Too many levels of symbolic links";
  const Planted cases[] = {
      {"holding a file", false, true, fs::perms::owner_all, false, FOLDER_REPLACED},
      {"empty, open to all", false, false, fs::perms::all, false, FOLDER_REPLACED},
      {"empty, of another user", false, false, fs::perms::owner_all, true, FOLDER_REPLACED},
      {"a link to an empty folder", true, false, fs::perms::owner_all, false, too_many_links},
  };
  const std::string old_pointer = index_two_songs();
  const fs::path planted = place_ / "planted";
  fs::path root;
  const auto run_swapped = [&](const Planted& c, int step, int cores) {
    root = fresh_place();
    fs::create_directories(planted);
    if (c.holds_file) dir_.write("place/planted/tracks.tsv", "planted\n");
    fs::permissions(planted, c.perms);
    if (c.other_user) {
      EXPECT_EQ(::chown(planted.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
    }
    return run_traced(dir_, {"rebuild", "--media-root", dir_.at("lib"), "--out", root.string()},
                      {"KESU_SYNC_SWAP=" + std::to_string(step), "KESU_SYNC_SWAP_AFTER=1",
                       "KESU_SYNC_SWAP_FOLDER=@made", "KESU_SYNC_SWAP_TO=" + planted.string(),
                       std::string("KESU_SYNC_SWAP_MODE=") + (c.link ? "link" : "folder")},
                      cores);
  };
  // The step is the same for every planted folder: nothing differs before it.
  int step = 1;
  while (step < 40 && !swapped_right_after_staging_made(run_swapped(cases[0], step, 1).lines))
    ++step;
  ASSERT_LT(step, 40) << "no step right after the staging folder is made";
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.kind);
    if (c.other_user && ::geteuid() != 0) {
      std::printf("left out (needs root to give a folder away): %s\n", c.kind);
      continue;
    }
    std::string one_core;
    for (const int cores : swap_core_counts()) {
      SCOPED_TRACE(cores == 1 ? "one core" : "all cores");
      const SwapRun r = run_swapped(c, step, cores);
      ASSERT_TRUE(swapped_right_after_staging_made(r.lines));
      expect_failed_sweep(dir_, r.run, c.error, root, old_pointer, 2);
      // What was put at the staging name stays there as it was put.
      int kept = 0;
      for (const auto& entry : fs::directory_iterator(root / ".staging")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        ++kept;
        EXPECT_EQ(fs::is_symlink(entry.symlink_status()), c.link);
        EXPECT_EQ(fs::exists(entry.path() / "tracks.tsv"), c.holds_file);
        EXPECT_EQ(fs::status(entry.path()).permissions() & fs::perms::all, c.perms);
      }
      EXPECT_EQ(kept, 1);
      expect_core_parity(cores, r, one_core);
    }
  }
}

// Another index put at the staging name just before the sweep opens each of
// the files it reads back: the sweep reads the tables it wrote, through the
// folder it built, and finds the other folder at the name before the move.
TEST_F(SwappedFolders, AFolderPutInPlaceWhileTheTablesAreReadBackFailsAsReplaced) {
  const std::string old_pointer = index_two_songs();
  const fs::path planted = place_ / "planted";
  for (const std::string& file : INDEX_FILES) {
    SCOPED_TRACE(file);
    std::string one_core;
    for (const int cores : swap_core_counts()) {
      SCOPED_TRACE(cores == 1 ? "one core" : "all cores");
      const fs::path root = fresh_place();
      fs::copy(planted_, planted, fs::copy_options::recursive);
      dir_.write("place/planted/planted.txt", "planted\n");
      const SwapRun r =
          run_traced(dir_, {"rebuild", "--media-root", dir_.at("lib"), "--out", root.string()},
                     {"KESU_SYNC_SWAP_OPEN=" + file, "KESU_SYNC_SWAP_FOLDER=@placed",
                      "KESU_SYNC_SWAP_TO=" + planted.string(), "KESU_SYNC_SWAP_MODE=folder"},
                     cores);
      EXPECT_TRUE(std::any_of(r.lines.begin(), r.lines.end(),
                              [](const std::string& line) { return line.starts_with("swap "); }));
      expect_failed_sweep(dir_, r.run, FOLDER_REPLACED, root, old_pointer, 2);
      EXPECT_TRUE(planted_marker_kept(place_));
      expect_core_parity(cores, r, one_core);
    }
  }
}

TEST_F(SwappedFolders, ABuildOverAnIndexWritesOnlyInTheFolderItOpened) {
  const fs::path base = dir_.path() / "base";
  ASSERT_EQ(run_program(dir_, {"build", "--media-root", dir_.at("lib"), "--out", base.string()})
                .exit_code,
            0);
  write_songs(dir_, "lib", 2, 1);
  const fs::path out = dir_.path() / "place/out";
  for (const bool real_folder : {false, true}) {
    const std::string row = std::string("build --out") + (real_folder ? " real folder" : " link");
    SCOPED_TRACE(row);
    const SwapScene scene{{"build", "--media-root", dir_.at("lib"), "--out", out.string()},
                          out.string(),
                          dir_.path() / "place",
                          real_folder,
                          planted_};
    const SwapTally tally = swap_at_every_step(dir_, scene, base, out, [&](const SwapRun& r) {
      if (!r.swapped) return false;
      // The folder opened at the start, now under another name, took the
      // build; the one at --out is not it, and the build says so.
      EXPECT_EQ(matches(dir_, out.string() + ".swapped", "song title"), 3);
      EXPECT_EQ(r.run.exit_code, 1);
      EXPECT_EQ(r.run.err, std::string("Error: \"") + FOLDER_REPLACED + "\"\n");
      EXPECT_EQ(r.run.out, "");
      return r.run.exit_code == 0;
    });
    record(row, tally);
    EXPECT_GE(tally.swapped, 10);
    EXPECT_EQ(tally.outside_changed, 0);
    EXPECT_EQ(tally.foreign_published, 0);
  }
}

// A folder the command makes swapped for a link at each step, the second
// among them: between the folder's open and the open of its writer.lock.
// The lock is taken in the folder opened, so nothing is made where the link
// points. (A folder put in place instead would hold the lock inside the
// place the command may change; only a link leads it outside.)
TEST_F(SwappedFolders, ANewFolderSwappedBeforeItsLockIsOpenedGetsNoLockOutside) {
  const fs::path out = place_ / "out";
  for (const bool sweep : {false, true}) {
    const std::string row = sweep ? "rebuild new root link" : "build --out new link";
    SCOPED_TRACE(row);
    const std::vector<std::string> command = {sweep ? "rebuild" : "build", "--media-root",
                                              dir_.at("lib"), "--out", out.string()};
    SwapScene scene{command, out.string(), place_, /*real_folder=*/false, planted_};
    // A sweep lists its staging folder by the root's name.
    scene.errors.push_back("No such file or directory");
    int lock_step_swapped = 0;
    const SwapTally tally = swap_at_every_step(dir_, scene, {}, out, [&](const SwapRun& r) {
      if (!r.swapped) return false;
      for (std::size_t i = 0; i + 1 < r.lines.size(); ++i)
        if (r.lines[i].starts_with("swap ") &&
            r.lines[i + 1] == "create " + out.string() + ".swapped/writer.lock")
          ++lock_step_swapped;
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir_.path() / "outside/writer.lock")));
      if (!sweep) {
        // The record would speak for another folder than the one built.
        EXPECT_EQ(r.run.exit_code, 1);
        EXPECT_EQ(r.run.err, std::string("Error: \"") + FOLDER_REPLACED + "\"\n");
        return r.run.exit_code == 0;
      }
      // What a sweep published, it published in the folder it locked.
      return r.run.exit_code == 0 && matches(dir_, out.string() + ".swapped", "song title") != 2;
    });
    record(row, tally);
    // The swap right before the lock's open was among the runs, on each
    // core count.
    EXPECT_EQ(lock_step_swapped, static_cast<int>(swap_core_counts().size()));
    EXPECT_GE(tally.swapped, 10);
    EXPECT_EQ(tally.outside_changed, 0);
    EXPECT_EQ(tally.foreign_published, 0);
  }
}

TEST_F(SwappedFolders, APruneRemovesOnlyInsideTheRootAndKeepsThePlantedFolder) {
  const fs::path base = dir_.path() / "base";
  for (int sweep = 0; sweep < 2; ++sweep)
    ASSERT_EQ(run_program(dir_, {"rebuild", "--media-root", dir_.at("lib"), "--out", base.string()})
                  .exit_code,
              0);
  const std::string pointer = pointer_of(base);
  const std::string live = pointer.substr(12, pointer.size() - 13);
  // An older generation beside the live one, and a staging leftover.
  fs::copy(base / "generations" / live, base / "generations/17", fs::copy_options::recursive);
  fs::copy(base / "generations" / live, base / ".staging/18", fs::copy_options::recursive);
  const fs::path root = dir_.path() / "place/root";
  for (const std::string& swapped : {std::string("17"), live}) {
    for (const bool real_folder : {false, true}) {
      const std::string row = std::string("prune-cache ") +
                              (swapped == live ? "live" : "obsolete") +
                              (real_folder ? " real folder" : " link");
      SCOPED_TRACE(row);
      SwapScene scene{{"prune-cache", "--out", root.string()},
                      (root / "generations" / swapped).string(),
                      dir_.path() / "place",
                      real_folder,
                      planted_};
      // The removal of a folder swapped for another meets a link or a
      // folder that is not empty.
      scene.errors = {"Not a directory", "Directory not empty"};
      const SwapTally tally = swap_at_every_step(dir_, scene, base, root, [&](const SwapRun& r) {
        EXPECT_EQ(pointer_of(root), pointer);
        if (swapped != live || !r.swapped) {
          EXPECT_EQ(matches(dir_, root.string(), "song title"), 2);
        }
        return false;
      });
      record(row, tally);
      EXPECT_GE(tally.swapped, 1);
      EXPECT_EQ(tally.outside_changed, 0);
    }
  }
}

struct DescriptorCase {
  rlim_t limit;
  const char* fails;  // what runs short
};

TEST(IndexResourceFailure, ADescriptorShortageFailsTheSweepAndKeepsTheLiveGeneration) {
  for (const DescriptorCase& row :
       {DescriptorCase{4, "a folder listing"}, DescriptorCase{5, "the content test of one file"}}) {
    SCOPED_TRACE(row.fails);
    TempDir dir;
    write_songs(dir, "lib", 0, 2);
    // Not listed by its extension: the walk opens it to look at its first bytes.
    dir.write("lib/Artist 7 - Sniffed Song.bin", mpeg_frames(2));
    const fs::path root = dir.path() / "root";
    ASSERT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()})
                  .exit_code,
              0);
    const std::string live = pointer_of(root);
    ASSERT_EQ(matches(dir, root.string(), "song"), 3);
    write_songs(dir, "lib", 2, 1);

    const ProgramRun run =
        run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()},
                    {.limits = {{RLIMIT_NOFILE, row.limit}}});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.out.ends_with("FAILED\n")) << run.out;
    EXPECT_EQ(run.err,
              "kesu-indexer: index sweep failed: Too many open files\n"
              "Error: \"Too many open files\"\n");
    EXPECT_EQ(pointer_of(root), live);
    EXPECT_EQ(matches(dir, root.string(), "song"), 3);
  }
}

TEST(IndexResourceFailure, AMemoryLimitEndsInAMessageNeverInASignal) {
  if (platform::SANITIZED_BUILD)
    GTEST_SKIP() << "a sanitizer runtime needs more address space than the limits";
  TempDir dir;
  // Enough names that the walk and the key tables outgrow the smaller limits.
  for (int i = 0; i < 30000; ++i)
    dir.write("lib/a/Artist " + std::to_string(i % 997) + " - Song number " + std::to_string(i) +
                  " of many words.mp3",
              "");
  ASSERT_EQ(run_program(dir, {"build", "--media-root", dir.at("lib"), "--out", dir.at("index")})
                .exit_code,
            0);
  for (const rlim_t mebibytes : {32, 64, 256}) {
    const ProgramOptions limited{.limits = {{RLIMIT_AS, mebibytes << 20}}};
    const std::vector<std::vector<std::string>> commands = {
        {"build", "--media-root", dir.at("lib"), "--out",
         dir.at("out" + std::to_string(mebibytes))},
        {"search", "--index", dir.at("index"), "--query", "song number 12"}};
    for (const auto& command : commands) {
      const ProgramRun run = run_program(dir, command, limited);
      SCOPED_TRACE(command[0] + " under " + std::to_string(mebibytes) + " MiB");
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.exit_code << " " << run.err;
      if (run.exit_code == 1) {
        EXPECT_TRUE(run.err.starts_with("Error: \"") && run.err.ends_with("\"\n")) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      }
    }
  }
  // The open's threads run out at whatever point of their work a limit
  // falls: a search ends in its result or in the admission text.
  for (rlim_t mebibytes = 36; mebibytes <= 132; mebibytes += 4) {
    const ProgramRun run =
        run_program(dir, {"search", "--index", dir.at("index"), "--query", "song number 12"},
                    {.limits = {{RLIMIT_AS, mebibytes << 20}}});
    SCOPED_TRACE("search under " + std::to_string(mebibytes) + " MiB");
    if (run.exit_code != 0) {
      EXPECT_EQ(run.err, "Error: \"index resource admission exceeded\"\n") << run.exit_code;
    }
  }
}

TEST(IndexResourceFailure, AFileSizeLimitEndsInTheErrorLineNeverInASignal) {
  TempDir dir;
  write_songs(dir, "lib", 0, 120);  // tables of some 12 KiB each
  const std::string fresh = dir.at("fresh");
  const std::string out = dir.at("out");
  const std::string root = dir.at("root");
  ASSERT_EQ(run_program(dir, {"build", "--media-root", dir.at("lib"), "--out", out}).exit_code, 0);
  ASSERT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root}).exit_code,
            0);
  const std::string live = pointer_of(root);
  const std::string too_large = "File too large";

  // A limit of a few KiB, set by the shell that then becomes the program.
  const auto limited = [&](const std::string& command, const std::string& folder) {
    return run_program(dir,
                       {"-c", "ulimit -f 4 && exec \"$@\"", "sh", INDEXER_PROGRAM, command,
                        "--media-root", dir.at("lib"), "--out", folder},
                       {.program = "/bin/sh"});
  };
  for (const std::string& folder : {fresh, out}) {
    SCOPED_TRACE("build into " + folder);
    const Listing before = list_tree_except(dir.path(), folder);
    const ProgramRun run = limited("build", folder);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "Error: \"" + too_large + "\"\n");
    EXPECT_EQ(run.out, "");
    // What was cut short does not open, neither new nor mixed with the old.
    EXPECT_FALSE(fs::exists(folder + "/manifest.json"));
    EXPECT_EQ(matches(dir, folder, "song title"), -1);
    EXPECT_EQ(list_tree_except(dir.path(), folder), before);
  }

  const Listing before = list_tree_except(dir.path(), root);
  const ProgramRun run = limited("rebuild", root);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out.ends_with("FAILED\n")) << run.out;
  EXPECT_EQ(run.err,
            "kesu-indexer: index sweep failed: " + too_large + "\nError: \"" + too_large + "\"\n");
  EXPECT_EQ(pointer_of(root), live);
  EXPECT_EQ(matches(dir, root, "song title"), 120);
  EXPECT_TRUE(fs::is_empty(root + "/.staging"));
  EXPECT_EQ(list_tree_except(dir.path(), root), before);
}

// The bytes of every index file of `folder`, the manifest without its times.
std::string index_contents(const fs::path& folder) {
  std::string all;
  for (const std::string& file : INDEX_FILES) {
    std::string text = read_text(folder / file);
    if (file == "manifest.json") {
      std::string kept;
      std::size_t start = 0;
      for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start + 1);
        if (line.find("Ms\": ") == std::string::npos &&
            line.find("createdUnix") == std::string::npos)
          kept += line;
      }
      text = kept;
    }
    all += file + ":\n" + text;
  }
  return all;
}

TEST(IndexStandardStreams, AClosedStreamNeverTakesAFileOfTheIndex) {
  TempDir dir;
  write_songs(dir, "lib", 0, 3);
  const fs::path normal_out = dir.path() / "normal-out";
  const fs::path normal_root = dir.path() / "normal-root";
  ASSERT_EQ(run_program(dir, {"build", "--media-root", dir.at("lib"), "--out", normal_out.string()})
                .exit_code,
            0);
  ASSERT_EQ(
      run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", normal_root.string()})
          .exit_code,
      0);
  const std::string built = index_contents(normal_out);
  const std::string normal_pointer = pointer_of(normal_root);
  ASSERT_TRUE(normal_pointer.ends_with("\n")) << normal_pointer;
  const std::string swept =
      index_contents(normal_root / normal_pointer.substr(0, normal_pointer.size() - 1));

  for (const int closed : {STDOUT_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed) + " closed");
    const ProgramOptions options{.closed_descriptor = closed};
    const fs::path out = dir.path() / ("out" + std::to_string(closed));
    const fs::path root = dir.path() / ("root" + std::to_string(closed));
    // The build record and the search record are lost to a closed standard
    // output, which fails the command; the sweep's report may be lost.
    const bool records_lost = closed == STDOUT_FILENO;
    const std::string lost_line = records_lost ? "Error: \"Bad file descriptor\"\n" : "";
    ProgramRun run =
        run_program(dir, {"build", "--media-root", dir.at("lib"), "--out", out.string()}, options);
    EXPECT_EQ(run.exit_code, records_lost ? 1 : 0);
    EXPECT_EQ(run.err, lost_line);
    EXPECT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()},
                          options)
                  .exit_code,
              0);
    run = run_program(dir, {"search", "--index", root.string(), "--query", "song"}, options);
    EXPECT_EQ(run.exit_code, records_lost ? 1 : 0);
    EXPECT_EQ(run.err, lost_line);
    EXPECT_EQ(run_program(dir, {"prune-cache", "--out", root.string()}, options).exit_code,
              records_lost ? 1 : 0);
    EXPECT_EQ(fs::file_size(out / "writer.lock"), 0u);
    EXPECT_EQ(fs::file_size(root / "writer.lock"), 0u);
    EXPECT_EQ(index_contents(out), built);
    const std::string pointer = pointer_of(root);
    ASSERT_TRUE(pointer.ends_with("\n")) << pointer;
    EXPECT_EQ(index_contents(root / pointer.substr(0, pointer.size() - 1)), swept);
    EXPECT_EQ(matches(dir, root.string(), "song"), 3);
  }
}

// A standard output that takes nothing: /dev/full, or a pipe whose reader
// neither reads nor leaves and which is full and non-blocking.
class UnwritableOutput {
 public:
  explicit UnwritableOutput(bool full_pipe) {
    if (!full_pipe) {
      write_end_ = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      return;
    }
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    read_end_ = ends[0];
    write_end_ = ends[1];
    const std::string block(4096, 'x');
    while (::write(write_end_, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, EAGAIN);
  }
  ~UnwritableOutput() {
    ::close(write_end_);
    if (read_end_ >= 0) ::close(read_end_);
  }
  UnwritableOutput(const UnwritableOutput&) = delete;
  UnwritableOutput& operator=(const UnwritableOutput&) = delete;

  int descriptor() const { return write_end_; }

 private:
  int read_end_ = -1;
  int write_end_ = -1;
};

TEST(IndexStandardStreams, AReportNobodyCanReadNeverUndoesAPublication) {
  TempDir dir;
  write_songs(dir, "lib", 0, 3);
  const std::string root = dir.at("root");
  ASSERT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root}).exit_code,
            0);
  int songs = 3;
  for (const std::string output : {"/dev/full", "a closed pipe", "a full non-blocking pipe"}) {
    SCOPED_TRACE(output);
    write_songs(dir, "lib", songs++, 1);  // one more song each time
    const std::string live = pointer_of(root);
    const Listing before = list_tree_except(dir.path(), root);
    std::optional<UnwritableOutput> unwritable;
    ProgramOptions options{.close_stdout = output == "a closed pipe"};
    if (!options.close_stdout) {
      unwritable.emplace(output != "/dev/full");
      options.stdout_descriptor = unwritable->descriptor();
    }
    const ProgramRun run =
        run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root}, options);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(
        run.err.starts_with("kesu-indexer: published " + std::to_string(songs) + " tracks, "))
        << run.err;
    EXPECT_EQ(run.err.find("Error"), std::string::npos) << run.err;
    EXPECT_NE(pointer_of(root), live);
    EXPECT_EQ(matches(dir, root, "song title"), songs);
    EXPECT_EQ(list_tree_except(dir.path(), root), before);
  }
}

TEST(IndexStandardStreams, WatchGoesOnWhenItsReaderLeaves) {
  TempDir dir;
  write_songs(dir, "lib", 0, 2);
  const std::string root = dir.at("root");
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  ProgramProcess watch(
      dir, {"watch", "--media-root", dir.at("lib"), "--out", root, "--interval-seconds", "1"},
      {.stdout_descriptor = ends[1]});
  ::close(ends[1]);
  // The reader takes the first report, then goes away.
  std::string seen;
  while (seen.find("UPDATED\t") == std::string::npos) {
    pollfd ready{ends[0], POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 20000), 1) << seen;
    char buffer[4096];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    ASSERT_GT(n, 0) << seen;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  // Two more publications: the second follows a sweep whose report found no
  // reader.
  std::string pointer = pointer_of(root);
  for (int sweep = 0; sweep < 2; ++sweep) {
    ASSERT_TRUE(eventually([&] { return pointer_of(root) != pointer || !watch.running(); }));
    ASSERT_TRUE(watch.running()) << watch.err();
    pointer = pointer_of(root);
  }
  EXPECT_EQ(matches(dir, root, "song title"), 2);
  watch.stop();
  watch.wait();
}

}  // namespace
}  // namespace kesu::index
