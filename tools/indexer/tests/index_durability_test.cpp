// The index under hostile conditions, through the built program: the order in
// which a publication reaches storage and a power cut at each of its steps
// (by the preload library of tests/support), descriptor and memory shortage,
// and closed standard streams.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "indexer_program.hpp"
#include "media_fixture.hpp"

namespace kesu::index {
namespace {

using namespace testing;

// Runs the built indexer as a child process on small made-up song libraries and judges it by exit
// code, output, trace and the files it leaves. The ordering tests load the preload library to
// write a trace, then compare the positions of its lines; the cut test numbers the step at which a
// sweep ends and searches what remains. The other tests set descriptor or memory limits, or close
// a standard stream, through ProgramOptions. Each test first makes a good index without the fault,
// because the checks compare against it or search it, and keeps its files in a TempDir of its own.
constexpr const char* SYNC_SHIM = KESU_BINARY_DIR "/lib/libkesu_sync_shim.so";
// Tells a run ended at the chosen cut from a sweep that failed by itself, which exits with 1.
constexpr int CUT_EXIT = 99;
// Both the sync checks and index_contents go through this list, so an index file missing here
// would be neither checked for its fsync nor compared.
const std::vector<std::string> INDEX_FILES = {"tracks.tsv", "postings.tsv", "keys.fst",
                                              "manifest.json"};

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro, while Clang answers through __has_feature. That call sits in an #if of
// its own because a preprocessor without __has_feature could not parse it in the same condition.
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// Tracks "Artist n - Song Title n" for n in [first, first + count).
void write_songs(const TempDir& dir, const std::string& folder, int first, int count) {
  // Numbering from `first` lets a test grow a library: (0, 2) writes songs 0 and 1, and a later
  // (2, 1) adds song 2 and leaves the others alone.
  for (int i = first; i < first + count; ++i)
    dir.write(
        folder + "/Artist " + std::to_string(i) + " - Song Title " + std::to_string(i) + ".mp3",
        mpeg_frames(1));
}

// The environment that loads the preload library with `settings`.
std::vector<std::string> with_shim(std::vector<std::string> settings) {
  // The settings come by value, so the caller's list stays as it was.
  settings.push_back(std::string("LD_PRELOAD=") + SYNC_SHIM);
  // A sanitizer runtime wants to come first; the library only passes calls on.
  const char* asan = std::getenv("ASAN_OPTIONS");
  // The child gets these entries ahead of the inherited ones, so ASAN_OPTIONS can appear twice;
  // the present options are carried over to keep them in force. "a=1" becomes
  // "a=1:verify_asan_link_order=0", and an unset or empty value adds no leading colon.
  settings.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                     (asan != nullptr && *asan != '\0' ? ":" : "") + "verify_asan_link_order=0");
  return settings;
}

// Text after the last newline is dropped, so "a\nb" gives just "a" and an empty trace gives no
// lines.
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
  // Whole lines are compared, so the fsync of a folder is not mistaken for that of a file inside
  // it. The signed result lets a missing line, -1, sort before every real position and fail the
  // "comes after" checks.
  for (long i = from; i < static_cast<long>(lines.size()); ++i)
    if (lines[static_cast<std::size_t>(i)] == line) return i;
  return -1;
}

// The text keeps its final newline; callers cut it off before using the rest as a path.
std::string pointer_of(const fs::path& root) { return read_text(root / "current.txt"); }

// The number of matches of `query` in the index at `index`, or -1 when the
// search fails.
int matches(const TempDir& dir, const std::string& index, const std::string& query) {
  // The search runs with default options, without the preload library or limits, so it judges what
  // an earlier run left behind. A result of 0 is a working index without a match, unlike -1.
  const ProgramRun run = run_program(dir, {"search", "--index", index, "--query", query});
  if (run.exit_code != 0) return -1;
  const std::string key = "\"matches\": ";
  const std::size_t at = run.out.find(key);
  if (at == std::string::npos) return -1;
  return std::atoi(run.out.c_str() + at + key.size());
}

