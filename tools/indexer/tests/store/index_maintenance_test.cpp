/*
 * Exercises index sweeps mostly from the outside: commands run as child processes against a
 * temporary root, and the tests compare exit codes, exact stdout and stderr text, and the folders
 * left on disk. The helpers near the top parse that output and read the root, where current.txt
 * names the live generation. Most tests build a small library, run a sweep, disturb the root or
 * the process, then check that searches give the same answer and that leftovers are gone. The
 * first test is the exception and calls the line formatters directly.
 */
#include "store/index_maintenance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "indexer_program.hpp"
#include "media_fixture.hpp"
#include "store/generation_store.hpp"

namespace kesu::index {
namespace {

using namespace testing;
using Names = std::vector<std::string>;

// `count` tracks "Artist n - Song Title n" in `folder`.
void write_library(const TempDir& dir, const std::string& folder, int count) {
  // Numbering starts at 0, so a count of 3 gives tracks 0, 1 and 2, and a test that searches for
  // "song title 123" needs a count above 123.
  for (int i = 0; i < count; ++i)
    dir.write(
        folder + "/Artist " + std::to_string(i) + " - Song Title " + std::to_string(i) + ".mp3",
        mpeg_frames(1));
}

// Splits on '\n' without adding an empty last line for a trailing newline: "a\nb\n" gives {"a",
// "b"}. Empty lines in the middle are kept, and a final piece without a newline still counts as a
// line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Each search resumes one character after the last hit, so overlapping occurrences would count
// separately.
std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

// Directory order is unspecified, so the names are sorted to make them comparable with a fixed
// list. The iterator throws if the folder doesn't exist, so callers also depend on its presence.
Names names_in(const fs::path& folder) {
  Names out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The generation that current.txt names.
std::string live_generation(const fs::path& root) {
  // The whole file must match, including the final newline, so a truncated pointer such as
  // "generations/6" is rejected. The text returned for a bad pointer can't equal a numeric folder
  // name, so later comparisons fail and print what the file held.
  const std::string pointer = read_text(root / "current.txt");
  static const std::regex form("generations/([0-9]+)\n");
  std::smatch match;
  if (!std::regex_match(pointer, match, form)) return "(bad pointer: " + pointer + ")";
  return match[1].str();
}

// A root after a finished sweep: the live generation alone, nothing staged,
// no temporary pointer.
void expect_clean_root(const fs::path& root) {
  const std::string live = live_generation(root);
  // Comparing the full list catches both an obsolete generation left behind and a pointer to a
  // folder that isn't there.
  EXPECT_EQ(names_in(root / "generations"), Names{live});
  EXPECT_TRUE(names_in(root / ".staging").empty());
  EXPECT_FALSE(fs::exists(root / "current.txt.tmp"));
  EXPECT_TRUE(fs::exists(root / "generations" / live / "manifest.json"));
}

// The record of a successful search, or "" when it failed.
std::string search_record(const TempDir& dir, const std::string& index, const std::string& query) {
  // A failed search is recorded here as a test failure, and the empty record then makes
  // search_matches return -1 and finds return false.
  const ProgramRun run = run_program(dir, {"search", "--index", index, "--query", query});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.exit_code == 0 ? run.out : std::string();
}

// The "matches" member of a search record, or -1 when the search failed.
int search_matches(const TempDir& dir, const std::string& index, const std::string& query) {
  // The static pattern is compiled once and shared by later calls.
  static const std::regex matches("\"matches\": ([0-9]+),");
  std::smatch match;
  const std::string record = search_record(dir, index, query);
  if (!std::regex_search(record, match, matches)) return -1;
  return std::stoi(match[1].str());
}

// Whether a search for `query` lists the track labelled `label`.
bool finds(const TempDir& dir, const std::string& index, const std::string& query,
           const std::string& label) {
  // The closing quote and brace are part of the text searched for, so the label must match to its
  // end: "Song Title 1" isn't found in "Song Title 1b". The label goes in unescaped, so callers
  // use labels that need no JSON escaping.
  return search_record(dir, index, query).find("\"label\": \"" + label + "\"}") !=
         std::string::npos;
}

TEST(IndexMaintenance, LinesAndNames) {
  // The name is seconds times 1,000,000,000 plus nanoseconds, without leading zeros: {1, 5}
  // becomes 1000000005. The nanoseconds must fill nine digits once there are seconds, otherwise
  // {1, 5} would read as 15.
  EXPECT_EQ(generation_name({0, 0}), "0");
  EXPECT_EQ(generation_name({0, 42}), "42");
  EXPECT_EQ(generation_name({1, 5}), "1000000005");
  EXPECT_EQ(generation_name({1'700'000'000, 123'456'789}), "1700000000123456789");
  // Past 2^64 nanoseconds (the year 2554) the name keeps counting.
  EXPECT_EQ(generation_name({18'446'744'074, 0}), "18446744074000000000");

  // The times are chosen so that each format shows its precision. The UPDATED line prints three
  // decimals and the bench record six, while the published line gives the sum of scan and build,
  // 0.5 + 1.25 = 1.750 ms.
  BuildStats stats;
  stats.tracks = 3;
  stats.keys = 25;
  stats.index_bytes = 355;
  stats.scan_ms = 0.5;
  stats.build_ms = 1.25;
  EXPECT_EQ(updated_line(stats),
            "UPDATED\ttracks=3\tkeys=25\tindexBytes=355\tscanMs=0.500\tbuildMs=1.250\n");
  EXPECT_EQ(published_line(stats),
            "kesu-indexer: published 3 tracks, 25 keys, 355 bytes in 1.750 ms\n");
  // Quotes in the message pass through unchanged here, while the bench query below must escape
  // them because its line is JSON.
  EXPECT_EQ(sweep_failed_line("say \"x\""), "kesu-indexer: index sweep failed: say \"x\"\n");
  EXPECT_EQ(bench_record_opening(stats),
            "{\n  \"name\": \"kesu_indexer_bench\",\n  \"tracks\": 3,\n  \"keys\": 25,\n"
            "  \"indexBytes\": 355,\n  \"scanMs\": 0.500000,\n  \"buildMs\": 1.250000,\n"
            "  \"queries\": [\n");
  // The last argument marks the final row of the array. With false the row ends in a comma, with
  // true it doesn't, which keeps the JSON valid.
  EXPECT_EQ(bench_query_line("typo", "a \"b\"", 2, 4, 5, 0.25, 1.0, false),
            "    {\"name\": \"typo\", \"query\": \"a \\\"b\\\"\", \"distance\": 2, "
            "\"prefixMatches\": 4, \"fuzzyMatches\": 5, \"prefixMs\": 0.250000, "
            "\"fuzzyMs\": 1.000000},\n");
  EXPECT_TRUE(bench_query_line("miss", "z", 2, 0, 0, 0, 0, true)
                  .ends_with("\"prefixMs\": 0.000000, \"fuzzyMs\": 0.000000}\n"));
}

TEST(IndexMaintenance, RebuildPublishesAGeneration) {
  TempDir dir;
  write_library(dir, "lib", 3);
  const fs::path root = dir.path() / "index/root";
  const ProgramRun run =
      run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const std::vector<std::string> lines = lines_of(run.out);
  // Must stop the test when it fails, because the checks below index back three lines from the
  // end.
  ASSERT_GE(lines.size(), 3u) << run.out;
  // Runs over all lines but the last, which is the UPDATED line and is matched separately below.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with("PROGRESS\t{\"percent\":")) << lines[i];
  EXPECT_EQ(lines[lines.size() - 3],
            "PROGRESS\t{\"percent\":95,\"processed\":3,\"total\":3,"
            "\"status\":\"Replacing saved library cache\"}");
  EXPECT_EQ(lines[lines.size() - 2],
            "PROGRESS\t{\"percent\":97,\"processed\":3,\"total\":3,"
            "\"status\":\"Removing previous cache files\"}");
  // Captures the key count and byte size, which vary with the index format, so that the stderr
  // summary and the file size on disk can be checked against the same numbers.
  const std::regex updated(
      "UPDATED\ttracks=3\tkeys=([0-9]+)\tindexBytes=([0-9]+)\tscanMs=[0-9]+\\.[0-9]{3}"
      "\tbuildMs=[0-9]+\\.[0-9]{3}");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines.back(), match, updated)) << lines.back();
  EXPECT_TRUE(run.out.ends_with("\n"));
  const std::regex summary("kesu-indexer: published 3 tracks, " + match[1].str() + " keys, " +
                           match[2].str() + " bytes in [0-9]+\\.[0-9]{3} ms\n");
  EXPECT_TRUE(std::regex_match(run.err, summary)) << run.err;

  // The list is in byte order, where '.' sorts before letters. It also shows that writer.lock
  // stays in the root after the sweep ends.
  EXPECT_EQ(names_in(root), (Names{".staging", "current.txt", "generations", "writer.lock"}));
  expect_clean_root(root);
  const std::string first = live_generation(root);
  // Ties the reported indexBytes to the size of keys.fst alone, not to the whole generation
  // folder.
  EXPECT_EQ(std::to_string(fs::file_size(root / "generations" / first / "keys.fst")),
            match[2].str());
  EXPECT_TRUE(finds(dir, root.string(), "song title 1", "Artist 1 - Song Title 1"));

  // The next sweep replaces the generation and prunes the old one.
  dir.write("lib/Artist 9 - Song Title 1b.mp3", mpeg_frames(1));
  const ProgramRun again =
      run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // The newline before UPDATED ensures the text starts a line of its own. Four tracks are the
  // original three plus the one just added.
  EXPECT_TRUE(again.out.ends_with("\n") &&
              again.out.find("\nUPDATED\ttracks=4\t") != std::string::npos)
      << again.out;
  expect_clean_root(root);
  EXPECT_NE(live_generation(root), first);
  EXPECT_TRUE(finds(dir, root.string(), "song title 1b", "Artist 9 - Song Title 1b"));
}

TEST(IndexMaintenance, AFailedSweepLeavesThePreviousGenerationLive) {
  TempDir dir;
  write_library(dir, "lib", 3);
  const std::string root = dir.at("root");
  ASSERT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root}).exit_code,
            0);
  const std::string live = live_generation(root);
  const int expected = search_matches(dir, root, "song title 2");
  // A positive count is needed for the later comparisons to mean anything: -1 would stand for a
  // failed search and 0 for an index without the track.
  ASSERT_GT(expected, 0);

  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // One case fails on a folder that can't be opened, the other on a missing argument. Both must
  // end the same way, so they share the checks below.
  const std::vector<Case> cases = {
      {{"rebuild", "--media-root", dir.at("missing"), "--out", root}, "No such file or directory"},
      {{"rebuild", "--out", root}, "at least one --media-root is required"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_program(dir, c.arguments);
    EXPECT_EQ(run.exit_code, 1) << c.message;
    // Only the end of stdout is fixed, which leaves room for progress lines before the failure.
    EXPECT_TRUE(run.out.ends_with("FAILED\n")) << run.out;
    EXPECT_EQ(run.out.find("UPDATED"), std::string::npos) << run.out;
    // The message appears twice on stderr: first plain in the sweep's own line, then quoted in the
    // command's final error line.
    EXPECT_EQ(run.err, "kesu-indexer: index sweep failed: " + c.message + "\nError: \"" +
                           c.message + "\"\n");
    EXPECT_EQ(live_generation(root), live);
    expect_clean_root(root);
    EXPECT_EQ(search_matches(dir, root, "song title 2"), expected);
  }
}

TEST(IndexMaintenance, PruneCache) {
  TempDir dir;
  write_library(dir, "lib", 2);
  const fs::path root = dir.path() / "root";
  // The root doesn't exist yet, so there is no pointer to say which generation to keep. The
  // command fails, yet writer.lock is left behind.
  ProgramRun run = run_program(dir, {"prune-cache", "--out", root.string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Error: \"missing current generation\"\n");
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(fs::exists(root / "writer.lock"));

  ASSERT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()})
                .exit_code,
            0);
  // Plants one leftover of each kind, an obsolete generation, a staging folder and a cut-off
  // temporary pointer, so a single prune has to clear all three.
  dir.write("root/generations/12/tracks.tsv", "x");
  dir.write("root/.staging/13/tracks.tsv", "x");
  dir.write("root/current.txt.tmp", "gener");
  run = run_program(dir, {"prune-cache", "--out", root.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "Current media cache retained; obsolete generations removed\n");
  EXPECT_EQ(run.err, "");
  expect_clean_root(root);
}

#ifndef _WIN32
// An obsolete generation that the sweep's user cannot remove: a folder
// without write permission, and when the test runs as root, a child that
// runs as an unprivileged user.
TEST(IndexMaintenance, APruneFailureIsOnlyAWarningInASweep) {
  TempDir dir;
  write_library(dir, "lib", 2);
  const fs::path root = dir.path() / "root";
  dir.write("root/generations/10/tracks.tsv", "x");
  // Read and execute without write lets the sweep list and enter the folder but not unlink
  // tracks.tsv inside it, so removing generation 10 fails.
  fs::permissions(root / "generations/10", fs::perms::owner_read | fs::perms::owner_exec |
                                               fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
  if (const std::string why = unprivileged_cannot_reach(dir.path()); !why.empty())
    GTEST_SKIP() << why;
  ProgramOptions as_user{.close_stdout = false, .unprivileged = true, .environment = {}};
  // Root bypasses permission bits, so the child runs as another user. That user must own the root
  // and the generations folder to publish there, while generation 10 stays owned by root and can't
  // be changed by the child.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(root.c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
    ASSERT_EQ(::chown((root / "generations").c_str(), UNPRIVILEGED_ID, UNPRIVILEGED_ID), 0);
  }

  const ProgramRun sweep =
      run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()}, as_user);
  ASSERT_EQ(sweep.exit_code, 0) << sweep.err;
  const std::vector<std::string> out = lines_of(sweep.out);
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().starts_with("UPDATED\ttracks=2\t")) << sweep.out;
  const std::vector<std::string> err = lines_of(sweep.err);
  // Exactly two lines: the deferred cleanup is a warning and the sweep still reports its result
  // and exits with 0.
  ASSERT_EQ(err.size(), 2u) << sweep.err;
  EXPECT_EQ(err[0], "kesu-indexer: published cache; obsolete-cache cleanup deferred");
  EXPECT_TRUE(err[1].starts_with("kesu-indexer: published 2 tracks, ")) << err[1];
  const std::string live = live_generation(root);
  // Names sort as text, so "10" comes before a timestamp name such as 1700000000123456789.
  EXPECT_EQ(names_in(root / "generations"), (Names{"10", live}));
  EXPECT_TRUE(finds(dir, root.string(), "song title 1", "Artist 1 - Song Title 1"));

