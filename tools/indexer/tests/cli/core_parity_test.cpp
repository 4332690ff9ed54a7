// The built kesu-indexer on one core and on every core this test may use,
// on the same inputs: threads may make it faster, never different. Each case
// runs both ways and compares the exit code, standard output and error and
// every file the command left, byte for byte: builds and rebuilds of a
// generated library, searches, damaged indexes, and the same under
// descriptor and address-space limits, over ranges that hold both the
// passing and the failing side on one core.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "indexer_program.hpp"
#include "media_fixture.hpp"
#include "sanitized_build.hpp"

namespace kesu::index {
namespace {

using namespace testing;

// Enough tracks that each table is read in several pieces; fewer where a
// sanitizer makes every run slow.
constexpr int TRACKS = platform::SANITIZED_BUILD ? 500 : 1500;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Where the run of digits that starts at `at` ends.
std::size_t digits_end(const std::string& text, std::size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

// `text` with each run of digits, from `at` to `end`, handed to
// `replace(out, at, end)`, which appends what stands for it and says where
// the scan goes on.
template <class Replace>
std::string map_digit_runs(const std::string& text, const Replace& replace) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (is_digit(text[at])) {
      at = replace(out, at, digits_end(text, at));
    } else {
      out += text[at++];
    }
  }
  return out;
}

// Each number with a dot and at least 3 digits after it (6 at most taken)
// becomes "T", as the pattern [0-9]+\.[0-9]{3,6} replaced would.
std::string without_times(const std::string& text) {
  return map_digit_runs(text, [&](std::string& out, std::size_t at, std::size_t whole) {
    const bool dot = whole < text.size() && text[whole] == '.';
    const std::size_t fraction = dot ? digits_end(text, whole + 1) : whole;
    if (dot && fraction - (whole + 1) >= 3) {
      out += 'T';
      return std::min(fraction, whole + 1 + 6);
    }
    out.append(text, at, whole - at);
    return whole;
  });
}

// The digits after each "createdUnix": become "T".
std::string without_created(const std::string& text) {
  static const std::string key = "\"createdUnix\": ";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(key, at)) != std::string::npos;) {
    const std::size_t digits = found + key.size();
    const std::size_t end = digits_end(text, digits);
    out.append(text, at, digits - at);
    if (end > digits) out += 'T';
    at = end;
  }
  out.append(text, at);
  return out;
}

// Each run of 16 digits or more becomes "G".
std::string without_generations(const std::string& text) {
  return map_digit_runs(text, [&](std::string& out, std::size_t at, std::size_t end) {
    if (end - at >= 16) {
      out += 'G';
    } else {
      out.append(text, at, end - at);
    }
    return end;
  });
}

// Times and generation names (the clock's nanoseconds) differ from run to
// run; nothing else may. Scanned by hand: std::regex over every file of
// every run took most of this test's time under the sanitizers.
std::string without_clock(const std::string& text) {
  return without_generations(without_created(without_times(text)));
}

// Progress lines come when the clock says they are due: those of the walk's
// entry count go, and of each other status only the first line is kept.
std::string without_timed_progress(const std::string& text) {
  static const std::regex status(R"re("status":"[^"]*")re");
  std::string out;
  std::vector<std::string> seen;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    start = end;
    std::smatch found;
    if (line.starts_with("PROGRESS\t") && std::regex_search(line, found, status)) {
      if (found.str().find("entries checked") != std::string::npos) continue;
      if (std::find(seen.begin(), seen.end(), found.str()) != seen.end()) continue;
      seen.push_back(found.str());
    }
    out += line;
  }
  return out;
}

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> files;  // under the output folder, by relative path

  friend bool operator==(const Outcome&, const Outcome&) = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "exit " << o.exit_code << "\nout: " << o.out << "\nerr: " << o.err << "\nfiles:";
  for (const auto& [name, bytes] : o.files) os << " " << name << "(" << bytes.size() << ")";
  return os;
}

// The first file the two outcomes hold with different bytes.
std::string differing_file(const Outcome& a, const Outcome& b) {
  for (const auto& [name, bytes] : a.files) {
    const auto other = b.files.find(name);
    if (other != b.files.end() && other->second != bytes)
      return "\n" + name + " differs:\n" + bytes.substr(0, 600) + "\n---\n" +
             other->second.substr(0, 600);
  }
  return {};
}

// What one case does: sets its scene (`prepare`), runs `arguments`, and
// keeps what was left under `output` (then removed, for the next run).
struct Case {
  std::string name;
  std::vector<std::string> arguments;
  std::string output;  // empty when the command writes nothing
  std::function<void()> prepare = [] {};
};

