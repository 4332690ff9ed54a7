// The MP4 item list of real files: AAC in m4a and mp4 written by ffmpeg (moov
// before and after mdat) and tagged further by mutagen. The atoms, the MP4
// report and the package path's report must agree with mutagen's reading of
// the same file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base64.hpp"
#include "caller_stream_harness.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "media/generic_report.hpp"
#include "media/mp4_item_list.hpp"
#include "media/mp4_report.hpp"
#include "media/package_reader.hpp"
#include "run_program.hpp"
#include "whole_file.hpp"

namespace kesu::media {
namespace {

using platform::Json;
using namespace kesu::media::testing;

// Absolute path built from the KESU_SOURCE_DIR macro, so the script is found whatever directory
// the test program is started from.
const std::string SCRIPT =
    std::string(KESU_SOURCE_DIR) + "/tools/kesu-inkwheel/tests/mp4_mutagen.py";

// The process id keeps two test programs running at once out of each other's files. Each call
// builds the path afresh, yet it is the same throughout one process, so the script run, the file
// reads and the cleanup all meet in one folder.
std::filesystem::path folder() {
  return std::filesystem::temp_directory_path() / ("kesu_mp4_mutagen_" + std::to_string(getpid()));
}

// mutagen's reading of every file the script writes, made once per program.
const Json& mutagen_reading() {
  // The static local runs the lambda on the first call only, and later tests share its result. The
  // checks inside are EXPECT because gtest's ASSERT macros need a function returning void, and
  // this lambda returns Json.
  static const Json reading = [] {
    // Process ids get reused, so a folder left by an earlier run may already have this name; it is
    // cleared before the script writes.
    std::filesystem::remove_all(folder());
    const auto run = kesu::testing::run_program("/usr/bin/python3", {SCRIPT, folder().string()});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    auto parsed = platform::parse_json(run.out);
    EXPECT_TRUE(parsed.ok()) << run.err;
    // Output that does not parse becomes an empty object, which files() turns into an empty list
    // instead of dereferencing a failed result.
    return parsed.ok() ? *parsed : Json::object();
  }();
  return reading;
}

class Mp4MutagenCleanup : public ::testing::Environment {
 public:
  // Runs after the last test, since the generated files are shared by the whole program and no
  // single test may delete them.
  void TearDown() override { std::filesystem::remove_all(folder()); }
};
// Registered during static initialization, ahead of RUN_ALL_TESTS. gtest takes ownership of the
// object and deletes it, so nothing here may do so.
const auto* const CLEANUP = ::testing::AddGlobalTestEnvironment(new Mp4MutagenCleanup);

// Returns a reference into static storage, valid for the whole run. A missing or non-array "files"
// entry yields the empty static array.
const Json::Array& files() {
  static const Json::Array none;
  const Json* list = mutagen_reading().get("files");
  return list != nullptr && list->is_array() ? list->as_array() : none;
}

// The entry comes from mutagen_reading(), so the script has already written the file by the time
// it is opened here.
Bytes file_bytes(const Json& file) {
  return kesu::testing::read_whole_file(folder() / file.get("name")->as_string());
}

// Compact JSON serves both as trace text and as the comparable form of the custom values in the
// report test.
std::string text(const Json& value) { return platform::to_compact_json(value); }

// Big-endian, so bytes 0x01 0x02 give 258. The caller must make sure that at + 1 lies inside the
// buffer.
std::uint64_t be16(const Bytes& bytes, std::size_t at) {
  return (std::uint64_t{bytes[at]} << 8) | bytes[at + 1];
}

// The data entry as mutagen saw it, checked kind by kind.
void expect_data(const Mp4AtomData& data, const Json& expected, const std::string& where) {
  SCOPED_TRACE(where + " " + text(expected));
  if (const Json* value = expected.get("text")) {
    EXPECT_TRUE(data.is_text());
    EXPECT_EQ(data.text, value->as_string());
  } else if (const Json* freeform = expected.get("bytes")) {
    // A failed ASSERT leaves only this helper; the calling loop goes on with the next value.
    ASSERT_EQ(expected.get("format")->as_unsigned(), 1u);
    const auto bytes = platform::decode_base64(freeform->as_string());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(data.kind, Mp4DataKind::Utf8);
    EXPECT_EQ(data.text, std::string(bytes->begin(), bytes->end()));
  } else if (const Json* cover = expected.get("cover")) {
    EXPECT_EQ(data.kind, Mp4DataKind::Picture);
    // Format 13 stands for JPEG, and every other format is expected to be PNG.
    EXPECT_EQ(data.mime_kind, expected.get("format")->as_unsigned() == 13 ? PictureMimeKind::kJpeg
                                                                          : PictureMimeKind::kPng);
    EXPECT_EQ(platform::encode_base64(data.bytes), cover->as_string());
  } else if (const Json* pair = expected.get("pair")) {
    // Number pairs stay raw: reserved, number, total (and 2 more bytes in trkn).
    EXPECT_EQ(data.kind, Mp4DataKind::Unknown);
    // The second number is read from offsets 4 and 5, so six bytes are the least that both be16
    // calls need.
    ASSERT_GE(data.bytes.size(), 6u);
    EXPECT_EQ(be16(data.bytes, 2), pair->as_array()[0].as_unsigned());
    EXPECT_EQ(be16(data.bytes, 4), pair->as_array()[1].as_unsigned());
  } else if (const Json* flag = expected.get("bool")) {
    EXPECT_EQ(data.kind, Mp4DataKind::Bool);
    EXPECT_EQ(data.integer != 0, flag->as_bool());
  } else {
    EXPECT_TRUE(data.kind == Mp4DataKind::SignedInt || data.kind == Mp4DataKind::UnsignedInt);
    // The cast gives both sides the same signed type, avoiding a mixed-sign comparison.
    EXPECT_EQ(data.integer, static_cast<std::int64_t>(expected.get("int")->as_unsigned()));
  }
}

// mutagen's values of `key` (texts, freeform texts, pairs and integers as
// the report spells them).
std::vector<std::string> values_of(const Json& file, std::string_view key) {
  // Values keep mutagen's order, which lets callers take the first one or compare whole lists.
  // Covers and bools add nothing, and an absent key gives an empty vector.
  std::vector<std::string> out;
  for (const Json& atom : file.get("atoms")->as_array()) {
    if (atom.get("key")->as_string() != key) continue;
    for (const Json& value : atom.get("values")->as_array()) {
      if (const Json* t = value.get("text")) out.push_back(t->as_string());
      if (const Json* b = value.get("bytes")) {
        const auto bytes = platform::decode_base64(b->as_string()).value_or(Bytes());
        out.emplace_back(bytes.begin(), bytes.end());
      }
      if (const Json* p = value.get("pair")) {
        const std::uint64_t total = p->as_array()[1].as_unsigned();
        // A zero total is left out: the pair 3, 12 becomes "3/12", while 3, 0 becomes "3".
        out.push_back(std::to_string(p->as_array()[0].as_unsigned()) +
                      (total != 0 ? "/" + std::to_string(total) : ""));
      }
      if (const Json* i = value.get("int")) out.push_back(std::to_string(i->as_unsigned()));
    }
  }
  return out;
}

// Each report field and the atom mutagen names it by.
const std::map<std::string, std::string> FIELD_KEYS = {
    {"title", "\xC2\xA9nam"},
    {"artist",
     "\xC2\xA9"
     "ART"},
    {"album",
     "\xC2\xA9"
     "alb"},
    {"year",
     "\xC2\xA9"
     "day"},
    {"track", "trkn"},
    {"genre", "\xC2\xA9gen"},
    {"comment",
     "\xC2\xA9"
     "cmt"},
    {"albumArtist", "aART"},
    {"composer", "\xC2\xA9wrt"},
    {"conductor", "----:com.apple.iTunes:CONDUCTOR"},
    {"lyricist", "----:com.apple.iTunes:LYRICIST"},
    {"copyright", "cprt"},
    {"language", "----:com.apple.iTunes:LANGUAGE"},
    {"disc", "disk"},
    {"isrc", "----:com.apple.iTunes:ISRC"},
    {"key", "----:com.apple.iTunes:initialkey"},
    {"bpm", "tmpo"},
    {"grouping", "\xC2\xA9grp"},
    {"subtitle", "----:com.apple.iTunes:SUBTITLE"},
    {"catalog", "----:com.apple.iTunes:CATALOGNUMBER"},
    {"barcode", "----:com.apple.iTunes:BARCODE"},
};

// Shared by the tests of both report paths, so each is held to the same expected values. The loop
// follows the report's own fields, and a name without an entry in FIELD_KEYS must be empty.
void expect_fields(const Json& fields, const Json& file) {
  for (const auto& [name, value] : fields.as_object()) {
    SCOPED_TRACE(name);
    const auto key = FIELD_KEYS.find(name);
    const std::vector<std::string> expected =
        key == FIELD_KEYS.end() ? std::vector<std::string>() : values_of(file, key->second);
    // Only the first value is compared, as a field holds a single string; the full list of artists
    // is checked separately under REPORT_MULTIPLE.
    EXPECT_EQ(value.as_string(), expected.empty() ? "" : expected.front());
  }
}

TEST(Mp4Mutagen, FilesCoverBothLayoutsAndTheTagsMutagenWrote) {
  // The other tests loop over files() and would pass without checking anything if the list were
  // empty, so the count is pinned here.
  ASSERT_EQ(files().size(), 6u);
  int moov_first = 0;
  int with_cover = 0;
  for (const Json& file : files()) {
    moov_first += file.get("moovFirst")->as_bool() ? 1 : 0;
    // Adds one per file, not one per value: the file counts when its provider item holds exactly
    // two values.
    with_cover += values_of(file, "----:com.apple.iTunes:KARAOKE_PROVIDER").size() == 2 ? 1 : 0;
  }
  EXPECT_EQ(moov_first, 2);
  EXPECT_EQ(with_cover, 3);
}

TEST(Mp4Mutagen, AtomsMatchMutagenInOrderKindAndValue) {
  for (const Json& file : files()) {
    const std::string name = file.get("name")->as_string();
    SCOPED_TRACE(name);
    const Bytes bytes = file_bytes(file);
    MemoryStream host(bytes, false);
    const auto atoms = read_mp4_tag(host.stream());
    ASSERT_TRUE(atoms.ok()) << atoms.error();
    const Json::Array& expected = file.get("atoms")->as_array();
    // Sizes are asserted, not just expected, because the loop below indexes both lists with the
    // same position.
    ASSERT_EQ(atoms->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const Mp4Atom& atom = (*atoms)[i];
      const std::string key = expected[i].get("key")->as_string();
      EXPECT_EQ(format_mp4_atom_key(atom.ident), key);
      const Json::Array& values = expected[i].get("values")->as_array();
      ASSERT_EQ(atom.data.size(), values.size()) << key;
      for (std::size_t n = 0; n < values.size(); ++n) expect_data(atom.data[n], values[n], key);
    }
    // Reading again gives the same atoms.
    const auto again = read_mp4_tag(host.stream());
    ASSERT_TRUE(again.ok()) << again.error();
    // Both reads use the same stream object, so a result that depended on where the first read
    // left it would show up here.
    EXPECT_EQ(*again, *atoms);
  }
}

TEST(Mp4Mutagen, ReportAgreesWithMutagenFieldByField) {
  for (const Json& file : files()) {
    SCOPED_TRACE(file.get("name")->as_string());
    const Bytes bytes = file_bytes(file);
    MemoryStream host(bytes, false);
    const auto report = edit_mp4(host.stream(), nullptr);
    ASSERT_TRUE(report.ok()) << report.error();
    expect_fields(*report->get("fields"), file);
    // A null pointer from get means the key is absent, so the report must not carry the read-only
    // mark at all.
    EXPECT_EQ(report->get(REPORT_SOURCE_READ_ONLY), nullptr);

    Json::Array artists;
    // The literal is split because a hex escape swallows every hex digit after it, and the A of
    // ART would become part of \xA9.
    for (const std::string& artist : values_of(file,
                                               "\xC2\xA9"
                                               "ART"))
      artists.emplace_back(artist);
    EXPECT_EQ(*report->get(REPORT_MULTIPLE)->get("artist"), Json(artists));

    // One raw record an atom, under mutagen's key.
    const Json::Array& atoms = file.get("atoms")->as_array();
    const Json::Array& raw = report->get("raw")->as_array();
    ASSERT_EQ(raw.size(), atoms.size());
    for (std::size_t i = 0; i < raw.size(); ++i)
      EXPECT_EQ(*raw[i].get("key"), *atoms[i].get("key"));

    // Pictures in covr order with their bytes and MIME types.
    Json::Array covers;
    // With no covr atom the list stays empty, and the report must then have no artwork.
    for (const Json& atom : atoms)
      if (atom.get("key")->as_string() == "covr") covers = atom.get("values")->as_array();
    const Json::Array& artwork = report->get("artwork")->as_array();
    ASSERT_EQ(artwork.size(), covers.size());
    for (std::size_t i = 0; i < covers.size(); ++i) {
      // Both sides are base64 strings, so equal text means equal picture bytes without decoding.
      EXPECT_EQ(*artwork[i].get("data"), *covers[i].get("cover"));
      EXPECT_EQ(artwork[i].get("mime")->as_string(),
                covers[i].get("format")->as_unsigned() == 13 ? "image/jpeg" : "image/png");
    }

    // Freeform items outside the key table are the custom items, in file order.
    std::string custom;
    // Joining everything into one string checks keys, values, count and order in a single
    // comparison.
    for (const Json& entry : report->get("custom")->as_array())
      custom += entry.get("key")->as_string() + "=" + text(*entry.get("values")) + ";";
    // The expected text shows the two key forms: an item under com.apple.iTunes appears by its
    // bare name, one under another owner keeps the full "----:" key. Files without covers must
    // have no custom items.
    EXPECT_EQ(custom, covers.empty() ? ""
                                     : "----:org.example.tool:Session=[\"42\"];"
                                       "KARAOKE_PROVIDER=[\"SF\",\"ZOOM\"];");
  }
}

TEST(Mp4Mutagen, PackageReadGivesTheSameFieldsAndPictures) {
  for (const Json& file : files()) {
    SCOPED_TRACE(file.get("name")->as_string());
    const Bytes bytes = file_bytes(file);
    MemoryStream host(bytes, false);
    CallerStreamReader reader(host.stream());
    auto read = probe_and_read_package_file(reader);
    ASSERT_TRUE(read.ok()) << read.error();
    // Exactly one tag is required before tags[0] is read.
    ASSERT_EQ(read->file.tags.size(), 1u);
    EXPECT_EQ(read->file.tags[0].type, TagType::Mp4Ilst);
    const auto report = build_generic_report(read->file, nullptr);
    ASSERT_TRUE(report.ok()) << report.error();
    expect_fields(*report->get("fields"), file);
    // Only the number of pictures is compared here. Files with the provider item carry two covers
    // and the rest none, so that item tells which count to expect.
    EXPECT_EQ(report->get("artwork")->as_array().size(),
              values_of(file, "----:com.apple.iTunes:KARAOKE_PROVIDER").empty() ? 0u : 2u);
  }
}

}  // namespace
}  // namespace kesu::media