// The order expected is: index files and staging folder synced, folder renamed into generations,
// generations synced, temporary pointer synced and renamed, root synced, old generation removed.
// Each sync makes durable what the next step relies on; a pointer that reached storage before its
// generation would name a folder that a power cut can lose.
TEST(IndexDurability, APublicationSyncsEachStepBeforeTheNextDependsOnIt) {
  TempDir dir;
  write_songs(dir, "lib", 0, 2);
  const fs::path root = dir.path() / "root";
  // This first sweep runs untraced, so the trace holds one publication, and it leaves an old
  // generation for the second sweep to prune.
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
  // "generations/" has 12 characters and the newline is one more, so "generations/g1\n", 15 long,
  // gives the 2 characters "g1".
  const std::string name = pointer.substr(12, pointer.size() - 13);
  const std::string old_name = old_pointer.substr(12, old_pointer.size() - 13);
  const std::string r = root.string();
  const std::string staged = r + "/.staging/" + name;
  const std::string published = r + "/generations/" + name;

  const std::vector<std::string> lines = trace_lines(trace);
  // The rename divides the trace: contents must be synced before it, and the searches for later
  // syncs start from it. Hence the fatal check.
  const long moved = find_line(lines, "rename " + staged + " " + published);
  ASSERT_GE(moved, 0) << read_text(trace);
  for (const std::string& file : INDEX_FILES) {
    const long synced = find_line(lines, "fsync " + staged + "/" + file);
    // The files may be synced in any order among themselves; what counts is that none is left for
    // after the move.
    EXPECT_TRUE(synced >= 0 && synced < moved) << file;
  }
  const long folder_synced = find_line(lines, "fsync " + staged);
  EXPECT_TRUE(folder_synced >= 0 && folder_synced < moved);
  // The search starts at the move because an earlier sync of this folder would not cover the new
  // entry.
  const long generations_synced = find_line(lines, "fsync " + r + "/generations", moved);
  const long pointer_synced = find_line(lines, "fsync " + r + "/current.txt.tmp");
  const long pointed = find_line(lines, "rename " + r + "/current.txt.tmp " + r + "/current.txt");
  EXPECT_GT(generations_synced, moved);
  EXPECT_GT(pointer_synced, generations_synced);
  EXPECT_GT(pointed, pointer_synced);
  // Likewise, a sync of the root counts only after the pointer's rename, which it makes durable.
  const long root_synced = find_line(lines, "fsync " + r, pointed);
  ASSERT_GT(root_synced, pointed) << read_text(trace);

  // Pruning removes the old generation, and only after all of that.
  const std::string old_folder = r + "/generations/" + old_name;
  EXPECT_GT(find_line(lines, "rmdir " + old_folder), root_synced);
  // Until the root is synced, a power cut may bring back the old pointer, so nothing at all may be
  // deleted before then, not even files unrelated to the old generation.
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
  // If the folder was never synced this is -1, and the loop below fails for each file, since no
  // position is less than -1.
  const long folder_synced = find_line(lines, "fsync " + out);
  for (const std::string& file : INDEX_FILES) {
    const long synced = find_line(lines, "fsync " + out + "/" + file);
    EXPECT_TRUE(synced >= 0 && synced < folder_synced) << file << "\n" << read_text(trace);
  }
  // The record tells the caller that the index is done, so it must not precede the syncs. The
  // first "stdout" line is taken, which rules out earlier output as well.
  const long record = find_line(lines, "stdout");
  EXPECT_GT(record, folder_synced) << read_text(trace);
}

// A root on a small ext4 image of its own when this test may mount one, so
// the syncs go to the file system that lost the index; else in the test
// folder. The preload library decides what a cut loses either way.
class IndexRootVolume {
 public:
  // Without root rights, or when a command fails, `mounted_` stays false and the path is an
  // ordinary folder, so the test runs in both cases.
  explicit IndexRootVolume(const TempDir& dir) : mount_(dir.at("volume")) {
    fs::create_directories(mount_);
    if (::geteuid() != 0) return;
    const std::string image = dir.at("volume.img");
    // The && chain stops at the first failure. The -F option lets mkfs.ext4 format a regular file
    // instead of a block device.
    const std::string make = "truncate -s 32M '" + image + "' && mkfs.ext4 -q -F '" + image +
                             "' >/dev/null 2>&1 && mount -o loop '" + image + "' '" + mount_ +
                             "' >/dev/null 2>&1";
    mounted_ = std::system(make.c_str()) == 0;
  }
  ~IndexRootVolume() {
    if (mounted_) (void)std::system(("umount '" + mount_ + "'").c_str());
  }
  // A copy would unmount the same folder a second time.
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
  // Declared after `dir`, so it is destroyed first and the unmount comes before the test folder's
  // own cleanup.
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
    // The cut moves one step further each round until it lies beyond the sweep's last step and the
    // run exits with 0. The bound of 200 keeps a sweep that never finishes from looping forever.
    for (int cut = 1; cut < 200 && !finished; ++cut) {
      // Each round starts from a fresh copy of the two-song root, so leftovers of one cut cannot
      // help or harm the next.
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
    // The finished run contributes 3; the 2 shows that at least one cut came early enough to leave
    // the old generation live.
    EXPECT_EQ(seen, (std::set<int>{2, 3})) << mode;
  }
}