class CoreParity : public ::testing::Test {
 protected:
  // The library and its indexes are made once, in the first test.
  void SetUp() override {
    if (dir_ != nullptr) return;
    dir_ = new TempDir();
    const std::string generate = "/usr/bin/python3 '" KESU_SOURCE_DIR "/bench/gen_library.py' '" +
                                 dir_->at("lib") + "' --tracks " + std::to_string(TRACKS) +
                                 " > /dev/null";
    ASSERT_EQ(std::system(generate.c_str()), 0) << generate;
    // A smaller library, in which the rebuild finds tracks gone and new.
    const std::string small = "/usr/bin/python3 '" KESU_SOURCE_DIR "/bench/gen_library.py' '" +
                              dir_->at("small") + "' --tracks 300 --seed 7 > /dev/null";
    ASSERT_EQ(std::system(small.c_str()), 0) << small;
    ASSERT_EQ(
        run_program(*dir_, {"build", "--media-root", dir_->at("lib"), "--out", dir_->at("index")},
                    {.cores = 1})
            .exit_code,
        0);
    ASSERT_EQ(run_program(*dir_,
                          {"rebuild", "--media-root", dir_->at("small"), "--out", dir_->at("root")},
                          {.cores = 1})
                  .exit_code,
              0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static std::string at(const std::string& name) { return dir_->at(name); }

  static Outcome run_once(const Case& c, int cores,
                          const std::vector<std::pair<int, rlim_t>>& limits) {
    c.prepare();
    const ProgramRun run = run_program(*dir_, c.arguments, {.limits = limits, .cores = cores});
    Outcome outcome{
        run.exit_code, without_timed_progress(without_clock(run.out)), without_clock(run.err), {}};
    if (!c.output.empty() && fs::exists(c.output)) {
      for (const auto& entry : fs::recursive_directory_iterator(c.output)) {
        if (!entry.is_regular_file()) continue;
        outcome.files[without_clock(fs::relative(entry.path(), c.output).string())] =
            without_clock(read_text(entry.path().string()));
      }
      fs::remove_all(c.output);
    }
    return outcome;
  }

  // Runs `c` on one core and on all; returns the one-core outcome.
  static Outcome same_on_all_cores(const Case& c,
                                   const std::vector<std::pair<int, rlim_t>>& limits = {}) {
    const Outcome one = run_once(c, 1, limits);
    const Outcome all = run_once(c, 0, limits);
    EXPECT_EQ(one, all) << c.name << differing_file(one, all);
    // Never a signal (the C library aborts when a thread's first use of a
    // thread_local cannot register its destructor).
    EXPECT_LT(one.exit_code, 128) << c.name << "\n" << one;
    return one;
  }

  // Copies the built index to `name`, for a damage to change.
  static std::string copy_of_index(const std::string& name) {
    const std::string copy = at(name);
    fs::remove_all(copy);
    fs::copy(at("index"), copy, fs::copy_options::recursive);
    return copy;
  }

  static std::vector<Case> builds() {
    const std::string out = at("out");
    const std::string root = at("root-copy");
    return {
        {"build", {"build", "--media-root", at("lib"), "--out", out}, out},
        {"build of two roots",
         {"build", "--media-root", at("small"), "--media-root", at("lib"), "--out", out},
         out},
        {"rebuild",
         {"rebuild", "--media-root", at("lib"), "--out", root},
         root,
         [root] {
           fs::remove_all(root);
           fs::copy(at("root"), root, fs::copy_options::recursive);
         }},
    };
  }

  static std::vector<Case> searches() {
    std::vector<Case> cases;
    for (const std::string query :
         {"solvenar", "tinkory", "catalog artist 42", "venue standard 4242", "no such words here"})
      cases.push_back(
          {"search " + query, {"search", "--index", at("index"), "--query", query}, ""});
    cases.push_back({"fuzzy search",
                     {"search", "--index", at("index"), "--query", "solvenra", "--distance", "1"},
                     ""});
    cases.push_back(
        {"search of a root", {"search", "--index", at("root"), "--query", "solvenar"}, ""});
    return cases;
  }

  static TempDir* dir_;
};

TempDir* CoreParity::dir_ = nullptr;

TEST_F(CoreParity, BuildsRebuildsAndSearchesGiveTheSameBytes) {
  for (const Case& c : builds()) {
    const Outcome one = same_on_all_cores(c);
    EXPECT_EQ(one.exit_code, 0) << c.name << "\n" << one;
    EXPECT_FALSE(one.files.empty()) << c.name;
  }
  for (const Case& c : searches()) EXPECT_EQ(same_on_all_cores(c).exit_code, 0) << c.name;
}

// Rewrites one file of a copy of the index.
using Damage = std::function<std::string(std::string)>;

std::string replace_line(std::string text, std::size_t line, const std::string& with) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < line; ++n) at = text.find('\n', at) + 1;
  const std::size_t end = text.find('\n', at);
  return text.replace(at, end - at, with);
}

