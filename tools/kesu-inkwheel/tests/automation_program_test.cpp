// The automation commands and the review tool's entry, through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_program.hpp"
#include "sanitized_build.hpp"
#include "scratch_folder.hpp"

namespace kesu {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

const std::string INKWHEEL = std::string(KESU_BINARY_DIR) + "/bin/kesu-inkwheel";

// Compared as exact text, key order and version included, so a change to the program's commands,
// limits or version has to be made here as well.
constexpr char CAPABILITIES[] =
    R"({"schemaVersion":1,"tool":"KesuInkwheel","version":"0.20.0","formats":["json","gcf","auto"],)"
    R"("commands":["capabilities","data encode","data decode","data stats","inspect","compatibility",)"
    R"("id3v1","legacy"],"maximumBytes":67108864,"dataCommandsReadOnly":true,"mediaCommandsReadOnly":true})";

// The message goes in without JSON escaping, so it suits only messages free of quotes, backslashes
// and control characters.
std::string error_record(const std::string& message) {
  return R"({"schemaVersion":1,"status":"error","message":")" + message + "\"}\n";
}

// The folder lives as long as the object. Paths returned by write() are good only until it goes
// out of scope, so it must outlast the program runs that use them.
class TempDir {
 public:
  TempDir() { path_ = kesu::testing::fresh_test_folder("kesu_automation"); }
  ~TempDir() { fs::remove_all(path_); }
  std::string write(const std::string& name, const std::string& bytes) const {
    const fs::path p = path_ / name;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its path reaches the program. Binary mode keeps line feeds and tag bytes as given.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

 private:
  fs::path path_;
};

TEST(AutomationProgram, Capabilities) {
  auto run = run_program(INKWHEEL, {"capabilities"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, std::string(CAPABILITIES) + "\n");
  EXPECT_EQ(run.err, "");

  run = run_program(INKWHEEL, {"capabilities", "--format", "gcf"});
  EXPECT_EQ(run.exit_code, 0);
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // "GCF ".
  ASSERT_EQ(run.out.rfind("GCF ", 0), 0u) << run.out;
  // The GCF text reads back to the same record.
  auto back = run_program(INKWHEEL, {"data", "decode", "-"}, run.out);
  EXPECT_EQ(back.out, std::string(CAPABILITIES) + "\n");
}

TEST(AutomationProgram, ArgumentErrors) {
  const std::string usage = "Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Several cases fix the order of the checks. "data convert - --format yaml" has two mistakes,
  // and the message is about the format, so the option is checked before the sub-command. A
  // repeated --format is turned down like any other extra argument.
  const Case cases[] = {
      {{"capabilities", "--format"}, "--format requires json, gcf or auto"},
      {{"capabilities", "--format", "xml"}, "--format requires json, gcf or auto"},
      {{"capabilities", "extra"}, "capabilities accepts only --format"},
      {{"capabilities", "--format", "json", "--format", "gcf"},
       "capabilities accepts only --format"},
      {{"data"}, usage},
      {{"data", "stats"}, usage},
      {{"data", "stats", "a", "b"}, usage},
      {{"data", "convert", "-"}, usage},
      {{"data", "convert", "-", "--format", "yaml"}, "--format requires json, gcf or auto"},
      {{"data", "decode", "/nonexistent/kesu/file"}, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto run = run_program(INKWHEEL, c.args);
    EXPECT_EQ(run.exit_code, 1) << c.args[0];
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, error_record(c.message));
  }
}

// Command names are case-sensitive and must come first. Anything else gets the review tool's
// plain-text usage, not the JSON error record of the automation commands, and a bare "inspect"
// gets the same text.
TEST(AutomationProgram, NotHandledFallsToTheTool) {
  const std::string usage_line =
      "Kesu Inkwheel: Usage: kesu-inkwheel inspect <file.mp3>\n"
      "       kesu-inkwheel compatibility <file.mp3> <plan.json>\n"
      "       kesu-inkwheel id3v1 <file.mp3> [plan.json]\n"
      "       kesu-inkwheel legacy <file.mp3> [plan.json]\n"
      "Plans accept JSON/GCF; --format json|gcf|auto selects report output.\n"
      "Reviews are read-only; exit 2 means unresolved choices.\n";
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"Capabilities"},
                                               {"DATA", "stats", "-"},
                                               {"--format", "json", "capabilities"},
                                               {"inspect"}}) {
    const auto run = run_program(INKWHEEL, args);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, usage_line);
  }
}

