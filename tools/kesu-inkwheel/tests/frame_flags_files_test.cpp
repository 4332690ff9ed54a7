// ID3v2 frames with format flags in MP3, AAC and WAV files
// (frame_flags_files.py): text frames (TIT2, TPE1 of two values, TXXX) and a
// picture under each ID3v2.4 flag and their pairs and the ID3v2.3 flags. A
// frame the package can read reports what mutagen reads from the same frame
// without flags; one it cannot (compressed, encrypted, flags its bytes do not
// bear out) is left out with a warning and never read from the wrong bytes.
// An edit of another field keeps the flagged frame byte for byte; an edit of
// its own field writes the new frame in the writer's normal form, which
// mutagen reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "adapter_request.hpp"
#include "base64.hpp"
#include "caller_stream_harness.hpp"
#include "json_writer.hpp"
#include "media_files.hpp"
#include "run_program.hpp"
#include "script_files.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;
using platform::Bytes;
using platform::Json;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/frame_flags_files.py";
const char PREFIX[] = "kesu_frame_flags_";
const char LEFT_OUT[] = "; it is left out and kept as it is";
const char ARTIST_MULTIPLE[] = "artist: multiple values; changing this field replaces them";

const kesu::testing::ScriptFiles& files() {
  static const kesu::testing::ScriptFiles made = kesu::testing::make_script_files(SCRIPT, PREFIX);
  return made;
}
const auto* const CLEANUP =
    ::testing::AddGlobalTestEnvironment(new kesu::testing::ScriptFilesCleanup(PREFIX));

// How the package answers one flag set, and what mutagen makes of it.
struct Outcome {
  const char* flags;
  int version;
  // Why the frame is left out (the warning after the frame ID); none: read.
  const char* left_out;
  // Whether mutagen reads the frame's values (when it does not, it drops the
  // frame: it knows no grouping byte and no encryption).
  bool mutagen_reads;
};

const Outcome OUTCOMES[] = {
    {"grouping", 4, nullptr, false},
    {"length", 4, nullptr, true},
    {"unsync", 4, nullptr, true},
    {"grouping+length", 4, nullptr, false},
    {"length+unsync", 4, nullptr, true},
    {"grouping+unsync", 4, nullptr, false},
    {"grouping+length+unsync", 4, nullptr, false},
    // mutagen inflates, the package has no zlib decoder.
    {"compression+length", 4, " is compressed", true},
    {"encryption", 4, " is encrypted", false},
    // mutagen reads past the indicator and an unsynchronisation flag that the
    // bytes do not honour; the package cannot tell which size is the true one.
    {"length mismatch", 4, " has a data length indicator that disagrees with its body", true},
    {"unsync not honoured", 4, " is flagged unsynchronised, but its bytes are not", true},
    {"grouping", 3, nullptr, false},
    {"compression", 3, " is compressed", true},
    {"encryption", 3, " is encrypted", false},
    {"compression+grouping", 3, " is compressed", false},
};

const Outcome& outcome_of(const Json& file) {
  const std::string& flags = file.get("flags")->as_string();
  const auto version = static_cast<int>(file.get("version")->as_unsigned());
  for (const Outcome& outcome : OUTCOMES)
    if (flags == outcome.flags && version == outcome.version) return outcome;
  ADD_FAILURE() << "no outcome for " << flags << " in v2." << version;
  return OUTCOMES[0];
}

std::optional<std::string> warning_of(const Json& file) {
  const Outcome& outcome = outcome_of(file);
  if (outcome.left_out == nullptr) return std::nullopt;
  return "Frame " + file.get("frame")->as_string() + outcome.left_out + LEFT_OUT;
}

Bytes base64_bytes(const Json& text) {
  std::optional<Bytes> bytes = platform::decode_base64(text.as_string());
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(Bytes{});
}

bool contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// The member of a reading (or of the report, converted) the frame fills.
const char* reading_member(const std::string& frame) {
  if (frame == "TIT2") return "title";
  if (frame == "TPE1") return "artist";
  if (frame == "TXXX") return "catalog";
  return "pictures";
}

// The report's view of the frame, in the shape of a reading: the field's
// values, or the pictures as mutagen names their members.
Json shown(const Json& report, const std::string& frame) {
  const std::string member = reading_member(frame);
  if (member != "pictures") return *report.get("multiple")->get(member);
  Json::Array pictures;
  for (const Json& record : report.get("artwork")->as_array()) {
    Json picture = Json::object();
    picture.as_object().set("mime", *record.get("mime"));
    picture.as_object().set("type", *record.get("type"));
    picture.as_object().set("desc", *record.get("description"));
    picture.as_object().set("data", *record.get("data"));
    pictures.push_back(std::move(picture));
  }
  return Json(std::move(pictures));
}

