// The review tool's command line: the command table in process, then the
// built program on real files, each of which must be left exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "filesystem_path.hpp"
#include "fixture_files.hpp"
#include "front_end/structured_io.hpp"
#include "id3v1_trailer_builder.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "review/compatibility_command.hpp"
#include "review/entry.hpp"
#include "review/id3v1_review.hpp"
#include "run_program.hpp"
#include "scratch_folder.hpp"
#include "tag_builder.hpp"
#include "tags/legacy.hpp"
#include "whole_file.hpp"

namespace kesu::review {
namespace {

namespace fs = std::filesystem;
using platform::Json;
using tags::StructuredFormat;
using tags::testing::bytes_of;
using tags::testing::TagBuilder;

// The build folder comes in as a compile-time macro, so the tests named ReviewEntryProgram need
// the program built at this path before they run.
const std::string INKWHEEL = std::string(KESU_BINARY_DIR) + "/bin/kesu-inkwheel";
// The usage text has no line feed of its own, so one is added here. The prefix is the same one
// error_line() puts before other messages.
const std::string USAGE_LINE = "Kesu Inkwheel: " + std::string(USAGE_TEXT) + "\n";
constexpr char FORMAT_REQUIRED[] = "--format requires json, gcf or auto";

// Gives the whole expected stderr of a failed run. The tests compare it for equality, so an extra
// line or a missing line feed fails them.
std::string error_line(const std::string& message) { return "Kesu Inkwheel: " + message + "\n"; }

// Copies by iterator range, so zero bytes inside a tag survive; a copy that treated the data as a
// C string would stop at the first one.
std::string text_of(const tags::testing::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// ID3v2.4 with TIT2 "Song" and TPE1 "Band", then a little audio.
std::string song_mp3() {
  TagBuilder tag(4);
  tag.text("TIT2", 3, bytes_of("Song")).text("TPE1", 3, bytes_of("Band"));
  return text_of(tag.build()) + std::string(64, '\xFF');
}

// An ID3v2.2 tag with TT2 "Old" (legacy only).
std::string v22_mp3() {
  TagBuilder tag(2);
  // An ID3v2.2 frame has a three-letter name and a three-byte size. The size here is 00 00 04: one
  // encoding byte plus the three letters of "Old". Changing the text means changing the size by
  // hand.
  tag.raw(bytes_of("TT2\x00\x00\x04\x00Old"));
  return text_of(tag.build()) + std::string(32, '\xFF');
}

// Byte 5 of an ID3v2 header holds the flags, after "ID3" and two version bytes. The file must
// therefore have at least six bytes. It is taken by value, so the caller's string keeps its old
// flags.
std::string with_header_flags(std::string file, char flags) {
  file[5] = flags;
  return file;
}

// The bytes and modification time of a file, to show a run left it alone.
struct FileState {
  std::string bytes;
  fs::file_time_type modified;
  // Both members take part, so rewriting a file with identical bytes still counts as a change once
  // its modification time differs.
  bool operator==(const FileState&) const = default;
};

// Throws when the file is gone, because this form of last_write_time() reports errors by
// exception. A run that deleted a watched file would therefore fail the test too.
FileState state_of(const std::string& path) {
  const fs::path file = platform::to_filesystem_path(path);
  return {std::string(platform::as_text(kesu::testing::read_whole_file(file))),
          fs::last_write_time(file)};
}

// Owns one scratch folder for the length of a test. write() puts files in it and remembers their
// paths, run() compares those files before and after the program, and the destructor deletes the
// folder with its contents. Paths it returned are of no use after that.
class ReviewFiles {
 public:
  ReviewFiles() : path_(kesu::testing::fresh_test_folder("kesu_review_entry")) {}
  ~ReviewFiles() { fs::remove_all(path_); }

  // Writes a file that every later run must leave as it is.
  std::string write(const std::string& name, const std::string& bytes) {
    // Writing the same name again adds its path a second time, which does no harm: run() takes new
    // snapshots on each call, so a rewrite between two runs is not mistaken for a change made by
    // the program.
    watched_.push_back(write_unwatched(name, bytes));
    return watched_.back();
  }
  // For large plans, which would make every check read them again.
  std::string write_unwatched(const std::string& name, const std::string& bytes) const {
    const std::string p = (path_ / name).string();
    // Binary mode keeps the bytes as given on Windows too. The stream is a temporary, so it is
    // flushed and closed at the end of this statement, before a run can open the file.
    std::ofstream(platform::to_filesystem_path(p), std::ios::binary) << bytes;
    return p;
  }
  // Only forms a path and creates nothing, so the name stays absent unless a test also writes it.
  std::string missing(const std::string& name) const { return (path_ / name).string(); }
  std::string folder() const { return path_.string(); }

  // Runs the program; every file written here must be unchanged after it.
  kesu::testing::ProgramRun run(const std::vector<std::string>& args) const {
    // Snapshots are taken on each call and matched to watched_ by index. The list must not change
    // between the two loops, which holds because run() is const and adds no files.
    std::vector<FileState> before;
    for (const auto& p : watched_) before.push_back(state_of(p));
    auto result = kesu::testing::run_program(INKWHEEL, args);
    // EXPECT rather than ASSERT, so each changed file is reported and the run's result still
    // reaches the caller.
    for (std::size_t i = 0; i < watched_.size(); ++i)
      EXPECT_TRUE(state_of(watched_[i]) == before[i]) << watched_[i] << " changed by " << args[0];
    return result;
  }

 private:
  fs::path path_;
  std::vector<std::string> watched_;
};

// Used for failure messages: {"inspect", "a.mp3"} becomes "inspect a.mp3", and no arguments give
// an empty string. Nothing is quoted, so an argument with a space cannot be told from two.
std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Pins the length, so an edit to the usage text has to update this number as well. The second
// check keeps the text free of a final line feed, which USAGE_LINE relies on when it adds one.
TEST(ReviewEntryCommandLine, UsageTextIs323Bytes) {
  EXPECT_EQ(USAGE_TEXT.size(), 323u);
  EXPECT_NE(USAGE_TEXT.back(), '\n');
}

// Calls the parser directly, so the files named in the table need not exist. What is tested is how
// arguments are sorted into word, file, plan and format, and which message a wrong line gets.
TEST(ReviewEntryCommandLine, MatchesTheCommandTable) {
  struct Case {
    std::vector<std::string> args;
    std::string word;  // empty: fails with `message`
    std::string file;
    // An absent plan is distinct from one with an empty path, so the comparison also shows that no
    // plan was made up when the argument was left out.
    std::optional<std::string> plan;
    StructuredFormat format;
    // This column alone picks the branch in the loop below. Empty means the parse must succeed and
    // the other columns are compared; otherwise the parse must fail with this text and the other
    // columns are ignored, as in the row for "inspect --format".
    std::string message;
  };
  const auto J = StructuredFormat::kJson;
  const std::string usage(USAGE_TEXT);
  // The first --format is taken out together with the value after it, and what remains is counted.
  // So "legacy a.mp3 --format gcf --format" leaves three arguments, the last being the plan path
  // "--format". With two full pairs, "inspect a.mp3" still has four arguments where two are
  // allowed, which gives the usage text. Rows without a pair expect JSON.
  const Case cases[] = {
      {{"inspect", "a.mp3"}, "inspect", "a.mp3", {}, J, ""},
      {{"compatibility", "a.mp3", "p.json"}, "compatibility", "a.mp3", "p.json", J, ""},
      {{"id3v1", "a.mp3"}, "id3v1", "a.mp3", {}, J, ""},
      {{"id3v1", "a.mp3", "p.json"}, "id3v1", "a.mp3", "p.json", J, ""},
      {{"legacy", "a.mp3"}, "legacy", "a.mp3", {}, J, ""},
      {{"legacy", "a.mp3", "p.json"}, "legacy", "a.mp3", "p.json", J, ""},
      // The pair may stand anywhere.
      {{"--format", "gcf", "inspect", "a.mp3"}, "inspect", "a.mp3", {}, StructuredFormat::kGcf, ""},
      {{"legacy", "--format", "auto", "a.mp3", "p"},
       "legacy",
       "a.mp3",
       "p",
       StructuredFormat::kAuto,
       ""},
      {{"id3v1", "a.mp3", "--format", "json"}, "id3v1", "a.mp3", {}, J, ""},
      // Paths are bytes as the system gave them.
      {{"inspect", "caf\xE9.mp3"}, "inspect", "caf\xE9.mp3", {}, J, ""},
      {{"inspect", "--format"}, "inspect", "--format", {}, J, FORMAT_REQUIRED},
      {{}, "", "", {}, J, usage},
      {{"inspect"}, "", "", {}, J, usage},
      {{"inspect", "a.mp3", "p.json"}, "", "", {}, J, usage},
      {{"compatibility", "a.mp3"}, "", "", {}, J, usage},
      {{"compatibility", "a.mp3", "p", "x"}, "", "", {}, J, usage},
      {{"id3v1"}, "", "", {}, J, usage},
      {{"id3v1", "a.mp3", "p", "x"}, "", "", {}, J, usage},
      {{"legacy", "a.mp3", "p", "x"}, "", "", {}, J, usage},
      {{"Inspect", "a.mp3"}, "", "", {}, J, usage},
      {{"capabilities"}, "", "", {}, J, usage},
      {{"--format", "json", "capabilities"}, "", "", {}, J, usage},
      // A second pair stays and counts.
      {{"--format", "json", "--format", "gcf", "inspect", "a.mp3"}, "", "", {}, J, usage},
      {{"inspect", "a.mp3", "--format", "gcf", "--format", "json"}, "", "", {}, J, usage},
      {{"legacy", "a.mp3", "--format", "gcf", "--format"},
       "legacy",
       "a.mp3",
       "--format",
       StructuredFormat::kGcf,
       ""},
      {{"inspect", "a.mp3", "--format"}, "", "", {}, J, FORMAT_REQUIRED},
      {{"inspect", "a.mp3", "--format", "JSON"}, "", "", {}, J, FORMAT_REQUIRED},
      {{"inspect", "a.mp3", "--format", "xml"}, "", "", {}, J, FORMAT_REQUIRED},
      {{"inspect", "a.mp3", "--format", "json\xFF"}, "", "", {}, J, FORMAT_REQUIRED},
      {{"--format", "\xC3", "inspect", "a.mp3"}, "", "", {}, J, FORMAT_REQUIRED},
      // The format is checked before the word.
      {{"nonsense", "--format", "yaml"}, "", "", {}, J, FORMAT_REQUIRED},
      {{"inspect\xFF", "a.mp3"}, "", "", {}, J, COMMAND_WORD_NOT_UTF8},
  };
  for (const Case& c : cases) {
    // Adds the command line to each failure message inside the loop, where the source line alone
    // would not tell the rows apart.
    SCOPED_TRACE(joined(c.args));
    const auto parsed = parse_review_command(c.args);
    if (c.message.empty()) {
      // Must be ASSERT: the lines after it look inside the result, which holds no command when
      // parsing failed.
      ASSERT_TRUE(parsed.ok()) << parsed.error();
      EXPECT_EQ(parsed->row->word, c.word);
      EXPECT_EQ(parsed->file, c.file);
      EXPECT_EQ(parsed->plan, c.plan);
      EXPECT_EQ(parsed->format, c.format);
    } else {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error(), c.message);
    }
  }
}

// Three rules meet here. Inspect gives 0 even when "ready" is false. Compatibility gives 0 only
// for a "ready" that is boolean true, so a missing one gives 2. Id3v1 and legacy accept a missing
// "ready", since a review without a plan has none, but one that is present must be boolean true.
TEST(ReviewEntryCommandLine, ExitCodeFollowsReady) {
  const Json no_ready = Json::object();
  Json ready_true = Json::object(), ready_false = Json::object(), ready_text = Json::object(),
       ready_one = Json::object();
  ready_true.as_object().set("ready", true);
  ready_false.as_object().set("ready", false);
  // The text "true" and the number 1 look true but are not booleans, and both must lead to exit
  // code 2.
  ready_text.as_object().set("ready", "true");
  ready_one.as_object().set("ready", 1);
  struct Case {
    ReviewCommandWord command;
    // A reference, so the reports above have to outlive the table; they are locals of the same
    // test, declared earlier.
    const Json& report;
    int exit_code;
  };
  using W = ReviewCommandWord;
  const Case cases[] = {
      {W::kInspect, ready_false, 0},       {W::kCompatibility, ready_true, 0},
      {W::kCompatibility, ready_false, 2}, {W::kCompatibility, no_ready, 2},
      {W::kCompatibility, ready_text, 2},  {W::kId3v1, no_ready, 0},
      {W::kId3v1, ready_true, 0},          {W::kId3v1, ready_false, 2},
      {W::kId3v1, ready_one, 2},           {W::kLegacy, no_ready, 0},
      {W::kLegacy, ready_true, 0},         {W::kLegacy, ready_text, 2},
  };
  for (const Case& c : cases) {
    // The object's size in the message separates a report without "ready" (0) from one that has it
    // (1).
    EXPECT_EQ(review_exit_code(c.command, c.report), c.exit_code)
        << static_cast<int>(c.command) << " " << c.report.as_object().size();
  }
}

TEST(ReviewEntryProgram, WrongArgumentsPrintTheUsageText) {
  ReviewFiles files;
  // Both files exist and can be read, so a failure below comes from the argument count or the
  // command word and not from opening a file.
  const std::string mp3 = files.write("song.mp3", song_mp3());
  const std::string plan = files.write("plan.json", "{}");
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"inspect"},
      {"inspect", mp3, plan},
      {"compatibility", mp3},
      {"compatibility"},
      {"compatibility", mp3, plan, plan},
      {"id3v1"},
      {"id3v1", mp3, plan, plan},
      {"legacy"},
      {"legacy", mp3, plan, plan},
      {"review", mp3},
      {"--format", "json", "capabilities"},
      {"--format", "json", "--format", "json", "inspect", mp3},
      {"inspect", mp3, "--format", "json", "--format", "json"},
  };
  for (const auto& args : lines) {
    const auto run = files.run(args);
    EXPECT_EQ(run.exit_code, 1) << joined(args);
    EXPECT_EQ(run.out, "") << joined(args);
    EXPECT_EQ(run.err, USAGE_LINE) << joined(args);
  }
}

