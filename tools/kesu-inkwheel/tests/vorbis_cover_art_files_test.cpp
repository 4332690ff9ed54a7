// Ogg Vorbis and FLAC files whose covers older taggers stored as COVERART
// comments (the Base64 of the image) with COVERARTMIME beside them, written
// through mutagen's comment list (vorbis_cover_art_files.py): read through
// run_media_adapter and compared with mutagen's reading; edits read back by
// mutagen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "adapter_request.hpp"
#include "caller_stream_harness.hpp"
#include "json_writer.hpp"
#include "media/key_maps.hpp"
#include "media_files.hpp"
#include "script_files.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using kesu::testing::read_whole_file;
using kesu::testing::write_whole_file;

using media::testing::MemoryStream;
using media::testing::parsed_json;
using media::testing::script_reading;
using platform::Bytes;
using platform::Json;

const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/vorbis_cover_art_files.py";
const char PREFIX[] = "kesu_vorbis_cover_art_";
const char* const FILES[] = {"cover.ogg", "covers.flac", "cover_no_mime.ogg", "cover_wrapped.ogg",
                             "cover_not_base64.flac"};

const kesu::testing::ScriptFiles& files() {
  static const kesu::testing::ScriptFiles made = kesu::testing::make_script_files(SCRIPT, PREFIX);
  return made;
}
const auto* const CLEANUP =
    ::testing::AddGlobalTestEnvironment(new kesu::testing::ScriptFilesCleanup(PREFIX));

const Json& mutagen_of(const std::string& name) {
  return kesu::testing::expected_member(kesu::testing::expected_member(files().expected, "files"),
                                        name);
}

Json request(const Bytes& bytes, const std::optional<std::string>& plan, Bytes* after = nullptr) {
  return media::testing::adapter_report(bytes, plan, after);
}

bool is_picture_name(const std::string& name) {
  return std::ranges::any_of(VORBIS_PICTURE_NAMES,
                             [&](std::string_view p) { return ascii_names_equal(name, p); });
}

// The artwork records a report must show for mutagen's COVERART comments
// that hold Base64: no picture type, no description, the MIME of the same
// position; editable as any picture whose bytes fit the MIME type.
Json::Array expected_artwork(const Json& reading) {
  Json::Array out;
  for (const Json& art : reading.get("coverArt")->as_array()) {
    std::string data = art.get("data")->as_string();
    if (data.find('!') != std::string::npos) continue;  // the one that is no Base64
    std::erase(data, '\n');                             // MIME's line breaks
    const std::string& mime = art.get("mime")->as_string();
    platform::JsonObject record;
    record.set("mime", Json(mime));
    record.set("type", Json(std::uint64_t{0}));
    record.set("description", Json(""));
    record.set("data", Json(data));
    record.set("readOnly", Json(mime.empty()));
    out.emplace_back(std::move(record));
  }
  return out;
}

// The record without its position, which a picture edit may change.
Json without_index(const Json& record) {
  platform::JsonObject out;
  for (const auto& [key, value] : record.as_object())
    if (key != "sourceIndex") out.set(key, value);
  return Json(std::move(out));
}

Json::Array without_indexes(const Json& records) {
  Json::Array out;
  for (const Json& record : records.as_array()) out.push_back(without_index(record));
  return out;
}

TEST(VorbisCoverArtFiles, CoverArtCommentsArePicturesNeverCustomItems) {
  for (const char* name : FILES) {
    SCOPED_TRACE(name);
    const Json& want = mutagen_of(name);
    const Json report = request(read_whole_file(files().folder / name), std::nullopt);
    ASSERT_EQ(*report.get("ok"), Json(true)) << platform::to_compact_json(report);
    EXPECT_EQ(*report.get("fields")->get("title"), *want.get("fields")->get("title"));
    EXPECT_EQ(without_indexes(*report.get("artwork")), expected_artwork(want));
    EXPECT_EQ(*report.get("custom"), Json::array());
    EXPECT_EQ(*report.get("artworkWritable"), Json(true));
    // A name is reserved or listed, never both; the picture names reserved.
    const Json::Array& reserved = report.get("reservedCustomNames")->as_array();
    for (std::string_view picture : VORBIS_PICTURE_NAMES)
      EXPECT_EQ(std::ranges::count(reserved, Json(picture)), 1) << picture;
    for (const Json& entry : report.get("custom")->as_array())
      EXPECT_FALSE(is_picture_name(entry.get("key")->as_string()));
    // A comment that gave a picture shows nowhere else; one that gave none
    // (no Base64) is a raw item as stored, with the MIME comment it carried.
    std::vector<std::string> raw_pictures;
    for (const Json& record : report.get("raw")->as_array())
      if (is_picture_name(record.get("key")->as_string()))
        raw_pictures.push_back(record.get("key")->as_string() + "=" +
                               record.get("value")->as_string());
    const std::vector<std::string> kept =
        std::string(name) == "cover_not_base64.flac"
            ? std::vector<std::string>{"COVERART=not Base64!", "COVERARTMIME=image/png"}
            : std::vector<std::string>{};
    EXPECT_EQ(raw_pictures, kept);
  }
}