TEST(AutomationProgram, DataCommands) {
  TempDir dir;
  const std::string json = R"({"title":"Misty Harbour","artist":"Tarno","tracks":[1,2,3]})";
  const std::string file = dir.write("record.json", json);

  auto decoded = run_program(INKWHEEL, {"data", "decode", file});
  EXPECT_EQ(decoded.exit_code, 0);
  EXPECT_EQ(decoded.out, json + "\n");

  // The document comes through standard input, which "-" stands for. The result is kept, because
  // the stats check below feeds it back and measures it.
  auto encoded = run_program(INKWHEEL, {"data", "encode", "-"}, json);
  EXPECT_EQ(encoded.exit_code, 0);
  ASSERT_EQ(encoded.out.rfind("GCF ", 0), 0u);
  EXPECT_EQ(encoded.out.back(), '\n');
  EXPECT_NE(encoded.out[encoded.out.size() - 2], '\n');  // one line feed, not two

  // Here --format stands between the sub-command and the file, which is allowed. Before the
  // sub-command it isn't, as the next run shows.
  auto as_json = run_program(INKWHEEL, {"data", "encode", "--format", "json", "-"}, json);
  EXPECT_EQ(as_json.exit_code, 0);
  EXPECT_EQ(as_json.out, json + "\n");
  // The sub-word is taken first, whatever it says.
  auto misplaced = run_program(INKWHEEL, {"data", "--format", "json", "encode", "-"}, json);
  EXPECT_EQ(misplaced.err,
            error_record("Usage: data encode|decode|stats FILE|- [--format json|gcf|auto]"));

  // The input is GCF, yet both sizes are reported, so the command has to decode the record and
  // measure it in each format. jsonBytes is the compact JSON without a line feed.
  auto stats = run_program(INKWHEEL, {"data", "stats", "-"}, encoded.out);
  EXPECT_EQ(stats.exit_code, 0);
  // GCF text ends with its own line feed, so the command added none.
  const std::string selected = encoded.out.size() < json.size() ? "gcf" : "json";
  EXPECT_EQ(stats.out, R"({"schemaVersion":1,"jsonBytes":)" + std::to_string(json.size()) +
                           R"(,"gcfBytes":)" + std::to_string(encoded.out.size()) +
                           R"(,"selected":")" + selected + "\"}\n");

  // The input breaks off after its five characters, hence column 5. Empty input fails at column 0
  // in the same way.
  auto bad = run_program(INKWHEEL, {"data", "decode", "-"}, "{\"a\":");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, error_record("EOF while parsing a value at line 1 column 5"));

  auto empty = run_program(INKWHEEL, {"data", "stats", "-"}, "");
  EXPECT_EQ(empty.err, error_record("EOF while parsing a value at line 1 column 0"));
}

TEST(AutomationProgram, SixtyFourMebibyteInput) {
  TempDir dir;
  // Two quotes and 67,108,862 letters make exactly 67,108,864 bytes, the maximumBytes that the
  // capabilities record states.
  const std::string exact = "\"" + std::string(67108864 - 2, 'x') + "\"";
  const std::string file = dir.write("exact.json", exact);
  auto run = run_program(INKWHEEL, {"data", "decode", file});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // One byte more than the input, for the line feed added to the output. That byte doesn't count
  // against the limit.
  EXPECT_EQ(run.out.size(), exact.size() + 1);
  // Its GCF text (header included) would pass the output bound.
  run = run_program(INKWHEEL, {"data", "stats", file});
  EXPECT_EQ(run.err, error_record("GCF output cannot round-trip exactly"));
  // The extra space leaves the JSON valid, so the refusal comes from the byte count alone.
  const std::string over = dir.write("over.json", exact + " ");
  run = run_program(INKWHEEL, {"data", "stats", over});
  EXPECT_EQ(run.err, error_record("Structured input exceeds byte limit"));
}