Json texts(std::initializer_list<std::string> values) {
  Json::Array out;
  for (const std::string& value : values) out.emplace_back(value);
  return Json(std::move(out));
}

// What the report warns of: the left-out frame, and TPE1's two values.
Json expected_warnings(const Json& file, bool frame_shown) {
  if (std::optional<std::string> warning = warning_of(file)) return texts({*warning});
  if (frame_shown && file.get("frame")->as_string() == "TPE1") return texts({ARTIST_MULTIPLE});
  return texts({});
}

// exiftool's tag name for the frame and its text of the values mutagen
// reads from the frame without flags.
std::pair<std::string, std::string> exiftool_view(const std::string& frame, const Json& twin) {
  const Json& first = twin.as_array().front();
  if (frame == "TIT2") return {"Title", first.as_string()};
  if (frame == "TPE1") return {"Artist", "Artist One/Artist Two"};
  if (frame == "TXXX") return {"UserDefinedText", "(CATALOGNUMBER) " + first.as_string()};
  return {"Picture", "base64:" + first.get("data")->as_string()};
}

TEST(FrameFlagsFiles, TheReportShowsWhatMutagenReadsOfTheFrameOrLeavesItOut) {
  const Json* listed = files().expected.get("files");
  ASSERT_NE(listed, nullptr);
  ASSERT_EQ(listed->as_object().size(), 68u);
  std::vector<std::string> seen;
  for (const auto& [name, file] : listed->as_object()) {
    SCOPED_TRACE(name);
    const std::string frame = file.get("frame")->as_string();
    const std::string member = reading_member(frame);
    const Outcome& outcome = outcome_of(file);
    seen.push_back(std::string(outcome.flags) + " v2." + std::to_string(outcome.version));
    const Json& twin = *file.get("twin")->get(member);
    ASSERT_FALSE(twin.as_array().empty());
    // The oracle: mutagen, or exiftool where mutagen knows no grouping byte.
    const Json& by_mutagen = *file.get("mutagen")->get(member);
    EXPECT_EQ(by_mutagen, outcome.mutagen_reads ? twin : Json::array());
    if (const Json* exiftool = file.get("exiftool")) {
      EXPECT_EQ(outcome.left_out, nullptr);
      const auto [tag, value] = exiftool_view(frame, twin);
      EXPECT_EQ(*exiftool->get(tag), Json(value));
    } else {
      EXPECT_TRUE(outcome.left_out != nullptr || outcome.mutagen_reads);
    }

    const Json report =
        testing::adapter_report(read_whole_file(files().folder / name), std::nullopt);
    if (*report.get("ok") != Json(true)) {
      ADD_FAILURE() << platform::to_compact_json(report);
      continue;
    }
    const std::string& container = file.get("container")->as_string();
    EXPECT_EQ(*report.get("format"), Json(container == "mp3"   ? "Mpeg"
                                          : container == "aac" ? "Aac"
                                                               : "Wav"));
    EXPECT_EQ(*report.get("fields")->get("album"), Json("Plain Album"));
    const bool read = outcome.left_out == nullptr;
    EXPECT_EQ(shown(report, frame), read ? twin : Json::array());
    EXPECT_EQ(*report.get("warnings"), expected_warnings(file, read));
    // A frame left out gives no item: the album is then the only raw record.
    const std::size_t items = read && frame != "APIC" ? twin.as_array().size() : 0;
    EXPECT_EQ(report.get("raw")->as_array().size(), 1 + items);
    EXPECT_EQ(report.get("writableFields")->as_array().size(), 22u);
    EXPECT_EQ(*report.get("artworkWritable"), Json(true));
  }
  // Every flag set of the table stands in the files.
  for (const Outcome& outcome : OUTCOMES)
    EXPECT_NE(std::ranges::find(
                  seen, std::string(outcome.flags) + " v2." + std::to_string(outcome.version)),
              seen.end())
        << outcome.flags;
}

// The plan that edits the frame's own field.
std::string own_field_plan(const std::string& frame) {
  if (frame == "TIT2") return R"({"title":"New Title"})";
  if (frame == "TPE1") return R"({"artist":"New Artist"})";
  if (frame == "TXXX") return R"({"catalog":"NEW-7"})";
  return R"({"__artwork":[{"mime":"image/png","type":3,"description":"New","data":")" +
         files().expected.get("png")->as_string() + R"("}]})";
}