  // The same obstacle is an error here, because removing old generations is all this command was
  // asked to do.
  const ProgramRun prune = run_program(dir, {"prune-cache", "--out", root.string()}, as_user);
  EXPECT_EQ(prune.exit_code, 1);
  EXPECT_EQ(prune.err, "Error: \"Permission denied\"\n");
  EXPECT_EQ(prune.out, "");
  // Restores write permission for the owner so that the folder's contents can be deleted again.
  fs::permissions(root / "generations/10", fs::perms::owner_all);
}
#endif

TEST(IndexMaintenance, ASecondWriterFailsAtOnce) {
  TempDir dir;
  write_library(dir, "lib", 2);
  const std::string root = dir.at("root");
  // The test process itself holds the writer lock until the end of this test, so each command
  // below meets a lock that is already taken.
  auto lock = lock_index_writer(root);
  ASSERT_TRUE(lock.ok());

  const ProgramRun rebuild =
      run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root});
  EXPECT_EQ(rebuild.exit_code, 1);
  // The exact match shows that no progress line is printed before the lock is refused.
  EXPECT_EQ(rebuild.out, "FAILED\n");
  EXPECT_EQ(rebuild.err,
            "kesu-indexer: index sweep failed: index writer is busy\n"
            "Error: \"index writer is busy\"\n");

  const ProgramRun prune = run_program(dir, {"prune-cache", "--out", root});
  EXPECT_EQ(prune.exit_code, 1);
  EXPECT_EQ(prune.err, "Error: \"index writer is busy\"\n");
  EXPECT_EQ(prune.out, "");

  // watch reports the busy sweep and goes on.
  ProgramProcess watch(
      dir, {"watch", "--media-root", dir.at("lib"), "--out", root, "--interval-seconds", "0"});
  // The error line follows the FAILED line, so wait for both before stopping.
  const std::string busy = "kesu-indexer: index sweep failed: index writer is busy\n";
  EXPECT_TRUE(eventually([&] {
    return watch.out().starts_with("FAILED\n") && watch.err().starts_with(busy);
  })) << watch.out()
      << watch.err();
  // A single rebuild exits with 1 on a busy lock, but watch must outlive the failed sweep.
  EXPECT_TRUE(watch.running());
  watch.stop();
  watch.wait();
  // Checks only the beginning, since watch may have retried and added more failures before it
  // stopped.
  EXPECT_TRUE(watch.out().starts_with("FAILED\n")) << watch.out();
  EXPECT_TRUE(watch.err().starts_with(busy)) << watch.err();
  // No sweep got past the lock, so nothing was created for generations.
  EXPECT_FALSE(fs::exists(fs::path(root) / "generations"));
}