// A file name beyond ASCII: on POSIX systems one that is not even UTF-8; a
// Windows name is UTF-16, so there it is UTF-8 text.
#ifdef _WIN32
constexpr const char* NON_ASCII_NAME = "caf\xC3\xA9.mp3";
#else
// In UTF-8, E9 opens a three-byte sequence, but the byte after it is a plain dot, so this name
// cannot be decoded.
constexpr const char* NON_ASCII_NAME = "caf\xE9.mp3";
#endif

TEST(ReviewEntryProgram, InspectPrintsTheCoreFieldMap) {
  ReviewFiles files;
  // A tag whose one frame is not part of the core map must print an empty object. The frame's
  // literal is written in two pieces because "d" and "a" are hex digits and would otherwise be
  // read as part of the \x00 escape.
  TagBuilder no_core(3);
  no_core
      .add("PRIV", bytes_of("owner\x00"
                            "data"))
      .padding(4);
  // The year frame stands before the album frame, and the expected output has the two fields in
  // that same order.
  TagBuilder year(3);
  year.text("TYER", 0, bytes_of("1999")).text("TALB", 0, bytes_of("Harbour"));
  const std::string song = files.write("song.mp3", song_mp3());
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // The write() calls inside the table all happen before the first run, so each run is checked
  // against the full set of files. Files that are empty, shorter than "ID3" or without a tag are
  // no error: they print {} with exit code 0.
  const Case cases[] = {
      {{"inspect", song}, R"({"title":"Song","artist":"Band"})"},
      {{"--format", "json", "inspect", song}, R"({"title":"Song","artist":"Band"})"},
      {{"inspect", "--format", "json", song}, R"({"title":"Song","artist":"Band"})"},
      {{"inspect", song, "--format", "json"}, R"({"title":"Song","artist":"Band"})"},
      {{"inspect", files.write("empty.mp3", "")}, "{}"},
      {{"inspect", files.write("short.mp3", "ID")}, "{}"},
      {{"inspect", "--format", "auto", files.write("plain.mp3", std::string(400, '\xFF'))}, "{}"},
      {{"inspect", files.write("nocore.mp3", text_of(no_core.build()))}, "{}"},
      {{"inspect", files.write("year.mp3", text_of(year.build()))},
       R"({"year":"1999","album":"Harbour"})"},
      {{"inspect", files.write(NON_ASCII_NAME, song_mp3())}, R"({"title":"Song","artist":"Band"})"},
  };
  for (const Case& c : cases) {
    const auto run = files.run(c.args);
    EXPECT_EQ(run.exit_code, 0) << joined(c.args) << run.err;
    EXPECT_EQ(run.out, c.out + "\n") << joined(c.args);
    EXPECT_EQ(run.err, "");
  }
}

