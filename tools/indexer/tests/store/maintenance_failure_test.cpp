// Maintenance commands that keep failing or fail half-way, through the
// built program: a watch whose every sweep fails, a bench whose record
// cannot be written to its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "indexer_program.hpp"
#include "media_fixture.hpp"

namespace kesu::index {
namespace {

using namespace testing;

std::size_t count_of(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MaintenanceFailure, WatchWritesOneFailedLinePerInterval) {
  TempDir dir;
  const std::string failed = "kesu-indexer: index sweep failed: No such file or directory\n";
  const auto start = std::chrono::steady_clock::now();
  ProgramProcess watch(dir, {"watch", "--media-root", dir.at("missing"), "--out", dir.at("root"),
                             "--interval-seconds", "1"});
  ASSERT_TRUE(eventually([&] { return count_of(watch.err(), failed) >= 3; }))
      << watch.out() << watch.err();
  EXPECT_TRUE(watch.running());
  watch.stop(SIGTERM);
  EXPECT_EQ(watch.wait(), 128 + SIGTERM);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Nothing but FAILED lines, each with its message; the first sweep runs at
  // once, every further one a whole interval later.
  const std::string out = watch.out();
  const std::size_t lines = count_of(out, "\n");
  EXPECT_EQ(out, [&] {
    std::string all;
    for (std::size_t i = 0; i < lines; ++i) all += "FAILED\n";
    return all;
  }()) << out;
  const std::size_t messages = count_of(watch.err(), failed);
  EXPECT_EQ(watch.err().size(), messages * failed.size()) << watch.err();
  EXPECT_TRUE(messages == lines || messages + 1 == lines) << lines << " " << messages;
  EXPECT_GE(lines, 3u);
  EXPECT_LE(static_cast<double>(lines - 1), seconds) << lines << " sweeps in " << seconds << " s";
}

// A pipe that takes no more than `room` further bytes: filled up to that
// point and non-blocking on the writing side, so that a write that does not
// fit whole fails at once (writes of up to PIPE_BUF bytes are atomic).
struct TightPipe {
  int read_end = -1;
  int write_end = -1;
  std::size_t padding = 0;

  explicit TightPipe(std::size_t room) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read_end = ends[0];
    write_end = ends[1];
    const int capacity = ::fcntl(write_end, F_SETPIPE_SZ, PIPE_BUF);
    EXPECT_GE(capacity, static_cast<int>(room));
    ::fcntl(write_end, F_SETFL, ::fcntl(write_end, F_GETFL) | O_NONBLOCK);
    padding = static_cast<std::size_t>(capacity) - room;
    const std::string fill(padding, '.');
    EXPECT_EQ(::write(write_end, fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
  }
  ~TightPipe() {
    if (read_end >= 0) ::close(read_end);
    if (write_end >= 0) ::close(write_end);
  }
  TightPipe(const TightPipe&) = delete;
  TightPipe& operator=(const TightPipe&) = delete;

  // Everything written after the padding (the writer must have ended).
  std::string written() {
    ::close(write_end);
    write_end = -1;
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = ::read(read_end, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
    return all.substr(std::min(padding, all.size()));
  }
};

// Runs the indexer to its end with standard output on `out` and standard
// error into a file of `dir`; gives the exit code and standard error.
std::pair<int, std::string> run_with_stdout(const TempDir& dir,
                                            const std::vector<std::string>& arguments,
                                            const std::string& environment, int out) {
  std::vector<std::string> argv_text = {INDEXER_PROGRAM};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = {environment};
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string err_path = dir.at(".stderr.tight");
  const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execve(INDEXER_PROGRAM, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_text(err_path)};
}

TEST(MaintenanceFailure, ABenchFailingAfterItsOpeningKeepsLinesAndFolder) {
  TempDir dir;
  dir.write("lib/Solvenar - Tinkory.mp3", mpeg_frames(1));
  dir.write("lib/Other - Song.mp3", mpeg_frames(1));
  fs::create_directories(dir.path() / "tmp");
  const std::string tmpdir = "TMPDIR=" + dir.at("tmp");
  const std::vector<std::string> bench = {"bench", "--media-root", dir.at("lib")};

  const ProgramRun whole = run_program(dir, bench, {.environment = {tmpdir}});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  const std::string list_opening = "  \"queries\": [\n";
  const std::size_t opening = whole.out.find(list_opening) + list_opening.size();
  const std::size_t first_line = whole.out.find('\n', opening) + 1 - opening;
  ASSERT_TRUE(names_in(dir.path() / "tmp").empty());

  // Room for the opening (its times may take a digit or two more) but not for
  // the first query line, so the bench fails after it has started printing.
  constexpr std::size_t SLACK = 16;
  ASSERT_GT(first_line, SLACK) << whole.out;
  TightPipe out(opening + SLACK);
  const auto [exit_code, err] = run_with_stdout(dir, bench, tmpdir, out.write_end);
  const std::string printed = out.written();
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(err, "Error: \"Resource temporarily unavailable\"\n");
  // The opening lines stay, whole.
  EXPECT_TRUE(printed.starts_with("{\n  \"name\": \"kesu_indexer_bench\",\n  \"tracks\": 2,\n"))
      << printed;
  EXPECT_TRUE(printed.ends_with(",\n" + list_opening)) << printed;
  EXPECT_EQ(count_of(printed, "\n"), 8u) << printed;
  // The bench folder stays, with the index built in it.
  const std::vector<std::string> left = names_in(dir.path() / "tmp");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("kesu-indexer-bench-")) << left[0];
  EXPECT_EQ(names_in(dir.path() / "tmp" / left[0]),
            (std::vector<std::string>{"keys.fst", "manifest.json", "postings.tsv", "tracks.tsv"}));
}

}  // namespace
}  // namespace kesu::index