TEST(IndexMaintenance, WatchSweepsAboutOnceASecond) {
  TempDir dir;
  write_library(dir, "lib", 2);
  const std::string root = dir.at("root");
  ProgramProcess watch(
      dir, {"watch", "--interval-seconds", "0", "--media-root", dir.at("lib"), "--out", root});
  // Two published lines prove that watch swept again by itself after the first sweep, even with an
  // interval of 0.
  EXPECT_TRUE(eventually([&] {
    return count_of(watch.err(), "kesu-indexer: published 2 tracks") >= 2;
  })) << watch.out()
      << watch.err();
  EXPECT_TRUE(watch.running());
  watch.stop(SIGTERM);
  // The expected status follows the shell convention of 128 plus the signal number, which is 143
  // where SIGTERM is 15.
  EXPECT_EQ(watch.wait(), 128 + SIGTERM);
  EXPECT_EQ(count_of(watch.out(), "FAILED"), 0u) << watch.out();
  // The signal may land between a sweep's UPDATED line and its published line.
  const std::size_t updated = count_of(watch.out(), "UPDATED\t");
  const std::size_t published = count_of(watch.err(), "kesu-indexer: published 2 tracks");
  // UPDATED is written first, so three UPDATED lines with two published lines is acceptable, but
  // two with three is not.
  EXPECT_TRUE(published == updated || published + 1 == updated) << watch.out() << watch.err();
  EXPECT_TRUE(finds(dir, root, "song title 1", "Artist 1 - Song Title 1"));
}