TEST(ReviewProgram, InspectPrintsTheCoreFields) {
  TempDir dir;
  // ID3v2.4 with TIT2 "Song" and TPE1 "Band".
  std::string tag = std::string("ID3\x04\x00\x00\x00\x00\x00\x1E", 10);
  // A frame is 10 header bytes plus a payload of 5, the encoding byte and four letters, so 15. Two
  // frames make the 30 (0x1E) in the tag header. The explicit length is needed because the literal
  // contains NULs.
  tag += std::string(
      "TIT2\x00\x00\x00\x05\x00\x00\x03"
      "Song",
      15);
  // The literal is split because B and a are hex digits: written in one piece, \x03 would run on
  // into "Band".
  tag += std::string(
      "TPE1\x00\x00\x00\x05\x00\x00\x03"
      "Band",
      15);
  const std::string mp3 = dir.write("song.mp3", tag + std::string(64, '\xFF'));
  auto run = run_program(INKWHEEL, {"inspect", mp3});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "{\"title\":\"Song\",\"artist\":\"Band\"}\n");

  // Two bytes hold no tag, and this gives an empty record with no error.
  const std::string plain = dir.write("plain.mp3", "ab");
  run = run_program(INKWHEEL, {"inspect", "--format", "auto", plain});
  EXPECT_EQ(run.out, "{}\n");

  const std::string v22 = dir.write("old.mp3", std::string("ID3\x02\x00\x00\x00\x00\x00\x00", 10));
  run = run_program(INKWHEEL, {"inspect", v22});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Kesu Inkwheel: Unsupported ID3 version\n");

  run = run_program(INKWHEEL, {"inspect", mp3, "--format"});
  EXPECT_EQ(run.err, "Kesu Inkwheel: --format requires json, gcf or auto\n");
}

#ifndef _WIN32
// A report or record meant for a standard output closed at start is lost,
// and so the command fails, though the stream was reopened on the null
// device meanwhile.
TEST(ReviewProgram, AReportToAClosedStandardOutputFails) {
  TempDir dir;
  const std::string mp3 = dir.write("plain.mp3", "ab");
  // The shell takes the program as $0 and its arguments as $@, closes descriptor 1 and then
  // replaces itself, so the exit code seen by the test is the program's own.
  const std::string closed_stdout = "exec \"$0\" \"$@\" >&-";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"inspect", mp3}, "Kesu Inkwheel: Bad file descriptor\n"},
      {{"capabilities"}, error_record("Bad file descriptor")},
      {{"data", "stats", "-"}, error_record("Bad file descriptor")},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-c", closed_stdout, INKWHEEL};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The "{}" on standard input is for "data stats -", which needs a valid document to get as far
    // as writing its report.
    const auto run = run_program("/bin/sh", args, "{}");
    EXPECT_EQ(run.exit_code, 1) << c.args[0];
    EXPECT_EQ(run.err, c.err);
  }
  // A closed standard error takes nothing the command needed to say.
  const auto run =
      run_program("/bin/sh", {"-c", "exec \"$0\" \"$@\" 2>&-", INKWHEEL, "inspect", mp3});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "{}\n");
}
#endif

// A syncsafe ID3v2 size.
std::string syncsafe(std::size_t n) {
  // Four groups of seven bits, highest first, which covers sizes below 2^28. The picture below has
  // 15,728,640 + 14 = 15,728,654 bytes and becomes 07 40 00 0E.
  return {char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
}

TEST(ReviewProgram, RunningOutOfMemoryEndsInAMessageNotAnAbort) {
  if (platform::SANITIZED_BUILD)
    GTEST_SKIP() << "a sanitizer runtime needs more address space than the limit";
  TempDir dir;
  // A picture just under the tag limit, more than the address space allows.
  const std::string picture =
      std::string("\0image/jpeg\0\x03\0", 14) + std::string(15 << 20, '\xFF');
  // TIT2 holds 6 bytes, the encoding byte and "Title"; the two NULs before them are the frame's
  // flags. This small frame comes ahead of the large picture.
  const std::string area = "TIT2" + syncsafe(6) + std::string("\0\0\x03Title", 8) + "APIC" +
                           syncsafe(picture.size()) + std::string(2, '\0') + picture;
  // The header bytes describe an MPEG-1 Layer III frame of 128 kbit/s at 44.1 kHz, which is 417
  // bytes long: 4 + 413. Two in a row make the audio recognisable.
  const std::string frame = std::string("\xFF\xFB\x90\x64", 4) + std::string(413, '\0');
  const std::string file = dir.write(
      "big.mp3", "ID3" + std::string("\x04\0\0", 3) + syncsafe(area.size()) + area + frame + frame);
  // The limit is in KiB, so the address space is 24 MiB. It is set in the shell and passes to the
  // program through exec, leaving the test process itself unlimited.
  const auto run =
      run_program("/bin/sh", {"-c", "ulimit -v 24576; exec \"$0\" inspect \"$1\"", INKWHEEL, file});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "Kesu Inkwheel: out of memory\n");
}

}  // namespace
}  // namespace kesu