TEST(ReviewEntryProgram, ReportsEndWithOneAddedLineFeed) {
  ReviewFiles files;
  const std::string song = files.write("song.mp3", song_mp3());
  Json fields = Json::object();
  fields.as_object().set("title", "Song");
  fields.as_object().set("artist", "Band");
  // The expected text comes from the same writer, so this test does not judge the GCF form itself.
  // It shows that the option selects that form and that exactly one line feed follows it.
  const auto gcf = tags::write_structured_output(fields, StructuredFormat::kGcf);
  ASSERT_TRUE(gcf.ok()) << gcf.error();
  const auto run = files.run({"inspect", song, "--format", "gcf"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, *gcf + "\n");
}

TEST(ReviewEntryProgram, LegacyPrintsTheLegacyReview) {
  ReviewFiles files;
  for (const std::string name :
       {"legacy_v22.id3", "legacy_v22_unsync.id3", "legacy_v23_crc.id3", "legacy_v24_footer.id3"}) {
    const std::string bytes = tags::read_fixture(name);
    // The library reviews the same bytes the program will read from disk, so the test checks that
    // the command passes the review on unchanged, not that the review is right.
    const auto expected = tags::review_legacy_id3_tag(platform::as_bytes(bytes));
    ASSERT_TRUE(expected.ok()) << name << ": " << expected.error();
    for (const auto format : {StructuredFormat::kJson, StructuredFormat::kAuto}) {
      const auto text = tags::write_structured_output(*expected, format);
      ASSERT_TRUE(text.ok());
      const std::string word = format == StructuredFormat::kJson ? "json" : "auto";
      // Putting the format word before the fixture name gives each round its own file, such as
      // "jsonlegacy_v22.id3" and "autolegacy_v22.id3".
      const auto run = files.run({"legacy", files.write(word + name, bytes), "--format", word});
      EXPECT_EQ(run.exit_code, 0) << name << run.err;  // the review has no "ready"
      EXPECT_EQ(run.out, *text + "\n") << name;
      EXPECT_EQ(run.err, "");
    }
  }
}

TEST(ReviewEntryProgram, Id3v1ReviewsTheTrailerAndEvaluatesPlans) {
  ReviewFiles files;
  const testing::Id3v1Trailer trailer = testing::Id3v1Trailer().title("Song").artist("Band");
  // An ID3v1 trailer is the last 128 bytes of a file, so it must be appended after the filler with
  // nothing behind it.
  std::string audio(2000, '\xAA');
  audio.append(trailer.bytes.begin(), trailer.bytes.end());
  const std::string tagged = files.write("tagged.mp3", audio);
  const std::string bare = files.write("bare.mp3", std::string(300, '\x55'));
  const std::string unresolved =
      files.write("sync.json", R"({"action":"sync","fields":{"title":"","artist":"","album":"",)"
                               R"("year":"99","track":"","genre":"","comment":""}})");
  const std::string preserve = files.write("preserve.json", R"({"action":"preserve"})");

  auto run = files.run({"id3v1", bare});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "{\"ok\":true,\"present\":false,\"bytes\":0,\"fields\":{},\"warnings\":[]}\n");

  // The library gets the trailer alone and the program a file with 2000 bytes in front of it.
  // Equal output shows that the program reviews just the end of the file.
  const auto review = review_id3v1_tail(trailer.bytes);
  ASSERT_TRUE(review.ok()) << review.error();
  run = files.run({"id3v1", tagged});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, platform::to_compact_json(*review) + "\n");

  // A plan whose sync field has reasons is unresolved: exit 2 with its report.
  run = files.run({"id3v1", tagged, unresolved});
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_NE(run.out.find("\"ready\":false"), std::string::npos) << run.out;
  run = files.run({"id3v1", tagged, preserve});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("\"ready\":true"), std::string::npos) << run.out;
}