TEST(IndexMaintenance, SearchesKeepWorkingWhileSweepsRun) {
  TempDir dir;
  write_library(dir, "lib", 200);
  const std::string root = dir.at("root");
  ASSERT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root}).exit_code,
            0);
  const int expected = search_matches(dir, root, "song title 123");
  ASSERT_GT(expected, 0);

  int sweeps = 0;
  // Holds the sweep running in the background while the loop searches in the foreground. It is
  // empty only before the first pass.
  std::optional<ProgramProcess> sweep;
  for (int i = 0; i < 40; ++i) {
    // Starts a new sweep as soon as the previous one has ended, so generations keep being replaced
    // under the searches. The finished one is checked for exit code 0 before emplace destroys it.
    if (!sweep || !sweep->running()) {
      if (sweep) {
        EXPECT_EQ(sweep->wait(), 0) << sweep->err();
      }
      sweep.emplace(
          dir, std::vector<std::string>{"rebuild", "--media-root", dir.at("lib"), "--out", root});
      ++sweeps;
    }
    // The library never changes, so each generation gives the same count and a search that met a
    // half-replaced index would stand out.
    EXPECT_EQ(search_matches(dir, root, "song title 123"), expected) << "search " << i;
  }
  // A second sweep starts only after the first has finished, so this proves that at least one
  // replacement completed while searches were running.
  EXPECT_GE(sweeps, 2);
  // The last sweep may still be running, and the root can only be judged clean once it has ended.
  // The first pass always fills the optional, so it can be dereferenced here.
  sweep->wait();