// mutagen's reading of the new value alone.
Json new_reading(const std::string& frame) {
  if (frame == "TIT2") return texts({"New Title"});
  if (frame == "TPE1") return texts({"New Artist"});
  if (frame == "TXXX") return texts({"NEW-7"});
  Json picture = Json::object();
  picture.as_object().set("mime", Json("image/png"));
  picture.as_object().set("type", Json(std::uint64_t{3}));
  picture.as_object().set("desc", Json("New"));
  picture.as_object().set("data", *files().expected.get("png"));
  Json::Array pictures;
  pictures.push_back(std::move(picture));
  return Json(std::move(pictures));
}

// A frame left out that an edit of its field keeps: one of the frames a tag
// may hold several of, whose values the package cannot see to replace.
bool kept_beside_new(const Json& file) {
  const std::string frame = file.get("frame")->as_string();
  return warning_of(file).has_value() && (frame == "TXXX" || frame == "APIC");
}

struct Edited {
  std::string name;  // of the source file
  std::filesystem::path path;
  bool own_field;
};

TEST(FrameFlagsFiles, EditsKeepTheFlaggedFrameOrWriteTheNewOneAsMutagenReadsIt) {
  const Json* listed = files().expected.get("files");
  ASSERT_NE(listed, nullptr);
  std::vector<Edited> edited;
  for (const auto& [name, file] : listed->as_object()) {
    const std::string frame = file.get("frame")->as_string();
    const Bytes before = read_whole_file(files().folder / name);
    const Bytes raw = base64_bytes(*file.get("raw"));
    ASSERT_TRUE(contains(before, raw)) << name;
    for (const bool own_field : {false, true}) {
      SCOPED_TRACE(name + (own_field ? ": own field" : ": album"));
      const std::string plan = own_field ? own_field_plan(frame) : R"({"album":"Edited Album"})";
      Bytes after;
      const Json report = testing::adapter_report(before, plan, &after);
      if (*report.get("ok") != Json(true)) {
        ADD_FAILURE() << platform::to_compact_json(report);
        continue;
      }
      // The report is what the next read finds.
      EXPECT_EQ(report, testing::adapter_report(after, std::nullopt));
      const bool replaced = own_field && !kept_beside_new(file);
      EXPECT_EQ(contains(after, raw), !replaced);
      const bool read = !warning_of(file).has_value();
      if (own_field) {
        EXPECT_EQ(shown(report, frame), new_reading(frame));
        EXPECT_EQ(*report.get("warnings"), replaced ? texts({}) : expected_warnings(file, false));
      } else {
        EXPECT_EQ(*report.get("fields")->get("album"), Json("Edited Album"));
        EXPECT_EQ(*report.get("warnings"), expected_warnings(file, read));
      }
      const std::filesystem::path path = files().folder / ((own_field ? "own_" : "album_") + name);
      write_whole_file(path, after);
      edited.push_back({name, path, own_field});
    }
  }

  std::vector<std::string> args = {SCRIPT, "read"};
  for (const Edited& one : edited) args.push_back(one.path.string());
  const auto run = kesu::testing::run_program("/usr/bin/python3", args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const Json readings = testing::parsed_json(run.out);
  for (const Edited& one : edited) {
    SCOPED_TRACE(one.path.filename().string());
    const Json& file = *listed->get(one.name);
    const std::string frame = file.get("frame")->as_string();
    const std::string member = reading_member(frame);
    const Json& reading = *readings.get(one.path.string());
    if (!one.own_field) {
      EXPECT_EQ(*reading.get("album"), texts({"Edited Album"}));
      // mutagen reads the kept frame as it read it before.
      EXPECT_EQ(*reading.get(member), *file.get("mutagen")->get(member));
      continue;
    }
    EXPECT_EQ(*reading.get("album"), texts({"Plain Album"}));
    if (!kept_beside_new(file)) {
      EXPECT_EQ(*reading.get(member), new_reading(frame));
      continue;
    }
    // The kept frame stands beside the new one; mutagen, which reads a
    // compressed frame, shows both.
    const Json::Array& values = reading.get(member)->as_array();
    const Json added = new_reading(frame).as_array().front();
    EXPECT_NE(std::ranges::find(values, added), values.end());
    const std::size_t old_values =
        outcome_of(file).mutagen_reads ? file.get("twin")->get(member)->as_array().size() : 0;
    EXPECT_EQ(values.size(), old_values + 1);
  }
}

}  // namespace
}  // namespace kesu::media