std::size_t lines_of(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(CoreParity, DamagedIndexesFailAlike) {
  struct Row {
    std::string name;
    std::string file;
    Damage damage;
  };
  const std::vector<Row> rows = {
      {"tracks cut short", "tracks.tsv",
       [](std::string t) { return t.substr(0, t.size() * 2 / 3); }},
      {"a late track row of four fields", "tracks.tsv",
       [](std::string t) { return replace_line(t, lines_of(t) - 5, "a\tb\tc\td"); }},
      {"a late track ordinal out of order", "tracks.tsv",
       [](std::string t) {
         const std::size_t line = lines_of(t) - 9;
         std::size_t at = 0;
         for (std::size_t n = 0; n < line; ++n) at = t.find('\n', at) + 1;
         t[at] = t[at] == '9' ? '8' : '9';
         return t;
       }},
      {"an early track row of seven fields", "tracks.tsv",
       [](std::string t) { return replace_line(t, 3, "1\ta\tb\tc\td\te\tf"); }},
      {"a line over the track line limit", "tracks.tsv",
       [](std::string t) { return t + std::string(1024 * 1024 + 10, 'x') + "\n"; }},
      {"no track header", "tracks.tsv", [](std::string t) { return t.substr(t.find('\n') + 1); }},
      {"empty tracks", "tracks.tsv", [](std::string) { return std::string(); }},
      {"a late posting key that is no key", "postings.tsv",
       [](std::string t) { return replace_line(t, lines_of(t) - 3, "zzzzzz-not-a-key\t1"); }},
      {"a posting ordinal that does not parse", "postings.tsv",
       [](std::string t) {
         const std::size_t at = t.rfind('\t', t.size() / 2);
         return t.insert(at + 1, "x");
       }},
      {"a posting ordinal beyond the tracks", "postings.tsv",
       [](std::string t) {
         const std::size_t at = t.rfind('\t', t.size() * 3 / 4);
         return t.insert(at + 1, "4000000,");
       }},
      {"postings cut short", "postings.tsv",
       [](std::string t) { return t.substr(0, t.size() / 2); }},
      {"an empty posting row", "postings.tsv",
       [](std::string t) {
         const std::size_t line = lines_of(t) / 2;
         std::string row = replace_line(t, line, "");
         return row;
       }},
      {"a key map byte flipped", "keys.fst",
       [](std::string t) {
         t[t.size() / 2] = static_cast<char>(t[t.size() / 2] ^ 0x5a);
         return t;
       }},
      {"a key map cut short", "keys.fst", [](std::string t) { return t.substr(0, t.size() - 7); }},
      {"a manifest track count off by one", "manifest.json",
       [](std::string t) {
         const std::size_t at = t.find("\"tracks\"");
         return t.insert(t.find_first_of("0123456789", at), "1");
       }},
      {"a manifest that is no JSON", "manifest.json", [](std::string t) { return t + "}"; }},
  };
  for (const Row& row : rows) {
    const std::string copy = copy_of_index("damaged");
    const std::string path = copy + "/" + row.file;
    const std::string damaged = row.damage(read_text(path));
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << damaged;
    }
    const Case c{"search of " + row.name, {"search", "--index", copy, "--query", "solvenar"}, ""};
    EXPECT_EQ(same_on_all_cores(c).exit_code, 1) << row.name;
  }
}

TEST_F(CoreParity, DescriptorLimitsFailWhereOneCoreFails) {
  std::vector<Case> cases = builds();
  cases.push_back(searches()[0]);
  cases.push_back(searches().back());
  for (const Case& c : cases) {
    bool passed = false;
    bool failed = false;
    for (rlim_t limit = 3; limit <= 16; ++limit) {
      SCOPED_TRACE(c.name + " under ulimit -n " + std::to_string(limit));
      const Outcome one = same_on_all_cores(c, {{RLIMIT_NOFILE, limit}});
      (one.exit_code == 0 ? passed : failed) = true;
    }
    // Both sides of the limit are met.
    EXPECT_TRUE(passed && failed) << c.name;
  }
}

TEST_F(CoreParity, AddressSpaceLimitsFailWhereOneCoreFails) {
  if (platform::SANITIZED_BUILD)
    GTEST_SKIP() << "a sanitizer runtime needs more address space than the limits";
  const std::vector<Case> cases = {
      builds()[0],
      searches()[0],
      searches()[2],
  };
  for (const Case& c : cases) {
    bool passed = false;
    bool failed = false;
    // Finely where one core starts to pass, then up to where the threads'
    // stacks and heaps would have taken the room.
    for (const rlim_t mebibytes : {6, 8, 9, 10, 11, 12, 14, 16, 20, 24, 32, 48, 64, 96, 128}) {
      SCOPED_TRACE(c.name + " under ulimit -v " + std::to_string(mebibytes << 10));
      const Outcome one = same_on_all_cores(c, {{RLIMIT_AS, mebibytes << 20}});
      (one.exit_code == 0 ? passed : failed) = true;
    }
    EXPECT_TRUE(passed && failed) << c.name;
  }
}

}  // namespace
}  // namespace kesu::index