#ifdef _WIN32
  // A generation a search still read was left; a sweep with no reader removes it.
  ASSERT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root}).exit_code,
            0);
#endif
  expect_clean_root(root);
}

TEST(IndexMaintenance, AKilledSweepNeverBreaksTheRoot) {
  TempDir dir;
  write_library(dir, "lib", 200);
  const std::string root = dir.at("root");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root}).exit_code,
            0);
  // The duration of one full sweep, process start included, becomes the upper limit for the random
  // kill delay below.
  const auto sweep_time = std::chrono::steady_clock::now() - start;
  const int expected = search_matches(dir, root, "song title 123");
  ASSERT_GT(expected, 0);

  const unsigned seed = std::random_device{}();
  // Adds the seed to any failure message, so the same sequence of delays can be generated again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // Both ends are included: a sweep of 80 ms gives delays from 0 to 80000 microseconds, which
  // spreads the kills from process start to about the end of the sweep.
  std::uniform_int_distribution<long long> delay(
      0, std::chrono::duration_cast<std::chrono::microseconds>(sweep_time).count());
  for (int i = 0; i < 16; ++i) {
    ProgramProcess sweep(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root});
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    // SIGKILL can't be caught, so the sweep gets no chance to tidy up and the root stays as it was
    // at that moment.
    sweep.stop(SIGKILL);
    // Waits for the process to be gone before the root is searched and the next sweep starts. The
    // status is ignored, because the sweep may have finished before the signal arrived.
    sweep.wait();
    // Whatever the sweep had done, the root opens to a complete generation.
    EXPECT_EQ(search_matches(dir, root, "song title 123"), expected) << "kill " << i;
  }
  // The next sweep clears what the killed ones left behind.
  const ProgramRun run =
      run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  expect_clean_root(root);
}