TEST(VorbisCoverArtFiles, AnEditNotOfPicturesKeepsTheCoverArtCommentsAsWritten) {
  for (const char* name : FILES) {
    SCOPED_TRACE(name);
    const Json& want = mutagen_of(name);
    Bytes after;
    const Json report =
        request(read_whole_file(files().folder / name), R"({"title":"Edited Title"})", &after);
    ASSERT_EQ(*report.get("ok"), Json(true)) << platform::to_compact_json(report);
    EXPECT_EQ(without_indexes(*report.get("artwork")), expected_artwork(want));
    const auto path = files().folder / ("title_" + std::string(name));
    write_whole_file(path, after);
    const Json read = script_reading(SCRIPT, path);
    EXPECT_EQ(*read.get("fields")->get("title"), Json("Edited Title"));
    EXPECT_EQ(*read.get("fields")->get("artist"), *want.get("fields")->get("artist"));
    // The picture comments, in their order and byte for byte.
    const auto picture_comments = [](const Json& reading) {
      Json::Array out;
      for (const Json& comment : reading.get("comments")->as_array())
        if (is_picture_name(comment.as_array()[0].as_string())) out.push_back(comment);
      return Json(std::move(out));
    };
    EXPECT_EQ(picture_comments(read), picture_comments(want));
    EXPECT_EQ(*read.get("pictures"), Json::array());
  }
}

TEST(VorbisCoverArtFiles, APictureEditWritesEveryPictureTheStandardWay) {
  const std::string& png = files().expected.get("png")->as_string();
  const std::string added =
      R"({"mime":"image/png","type":3,"description":"Back","data":")" + png + R"("})";
  struct Case {
    const char* file;
    // The plan's "__artwork", from the report's records ($0, $1) and a new
    // picture ($new).
    std::vector<std::string> artwork;
    // What a current reader then finds: the old covers by position, "new".
    std::vector<std::string> pictures;
  } cases[] = {
      // Kept as it was, and one more: both now standard pictures.
      {"cover.ogg", {"$0", "$new"}, {"0", "new"}},
      // The first of two removed.
      {"covers.flac", {"$1"}, {"1"}},
      // Every cover removed: no picture comment is left.
      {"covers.flac", {}, {}},
      {"cover_no_mime.ogg", {"$new"}, {"new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + std::string(" ") + std::to_string(c.artwork.size()));
    const Json& want = mutagen_of(c.file);
    const Bytes before = read_whole_file(files().folder / c.file);
    const Json shown = request(before, std::nullopt);
    std::string plan = R"({"__artwork":[)";
    for (std::size_t i = 0; i < c.artwork.size(); ++i) {
      if (i > 0) plan += ",";
      plan += c.artwork[i] == "$new"
                  ? added
                  : platform::to_compact_json(shown.get("artwork")->as_array().at(
                        static_cast<std::size_t>(c.artwork[i][1] - '0')));
    }
    plan += "]}";
    Bytes after;
    const Json report = request(before, plan, &after);
    ASSERT_EQ(*report.get("ok"), Json(true)) << platform::to_compact_json(report);
    const auto path = files().folder /
                      ("pictures_" + std::to_string(c.artwork.size()) + "_" + std::string(c.file));
    write_whole_file(path, after);
    const Json read = script_reading(SCRIPT, path);
    EXPECT_EQ(*read.get("coverArt"), Json::array());
    for (const Json& comment : read.get("comments")->as_array())
      EXPECT_NE(comment.as_array()[0].as_string().rfind("COVERART", 0), 0u)
          << platform::to_compact_json(comment);
    // Nothing of a kept cover is lost: its bytes, MIME, type and
    // description as the report showed them.
    const Json::Array& old = shown.get("artwork")->as_array();
    ASSERT_EQ(read.get("pictures")->as_array().size(), c.pictures.size())
        << platform::to_compact_json(read);
    for (std::size_t i = 0; i < c.pictures.size(); ++i) {
      const Json& found = read.get("pictures")->as_array()[i];
      if (c.pictures[i] == "new") {
        EXPECT_EQ(*found.get("data"), Json(png));
        EXPECT_EQ(*found.get("type"), Json(std::uint64_t{3}));
        continue;
      }
      const Json& was = old.at(static_cast<std::size_t>(c.pictures[i][0] - '0'));
      for (const char* member : {"mime", "type", "description", "data"})
        EXPECT_EQ(*found.get(member), *was.get(member)) << member;
    }
    EXPECT_EQ(*read.get("fields"), *want.get("fields"));
    // The report read again shows what was written.
    EXPECT_EQ(without_indexes(*request(after, std::nullopt).get("artwork")),
              without_indexes(*report.get("artwork")));
  }
}

}  // namespace
}  // namespace kesu::media
