/*
 * Tests the indexer's command line from the parsing and formatting helpers up to whole runs of the
 * program. The early tests call the helpers directly. The later ones run commands in a temporary
 * folder and compare exit code, standard output and standard error, often as exact text, so a
 * change in wording or spacing shows up here. Search tests first build an index from small
 * generated media files. The last test replaces the open step of open_live_index with a function
 * that moves the index pointer during the open, to count how often the open is repeated.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "common/output_helpers.hpp"
#include "indexer_program.hpp"
#include "media_fixture.hpp"
#include "store/generation_store.hpp"

namespace kesu::index {
namespace {

using namespace testing;

TEST(CommandLine, OptionValues) {
  // The value is simply the argument after the first match, even when it looks like another
  // option: the first "--index" yields "--query", and the later "second" is not used. "--distance"
  // stands last, so it has no value.
  const std::vector<std::string> args = {"kesu-indexer", "search",  "--index", "--query",
                                         "word",         "--index", "second",  "--distance"};
  EXPECT_EQ(option_value(args, "--index"), "--query");
  EXPECT_EQ(option_value(args, "--query"), "word");
  EXPECT_EQ(option_value(args, "--distance"), std::nullopt);
  EXPECT_EQ(option_value(args, "--out"), std::nullopt);
  EXPECT_EQ(option_value(args, "search"), "--index");

  // The final "--media-root" has nothing after it and adds no path, while the two complete pairs
  // keep their order on the command line.
  const std::vector<std::string> roots = {"kesu-indexer", "build", "--media-root", "a",
                                          "--out",        "o",     "--media-root", "b",
                                          "--media-root"};
  EXPECT_EQ(collect_option_paths(roots, "--media-root"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(collect_option_paths(roots, "--index").empty());
}

TEST(CommandLine, NumberOptions) {
  struct Case {
    std::vector<std::string> value;  // empty: option absent
    std::uint32_t distance;
    std::uint64_t interval;
  };
  // One text feeds both options, which differ in width and lower bound. 4294967296 is one too
  // large for the 32-bit distance, which falls back to 2, yet is a valid 64-bit interval. Zero is
  // kept as a distance but raised to 1 as an interval. Text that is malformed or out of range
  // gives the defaults 2 and 300, not an error.
  const std::vector<Case> cases = {
      {{}, 2, 300},
      {{"7"}, 7, 7},
      {{"+3"}, 3, 3},
      {{"0"}, 0, 1},
      {{"007"}, 7, 7},
      {{"-1"}, 2, 300},
      {{"word"}, 2, 300},
      {{""}, 2, 300},
      {{"+"}, 2, 300},
      {{"++3"}, 2, 300},
      {{" 3"}, 2, 300},
      {{"3.0"}, 2, 300},
      {{"4294967295"}, 4294967295u, 4294967295u},
      {{"4294967296"}, 2, 4294967296u},
      {{"18446744073709551615"}, 2, 18446744073709551615u},
      {{"18446744073709551616"}, 2, 300},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"kesu-indexer", "search"};
    std::vector<std::string> watch = {"kesu-indexer", "watch"};
    // A vector holding one empty string is not empty itself, so the {""} case does pass an empty
    // argument, unlike the absent case.
    if (!c.value.empty()) {
      args.insert(args.end(), {"--distance", c.value[0]});
      watch.insert(watch.end(), {"--interval-seconds", c.value[0]});
    }
    const std::string label = c.value.empty() ? "(absent)" : c.value[0];
    EXPECT_EQ(distance_option(args), c.distance) << label;
    EXPECT_EQ(interval_seconds_option(watch), c.interval) << label;
  }
}

TEST(CommandLine, RecordAndErrorLines) {
  BuildStats stats;
  stats.tracks = 3;
  stats.keys = 12;
  stats.index_bytes = 345;
  stats.scan_ms = 1.5;
  // Times are printed with six decimals, so this value must round to 0.000000 and not switch to
  // exponent notation.
  stats.build_ms = 0.0000004;
  EXPECT_EQ(build_record(stats),
            "{\"name\":\"kesu_indexer_build\",\"tracks\":3,\"keys\":12,\"indexBytes\":345,"
            "\"scanMs\":1.500000,\"buildMs\":0.000000,\"ok\":true}\n");
  EXPECT_EQ(error_line("--out is required"), "Error: \"--out is required\"\n");
  EXPECT_EQ(error_line("say \"hi\"\\\t\n it's e\xCC\x81\x7F"),
            "Error: \"say \\\"hi\\\"\\\\\\t\\n it's e\\u{301}\\u{7f}\"\n");
  // The stray byte 0xFF is no valid UTF-8 and comes out as the replacement character U+FFFD, whose
  // bytes are EF BF BD.
  EXPECT_EQ(error_line("bad \xFF byte"), "Error: \"bad \xEF\xBF\xBD byte\"\n");
}

TEST(CommandLine, UsageAndMissingOptions) {
  TempDir dir;
  // The byte count pins the usage text, because the cases below compare against the constant
  // itself and would not notice an edit to it.
  EXPECT_EQ(USAGE_TEXT.size(), 453u);
  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string err;
  };
  // An unknown or missing command gives the usage text and exit code 2, and command names are
  // case-sensitive. A known command with a missing option gives one error line and exit code 1. An
  // option that stands last without a value counts as missing. The UTF-8 check comes before the
  // command is looked up, so "Build" with a bad byte reports the encoding and not the usage.
  const std::vector<Case> cases = {
      {{}, 2, std::string(USAGE_TEXT)},
      {{"Build"}, 2, std::string(USAGE_TEXT)},
      {{"frobnicate", "--out", dir.at("x")}, 2, std::string(USAGE_TEXT)},
      {{"build"}, 1, "Error: \"--out is required\"\n"},
      {{"build", "--media-root", "x", "--out"}, 1, "Error: \"--out is required\"\n"},
      {{"search"}, 1, "Error: \"--index is required\"\n"},
      {{"search", "--index", "i", "--query"}, 1, "Error: \"--query is required\"\n"},
      {{"rebuild", "--media-root", "m"}, 1, "Error: \"--out is required\"\n"},
      {{"watch"}, 1, "Error: \"--out is required\"\n"},
      {{"prune-cache"}, 1, "Error: \"--out is required\"\n"},
      {{"bench", "--out", dir.at("x")}, 1, "Error: \"--media-root is required\"\n"},
#ifndef _WIN32
      // A Windows command line is UTF-16: it cannot carry bytes that are not UTF-8.
      {{"build", "--out", dir.at("caf\xE9")}, 1, "Error: \"arguments must be valid UTF-8\"\n"},
      {{"Build", "\xFF"}, 1, "Error: \"arguments must be valid UTF-8\"\n"},
#endif
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_program(dir, c.arguments);
    const std::string label = c.arguments.empty() ? "(none)" : c.arguments[0];
    EXPECT_EQ(run.exit_code, c.exit_code) << label;
    EXPECT_EQ(run.err, c.err) << label;
    EXPECT_EQ(run.out, "") << label;
  }
}

TEST(CommandLine, BuildWithoutMediaRootCreatesTheFolderAndLock) {
  TempDir dir;
  // The output folder, with its parents, and the lock file are made before the media roots are
  // checked, so they remain after the failure, but no index data is written.
  const ProgramRun run = run_program(dir, {"build", "--out", dir.at("index/new")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Error: \"at least one --media-root is required\"\n");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "index/new/writer.lock"));
  EXPECT_FALSE(fs::exists(dir.path() / "index/new/tracks.tsv"));
}

TEST(CommandLine, BuildPrintsItsRecord) {
  TempDir dir;
  dir.write("lib/a/Foo Bar - Baz.mp3", mpeg_frames(1));
  dir.write("lib/b/Other - Song.mp3", mpeg_frames(1));
  // The two roots stand on either side of "--out" to show that order among options does not
  // matter. The unknown option and its value are ignored.
  const ProgramRun run =
      run_program(dir, {"build", "--media-root", dir.at("lib/a"), "--out", dir.at("index"),
                        "--media-root", dir.at("lib/b"), "--unknown", "ignored"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::regex record(
      "\\{\"name\":\"kesu_indexer_build\",\"tracks\":2,\"keys\":([0-9]+),\"indexBytes\":([0-9]+),"
      "\"scanMs\":[0-9]+\\.[0-9]{6},\"buildMs\":[0-9]+\\.[0-9]{6},\"ok\":true\\}\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(run.out, match, record)) << run.out;
  // The second captured number is indexBytes, which must be the size of keys.fst alone and not of
  // the whole folder.
  EXPECT_EQ(std::stoull(match[2].str()), fs::file_size(dir.path() / "index/keys.fst"));
  for (const char* file :
       {"tracks.tsv", "postings.tsv", "keys.fst", "manifest.json", "writer.lock"})
    EXPECT_TRUE(fs::exists(dir.path() / "index" / file)) << file;
  const std::string manifest = read_text(dir.path() / "index/manifest.json");
  // The manifest lists the roots in command-line order, in their stored form and escaped for JSON,
  // since a path may hold backslashes.
  EXPECT_NE(manifest.find("\"mediaRoots\": [\"" + json_escape_text(stored_path(dir.at("lib/a"))) +
                          "\", \"" + json_escape_text(stored_path(dir.at("lib/b"))) + "\"],"),
            std::string::npos);
}

TEST(CommandLine, BuildFailures) {
  TempDir dir;
  dir.write("lib/Song.mp3", mpeg_frames(1));
  {
    // Another writer holds the folder.
    auto lock = lock_index_writer(dir.at("busy"));
    // The lock stays in scope until the end of this block, so it is still held while the program
    // below tries to write to the same folder.
    ASSERT_TRUE(lock.ok());
    const ProgramRun run =
        run_program(dir, {"build", "--media-root", dir.at("lib"), "--out", dir.at("busy")});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "Error: \"index writer is busy\"\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(dir.path() / "busy/manifest.json"));
  }
  ProgramRun run =
      run_program(dir, {"build", "--media-root", dir.at("nowhere"), "--out", dir.at("x")});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Error: \"No such file or directory\"\n");
  EXPECT_EQ(run.out, "");

  // A closed standard output fails the command instead of ending the process.
  run = run_program(dir, {"build", "--media-root", dir.at("lib"), "--out", dir.at("piped")},
                    ProgramOptions{.close_stdout = true, .unprivileged = false, .environment = {}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Error: \"Broken pipe\"\n");
  // The manifest is already in place when printing the record fails, so exit code 1 here does not
  // mean that no index was built.
  EXPECT_TRUE(fs::exists(dir.path() / "piped/manifest.json"));
}

TEST(CommandLine, SearchRecordLayout) {
  // The table has two rows, so ordinal 5 in the call below lies past its end and must get the
  // fallback label "track #5". The second row has no artist, and its label keeps the separator: "
  // - Solo".
  const TrackTable tracks(std::vector<TrackRecord>{
      {"/l/a.mp3", "", "Foo \"Q\"", "Baz\tTab", "", 0},
      {"/l/b.mp3", "", "", "Solo", "", 1},
  });
  EXPECT_EQ(search_record("baz foo", 7, 1.5, 0.0000004, {0, 1, 5}, tracks),
            "{\n"
            "  \"name\": \"kesu_indexer_search\",\n"
            "  \"query\": \"baz foo\",\n"
            "  \"distance\": 7,\n"
            "  \"loadMs\": 1.500000,\n"
            "  \"searchMs\": 0.000000,\n"
            "  \"matches\": 3,\n"
            "  \"results\": [\n"
            "    {\"ordinal\": 0, \"label\": \"Foo \\\"Q\\\" - Baz\\tTab\"},\n"
            "    {\"ordinal\": 1, \"label\": \" - Solo\"},\n"
            "    {\"ordinal\": 5, \"label\": \"track #5\"}\n"
            "  ],\n"
            "  \"ok\": true\n"
            "}\n");
  // With no matches the brackets still stand on separate lines, and the list has no blank entry
  // between them.
  EXPECT_EQ(search_record("", 2, 0, 0, {}, tracks),
            "{\n  \"name\": \"kesu_indexer_search\",\n  \"query\": \"\",\n  \"distance\": 2,\n"
            "  \"loadMs\": 0.000000,\n  \"searchMs\": 0.000000,\n  \"matches\": 0,\n"
            "  \"results\": [\n  ],\n  \"ok\": true\n}\n");
}

// The record with its two times blanked out.
std::string without_times(const std::string& record) {
  // Group 1 keeps the key, colon and space, so "loadMs": 1.500000, becomes "loadMs": T, and the
  // rest of the record can be compared exactly.
  static const std::regex times("(\"(loadMs|searchMs)\": )[0-9]+\\.[0-9]{6},");
  return std::regex_replace(record, times, "$1T,");
}

TEST(CommandLine, SearchPrintsItsRecord) {
  TempDir dir;
  for (const char* name :
       {"Baz - Foo.mp3", "Baz Fooz.mp3", "Foo Bar - Baz.mp3", "Other - Song.mp3"})
    dir.write(std::string("lib/") + name, mpeg_frames(1));
  ASSERT_EQ(run_program(dir, {"build", "--media-root", dir.at("lib"), "--out", dir.at("index")})
                .exit_code,
            0);
  const ProgramRun run = run_program(
      dir, {"search", "--query", "Baz, FOO!", "--index", dir.at("index"), "--distance", "1"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The query is lowercased and loses its punctuation. The words may match in either order and in
  // artist or title, so "Foo Bar - Baz" is found too, and "fooz" is one edit from "foo". A file
  // name without " - " gives a title only, hence the label " - Baz Fooz".
  EXPECT_EQ(without_times(run.out),
            "{\n"
            "  \"name\": \"kesu_indexer_search\",\n"
            "  \"query\": \"baz foo\",\n"
            "  \"distance\": 1,\n"
            "  \"loadMs\": T,\n"
            "  \"searchMs\": T,\n"
            "  \"matches\": 3,\n"
            "  \"results\": [\n"
            "    {\"ordinal\": 0, \"label\": \"Baz - Foo\"},\n"
            "    {\"ordinal\": 1, \"label\": \" - Baz Fooz\"},\n"
            "    {\"ordinal\": 2, \"label\": \"Foo Bar - Baz\"}\n"
            "  ],\n"
            "  \"ok\": true\n"
            "}\n");

  // At distance 0 the one-letter difference no longer matches.
  const ProgramRun exact = run_program(
      dir, {"search", "--index", dir.at("index"), "--query", "baz foo", "--distance", "0"});
  EXPECT_NE(exact.out.find("\"matches\": 2,"), std::string::npos) << exact.out;

  // A query that normalises to nothing.
  const ProgramRun nothing =
      run_program(dir, {"search", "--index", dir.at("index"), "--query", "!?!"});
  // An empty normalised query is a success with zero matches, neither an error nor a match for the
  // whole library. The distance shown is the default 2.
  EXPECT_EQ(nothing.exit_code, 0) << nothing.err;
  EXPECT_EQ(without_times(nothing.out),
            "{\n  \"name\": \"kesu_indexer_search\",\n  \"query\": \"\",\n  \"distance\": 2,\n"
            "  \"loadMs\": T,\n  \"searchMs\": T,\n  \"matches\": 0,\n"
            "  \"results\": [\n  ],\n  \"ok\": true\n}\n");
}

TEST(CommandLine, SearchListsTheFirst25Matches) {
  TempDir dir;
  // Numbers from 101 to 130 all have three digits, so name order equals number order and ordinal n
  // belongs to song 101 + n.
  for (int i = 1; i <= 30; ++i)
    dir.write("lib/Foo - Song " + std::to_string(100 + i) + ".mp3", mpeg_frames(1));
  ASSERT_EQ(run_program(dir, {"build", "--media-root", dir.at("lib"), "--out", dir.at("index")})
                .exit_code,
            0);
  const ProgramRun run = run_program(
      dir, {"search", "--index", dir.at("index"), "--query", "song foo", "--distance", "0"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("\"matches\": 30,"), std::string::npos) << run.out;
  std::string expected;
  for (int n = 0; n < 25; ++n) {
    expected += "    {\"ordinal\": " + std::to_string(n) + ", \"label\": \"Foo - Song " +
                std::to_string(101 + n) + "\"}" + (n < 24 ? ",\n" : "\n");
  }
  // The closing bracket is part of the searched text, which proves that the list ends after the
  // 25th entry although the match count above is still 30.
  EXPECT_NE(run.out.find("  \"results\": [\n" + expected + "  ],\n  \"ok\": true\n}\n"),
            std::string::npos)
      << run.out;
}

TEST(CommandLine, SearchOpensTheGenerationOfAnIndexRoot) {
  TempDir dir;
  dir.write("lib/Foo Bar - Baz.mp3", mpeg_frames(1));
  // The index is built inside a generation folder, and the pointer file written next names it
  // relative to the root. The search is then given the root, not the generation.
  ASSERT_EQ(run_program(dir, {"build", "--media-root", dir.at("lib"), "--out",
                              dir.at("root/generations/17")})
                .exit_code,
            0);
  dir.write("root/current.txt", "generations/17\n");
  const ProgramRun run = run_program(dir, {"search", "--index", dir.at("root"), "--query", "baz"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("    {\"ordinal\": 0, \"label\": \"Foo Bar - Baz\"}\n"), std::string::npos)
      << run.out;

  dir.write("root/current.txt", "generations/17a\n");
  const ProgramRun bad = run_program(dir, {"search", "--index", dir.at("root"), "--query", "baz"});
  // The name "17a" is refused as a pointer, so the message differs from the one for a generation
  // folder that does not exist.
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err, "Error: \"invalid current index pointer\"\n");
  EXPECT_EQ(bad.out, "");
}

TEST(CommandLine, SearchChecksTheQueryBeforeOpening) {
  TempDir dir;
  // The index folder does not exist, so the error tells which check ran first. At 1025 bytes the
  // query limit answers; at 1024 the query passes and the open fails on the missing folder.
  const ProgramRun long_query =
      run_program(dir, {"search", "--index", dir.at("none"), "--query", std::string(1025, 'a')});
  EXPECT_EQ(long_query.exit_code, 1);
  EXPECT_EQ(long_query.err, "Error: \"index resource admission exceeded\"\n");
  EXPECT_EQ(long_query.out, "");
  const ProgramRun longest =
      run_program(dir, {"search", "--index", dir.at("none"), "--query", std::string(1024, 'a')});
  EXPECT_EQ(longest.exit_code, 1);
  EXPECT_EQ(longest.err, "Error: \"No such file or directory\"\n");
}

// The opens of one test of open_live_index: how many, and what the sweep
// that runs beside them does to the root meanwhile.
struct SweepBesideOpens {
  int opens = 0;
  std::string root;
  int moves = 0;  // how many opens find the pointer moved on under them
};
// The replacement open is handed over as a plain function and takes no extra arguments, so its
// counters live here and must be reset before each use.
SweepBesideOpens beside;

// An open that has read current.txt when a sweep publishes the other
// generation and prunes the one it read; the open then fails on the vanished
// folder. (The pruned folder is put back afterwards for the next round.)
platform::Result<OpenIndex> open_while_swept(const std::string& path, unsigned worker_threads) {
  // The count goes up on each open, including those passed straight on. With moves = 1 the first
  // open is disturbed and the second is a real one.
  if (++beside.opens > beside.moves) return open_index(path, worker_threads);
  const auto read = resolve_index_dir(path);
  if (!read.ok()) return platform::fail(read.error());
  const bool one_is_live = read->ends_with("/1");
  const std::string gone = *read;
  // Moving the folder away makes the open below fail just as a deleted folder would, but lets it
  // be restored.
  fs::rename(gone, beside.root + "/spare");
  // The temporary stream closes at the end of this statement, so the new pointer is on disk before
  // the open fails and the caller looks again.
  std::ofstream(beside.root + "/current.txt")
      << (one_is_live ? "generations/2\n" : "generations/1\n");
  // The open must run while the folder is away, and its result is kept until the folder is back.
  // Restoring first would let it succeed.
  auto failed = open_index(gone, worker_threads);
  fs::rename(beside.root + "/spare", gone);
  return failed;
}

TEST(CommandLine, SearchOpensAgainWhenASweepMovedTheGenerationOn) {
  TempDir dir;
  dir.write("one/Foo - Bar.mp3", mpeg_frames(1));
  dir.write("two/Foo - Bar.mp3", mpeg_frames(1));
  dir.write("two/Baz - Qux.mp3", mpeg_frames(1));
  // Generation 1 holds one track and generation 2 holds two, so the track count later tells which
  // of them was opened.
  ASSERT_TRUE(
      build_index_dir({dir.at("one")}, dir.at("root/generations/1"), indexer_worker_threads())
          .ok());
  ASSERT_TRUE(
      build_index_dir({dir.at("two")}, dir.at("root/generations/2"), indexer_worker_threads())
          .ok());
  struct Case {
    int moves;
    int opens;
    std::size_t tracks;  // 0: the open fails
  };
  // With three moves the pointer goes 1, 2, 1, 2, and the fourth open finds generation 2 with its
  // two tracks. With four moves the fourth open fails as well, and no fifth is made.
  const Case cases[] = {
      {0, 1, 1},  // nothing happens beside the open
      {1, 2, 2},  // one sweep: the second open finds generation 2
      {3, 4, 2},  // three sweeps in a row
      {4, 4, 0},  // the pointer never holds still: the fourth failure stands
  };
  for (const Case& c : cases) {
    dir.write("root/current.txt", "generations/1\n");
    // Both the pointer and the counters start afresh for each case, since the previous one may
    // have left the pointer at either generation.
    beside = {0, dir.at("root"), c.moves};
    const auto index = open_live_index(dir.at("root"), indexer_worker_threads(), &open_while_swept);
    EXPECT_EQ(beside.opens, c.opens) << c.moves;
    ASSERT_EQ(index.ok(), c.tracks != 0) << c.moves;
    if (index.ok()) {
      EXPECT_EQ(index->tracks.size(), c.tracks) << c.moves;
    }
  }
  // A failure that is not a pointer moving on is not tried again.
  dir.write("root/current.txt", "generations/3\n");
  // Zero moves means the open is passed straight on. The pointer is well formed but names a
  // generation that was never built, and it stays the same after the failure, so one open is
  // enough.
  beside = {0, dir.at("root"), 0};
  const auto missing = open_live_index(dir.at("root"), indexer_worker_threads(), &open_while_swept);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_EQ(beside.opens, 1);
}

}  // namespace
}  // namespace kesu::index