TEST(ReviewEntryProgram, CompatibilityPrintsThePlanReport) {
  ReviewFiles files;
  const std::string mp3 = song_mp3();
  const std::string song = files.write("song.mp3", mp3);
  const auto tag = tags::parse_id3v2_tag(platform::as_bytes(mp3));
  ASSERT_TRUE(tag.ok()) << tag.error();
  // The song carries a version 2.4 tag, so one plan names the other version and one its own.
  for (const std::string plan_text : {R"({"version":3})", R"({"version":4})"}) {
    const auto plan = platform::parse_json(plan_text);
    ASSERT_TRUE(plan.ok());
    const auto expected = run_compatibility_command(*tag, *plan);
    ASSERT_TRUE(expected.ok()) << expected.error();
    const Json* ready = expected->get("ready");
    // Works out the exit code from the library's report instead of fixing it here. The order of
    // the tests matters: a missing member is a null pointer, and the type has to be known before
    // as_bool() is called.
    const int code = ready != nullptr && ready->is_bool() && ready->as_bool() ? 0 : 2;
    // The second round overwrites plan.json. The write is an argument of run(), so it is finished
    // before the snapshots are taken.
    const auto run = files.run({"compatibility", song, files.write("plan.json", plan_text)});
    EXPECT_EQ(run.exit_code, code) << plan_text << run.err;
    EXPECT_EQ(run.out, platform::to_compact_json(*expected) + "\n") << plan_text;
    EXPECT_EQ(run.err, "") << plan_text;
  }
}