TEST(IndexMaintenance, TheNextSweepClearsLeftovers) {
  TempDir dir;
  write_library(dir, "lib", 2);
  const fs::path root = dir.path() / "root";
  ASSERT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()})
                .exit_code,
            0);
  // What a sweep killed at each stage leaves: a half-built staging folder, a
  // moved but unpublished generation, a half-written pointer.
  dir.write("root/.staging/5/tracks.tsv", "ordinal\t");
  // The pointer still names the real generation, so this complete-looking folder is obsolete even
  // though it has a manifest.
  dir.write("root/generations/6/manifest.json", "{}");
  dir.write("root/current.txt.tmp", "generations/6");
  // A file whose name isn't a generation number must survive the cleanup. That is why this test
  // checks the folders one by one: expect_clean_root demands an empty .staging.
  dir.write("root/.staging/notes.txt", "kept");
  ASSERT_EQ(run_program(dir, {"rebuild", "--media-root", dir.at("lib"), "--out", root.string()})
                .exit_code,
            0);
  EXPECT_EQ(names_in(root / "generations"), Names{live_generation(root)});
  EXPECT_EQ(names_in(root / ".staging"), Names{"notes.txt"});
  EXPECT_FALSE(fs::exists(root / "current.txt.tmp"));
}

TEST(IndexMaintenance, BenchTimesTheFiveQueries) {
  TempDir dir;
  // The first two tracks supply the words of the bench queries that must match, and the third
  // matches none of them.
  dir.write("lib/Solvenar - Tinkory.mp3", mpeg_frames(1));
  dir.write("lib/Catalog Artist 42 - Venue Standard 4242.mp3", mpeg_frames(1));
  dir.write("lib/Other - Song.mp3", mpeg_frames(1));
  fs::create_directories(dir.path() / "tmp");
  // Points temporary files at an empty folder inside the test's own directory, so anything bench
  // leaves behind can be seen there.
  const ProgramOptions with_tmp{
      .close_stdout = false, .unprivileged = false, .environment = {"TMPDIR=" + dir.at("tmp")}};
  // The second media root was never created. Success with 3 tracks shows that bench uses only the
  // first one, since a missing first root fails, as the end of this test checks.
  const ProgramRun run = run_program(
      dir, {"bench", "--media-root", dir.at("lib"), "--media-root", dir.at("ignored")}, with_tmp);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string number = "[0-9]+";
  const std::string ms = "[0-9]+\\.[0-9]{6}";
  // Builds the pattern for one query row. The match counts are patterns themselves, so a caller
  // can pass an exact "1" or "[1-9][0-9]*" for at least one. The query goes in unescaped and must
  // hold no regex characters.
  const auto row = [&](const std::string& name, const std::string& query, int distance,
                       const std::string& prefix, const std::string& fuzzy) {
    return "    \\{\"name\": \"" + name + "\", \"query\": \"" + query +
           "\", \"distance\": " + std::to_string(distance) + ", \"prefixMatches\": " + prefix +
           ", \"fuzzyMatches\": " + fuzzy + ", \"prefixMs\": " + ms + ", \"fuzzyMs\": " + ms +
           "\\}";
  };
  // Fixes the order of the rows as well as their content. The title_artist query puts the title
  // before the artist, the reverse of the file name, and must still find at least one match.
  const std::regex record(
      "\\{\n  \"name\": \"kesu_indexer_bench\",\n  \"tracks\": 3,\n  \"keys\": " + number +
      ",\n  \"indexBytes\": " + number + ",\n  \"scanMs\": " + ms + ",\n  \"buildMs\": " + ms +
      ",\n  \"queries\": \\[\n" + row("typo", "solvenar tinkory", 2, "1", "1") + ",\n" +
      row("reordered", "twinkory zelto", 1, "0", "0") + ",\n" +
      row("prefix", "catalog artist 42 venue standard 4242", 1, "[1-9][0-9]*", "[1-9][0-9]*") +
      ",\n" +
      row("title_artist", "venue standard 4242 catalog artist 42", 1, "[1-9][0-9]*",
          "[1-9][0-9]*") +
      ",\n" + row("miss", "zzzz nonexistent karaoke", 2, "0", "0") +
      "\n  \\],\n  \"ok\": true\n\\}\n");
  EXPECT_TRUE(std::regex_match(run.out, record)) << run.out;
  // No progress lines, and the bench folder is gone.
  EXPECT_EQ(run.out.find("PROGRESS"), std::string::npos);
  // The folder was created before the run, so listing it can't throw, and an empty list means
  // bench removed its working files.
  EXPECT_TRUE(names_in(dir.path() / "tmp").empty());

  const ProgramRun failed =
      run_program(dir, {"bench", "--media-root", dir.at("missing")}, with_tmp);
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.err, "Error: \"No such file or directory\"\n");
  // Empty stdout shows that the opening of the JSON record isn't printed before the scan has
  // succeeded, so a reader never gets half a record from this failure.
  EXPECT_EQ(failed.out, "");
}

}  // namespace
}  // namespace kesu::index
