// APEv2 tags written by mutagen (ape_mutagen.py) into WavPack files made by
// ffmpeg and into APE and Musepack files built from their header magic, with
// an ID3v1 trailer behind: our report agrees with mutagen's reading, and after
// an edit mutagen reads the planned values while the audio and the trailer
// stay byte for byte and ffmpeg still decodes the WavPack file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "caller_stream_harness.hpp"
#include "containers/ape/ape_editor.hpp"
#include "containers/ape/ape_store.hpp"
#include "json_reader.hpp"
#include "run_program.hpp"
#include "whole_file.hpp"

namespace kesu::containers {
namespace {

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;

using media::testing::MemoryStream;

const std::string PYTHON = "/usr/bin/python3";
const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/ape_mutagen.py";

// Runs the script's read command and parses its output into an object keyed by item key. Failures
// are recorded with EXPECT because gtest's ASSERT macros need a function returning void; the
// caller then gets an empty object.
Json mutagen_read(const std::string& path) {
  const auto run = testing::run_program(PYTHON, {SCRIPT, "read", path}, "");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  auto answer = platform::parse_json(run.out);
  EXPECT_TRUE(answer.ok()) << run.out << run.err;
  return answer.ok() ? *answer : Json::object();
}

// Builds the two-element array the script prints for an item, such as ["text", "calm"].
Json pair(const char* kind, Json value) { return Json(Json::Array{Json(kind), std::move(value)}); }

struct Kind {
  const char* name;
  const char* extension;
  ApeFileType type;
};

TEST(ApeMutagen, ReportAndEditAgreeWithMutagen) {
  // The process id keeps test runs going on at the same time out of each other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kesu-ape-mutagen-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const Kind& kind :
       {Kind{"wavpack", "wv", ApeFileType::kWavPack}, Kind{"ape", "ape", ApeFileType::kApe},
        Kind{"mpc", "mpc", ApeFileType::kMpc}}) {
    const std::string path = (dir / (std::string("file.") + kind.extension)).string();
    const auto made = testing::run_program(PYTHON, {SCRIPT, "make", path, kind.name}, "");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // Kept in memory because the edited file is written over the same path; the byte comparisons
    // below need the old content.
    const Bytes original = read_whole_file(path);
    const Json before = mutagen_read(path);

    MemoryStream reader(original, false);
    auto located = read_ape_family_file(reader.stream(), kind.type);
    ASSERT_TRUE(located.ok()) << located.error();
    EXPECT_TRUE(located->id3v1_behind);
    // A null plan gives the report without an edit; the call further down passes a plan.
    auto report = edit_ape(reader.stream(), kind.type, nullptr);
    ASSERT_TRUE(report.ok()) << report.error();
    const platform::JsonObject& fields = report->as_object().find("fields")->as_object();
    // The length 12 is 5 + 1 + 6 and keeps the 0x00 in the string. Mutagen returns both values as
    // one text, while our "title" field shows the first.
    EXPECT_EQ(*before.get("Title"), pair("text", Json(std::string("First\0Second", 12))));
    EXPECT_EQ(fields.find("title")->as_string(), "First");
    EXPECT_EQ(fields.find("artist")->as_string(), "Singer");
    EXPECT_EQ(report->as_object().find("format")->as_string(), ape_file_type_text(kind.type));
    EXPECT_EQ(report->as_object().find("artwork")->as_array().size(), 1u);
    // Equal counts show that our reader neither drops nor invents an item, including those not
    // compared by name.
    EXPECT_EQ(located->tag.items.size(), before.as_object().size());

    MemoryStream host(original);
    // One plan covers three kinds of change: a value list that replaces Title, an empty string
    // that removes Artist, and a custom item that did not exist before.
    auto plan = platform::parse_json(
        R"({"__values":{"title":["New","Title"]},"artist":"","__custom":{"Mood2":["calm"]}})");
    auto edited = edit_ape(host.stream(), kind.type, &*plan);
    ASSERT_TRUE(edited.ok()) << edited.error();
    write_whole_file(path, host.bytes());
    const Json after = mutagen_read(path);
    EXPECT_EQ(*after.get("Title"), pair("text", Json(std::string("New\0Title", 9))));
    EXPECT_EQ(after.get("Artist"), nullptr);
    EXPECT_EQ(*after.get("Mood2"), pair("text", Json("calm")));
    // The plan names none of these three items, so they must read exactly as they did before the
    // edit.
    EXPECT_EQ(*after.get("Related"), *before.get("Related"));
    EXPECT_EQ(*after.get("Cover Art (Front)"), *before.get("Cover Art (Front)"));
    EXPECT_EQ(*after.get("KaraokeProvider"), *before.get("KaraokeProvider"));

    const Bytes bytes = host.bytes();
    // The tag starts at this offset in the original, so the bytes before it are the audio. The
    // tag's size may change, so the 128-byte ID3v1 trailer is compared from the end of both files.
    const auto audio_end = static_cast<std::ptrdiff_t>(located->offset);
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + audio_end, bytes.begin()));
    EXPECT_TRUE(std::equal(original.end() - 128, original.end(), bytes.end() - 128));
    if (kind.type == ApeFileType::kWavPack) {
      // ffmpeg stumbles over the trailer behind the tag in both files alike;
      // the decoded samples must be the same.
      const std::string original_path = path + ".orig.wv";
      write_whole_file(original_path, original);
      // The md5 output format hashes the decoded audio and prints the result to stdout, so a
      // changed tag does not affect it.
      const auto decode = [](const std::string& file) {
        return testing::run_program(
            "/usr/bin/ffmpeg", {"-v", "error", "-i", file, "-map", "0:a", "-f", "md5", "-"}, "");
      };
      const auto edited_run = decode(path);
      const auto original_run = decode(original_path);
      EXPECT_EQ(edited_run.exit_code, 0) << edited_run.err;
      EXPECT_EQ(edited_run.out, original_run.out);
      // Without this, two runs that both printed nothing would count as equal.
      EXPECT_NE(edited_run.out.find("MD5="), std::string::npos) << edited_run.out;
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kesu::containers