// Many rows carry two faults at once, and the message shows which check comes first. An old tag
// with a missing plan, for example, must report the version, which means the tag was parsed before
// the plan was opened.
TEST(ReviewEntryProgram, FailuresAndTheirOrder) {
  ReviewFiles files;
  const std::string song = files.write("song.mp3", song_mp3());
  // No ID3 tag leads this file. Legacy refuses it, while compatibility goes on to check the plan,
  // as the rows below show.
  const std::string plain = files.write("plain.mp3", std::string(100, '\x01'));
  const std::string v22 = files.write("v22.mp3", v22_mp3());
  // The top flag bit marks unsynchronisation. Inspect and compatibility refuse such a tag, but
  // legacy accepts it and gets as far as the plan.
  const std::string flagged = files.write("flagged.mp3", with_header_flags(song_mp3(), '\x80'));
  const std::string reserved = files.write("reserved.mp3", with_header_flags(song_mp3(), '\x01'));
  // The tag header takes 10 of the 20 bytes. The 10 left are far less than the two frames whose
  // size the header declares.
  const std::string truncated = files.write("truncated.mp3", song_mp3().substr(0, 20));
  const std::string object = files.write("object.json", R"({"target":"2.3"})");
  const std::string array = files.write("array.json", "[1]");
  // The text ends after five characters, which is the column 5 in the expected message.
  const std::string not_json = files.write("bad.json", "{\"a\":");
  // The byte E9 stands at index 6, after {"a":" at indexes 0 to 5, and the expected message names
  // that index.
  const std::string not_utf8 = files.write("latin1.json", "{\"a\":\"\xE9\"}");
  // No row below passes --format, so the program has to recognise a GCF plan by itself. Reaching
  // the complaint about an unknown option or key proves that it was decoded.
  const auto gcf_plan = tags::write_structured_output(
      *platform::parse_json(R"({"target":"2.3","resolutions":{}})"), StructuredFormat::kGcf);
  ASSERT_TRUE(gcf_plan.ok());
  const std::string gcf = files.write("plan.gcf", *gcf_plan);
  const std::string nowhere = files.missing("nowhere");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      // The file is opened before anything is read from a plan.
      {{"inspect", nowhere}, "No such file or directory"},
      {{"compatibility", nowhere, nowhere}, "No such file or directory"},
      {{"id3v1", nowhere}, "No such file or directory"},
      {{"legacy", nowhere, object}, "No such file or directory"},
      {{"inspect", files.folder()}, "Is a directory"},
      {{"id3v1", files.folder(), nowhere}, "Is a directory"},
      // Tag errors come before the plan file is opened.
      {{"inspect", v22}, "Unsupported ID3 version"},
      {{"compatibility", v22, nowhere}, "Unsupported ID3 version"},
      {{"inspect", flagged}, "ID3 header flags are unsupported; original file was preserved"},
      {{"compatibility", flagged, nowhere},
       "ID3 header flags are unsupported; original file was preserved"},
      {{"compatibility", truncated, nowhere}, "Truncated ID3 tag"},
      {{"legacy", reserved}, "Reserved ID3 header flags"},
      {{"legacy", reserved, nowhere}, "Reserved ID3 header flags"},
      {{"legacy", plain}, "Legacy review requires a leading ID3 tag"},
      {{"legacy", plain, object}, "Legacy review requires a leading ID3 tag"},
      // Then the plan.
      {{"compatibility", song, nowhere}, "No such file or directory"},
      {{"id3v1", song, nowhere}, "No such file or directory"},
      {{"legacy", song, files.folder()}, "Is a directory"},
      {{"compatibility", song, array}, "Plan must be a JSON object"},
      {{"id3v1", song, array}, "Plan must be an object"},
      {{"legacy", v22, array}, "Plan must be an object"},
      {{"compatibility", song, not_json}, "EOF while parsing a value at line 1 column 5"},
      {{"legacy", flagged, not_utf8}, "invalid utf-8 sequence of 1 bytes from index 6"},
      // Read and checked, the plans' own checks follow.
      {{"compatibility", song, object}, "Unknown compatibility option"},
      {{"compatibility", plain, gcf}, "Unknown compatibility option"},
      {{"legacy", v22, object}, "Unknown compatibility option"},
      {{"legacy", flagged, gcf}, "Unknown compatibility option"},
      {{"id3v1", song, gcf}, "Unknown ID3v1 request key: target"},
  };
  for (const Case& c : cases) {
    const auto run = files.run(c.args);
    // Exit code 1 with nothing on stdout sets these failures apart from a plan that was evaluated
    // but is not ready, which gives 2 and prints its report.
    EXPECT_EQ(run.exit_code, 1) << joined(c.args);
    EXPECT_EQ(run.out, "") << joined(c.args);
    EXPECT_EQ(run.err, error_line(c.message)) << joined(c.args);
  }
}