struct DescriptorCase {
  // RLIMIT_NOFILE is one above the highest descriptor allowed. The child starts with 0, 1 and 2
  // open, so a limit of 4 leaves it one more descriptor and 5 leaves two.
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
    // The two .mp3 songs and the .bin file, which shows that the content test did take the latter
    // in.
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
    // A published sweep would have found 4, so 3 shows that the new song did not get in.
    EXPECT_EQ(matches(dir, root.string(), "song"), 3);
  }
}

TEST(IndexResourceFailure, AMemoryLimitEndsInAMessageNeverInASignal) {
  if (SANITIZED) GTEST_SKIP() << "a sanitizer runtime needs more address space than the limits";
  TempDir dir;
  // Enough names that the walk and the key tables outgrow the smaller limits.
  for (int i = 0; i < 30000; ++i)
    dir.write("lib/a/Artist " + std::to_string(i % 997) + " - Song number " + std::to_string(i) +
                  " of many words.mp3",
              "");
  // Built without a limit, so the limited searches below have a complete index to open.
  ASSERT_EQ(run_program(dir, {"build", "--media-root", dir.at("lib"), "--out", dir.at("index")})
                .exit_code,
            0);
  for (const rlim_t mebibytes : {32, 64, 256}) {
    // RLIMIT_AS counts address space in bytes: 32 << 20 is 33554432.
    const ProgramOptions limited{.limits = {{RLIMIT_AS, mebibytes << 20}}};
    const std::vector<std::vector<std::string>> commands = {
        {"build", "--media-root", dir.at("lib"), "--out",
         dir.at("out" + std::to_string(mebibytes))},
        {"search", "--index", dir.at("index"), "--query", "song number 12"}};
    for (const auto& command : commands) {
      const ProgramRun run = run_program(dir, command, limited);
      SCOPED_TRACE(command[0] + " under " + std::to_string(mebibytes) + " MiB");
      // Success and a reported failure both pass, as the test does not fix which limit is enough.
      // A signal would show as 128 or more.
      EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.exit_code << " " << run.err;
      if (run.exit_code == 1) {
        EXPECT_TRUE(run.err.starts_with("Error: \"") && run.err.ends_with("\"\n")) << run.err;
        // The first newline is also the last character, so the message is a single line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      }
    }
  }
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
        // Times differ between two runs over the same library, so lines that hold them are left
        // out of the comparison.
        if (line.find("Ms\": ") == std::string::npos &&
            line.find("createdUnix") == std::string::npos)
          kept += line;
      }
      text = kept;
    }
    // The name before each file's bytes keeps content that moved from one file to another from
    // comparing equal.
    all += file + ":\n" + text;
  }
  return all;
}

// On POSIX systems open returns the lowest free descriptor. With 1 or 2 closed, an index file
// could get that number, and anything printed would then be written into it.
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
    EXPECT_EQ(
        run_program(dir, {"build", "--media-root", dir.at("lib"), "--out", out.string()}, options)
            .exit_code,
        0);
    EXPECT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()},
                          options)
                  .exit_code,
              0);
    EXPECT_EQ(run_program(dir, {"search", "--index", root.string(), "--query", "song"}, options)
                  .exit_code,
              0);
    // A lock file that had taken the closed stream's number would hold printed text instead of
    // being empty.
    EXPECT_EQ(fs::file_size(out / "writer.lock"), 0u);
    EXPECT_EQ(fs::file_size(root / "writer.lock"), 0u);
    EXPECT_EQ(index_contents(out), built);
    const std::string pointer = pointer_of(root);
    ASSERT_TRUE(pointer.ends_with("\n")) << pointer;
    EXPECT_EQ(index_contents(root / pointer.substr(0, pointer.size() - 1)), swept);
    // The search with a closed stream above is judged by exit code alone; this one runs with both
    // streams open, so its count can be read.
    EXPECT_EQ(matches(dir, root.string(), "song"), 3);
  }
}

}  // namespace
}  // namespace kesu::index