TEST(ReviewEntryProgram, PlanSizeLimits) {
  ReviewFiles files;
  const std::string song = files.write("song.mp3", song_mp3());
  // A JSON object of exactly `size` bytes.
  const auto plan_of = [](std::size_t size) {
    // The text around the padding takes 10 bytes, 8 before it and 2 after, so a size of 524288
    // gets 524278 letters. The subtraction is unsigned: size must be at least 10.
    return "{\"pad\":\"" + std::string(size - 10, 'x') + "\"}";
  };
  struct Case {
    std::string word;
    std::size_t limit;
    std::string too_large;
    // The error a plan of exactly the limit must give. It complains about the key "pad", so it can
    // only appear once the file has been accepted, read and parsed.
    std::string read_and_checked;
  };
  const Case cases[] = {
      {"compatibility", 33'554'432, "Compatibility plan exceeds 32 MiB",
       "Unknown compatibility option"},
      {"legacy", 33'554'432, "Legacy plan exceeds 32 MiB", "Unknown compatibility option"},
      {"id3v1", 524'288, "ID3v1 plan exceeds 512 KiB", "Unknown ID3v1 request key: pad"},
  };
  for (const Case& c : cases) {
    const std::string exact = files.write_unwatched(c.word + "_exact.json", plan_of(c.limit));
    const std::string over = files.write_unwatched(c.word + "_over.json", plan_of(c.limit + 1));
    // Confirms the size on disk, since the test means nothing if the file misses the limit by a
    // byte.
    ASSERT_EQ(fs::file_size(exact), c.limit);
    auto run = files.run({c.word, song, exact});
    EXPECT_EQ(run.err, error_line(c.read_and_checked)) << c.word;
    // One byte more must be refused for its size, which together with the run above fixes the
    // limit as inclusive.
    run = files.run({c.word, song, over});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, error_line(c.too_large)) << c.word;
  }
}

}  // namespace
}  // namespace kesu::review
